// Bytes drive the plug-in's frame sequencer over plain memory: renders ask
// for buffers, back-ends report them done or skipped in any order, the
// sender pops and stops come and go. Every buffer must be released once and
// only once, the in-flight count must never wrap, and the queue keeps to its
// cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/pack_format.h"

namespace {

class PlainLock final : public SequencerLock {
public:
    void Lock() override { m_.lock(); }
    void Unlock() override { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

class Link final : public SequencerLink {
public:
    int freeSlots = 4;
    bool connected = true;
    double now = 100;
    std::deque<LinkFrameBuffer> pool;
    std::set<LinkFrameBuffer*> lent;

    LinkFrameBuffer* Take(bool priv) {
        pool.emplace_back();
        pool.back().isPrivate = priv;
        lent.insert(&pool.back());
        return &pool.back();
    }
    LinkFrameBuffer* GetFreeFrame(uint32_t, uint32_t, uint32_t) override {
        if (!connected || freeSlots <= 0) return nullptr;
        --freeSlots;
        return Take(false);
    }
    LinkFrameBuffer* GetCacheFrame(uint32_t, uint32_t, uint32_t) override { return Take(true); }
    void ReleaseFrame(LinkFrameBuffer* b) override {
        if (!lent.erase(b)) std::abort();  // released twice, or never lent
        if (!b->isPrivate) ++freeSlots;
    }
    bool IsConnected() override { return connected; }
    double Now() override { return now; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PlainLock lock;
    Link link;
    FrameSequencer seq(lock, link);
    std::vector<LinkFrameBuffer*> packing;  // handed out, not yet reported
    std::vector<LinkFrameBuffer*> popped;   // the sender's, released later
    uint32_t handedOut = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i], arg = data[i + 1];
        switch (op % 8) {
        case 0:
        case 1: {
            double t = static_cast<double>(arg) - 20;
            if (op & 0x80) t = arg * 1e9;
            if (LinkFrameBuffer* b = seq.QueueRenderFrame(packfmt::RGBA, 16, 8, t, 16, 8, 25)) {
                packing.push_back(b);
                ++handedOut;
            }
            break;
        }
        case 2:
            if (!packing.empty()) {
                const size_t k = arg % packing.size();
                seq.FrameDone(packing[k]);
                packing.erase(packing.begin() + static_cast<std::ptrdiff_t>(k));
            }
            break;
        case 3:
            if (!packing.empty()) {
                const size_t k = arg % packing.size();
                seq.FrameSkip(packing[k]);
                packing.erase(packing.begin() + static_cast<std::ptrdiff_t>(k));
            }
            break;
        case 4: {
            SequencerFrameInfo info;
            size_t n = 0;
            if (LinkFrameBuffer* b = seq.PopFrame(&info, &n)) popped.push_back(b);
            break;
        }
        case 5:
            for (LinkFrameBuffer* b : popped) link.ReleaseFrame(b);
            popped.clear();
            break;
        case 6:
            if (arg & 1) seq.TrimAtStop();
            else if (arg & 2) seq.DrainQueue();
            else seq.ResetSequencer();
            break;
        case 7:
            link.now += arg / 100.0;
            link.connected = (arg & 0x80) == 0;
            link.freeSlots += arg & 3;
            break;
        }
        if (seq.InFlight() > handedOut) std::abort();
        if (seq.Length() > FrameSequencer::kMaxEntries) std::abort();
    }
    for (LinkFrameBuffer* b : packing) seq.FrameDone(b);
    for (LinkFrameBuffer* b : popped) link.ReleaseFrame(b);
    seq.DrainQueue();
    if (!link.lent.empty()) std::abort();  // a buffer never released
    return 0;
}
