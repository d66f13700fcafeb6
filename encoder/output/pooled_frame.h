#pragma once
// The ancillary word buffer that every output frame carries: the byte
// queue's template over 32-bit words, with the operation names the outputs
// use. Words held always start at the storage start.
#include <cstdint>

#include "encoder/core/fifo_queue.h"
#include "platform/sync.h"

class PooledFrame : protected FifoQueue<uint32_t> {
public:
    static constexpr uint64_t kWords = 4096;

    // Bound to storage the caller owns (an output frame's own words). The
    // lock pointer is never set by the outputs, so no lock is taken.
    PooledFrame(uint32_t* storage, uint64_t capacity) : FifoQueue(storage, capacity, nullptr) {}

    // The slot order of these operations is fixed.
    virtual void Reset() { QClear(); }
    virtual uint64_t Count() { return QCount(); }
    virtual bool Push(uint32_t word) { return QPut(word) != 0; }
    virtual bool Pop(uint32_t* out) { return QGet(out) != 0; }
    virtual bool Peek(uint32_t* out) { return QPeek(out) != 0; }
    virtual uint32_t* At(uint64_t i) { return QAt(i); }
    virtual uint64_t Drop(uint64_t n) { return QDrop(n); }
    virtual uint64_t Commit(uint64_t n) { return QCommit(n); }
    virtual bool MoveFrom(PooledFrame* other, uint64_t n) { return QTransferFrom(other, n) != 0; }
    virtual bool Append(const uint32_t* words, uint64_t n) { return QWrite(words, n) != 0; }
    virtual bool Prepend(const uint32_t* words, uint64_t n) { return QWriteFront(words, n) != 0; }
    virtual uint64_t AppendSome(const uint32_t* words, uint64_t n) { return QWriteSome(words, n); }
    virtual uint64_t MoveAllFrom(PooledFrame* other) { return QTransferAllFrom(other); }
    virtual bool MoveTo(PooledFrame* other, uint64_t n) { return QTransferTo(other, n) != 0; }
    virtual bool Read(uint32_t* out, uint64_t n) { return QRead(out, n) != 0; }
    virtual bool ReadBack(uint32_t* out, uint64_t n) { return QReadBack(out, n) != 0; }
    virtual uint64_t MoveAllTo(PooledFrame* other) { return QTransferAllTo(other); }
    virtual uint64_t ReadSome(uint32_t* out, uint64_t n) { return QReadUpTo(out, n); }
    virtual bool CopyTo(PooledFrame* other, uint64_t n) { return QCopyTo(other, n) != 0; }
    virtual bool PeekAt(uint32_t* out, uint64_t n, uint64_t index) { return QPeekAt(out, n, index) != 0; }
    virtual uint64_t CopyAllTo(PooledFrame* other) { return QCopyAllTo(other); }
    virtual uint64_t PeekSome(uint32_t* out, uint64_t n, uint64_t index) { return QPeekUpTo(out, n, index); }
    virtual ~PooledFrame() = default;

    using FifoQueue::Capacity;
    uint32_t flags = 0;  // three low bits, cleared at construction
};

// The free-standing form with 4096 words of its own.
class PooledFrameStorage : public PooledFrame {
public:
    PooledFrameStorage() : PooledFrame(storage_, kWords) {}

private:
    uint32_t storage_[kWords];
};
