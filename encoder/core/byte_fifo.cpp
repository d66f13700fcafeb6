/*
 * Moves bytes in and out of a flat buffer, and between two such queues. The stored bytes run from
 * start_ to write_, and length_ holds their number, so adding or removing bytes must change write_
 * and length_ together. Removal from the front goes through RemoveFrontLocked, whose cost grows
 * with the bytes left behind. Calls that involve a second queue take both locks through PairGuard,
 * then let that queue's ReadUpTo or WriteSome do its half. Fixed-amount calls change nothing when
 * the amount does not fit, while the others move what they can and return the count.
 */
#include "encoder/core/byte_fifo.h"

#include <cstring>
#include <functional>

using plat::LockGuard;

namespace {

// Operations on two FIFOs hold both locks, always taken in address order so
// that moves in opposite directions cannot deadlock; the sections are
// re-entrant, so the calls made inside take them again freely.
class PairGuard {
public:
    PairGuard(plat::CriticalSection* a, plat::CriticalSection* b)
        : first_(std::less<>()(a, b) ? a : b), second_(std::less<>()(a, b) ? b : a) {
        // A null lock is expected to order below a real one and so land in first_, the one tested
        // for null. Two queues sharing one lock enter it once, and the destructor mirrors that.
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

}  // namespace

// A null buffer forces the capacity to 0, whatever size was passed.
ByteFifo::ByteFifo(uint8_t* buffer, uint64_t capacity, plat::CriticalSection* lock)
    : read_(buffer), write_(buffer), start_(buffer), capacity_(buffer ? capacity : 0), lock_(lock ? lock : &section_) {}

ByteFifo::ByteFifo(uint8_t* buffer, uint64_t capacity, WithoutLock)
    : read_(buffer), write_(buffer), start_(buffer), capacity_(buffer ? capacity : 0), lock_(nullptr) {}

ByteFifo::~ByteFifo() = default;  // the embedded section goes with the object

// The caller holds the lock and has checked that n is at most length_, or the subtraction would
// wrap. With 10 bytes stored and n of 3, the 7 left move from offset 3 to 0 and write_ ends at
// offset 7. The ranges can overlap, hence memmove.
void ByteFifo::RemoveFrontLocked(uint64_t n) {
    length_ -= n;
    if (length_) std::memmove(start_, start_ + n, length_);
    write_ = start_ + length_;
}

uint64_t ByteFifo::TargetFree(ByteFifo* target) {
    LockGuard g(target->lock_);
    return target->FreeLocked();
}

void ByteFifo::Clear() {
    LockGuard g(lock_);
    read_ = write_ = start_;
    length_ = 0;
}

uint64_t ByteFifo::Count() {
    LockGuard g(lock_);
    // No method here advances read_, so the difference is the stored length, and a full buffer
    // gives the capacity rather than 0. The result is also written back to length_.
    int64_t n = write_ - read_;
    if (n < 0) n += static_cast<int64_t>(capacity_);
    length_ = static_cast<uint64_t>(n);
    return length_;
}

int ByteFifo::PutByte(uint8_t byte) {
    LockGuard g(lock_);
    if (FreeLocked() == 0) return 0;
    *write_++ = byte;
    ++length_;
    return 1;
}

int ByteFifo::GetByte(uint8_t* out) {
    LockGuard g(lock_);
    if (length_ == 0 || !out) return 0;
    *out = *start_;
    RemoveFrontLocked(1);
    return 1;
}

int ByteFifo::PeekByte(uint8_t* out) {
    LockGuard g(lock_);
    if (length_ == 0 || !out) return 0;
    *out = *start_;
    return 1;
}

// The caller keeps the offset inside the buffer. The address stays fixed, but the bytes under it
// change whenever a removal shifts the rest down.
uint8_t* ByteFifo::PointerAt(uint64_t offset) { return start_ + offset; }

uint64_t ByteFifo::Drop(uint64_t n) {
    LockGuard g(lock_);
    // All or nothing: asking for more than is stored drops nothing. An n of 0 also returns 0, so
    // the two cases look alike.
    if (length_ < n) return 0;
    RemoveFrontLocked(n);
    return n;
}

uint64_t ByteFifo::Commit(uint64_t n) {
    LockGuard g(lock_);
    if (FreeLocked() < n) return 0;
    // Takes in bytes the caller has already placed behind the stored ones. With 10 stored, they go
    // to PointerAt(10), and Commit(4) makes the length 14.
    write_ += n;
    length_ += n;
    return n;
}

int ByteFifo::TransferFrom(ByteFifo* source, uint64_t n) {
    if (!source || source == this) return 0;
    PairGuard g(lock_, source->lock_);
    if (FreeLocked() < n || source->Count() < n) return 0;
    // Counted by what the source really delivered, in case it shrank meanwhile.
    uint64_t got = source->ReadUpTo(write_, n);
    write_ += got;
    length_ += got;
    // An n of 0 reports 0 here, although Write accepts an empty block as success.
    return got != 0;
}

int ByteFifo::Write(const void* data, uint64_t n) {
    LockGuard g(lock_);
    if (FreeLocked() < n || (n && !data)) return 0;
    if (n) std::memcpy(write_, data, n);
    write_ += n;
    length_ += n;
    return 1;
}

int ByteFifo::WriteFront(const void* data, uint64_t n) {
    LockGuard g(lock_);
    if (FreeLocked() < n || (n && !data)) return 0;
    if (n) {
        // The stored bytes must move up before the new ones are copied in, or they would be
        // overwritten. With 5 stored and n of 2, offsets 0 to 4 move to 2 to 6, which overlap, so
        // memmove is needed.
        std::memmove(start_ + n, start_, length_);
        std::memcpy(start_, data, n);
    }
    write_ += n;
    length_ += n;
    return 1;
}

uint64_t ByteFifo::WriteSome(const void* data, uint64_t n) {
    LockGuard g(lock_);
    uint64_t k = n < FreeLocked() ? n : FreeLocked();
    if (k == 0 || !data) return 0;
    std::memcpy(write_, data, k);
    write_ += k;
    length_ += k;
    return k;
}

uint64_t ByteFifo::TransferAllFrom(ByteFifo* source) {
    if (!source || source == this) return 0;
    PairGuard g(lock_, source->lock_);
    uint64_t avail = source->Count();
    uint64_t k = avail < FreeLocked() ? avail : FreeLocked();
    if (k == 0) return 0;
    uint64_t got = source->ReadUpTo(write_, k);
    write_ += got;
    length_ += got;
    return got;
}

int ByteFifo::TransferTo(ByteFifo* target, uint64_t n) {
    if (!target || target == this) return 0;
    PairGuard g(lock_, target->lock_);
    // Both conditions are checked before any byte moves, so a refusal leaves both queues as they
    // were.
    if (TargetFree(target) < n || length_ < n) return 0;
    // Only what the target took leaves here, so nothing is lost in between.
    uint64_t put = target->WriteSome(start_, n);
    RemoveFrontLocked(put);
    return 1;
}

int ByteFifo::Read(void* out, uint64_t n) {
    LockGuard g(lock_);
    if (length_ < n || (n && !out)) return 0;
    if (n) std::memcpy(out, start_, n);
    RemoveFrontLocked(n);
    return 1;
}

int ByteFifo::ReadBack(void* out, uint64_t n) {
    LockGuard g(lock_);
    if (length_ < n || (n && !out)) return 0;
    // Takes the newest bytes but keeps their order: from 1 2 3 4, reading 2 gives 3 4 and leaves 1
    // 2. Nothing has to shift.
    if (n) std::memcpy(out, write_ - n, n);
    write_ -= n;
    length_ -= n;
    return 1;
}

uint64_t ByteFifo::TransferAllTo(ByteFifo* target) {
    if (!target || target == this) return 0;
    PairGuard g(lock_, target->lock_);
    uint64_t room = TargetFree(target);
    uint64_t k = length_ < room ? length_ : room;
    if (k == 0) return 0;
    uint64_t put = target->WriteSome(start_, k);
    if (put == 0) return 0;
    RemoveFrontLocked(put);
    return put;
}

uint64_t ByteFifo::ReadUpTo(void* out, uint64_t n) {
    LockGuard g(lock_);
    uint64_t k = n < length_ ? n : length_;
    if (k == 0 || !out) return 0;
    std::memcpy(out, start_, k);
    RemoveFrontLocked(k);
    return k;
}

int ByteFifo::CopyTo(ByteFifo* target, uint64_t n) {
    if (!target || target == this) return 0;
    PairGuard g(lock_, target->lock_);
    if (TargetFree(target) < n || length_ < n) return 0;
    // The bytes stay in this queue as well. Copying 0 bytes returns 0, the same as a refusal.
    return target->WriteSome(start_, n) != 0;
}

int ByteFifo::PeekAt(void* out, uint64_t n, uint64_t offset) {
    LockGuard g(lock_);
    // Testing the offset first keeps the unsigned subtraction from wrapping. With 10 stored,
    // offset 8 leaves 2, so a request for 3 fails.
    if (offset > length_ || length_ - offset < n || (n && !out)) return 0;
    if (n) std::memcpy(out, start_ + offset, n);
    return 1;
}

uint64_t ByteFifo::CopyAllTo(ByteFifo* target) {
    if (!target || target == this) return 0;
    PairGuard g(lock_, target->lock_);
    uint64_t room = TargetFree(target);
    uint64_t k = length_ < room ? length_ : room;
    if (k == 0) return 0;
    return target->WriteSome(start_, k);
}

uint64_t ByteFifo::PeekUpTo(void* out, uint64_t n, uint64_t offset) {
    LockGuard g(lock_);
    // Unlike PeekAt, this shortens the request: with 10 stored, offset 8 and n of 5 copy 2 bytes.
    if (offset >= length_ || !out) return 0;
    uint64_t k = length_ - offset;
    if (n < k) k = n;
    if (k) std::memcpy(out, start_ + offset, k);
    return k;
}
