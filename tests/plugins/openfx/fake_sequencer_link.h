/*
 * Lends the sequencer buffers backed by ordinary memory and remembers each until it is released,
 * so tests can count those still out and those released wrongly. Both ways of getting a frame end
 * in Make, but only GetFreeFrame needs a connection and uses up a slot. Tests set the slots, the
 * connection and the clock directly between calls.
 */
#pragma once
// Plain-memory stand-ins for the sequencer's link and lock: buffers lent
// from a small pool, each release checked, a clock the test moves.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/pack_format.h"

namespace qvtest {

class PlainLock final : public SequencerLock {
public:
    void Lock() override { m_.lock(); }
    void Unlock() override { m_.unlock(); }

private:
    // Recursive, so a thread that holds the lock can take it again.
    std::recursive_mutex m_;
};

class FakeSequencerLink final : public SequencerLink {
public:
    int freeSlots = 1 << 20;
    bool connected = true;
    double now = 1000.0;

    LinkFrameBuffer* GetFreeFrame(uint32_t f, uint32_t w, uint32_t h) override {
        if (!connected || freeSlots <= 0) return nullptr;
        --freeSlots;
        return Make(f, w, h, false);
    }
    LinkFrameBuffer* GetCacheFrame(uint32_t f, uint32_t w, uint32_t h) override { return Make(f, w, h, true); }
    void ReleaseFrame(LinkFrameBuffer* b) override {
        if (!lent_.erase(b)) {
            ++twice_;
            ADD_FAILURE() << "a buffer released twice or never lent";
            return;
        }
        // A cache frame took no slot, so it gives none back.
        if (!b->isPrivate) ++freeSlots;
    }
    bool IsConnected() override { return connected; }
    double Now() override { return now; }

    // Registers a buffer the test made itself; otherwise its release would count as a failure.
    void Lend(LinkFrameBuffer* b) { lent_.insert(b); }
    int Outstanding() const { return static_cast<int>(lent_.size()); }
    int TwiceReleased() const { return twice_; }

private:
    LinkFrameBuffer* Make(uint32_t f, uint32_t w, uint32_t h, bool priv) {
        pool_.emplace_back();
        LinkFrameBuffer* b = &pool_.back();
        b->fourcc = f;
        b->width = w;
        b->height = h;
        b->isPrivate = priv;
        b->lent = true;
        // Plain memory behind the buffer, filled with a sentinel.
        b->pitch = PackLineBytes(f, w);
        memory_.emplace_back(size_t(b->pitch) * h, uint8_t(0xEE));
        b->base = memory_.back().data();
        b->capacity = memory_.back().size();
        b->dataOffset = 0;
        lent_.insert(b);
        return b;
    }
    // A deque keeps earlier elements in place as it grows, so lent pointers stay valid. Released
    // buffers are not reused.
    std::deque<LinkFrameBuffer> pool_;
    std::deque<std::vector<uint8_t>> memory_;
    std::set<LinkFrameBuffer*> lent_;
    int twice_ = 0;
};

}  // namespace qvtest
