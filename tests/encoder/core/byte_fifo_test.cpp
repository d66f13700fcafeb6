#include "encoder/core/byte_fifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Stored(ByteFifo& f) {
    std::string s(f.Count(), '\0');
    f.PeekAt(s.data(), s.size(), 0);
    return s;
}

TEST(ByteFifo, WritesReadsAndKeepsBytesAtTheStart) {
    ByteFifoStorage<8> f;
    EXPECT_EQ(f.Write("abcdef", 6), 1);
    EXPECT_EQ(f.Write("xyz", 3), 0);  // does not fit: nothing written
    EXPECT_EQ(f.WriteSome("xyz", 3), 2u);
    EXPECT_EQ(f.PutByte('!'), 0);
    EXPECT_EQ(Stored(f), "abcdefxy");

    char out[8] = {};
    EXPECT_EQ(f.Read(out, 2), 1);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(*f.PointerAt(0), 'c');  // the rest moved to the front
    EXPECT_EQ(f.ReadBack(out, 2), 1);
    EXPECT_EQ(std::string(out, 2), "xy");
    EXPECT_EQ(f.Read(out, 5), 0);
    EXPECT_EQ(f.WriteFront("12", 2), 1);
    EXPECT_EQ(Stored(f), "12cdef");
    EXPECT_EQ(f.Drop(7), 0u);
    EXPECT_EQ(f.Drop(2), 2u);

    uint8_t b = 0;
    EXPECT_EQ(f.PeekByte(&b), 1);
    EXPECT_EQ(b, 'c');
    EXPECT_EQ(f.GetByte(&b), 1);
    EXPECT_EQ(f.PeekAt(out, 3, 1), 0);
    EXPECT_EQ(f.PeekAt(out, 2, 1), 1);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(f.PeekUpTo(out, 8, 1), 2u);
    EXPECT_EQ(f.PeekUpTo(out, 8, 3), 0u);
    EXPECT_EQ(f.ReadUpTo(out, 8), 3u);
    EXPECT_EQ(std::string(out, 3), "def");
    EXPECT_EQ(f.GetByte(&b), 0);
    EXPECT_EQ(f.PeekByte(&b), 0);

    // Bytes written in place count once committed.
    std::memcpy(f.PointerAt(0), "hello", 5);
    EXPECT_EQ(f.Commit(9), 0u);
    EXPECT_EQ(f.Commit(5), 5u);
    EXPECT_EQ(Stored(f), "hello");
    f.Clear();
    EXPECT_EQ(f.Count(), 0u);
}

TEST(ByteFifo, MovesAndCopiesBetweenQueues) {
    ByteFifoStorage<8> a, b;
    a.Write("abcdef", 6);
    b.Write("1234", 4);
    // Copies leave the source as it was.
    EXPECT_EQ(a.CopyTo(&b, 5), 0);
    EXPECT_EQ(a.CopyTo(&b, 2), 1);
    EXPECT_EQ(Stored(b), "1234ab");
    EXPECT_EQ(a.CopyAllTo(&b), 2u);
    EXPECT_EQ(Stored(b), "1234abab");
    EXPECT_EQ(Stored(a), "abcdef");
    b.Clear();
    // Transfers remove what they moved.
    EXPECT_EQ(a.TransferTo(&b, 2), 1);
    EXPECT_EQ(Stored(a), "cdef");
    EXPECT_EQ(b.TransferFrom(&a, 5), 0);
    EXPECT_EQ(b.TransferFrom(&a, 1), 1);
    EXPECT_EQ(Stored(b), "abc");
    EXPECT_EQ(b.TransferAllFrom(&a), 3u);
    EXPECT_EQ(Stored(b), "abcdef");
    EXPECT_EQ(a.Count(), 0u);
    a.Write("XYZ", 3);
    EXPECT_EQ(a.TransferAllTo(&b), 2u);  // only the room the target has
    EXPECT_EQ(Stored(b), "abcdefXY");
    EXPECT_EQ(Stored(a), "Z");
    EXPECT_EQ(a.TransferAllTo(&b), 0u);
}

TEST(ByteFifo, SharedLockIsUsedByBothQueues) {
    plat::CriticalSection shared;
    uint8_t bufA[4], bufB[4];
    ByteFifo a(bufA, 4, &shared), b(bufB, 4);
    EXPECT_EQ(a.Lock(), &shared);
    EXPECT_NE(b.Lock(), &shared);
    a.Write("ab", 2);
    EXPECT_EQ(a.TransferAllTo(&b), 2u);
}

// Each move holds both queues' locks; moves in opposite directions at once
// must not deadlock.
TEST(ByteFifo, OppositeMovesAtOnceDoNotDeadlock) {
    ByteFifoStorage<64> a, b;
    a.Write("0123456789", 10);
    b.Write("abcdefghij", 10);
    auto shuffle = [](ByteFifo* from, ByteFifo* to) {
        for (int i = 0; i < 200000; ++i) {
            from->TransferTo(to, 1);
            from->CopyTo(to, 0);
        }
    };
    std::thread t1(shuffle, &a, &b), t2(shuffle, &b, &a);
    t1.join();
    t2.join();
    EXPECT_EQ(a.Count() + b.Count(), 20u);
}


// Both variants the pipeline uses: with its own lock and memory, and without
// a lock over memory of the caller.
TEST(ByteFifo, BothVariantsKeepTheRoomAndStartRules) {
    ByteFifoStorage<16> locked;
    uint8_t memory[16 + 2] = {};
    memory[16] = memory[17] = 0xEE;
    ByteFifo unlocked(memory, 16, ByteFifo::WithoutLock{});
    EXPECT_EQ(unlocked.Lock(), nullptr);
    for (ByteFifo* f : {static_cast<ByteFifo*>(&locked), &unlocked}) {
        SCOPED_TRACE(f == &locked ? "locked" : "without lock");
        EXPECT_EQ(f->Write("0123456789", 10), 1);
        EXPECT_EQ(f->Write("abcdefg", 7), 0);  // one byte more than the room
        EXPECT_EQ(Stored(*f), "0123456789");
        EXPECT_EQ(f->Write("abcdef", 6), 1);  // exactly the room
        EXPECT_EQ(f->PutByte('x'), 0);
        EXPECT_EQ(Stored(*f), "0123456789abcdef");
        f->Clear();

        uint8_t b = 0;
        EXPECT_EQ(f->PutByte('q'), 1);
        EXPECT_EQ(f->GetByte(&b), 1);
        EXPECT_EQ(b, 'q');
        EXPECT_EQ(f->Count(), 0u);
        // The write position is back at the start: the next byte lands there.
        EXPECT_EQ(f->PutByte('r'), 1);
        EXPECT_EQ(*f->PointerAt(0), 'r');
        f->Clear();
    }
    EXPECT_EQ(memory[16], 0xEE);
    EXPECT_EQ(memory[17], 0xEE);

    // Moves between the two variants check both sides first.
    locked.Write("abc", 3);
    EXPECT_EQ(unlocked.TransferFrom(&locked, 4), 0);
    EXPECT_EQ(unlocked.TransferFrom(&locked, 3), 1);
    EXPECT_EQ(Stored(unlocked), "abc");
    EXPECT_EQ(unlocked.CopyAllTo(&locked), 3u);
    EXPECT_EQ(Stored(locked), "abc");
}

}  // namespace
