#pragma once
// The preview module for a test: created (writers holding the status blue)
// for the object's lifetime, without its thread; fetches of its pictures
// into memory and the pixels of a fetched BMP.
#include <cstdint>
#include <vector>

#include "encoder/core/byte_sink.h"
#include "encoder/core/module.h"
#include "encoder/output/preview.h"

class BytesSink : public ByteSink {
public:
    long Write(const void* data, size_t size) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return static_cast<long>(size);
    }
    std::vector<uint8_t> bytes;
};

struct BmpPixel {
    int r, g, b;
};

class ScopedPreview {
public:
    ScopedPreview() { created = PreviewModuleInstance().ModuleCreate(nullptr, nullptr); }
    ~ScopedPreview() {
        PreviewModuleInstance().ModuleStopWait();
        PreviewModuleInstance().ModuleDestroy();
    }
    ScopedPreview(const ScopedPreview&) = delete;
    ScopedPreview& operator=(const ScopedPreview&) = delete;

    // Encodes and publishes what is complete, then fetches the slot.
    static std::vector<uint8_t> Fetch(int slot, bool encodeFirst = true) {
        if (encodeFirst) PreviewRunPassForTest();
        BytesSink sink;
        PreviewSendImage(slot, sink);
        return sink.bytes;
    }
    static uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
        return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (uint32_t{f[at + 3]} << 24);
    }
    // Pixel (x, y) of a bottom-up 24-bit BMP, row 0 at the top.
    static BmpPixel Pixel(const std::vector<uint8_t>& bmp, uint32_t x, uint32_t y) {
        const uint32_t w = Le32(bmp, 18), h = Le32(bmp, 22);
        const size_t at = 54 + (static_cast<size_t>(h - 1 - y) * w + x) * 3;
        return {bmp[at + 2], bmp[at + 1], bmp[at]};
    }
    int created = -2;
};
