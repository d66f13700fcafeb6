#pragma once
// Stream protection: every packet is sealed on its own. The plain bytes are
// checksummed, padded to whole 16-byte blocks, encrypted in CBC from a zero
// chaining block and followed by a 2-byte check trailer:
//
//   | cipher text (n rounded up to 16) | check bits 0-7 | pad << 4 | check bits 8-11 |
//
// Decoders read exactly this layout, so the chaining start and the 12-bit
// check stay as they are. The virtual operations keep their slot order.
#include <cstdint>

class StreamCipher {
public:
    StreamCipher(uint16_t blockSize, uint16_t trailerSize, uint16_t keyLength, uint8_t keyKind)
        : blockSize(blockSize), trailerSize(trailerSize), keyLength(keyLength), keyKind(keyKind) {}

    uint16_t blockSize;
    uint16_t trailerSize;
    uint16_t keyLength;
    uint8_t keyKind;

    // Takes keyLength bytes of the key buffer; 1, or 0 on failure.
    virtual int SetKey(const uint8_t* key) = 0;
    // CBC from chain (16 bytes, or null for the zero block); source and
    // destination may be the same. Returns the output length.
    virtual int Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) = 0;
    virtual int Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) = 0;
    // The destination needs room for a + b + 17 bytes; the sealed length.
    virtual int SealJoined(uint8_t* dst, const uint8_t* a, int aLength, const uint8_t* b, int bLength);
    // The destination needs room for length + 17 bytes; the sealed length.
    virtual int SealTo(uint8_t* dst, const uint8_t* src, int length);
    virtual int SealInPlace(uint8_t* buffer, int length);
    // The plain length, or -1 for a malformed text or a failed check.
    virtual int Open(uint8_t* dst, const uint8_t* src, int length);
    virtual ~StreamCipher() = default;

    // Bytes a sealed text may be longer than its plain bytes, plus one: the
    // room a sealing buffer needs beyond a payload and its kind byte.
    int Growth() const { return blockSize + trailerSize; }
};

// Mode 0: copies, no trailer.
class NullCipher : public StreamCipher {
public:
    NullCipher() : StreamCipher(1, 0, 0, 0) {}
    int SetKey(const uint8_t*) override { return 1; }
    int Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t*) override;
    int Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t*) override;
    int SealJoined(uint8_t* dst, const uint8_t* a, int aLength, const uint8_t* b, int bLength) override;
    int SealTo(uint8_t* dst, const uint8_t* src, int length) override;
    int SealInPlace(uint8_t* buffer, int length) override { return length; }
    int Open(uint8_t* dst, const uint8_t* src, int length) override;
};

constexpr int kCipherModes = 5;

// The check value: from the build's seed, rotate left by one and add each
// plain byte. Only its low 12 bits travel.
uint32_t CipherChecksum(const uint8_t* bytes, int length);

using CipherFactory = StreamCipher* (*)(int mode);
// Fills both registries (AES factory at 1..3, the shared AES instances, the
// none instance at 0, the shared GOST instance and factory at 4) once; the
// program's registration list calls it before main.
int RegisterStreamCiphers();
// 1 when stored; 0 for a null pointer or an index of kCipherModes or more.
int CipherRegisterFactory(CipherFactory factory, int index);
int CipherRegisterInstance(StreamCipher* instance, int index);

int CipherGetMode();
int CipherGetBlockSize();
int CipherGetTrailerSize();
// "none", "AES128", "AES192", "AES256", "GOST15"; "UNDEF" otherwise.
const char* CipherModeName(int mode);

// Warning flags of the last load.
enum EncryptionWarning : int {
    kEncryptionModeClamped = 1,
    kEncryptionPlainKey = 2,
    kEncryptionDefaultKey = 4,
    kEncryptionNoInstance = 8,
};
int EncryptionGetState();
// Reads "%sEncryptionMode" and the keys with the prefix (null: empty); runs
// on every encoder restart before any CreateStreamCipher.
void EncryptionLoadSettings(const char* prefix = nullptr);
// The settings prefix of the last load.
const char* CipherSettingsPrefix();
void CipherRaiseWarning(int flag);

// A new cipher of the active mode with its key set, owned by the caller;
// null for mode 0 (senders then send without sealing).
StreamCipher* CreateStreamCipher();

// Test hook: a factory CreateStreamCipher uses instead (null restores the
// registered ones).
void SetStreamCipherFactoryForTest(StreamCipher* (*factory)());
