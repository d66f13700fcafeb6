#pragma once
// Stream-cipher keys in the settings profile. Kind 0 is a 16-byte key
// (AES128), kind 1 a 32-byte key (AES192 uses its first 24 bytes, AES256,
// GOST15). Stored keys are masked with a pad derived from the machine's
// identity, so a copied profile carries no usable key; the mask is
// obfuscation against casual copying, not protection of the key.
#include <cstdint>

int KeyLengthOfKind(int kind);
// kind 0: MD5 of phrase + salt (16), kind 1: SHA-256 of the same (32);
// 0 for another kind. out may be null.
int DeriveCipherKey(int kind, const char* phrase, uint8_t* out);
// The stored key's length, or 0 when none is usable. prefix null: the
// prefix of the last EncryptionLoadSettings.
int LoadStoredKey(int kind, uint8_t* out, const char* prefix);
// 1 when stored; 0 for a kind above 1.
int StoreCipherKey(int kind, const uint8_t* key, const char* prefix);
// Derives and stores both kinds; 1 when both were stored.
int EncryptionSetPassphrase(const char* phrase, const char* prefix);
void ComputeKeyPad();
// The key of the kind for the prefix: the stored one, else derived from the
// default pass phrase (the setting "%sEncryptionDefaultPhrase", default the
// build's phrase that decoders share). 1 when it came from the default.
int LoadOrDeriveKey(int kind, uint8_t* out32, const char* prefix);

// Build constants shared with the decoders (and, for the pad text, with the
// keys already stored); fixed once in the CMake cache.
uint32_t CipherCheckSeed();
const char* CipherDefaultPhrase();
const char* CipherKeySalt();
const char* CipherPadText();
