#pragma once
// Lock-protected byte queue whose stored bytes always begin at the buffer
// start: reads shift the rest down, so a reader can take one block from the
// front without wrap-around handling.
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

class ByteFifo {
public:
    // The buffer stays owned by the caller. With no lock given the FIFO uses
    // its embedded one; a shared lock lets several FIFOs move bytes under one.
    ByteFifo(uint8_t* buffer, uint64_t capacity, plat::CriticalSection* lock = nullptr);
    // Without any lock, for a FIFO that one thread at a time uses (or whose
    // owner serialises the calls), such as the sound blocks of an output.
    struct WithoutLock {};
    ByteFifo(uint8_t* buffer, uint64_t capacity, WithoutLock);
    ByteFifo(const ByteFifo&) = delete;
    ByteFifo& operator=(const ByteFifo&) = delete;

    // The slot order of these operations is fixed; new ones go at the end.
    virtual void Clear();
    virtual uint64_t Count();
    virtual int PutByte(uint8_t byte);
    virtual int GetByte(uint8_t* out);
    virtual int PeekByte(uint8_t* out);
    virtual uint8_t* PointerAt(uint64_t offset);  // no lock
    virtual uint64_t Drop(uint64_t n);
    virtual uint64_t Commit(uint64_t n);
    virtual int TransferFrom(ByteFifo* source, uint64_t n);
    virtual int Write(const void* data, uint64_t n);
    virtual int WriteFront(const void* data, uint64_t n);
    virtual uint64_t WriteSome(const void* data, uint64_t n);
    virtual uint64_t TransferAllFrom(ByteFifo* source);
    virtual int TransferTo(ByteFifo* target, uint64_t n);
    virtual int Read(void* out, uint64_t n);
    virtual int ReadBack(void* out, uint64_t n);
    virtual uint64_t TransferAllTo(ByteFifo* target);
    virtual uint64_t ReadUpTo(void* out, uint64_t n);
    virtual int CopyTo(ByteFifo* target, uint64_t n);
    virtual int PeekAt(void* out, uint64_t n, uint64_t offset);
    virtual uint64_t CopyAllTo(ByteFifo* target);
    virtual uint64_t PeekUpTo(void* out, uint64_t n, uint64_t offset);
    virtual ~ByteFifo();

    uint64_t Capacity() const { return capacity_; }
    // Null for a FIFO without a lock (plat::LockGuard takes null).
    plat::CriticalSection* Lock() const { return lock_; }

protected:
    uint64_t FreeLocked() const { return capacity_ - length_; }
    uint64_t TargetFree(ByteFifo* target);
    void RemoveFrontLocked(uint64_t n);

    uint8_t* read_;
    uint8_t* write_;
    uint8_t* start_;
    uint64_t capacity_;
    uint64_t length_ = 0;
    plat::CriticalSection* lock_;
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
