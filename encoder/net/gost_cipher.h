#pragma once
// GOST R 34.12-2015 128-bit block cipher in CBC. Blocks and keys are byte
// strings in the order the standard prints its values: the first byte in
// memory is the most significant, so the standard's examples apply as
// written.
#include <memory>

#include "encoder/net/stream_cipher.h"

struct GostKeyContext;

class GostCipher : public StreamCipher {
public:
    GostCipher();
    ~GostCipher() override;
    int SetKey(const uint8_t* key) override;
    int Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) override;
    int Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) override;

    void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
    void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

private:
    uint8_t key_[32] = {};
    std::unique_ptr<GostKeyContext> context_;
};

// A GostCipher whatever the index; its key context is made by SetKey.
StreamCipher* GostCipherFactory(int mode);
