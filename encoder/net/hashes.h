#pragma once
// MD5 (RFC 1321), SHA-256 (FIPS 180-4) and CRC-32 (IEEE 802.3), in software
// without allocation.
#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint8_t finalised;
    uint32_t bits[2];  // low, high
    uint32_t state[4];
    uint8_t block[64];
    uint8_t digest[16];
};
void Md5Init(Md5Context* c);
void Md5Update(Md5Context* c, const void* bytes, size_t length);
void Md5Final(Md5Context* c);
// Finalises when needed; 16, or 0 for a null output.
int Md5Digest(Md5Context* c, uint8_t* out);
// Lower-case hex, as many whole pairs as fit with the terminator in
// min(size, 33); the characters written, 0 for a null text or size 0.
int Md5HexText(Md5Context* c, char* text, size_t size);
// 32 hex characters and a zero into out (33 bytes at least).
void Md5HexOfText(const char* text, char* out);

struct Sha256Context {
    uint8_t state[32];  // the eight words, most significant byte first
    uint8_t block[128];
    uint64_t bits;
    uint64_t waiting;
    uint8_t finalised;
};
void Sha256Init(Sha256Context* c);
void Sha256Update(Sha256Context* c, const void* bytes, size_t length);
void Sha256Final(Sha256Context* c);
// 32 when finalised (digest copied), else 0 and nothing written.
int Sha256Digest(const Sha256Context* c, uint8_t* out);

// CRC-32 continued from a previous result (0 to start).
uint32_t Crc32Update(uint32_t crc, const void* bytes, size_t length);
