#pragma once
// A stream cipher object as the encoder's senders use it: seal a packet into
// a separate buffer or in place. Made by CreateStreamCipher for the active
// encryption mode; owned by the caller, released by deleting it.
#include <cstdint>

class StreamCipher {
public:
    virtual ~StreamCipher() = default;
    // Seals length bytes of in into out; kind points at the packet's kind
    // byte, sealed with the payload. Returns the sealed length.
    virtual int SealTo(uint8_t* out, const uint8_t* in, int length, const uint8_t* kind, int flags) = 0;
    // Seals in place (the buffer has room for the growth); the sealed length.
    virtual int SealInPlace(uint8_t* buffer, int length) = 0;
    // Bytes a sealed packet may grow by at most.
    virtual int Growth() const = 0;
};

// Null when encryption is off (and until stream protection is built).
StreamCipher* CreateStreamCipher();

// Test hook: the factory CreateStreamCipher uses (null restores none).
void SetStreamCipherFactoryForTest(StreamCipher* (*factory)());
