#include "encoder/codec/common/ac_block_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

using namespace qvcodec;

namespace {

struct Coded {
    std::vector<uint8_t> bytes;
    int32_t size = 0;
    int32_t position = 0;
    size_t blocksCoded = 0;
    std::vector<uint16_t> contexts;
};

struct Case {
    std::vector<int16_t> blocks;  // 64 a block
    std::vector<int> first;
    std::vector<int16_t> map;
    int extent;
};

// Random blocks in the generation's own form: mostly a few small values,
// some all zero, some with the largest magnitude it carries. With wrap,
// the extent is 64 and about one block in five has a magnitude of 4096 or
// more at scan position 63, where generation 5's prefix contexts wrap.
template <class Tr>
Case RandomCase(uint32_t seed, size_t count, bool wrap = false) {
    std::mt19937 rng(seed);
    Case c;
    c.extent = 2 + static_cast<int>(rng() % 63);
    c.map.assign(64, -1);
    for (int i = 1; i < 64; ++i) {
        const unsigned pick = rng() % 8;
        c.map[i] = static_cast<int16_t>(pick == 0 ? 0 : (pick == 1 ? 1 : -1));
    }
    if (wrap) {
        c.extent = 64;
        c.map[63] = -1;
    }
    const int maxMagnitude = (1 << Tr::kMagnitudeBits) - 1;
    c.blocks.assign(64 * count, 0);
    for (size_t b = 0; b < count; ++b) {
        c.first.push_back(static_cast<int>(rng() % 16));
        const unsigned density = rng() % 4;
        if (density == 0) continue;
        for (int i = 1; i < c.extent; ++i) {
            if (c.map[i] == 0 || rng() % (2 * density + 1) != 0) continue;
            int m = 1;
            if (c.map[i] != 1) {
                const unsigned size = rng() % 16;
                m = size == 15 ? maxMagnitude : 1 + static_cast<int>(rng() % (size < 12 ? 4u : 200u));
            }
            c.blocks[64 * b + kInverseZigzag.v[i]] = Tr::Make(m, static_cast<int>(rng() % 2));
        }
        if (wrap && rng() % 5 == 0)
            c.blocks[64 * b + kInverseZigzag.v[63]] =
                Tr::Make(4096 + static_cast<int>(rng() % 28000) % (maxMagnitude - 4095), static_cast<int>(rng() % 2));
    }
    return c;
}

// The queued form: decisions appended block by block, the queue flushed
// and the room checked once it holds a batch.
template <class Tr>
Coded ThroughQueue(const Case& c, int32_t capacity, int32_t batch) {
    Coded r;
    r.bytes.assign(static_cast<size_t>(capacity), 0xEE);
    std::vector<ArithSymbol> queue(static_cast<size_t>(batch + kAcBlockSymbolsMax));
    ArithCoder coder;
    CodedSectionInit(&coder, r.bytes.data(), capacity, queue.data(), batch, kGen5Sections);
    const AcScanPlan plan = PlanAcScan(c.extent, c.map.data());
    for (size_t b = 0; b < c.first.size(); ++b) {
        ++r.blocksCoded;
        ArithSymbol* end = coder.queue.end;
        BinarizeAcBlockPlannedT<Tr>(c.first[b], plan, &c.blocks[64 * b], &end, c.map.data());
        coder.queue.end = end;
        if (coder.queue.Count() >= batch && SymbolQueueFlushCheckRoom(&coder)) break;
    }
    r.size = CodedSectionFinish(&coder);
    r.position = coder.position;
    r.contexts.assign(coder.contexts, coder.contexts + kArithContexts);
    return r;
}

template <class Tr>
Coded Straight(const Case& c, int32_t capacity, int32_t batch) {
    Coded r;
    r.bytes.assign(static_cast<size_t>(capacity), 0xEE);
    ArithCoder coder;
    CodedSectionInit(&coder, r.bytes.data(), capacity, nullptr, batch, kGen5Sections);
    AcSectionCoder section(&coder, batch);
    const AcScanPlan plan = PlanAcScan(c.extent, c.map.data());
    for (size_t b = 0; b < c.first.size(); ++b) {
        ++r.blocksCoded;
        if (!section.Block<Tr>(c.first[b], plan, &c.blocks[64 * b], c.map.data())) break;
    }
    section.Store();
    r.size = CodedSectionFinish(&coder);
    r.position = coder.position;
    r.contexts.assign(coder.contexts, coder.contexts + kArithContexts);
    return r;
}

// The blocks in runs of random lengths (one to more than a batch of
// decisions), as a section's rows give them to Run.
template <class Tr>
Coded InRuns(const Case& c, int32_t capacity, int32_t batch, uint32_t seed) {
    Coded r;
    r.bytes.assign(static_cast<size_t>(capacity), 0xEE);
    ArithCoder coder;
    CodedSectionInit(&coder, r.bytes.data(), capacity, nullptr, batch, kGen5Sections);
    AcSectionCoder section(&coder, batch);
    const AcScanPlan plan = PlanAcScan(c.extent, c.map.data());
    std::mt19937 rng(seed);
    std::vector<AcRunBlock> run;
    for (size_t b = 0; b < c.first.size();) {
        const size_t n = std::min<size_t>(1 + rng() % 70, c.first.size() - b);
        run.clear();
        for (size_t k = b; k < b + n; ++k) run.push_back(MakeRunBlock<Tr>(plan, c.first[k], &c.blocks[64 * k]));
        b += n;
        if (!section.Run<Tr>(plan, run.data(), static_cast<int>(n), c.map.data())) break;
    }
    section.Store();
    r.size = CodedSectionFinish(&coder);
    r.position = coder.position;
    r.contexts.assign(coder.contexts, coder.contexts + kArithContexts);
    return r;
}

template <class Tr>
void ExpectSameSections(uint32_t seeds, bool wrap = false) {
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        const Case c = RandomCase<Tr>(seed, 600, wrap);
        // Room for all, room that runs out at a batch point, and room that
        // runs out between batch points (the overflow is counted, not
        // stored); with small batches, every capacity of a band, so that
        // some batch point finds exactly the least room that goes on.
        std::vector<std::pair<int32_t, int32_t>> trials;
        for (int32_t capacity : {1 << 16, 700, 160, 23})
            for (int32_t batch : {1344, 2112, 50}) trials.emplace_back(capacity, batch);
        for (int32_t capacity = 100; capacity < 140; ++capacity) trials.emplace_back(capacity, 20);
        for (const auto& [capacity, batch] : trials) {
            const Coded queued = ThroughQueue<Tr>(c, capacity, batch);
            const Coded straight = Straight<Tr>(c, capacity, batch);
            const Coded runs = InRuns<Tr>(c, capacity, batch, seed);
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " capacity " << capacity << " batch " << batch);
            EXPECT_EQ(straight.blocksCoded, queued.blocksCoded);
            EXPECT_EQ(straight.size, queued.size);
            EXPECT_EQ(straight.position, queued.position);
            EXPECT_EQ(straight.bytes, queued.bytes);
            EXPECT_EQ(straight.contexts, queued.contexts);
            // Blocks coded past the stop would show in the contexts.
            EXPECT_EQ(runs.size, straight.size);
            EXPECT_EQ(runs.position, straight.position);
            EXPECT_EQ(runs.bytes, straight.bytes);
            EXPECT_EQ(runs.contexts, straight.contexts);
        }
    }
}

// The block's non-zero flags against the generation's own test, one
// coefficient at a time, on values that tell the two generations apart (a
// lone sign bit is zero in generation 3 and the most negative value in
// generation 5) and on every lane position.
template <class Tr>
void ExpectNonZeroFlags() {
    const int16_t values[] = {0, 1, -1, 0x7FFF, static_cast<int16_t>(0x8000), static_cast<int16_t>(0x8001), 256, 0x4000};
    std::mt19937 rng(3);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t block[64];
        for (int16_t& v : block) v = rng() % 3 ? 0 : values[rng() % std::size(values)];
        const uint64_t bits = ac_detail::NonZeroBits<Tr>(block);
        for (int r = 0; r < 64; ++r)
            ASSERT_EQ((bits >> r) & 1, Tr::NonZero(block[r]) ? 1u : 0u) << "coefficient " << r << " value " << block[r];
    }
}

// A block of the generation's own form for the coder walk test: any
// density, magnitudes up to the largest the generation carries, values with
// bits beyond them, and (generation 5, extent 64) a large magnitude at scan
// position 63, whose prefix contexts wrap past the last one.
template <class Tr>
void RandomBlock(std::mt19937& rng, int extent, const int16_t* map, int16_t* block) {
    const int maxMagnitude = (1 << Tr::kMagnitudeBits) - 1;
    const unsigned density = rng() % 5;
    for (int r = 0; r < 64; ++r) block[r] = 0;
    for (int i = 1; i < extent; ++i) {
        if (density == 0 || rng() % (density + 1) != 0) continue;
        const unsigned kind = rng() % 8;
        int16_t v;
        if (kind < 4) v = Tr::Make(1 + static_cast<int>(rng() % 3), static_cast<int>(rng() % 2));
        else if (kind < 6) v = Tr::Make(1 + static_cast<int>(rng() % 300) % maxMagnitude, static_cast<int>(rng() % 2));
        else if (kind == 6) v = Tr::Make(maxMagnitude - static_cast<int>(rng() % 2), static_cast<int>(rng() % 2));
        else v = static_cast<int16_t>(rng());
        block[kInverseZigzag.v[i]] = v;
    }
    if (extent == 64 && map[63] != 0 && map[63] != 1 && rng() % 3 == 0)
        block[kInverseZigzag.v[63]] = Tr::Make(4096 + static_cast<int>(rng() % 28000) % (maxMagnitude - 4095),
                                               static_cast<int>(rng() % 2));
}

// The walk a coder takes (written out in assembly on x86-64) against the
// C++ walk, block by block from one coder state: the same end of block, the
// same count of decisions, the same coder state, contexts and bytes. Every
// extent; maps of every mix of dropped, magnitude-free and coded positions;
// coders started at every place between two bytes (random decisions first),
// some with the low window close to full (the byte path's clamp), with the
// buffer's end a few bytes ahead or passed already, and contexts at their
// count limits.
template <class Tr>
void ExpectCoderWalkMatchesCpp(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 630; ++trial) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " trial " << trial);
        const int extent = 2 + trial % 63;
        int16_t map[64];
        const unsigned dropped = rng() % 4, plain = rng() % 4;
        for (int i = 0; i < 64; ++i) {
            const unsigned pick = rng() % 8;
            map[i] = static_cast<int16_t>(pick < dropped ? 0 : (pick < dropped + plain ? 1 : 2 + rng() % 40));
        }
        const AcScanPlan plan = PlanAcScan(extent, map);

        std::vector<uint8_t> bytes(4096, 0xEE);
        ArithCoder a;
        ArithEncoderInit(&a, bytes.data(), static_cast<int32_t>(bytes.size()), true);
        for (uint16_t& c : a.contexts) {
            const unsigned pick = rng() % 8;
            c = static_cast<uint16_t>(pick == 0 ? 0xFF00 | (rng() & 0xFF) : (pick == 1 ? 0x00FF | (rng() & 0xFF00) : rng()));
        }
        {
            ArithEncoderRun warm(&a);
            const int decisions = static_cast<int>(rng() % 40);
            for (int d = 0; d < decisions; ++d) warm.Code(static_cast<int>(rng() % 1024), static_cast<int>(rng() % 2));
            warm.Store();
        }
        if (trial % 5 == 1 && a.bitCounter >= -8) a.low = (0xFFFFFFu - 200 - rng() % 2000) << (a.bitCounter + 8);
        const unsigned room = rng() % 4;
        a.capacity = room == 0 ? a.position + static_cast<int32_t>(rng() % 4)
                               : (room == 1 ? std::max(0, a.position - 1) : a.capacity);
        std::vector<uint8_t> bytesB = bytes;
        ArithCoder b = a;
        b.buffer = bytesB.data();

        CoderSink sa{ArithEncoderRun(&a), 0}, sb{ArithEncoderRun(&b), 0};
        for (int k = 0; k < 6; ++k) {
            int16_t block[64];
            RandomBlock<Tr>(rng, extent, map, block);
            const int first = static_cast<int>(rng() % (k % 2 ? 16 : 4000));
            const int qa = PutAcBlockPlanned<Tr>(first, plan, block, sa, map);
            const int qb = PutAcBlockPlannedPortable<Tr>(first, plan, block, sb, map);
            ASSERT_EQ(qa, qb) << "block " << k;
            ASSERT_EQ(sa.count, sb.count) << "block " << k;
            ASSERT_EQ(a.position, b.position) << "block " << k;
            const ArithEncoderRun::Registers ra = sa.run.Save(), rb = sb.run.Save();
            ASSERT_EQ(ra.range, rb.range) << "block " << k;
            ASSERT_EQ(ra.low, rb.low) << "block " << k;
            ASSERT_EQ(ra.bitCounter, rb.bitCounter) << "block " << k;
            ASSERT_EQ(ra.logRange, rb.logRange) << "block " << k;
        }
        ASSERT_TRUE(std::equal(a.contexts, a.contexts + kArithContexts, b.contexts));
        ASSERT_EQ(bytes, bytesB);
    }
}

TEST(AcSectionCoder, CoderWalkCodesAsTheCppWalk) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        ExpectCoderWalkMatchesCpp<Gen3AcTraits>(seed);
        ExpectCoderWalkMatchesCpp<Gen5AcTraits>(seed);
    }
}

TEST(AcScanPlan, NonZeroFlagsFollowEachGenerationsTest) {
    ExpectNonZeroFlags<Gen3AcTraits>();
    ExpectNonZeroFlags<Gen5AcTraits>();
}

TEST(AcSectionCoder, CodesTheQueuedSectionsBytesAndStopsAtTheSameBlock) {
    ExpectSameSections<Gen3AcTraits>(6);
    ExpectSameSections<Gen5AcTraits>(6);
}

// Generation 5's runs split around the blocks the assembly walk leaves to
// the C++ walk (a magnitude of 4096 or more at scan position 63): the same
// section as the blocks one by one and as the queue.
TEST(AcSectionCoder, RunsAroundBlocksWhosePrefixContextsWrap) {
    ExpectSameSections<Gen5AcTraits>(3, true);
}

}  // namespace
