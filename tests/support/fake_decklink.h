/*
 * Lets output code create, fill and release video frames without hardware while a test looks at
 * the result. The device allocates each frame with one reference, which belongs to the caller, and
 * also lists it in a public vector. The frame stores pixels, timecodes and ancillary packets in
 * public members and deletes itself at its last Release. The list takes no reference, so a test
 * must hold one while it reads a frame.
 */
#pragma once
// A fake DeckLink output device whose frames keep what was asked of them.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "encoder/output/decklink_api.h"

class FakeDlPackets : public DlAncillaryPackets {
public:
    DlResult QueryInterface(const DlGuid&, void**) override { return kDlNoInterface; }
    // The count is constant because the object is a plain member of a frame and dies with it.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    DlResult AttachPacket(DlAncillaryPacket* p) override {
        // This reference keeps the packet alive until DetachAllPackets, which the destructor also
        // calls, gives it back.
        p->AddRef();
        packets.push_back(p);
        return kDlOk;
    }
    DlResult DetachAllPackets() override {
        for (DlAncillaryPacket* p : packets) p->Release();
        packets.clear();
        return kDlOk;
    }
    ~FakeDlPackets() { DetachAllPackets(); }
    std::vector<DlAncillaryPacket*> packets;
};

class FakeDlFrame final : public DlMutableVideoFrame {
public:
    FakeDlFrame(long w, long h, long row, uint32_t fmt) : width(w), height(h), rowBytes(row), format(fmt) {
        // A nonzero fill lets bytes that nobody wrote be told apart from written zeros.
        bytes.assign(static_cast<size_t>(row * h), 0xEE);
    }
    DlResult QueryInterface(const DlGuid&, void**) override { return kDlNoInterface; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override {
        // The count is kept in a local because no member may be read after the delete.
        const uint32_t n = --refs;
        if (n == 0) delete this;
        return n;
    }
    long GetWidth() override { return width; }
    long GetHeight() override { return height; }
    long GetRowBytes() override { return rowBytes; }
    uint32_t GetPixelFormat() override { return format; }
    uint32_t GetFlags() override { return 0; }
    DlResult GetBytes(void** out) override {
        *out = bytes.data();
        return kDlOk;
    }
    DlResult SetTimecodeFromComponents(uint32_t kind, uint8_t h, uint8_t m, uint8_t s, uint8_t f,
                                       uint32_t flags) override {
        timecodes[kind] = {h, m, s, f, flags};
        return kDlOk;
    }
    DlResult SetTimecodeUserBits(uint32_t, uint32_t) override { return kDlOk; }
    DlAncillaryPackets* Ancillary() override { return &packets; }

    struct Tc {
        int h, m, s, f;
        uint32_t flags;
    };
    long width, height, rowBytes;
    uint32_t format;
    std::vector<uint8_t> bytes;
    std::map<uint32_t, Tc> timecodes;
    FakeDlPackets packets;
    std::atomic<uint32_t> refs{1};

private:
    ~FakeDlFrame() = default;
};

class FakeDlDevice : public DlOutputDevice {
public:
    DlResult CreateVideoFrame(int32_t w, int32_t h, int32_t row, uint32_t fmt, uint32_t flags,
                              DlMutableVideoFrame** out) override {
        auto* f = new FakeDlFrame(w, h, row, fmt);
        made.push_back(f);
        *out = f;
        return kDlOk;
    }
    std::vector<FakeDlFrame*> made;
};
