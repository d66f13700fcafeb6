#pragma once
// A queue of fixed-size words whose stored words always begin at the storage
// start: removing from the front moves the rest down, so a reader can take a
// block from the front without wrap-around handling. The byte queue of the
// pipeline and the ancillary word buffer of the output frames are this one
// template; each gives it the operation names its callers use.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/sync.h"

template <typename Word>
class FifoQueue {
public:
    FifoQueue(const FifoQueue&) = delete;
    FifoQueue& operator=(const FifoQueue&) = delete;

    uint64_t Capacity() const { return capacity_; }
    // Null for a queue without a lock (plat::LockGuard takes null).
    plat::CriticalSection* Lock() const { return lock_; }

protected:
    // lock null: no locking at all (one user at a time, or a caller that
    // serialises the calls); else the lock to take, possibly the own one.
    FifoQueue(Word* storage, uint64_t capacity, plat::CriticalSection* lock)
        : read_(storage), write_(storage), start_(storage), capacity_(storage ? capacity : 0), lock_(lock) {}
    ~FifoQueue() = default;

    // Operations on two queues hold both locks, always taken in address
    // order so that moves in opposite directions cannot deadlock; the
    // sections are re-entrant, so the calls made inside take them again.
    class PairGuard {
    public:
        PairGuard(plat::CriticalSection* a, plat::CriticalSection* b)
            : first_(std::less<>()(a, b) ? a : b), second_(std::less<>()(a, b) ? b : a) {
            if (first_) first_->Enter();
            if (second_ != first_) second_->Enter();
        }
        ~PairGuard() {
            if (second_ != first_) second_->Leave();
            if (first_) first_->Leave();
        }
        PairGuard(const PairGuard&) = delete;
        PairGuard& operator=(const PairGuard&) = delete;

    private:
        plat::CriticalSection* first_;
        plat::CriticalSection* second_;
    };

    uint64_t FreeLocked() const { return capacity_ - length_; }
    uint64_t TargetFree(FifoQueue* target) {
        plat::LockGuard g(target->lock_);
        return target->FreeLocked();
    }
    void RemoveFrontLocked(uint64_t n) {
        length_ -= n;
        if (length_) std::memmove(start_, start_ + n, length_ * sizeof(Word));
        write_ = start_ + length_;
    }

    void QClear() {
        plat::LockGuard g(lock_);
        read_ = write_ = start_;
        length_ = 0;
    }
    uint64_t QCount() {
        plat::LockGuard g(lock_);
        int64_t n = write_ - read_;
        if (n < 0) n += static_cast<int64_t>(capacity_);
        length_ = static_cast<uint64_t>(n);
        return length_;
    }
    int QPut(Word w) {
        plat::LockGuard g(lock_);
        if (FreeLocked() == 0) return 0;
        *write_++ = w;
        ++length_;
        return 1;
    }
    int QGet(Word* out) {
        plat::LockGuard g(lock_);
        if (length_ == 0 || !out) return 0;
        *out = *start_;
        RemoveFrontLocked(1);
        return 1;
    }
    int QPeek(Word* out) {
        plat::LockGuard g(lock_);
        if (length_ == 0 || !out) return 0;
        *out = *start_;
        return 1;
    }
    Word* QAt(uint64_t i) { return start_ + i; }
    uint64_t QDrop(uint64_t n) {
        plat::LockGuard g(lock_);
        if (length_ < n) return 0;
        RemoveFrontLocked(n);
        return n;
    }
    uint64_t QCommit(uint64_t n) {
        plat::LockGuard g(lock_);
        if (FreeLocked() < n) return 0;
        write_ += n;
        length_ += n;
        return n;
    }
    int QTransferFrom(FifoQueue* source, uint64_t n) {
        if (!source || source == this) return 0;
        PairGuard g(lock_, source->lock_);
        if (FreeLocked() < n || source->QCount() < n) return 0;
        // Counted by what the source really delivered, in case it shrank.
        uint64_t got = source->QReadUpTo(write_, n);
        write_ += got;
        length_ += got;
        return got != 0;
    }
    int QWrite(const Word* data, uint64_t n) {
        plat::LockGuard g(lock_);
        if (FreeLocked() < n || (n && !data)) return 0;
        if (n) std::memcpy(write_, data, n * sizeof(Word));
        write_ += n;
        length_ += n;
        return 1;
    }
    int QWriteFront(const Word* data, uint64_t n) {
        plat::LockGuard g(lock_);
        if (FreeLocked() < n || (n && !data)) return 0;
        if (n) {
            std::memmove(start_ + n, start_, length_ * sizeof(Word));
            std::memcpy(start_, data, n * sizeof(Word));
        }
        write_ += n;
        length_ += n;
        return 1;
    }
    uint64_t QWriteSome(const Word* data, uint64_t n) {
        plat::LockGuard g(lock_);
        uint64_t k = n < FreeLocked() ? n : FreeLocked();
        if (k == 0 || !data) return 0;
        std::memcpy(write_, data, k * sizeof(Word));
        write_ += k;
        length_ += k;
        return k;
    }
    uint64_t QTransferAllFrom(FifoQueue* source) {
        if (!source || source == this) return 0;
        PairGuard g(lock_, source->lock_);
        uint64_t avail = source->QCount();
        uint64_t k = avail < FreeLocked() ? avail : FreeLocked();
        if (k == 0) return 0;
        uint64_t got = source->QReadUpTo(write_, k);
        write_ += got;
        length_ += got;
        return got;
    }
    int QTransferTo(FifoQueue* target, uint64_t n) {
        if (!target || target == this) return 0;
        PairGuard g(lock_, target->lock_);
        if (TargetFree(target) < n || length_ < n) return 0;
        // Only what the target took leaves here, so nothing is lost between.
        uint64_t put = target->QWriteSome(start_, n);
        RemoveFrontLocked(put);
        return 1;
    }
    int QRead(Word* out, uint64_t n) {
        plat::LockGuard g(lock_);
        if (length_ < n || (n && !out)) return 0;
        if (n) std::memcpy(out, start_, n * sizeof(Word));
        RemoveFrontLocked(n);
        return 1;
    }
    int QReadBack(Word* out, uint64_t n) {
        plat::LockGuard g(lock_);
        if (length_ < n || (n && !out)) return 0;
        if (n) std::memcpy(out, write_ - n, n * sizeof(Word));
        write_ -= n;
        length_ -= n;
        return 1;
    }
    uint64_t QTransferAllTo(FifoQueue* target) {
        if (!target || target == this) return 0;
        PairGuard g(lock_, target->lock_);
        uint64_t room = TargetFree(target);
        uint64_t k = length_ < room ? length_ : room;
        if (k == 0) return 0;
        uint64_t put = target->QWriteSome(start_, k);
        if (put == 0) return 0;
        RemoveFrontLocked(put);
        return put;
    }
    uint64_t QReadUpTo(Word* out, uint64_t n) {
        plat::LockGuard g(lock_);
        uint64_t k = n < length_ ? n : length_;
        if (k == 0 || !out) return 0;
        std::memcpy(out, start_, k * sizeof(Word));
        RemoveFrontLocked(k);
        return k;
    }
    int QCopyTo(FifoQueue* target, uint64_t n) {
        if (!target || target == this) return 0;
        PairGuard g(lock_, target->lock_);
        if (TargetFree(target) < n || length_ < n) return 0;
        return target->QWriteSome(start_, n) != 0;
    }
    int QPeekAt(Word* out, uint64_t n, uint64_t index) {
        plat::LockGuard g(lock_);
        if (index > length_ || length_ - index < n || (n && !out)) return 0;
        if (n) std::memcpy(out, start_ + index, n * sizeof(Word));
        return 1;
    }
    uint64_t QCopyAllTo(FifoQueue* target) {
        if (!target || target == this) return 0;
        PairGuard g(lock_, target->lock_);
        uint64_t room = TargetFree(target);
        uint64_t k = length_ < room ? length_ : room;
        if (k == 0) return 0;
        return target->QWriteSome(start_, k);
    }
    uint64_t QPeekUpTo(Word* out, uint64_t n, uint64_t index) {
        plat::LockGuard g(lock_);
        if (index >= length_ || !out) return 0;
        uint64_t k = length_ - index;
        if (n < k) k = n;
        if (k) std::memcpy(out, start_ + index, k * sizeof(Word));
        return k;
    }

    Word* read_;
    Word* write_;
    Word* start_;
    uint64_t capacity_;
    uint64_t length_ = 0;
    plat::CriticalSection* lock_;
};
