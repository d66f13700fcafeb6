#pragma once
// AES (FIPS-197) with 128, 192 or 256-bit keys in CBC, portable software:
// no processor AES instructions, so every build seals the same bytes.
#include "encoder/net/stream_cipher.h"

class AesCipher : public StreamCipher {
public:
    explicit AesCipher(int keyBits);
    int SetKey(const uint8_t* key) override;
    int Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) override;
    int Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) override;

    void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
    void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

private:
    uint8_t key_[32] = {};
    // Round keys as big-endian column words; the decryption schedule is the
    // equivalent inverse cipher's (InvMixColumns applied to the middle keys).
    uint32_t encryptKeys_[60] = {};
    uint32_t decryptKeys_[60] = {};
    int rounds_;
};

// 128, 192 or 256-bit AesCipher for modes 1, 2, 3; null otherwise.
StreamCipher* AesCipherFactory(int mode);
