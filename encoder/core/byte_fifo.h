#pragma once
// Lock-protected byte queue whose stored bytes always begin at the buffer
// start: reads shift the rest down, so a reader can take one block from the
// front without wrap-around handling.
#include <cstddef>
#include <cstdint>

#include "encoder/core/fifo_queue.h"
#include "platform/sync.h"

class ByteFifo : protected FifoQueue<uint8_t> {
public:
    // The buffer stays owned by the caller. With no lock given the FIFO uses
    // its embedded one; a shared lock lets several FIFOs move bytes under one.
    ByteFifo(uint8_t* buffer, uint64_t capacity, plat::CriticalSection* lock = nullptr)
        : FifoQueue(buffer, capacity, lock ? lock : &section_) {}
    // Without any lock, for a FIFO that one thread at a time uses (or whose
    // owner serialises the calls), such as the sound blocks of an output.
    struct WithoutLock {};
    ByteFifo(uint8_t* buffer, uint64_t capacity, WithoutLock) : FifoQueue(buffer, capacity, nullptr) {}

    // The slot order of these operations is fixed; new ones go at the end.
    virtual void Clear() { QClear(); }
    virtual uint64_t Count() { return QCount(); }
    virtual int PutByte(uint8_t byte) { return QPut(byte); }
    virtual int GetByte(uint8_t* out) { return QGet(out); }
    virtual int PeekByte(uint8_t* out) { return QPeek(out); }
    virtual uint8_t* PointerAt(uint64_t offset) { return QAt(offset); }  // no lock
    virtual uint64_t Drop(uint64_t n) { return QDrop(n); }
    virtual uint64_t Commit(uint64_t n) { return QCommit(n); }
    virtual int TransferFrom(ByteFifo* source, uint64_t n) { return QTransferFrom(source, n); }
    virtual int Write(const void* data, uint64_t n) { return QWrite(Bytes(data), n); }
    virtual int WriteFront(const void* data, uint64_t n) { return QWriteFront(Bytes(data), n); }
    virtual uint64_t WriteSome(const void* data, uint64_t n) { return QWriteSome(Bytes(data), n); }
    virtual uint64_t TransferAllFrom(ByteFifo* source) { return QTransferAllFrom(source); }
    virtual int TransferTo(ByteFifo* target, uint64_t n) { return QTransferTo(target, n); }
    virtual int Read(void* out, uint64_t n) { return QRead(static_cast<uint8_t*>(out), n); }
    virtual int ReadBack(void* out, uint64_t n) { return QReadBack(static_cast<uint8_t*>(out), n); }
    virtual uint64_t TransferAllTo(ByteFifo* target) { return QTransferAllTo(target); }
    virtual uint64_t ReadUpTo(void* out, uint64_t n) { return QReadUpTo(static_cast<uint8_t*>(out), n); }
    virtual int CopyTo(ByteFifo* target, uint64_t n) { return QCopyTo(target, n); }
    virtual int PeekAt(void* out, uint64_t n, uint64_t offset) { return QPeekAt(static_cast<uint8_t*>(out), n, offset); }
    virtual uint64_t CopyAllTo(ByteFifo* target) { return QCopyAllTo(target); }
    virtual uint64_t PeekUpTo(void* out, uint64_t n, uint64_t offset) {
        return QPeekUpTo(static_cast<uint8_t*>(out), n, offset);
    }
    virtual ~ByteFifo() = default;  // the embedded section goes with the object

    using FifoQueue::Capacity;
    using FifoQueue::Lock;

private:
    static const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

    plat::CriticalSection section_;
};

// A FIFO with its buffer inside the object.
template <size_t N>
class ByteFifoStorage : public ByteFifo {
public:
    ByteFifoStorage() : ByteFifo(storage_, N) {}

private:
    uint8_t storage_[N];
};

// The pipeline's name for the same queue.
using ByteBuffer = ByteFifo;
