// Stand-in for stream protection: no mode has a cipher yet, so every sender
// sends without sealing. Tests install a factory of their own.
#include <atomic>

#include "encoder/net/stream_cipher.h"

namespace {
std::atomic<StreamCipher* (*)()> testFactory{nullptr};
}

StreamCipher* CreateStreamCipher() {
    StreamCipher* (*f)() = testFactory.load();
    return f ? f() : nullptr;
}

void SetStreamCipherFactoryForTest(StreamCipher* (*factory)()) { testFactory = factory; }
