#include "encoder/codec/common/arith_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qvcodec;

namespace {

std::vector<uint8_t> Encode(const std::vector<ArithSymbol>& symbols, int32_t* written) {
    std::vector<uint8_t> out(symbols.size() / 4 + 64);
    ArithCoder c;
    ArithEncoderInit(&c, out.data(), static_cast<int32_t>(out.size()), true);
    ArithEncodeSymbols(&c, symbols.data(), static_cast<int32_t>(symbols.size()));
    ArithEncodeFlush(&c);
    *written = c.position;
    out.resize(static_cast<size_t>(c.position));
    return out;
}

// Skewed random streams over a few contexts, so that both the adaptive
// path and the count halving at 255 are exercised.
std::vector<ArithSymbol> RandomSymbols(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::vector<ArithSymbol> s(count);
    std::uniform_int_distribution<int> ctx(0, 1023), pick(0, 99);
    std::vector<int> bias(1024);
    for (auto& b : bias) b = pick(rng);
    for (auto& v : s) {
        int k = (pick(rng) < 70) ? ctx(rng) % 8 : ctx(rng);
        v = MakeSymbol(k, pick(rng) < bias[k] ? 1 : 0);
    }
    return s;
}

}  // namespace

TEST(ArithCoder, FlushOfNothingIsFourZeroBytes) {
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    ArithCoder c;
    ArithEncoderInit(&c, out, sizeof out, true);
    ArithEncodeFlush(&c);
    EXPECT_EQ(c.position, 4);
    const uint8_t expect[8] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(0, std::memcmp(out, expect, 8));
}

TEST(ArithCoder, SubRangeAndCountUpdate) {
    EXPECT_EQ(ArithLpsRange(0, 255), 129);
    EXPECT_EQ(ArithLpsRange(0, 128), 65);

    // With equal counts the one is the less probable symbol and takes the
    // top of the range.
    uint8_t out[8];
    ArithCoder c;
    ArithEncoderInit(&c, out, sizeof out, true);
    ArithEncodeBit(&c, 1, 5);
    EXPECT_EQ(c.low, (255u - 129u) << 0);  // 129 >= 128: no renormalisation
    EXPECT_EQ(c.range, 129);
    EXPECT_EQ(c.contexts[5], 0x0001);

    // A count at 255 halves both counts and the coded bit is not counted.
    c.contexts[7] = (255 << 8) | 10;
    ArithEncodeBit(&c, 0, 7);
    EXPECT_EQ(c.contexts[7], (127 << 8) | 5);

    // The packed update against the rule as stated, for every pair of
    // counts and both bits.
    int wrong = 0;
    for (uint32_t word = 0; word < 65536; ++word)
        for (int bit = 0; bit < 2; ++bit) {
            const int c0 = static_cast<int>(word >> 8), c1 = static_cast<int>(word & 0xFF);
            const int mine = bit ? c1 : c0;
            const int expect = mine == 255 ? ((c0 >> 1) << 8) | (c1 >> 1) : (bit ? word + 1 : word + 256);
            if (ArithEncoderRun::UpdatedCounts(word, bit) != expect && ++wrong <= 5)
                ADD_FAILURE() << "counts " << c0 << "/" << c1 << " bit " << bit;
        }
    EXPECT_EQ(wrong, 0);

    // The step's rows of every pair of counts against the sub-range as
    // stated.
    const ArithStepTables& t = kArithStepTables;
    for (uint32_t word = 0; word < 65536; ++word)
        for (int range : {128, 201, 255}) {
            const int row = t.countRows[word];
            const int v = t.exp[row + 68 + kArithRangeLogBias + t.rangeLog[range]];
            if (v != ArithLpsRange(static_cast<uint16_t>(word), range) && ++wrong <= 5)
                ADD_FAILURE() << "row of counts " << (word >> 8) << "/" << (word & 0xFF) << " range " << range;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(ArithCoder, RandomStreamsDecodeWithinTheWrittenBytes) {
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(24), size_t(1000), size_t(200000)}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            auto symbols = RandomSymbols(seed * 7919 + static_cast<uint32_t>(count), count);
            int32_t written = 0;
            auto bytes = Encode(symbols, &written);
            ArithCoder d;
            ArithDecoderInit(&d, bytes.data(), written, true);
            size_t bad = 0;
            for (ArithSymbol s : symbols)
                if (ArithDecodeBit(&d, (s >> 1) & 0x3FF) != (s & 1)) ++bad;
            ASSERT_EQ(bad, 0u) << "count " << count << " seed " << seed;
            EXPECT_EQ(d.overread, 0) << "decoder asked for bytes past the stream";
            EXPECT_LE(d.position, written);
        }
    }
}

TEST(ArithCoder, BatchesWriteTheStreamOfThePlainBitByBitCoder) {
    // The coder as plainly stated: sub-range from the counts, one doubling
    // at a time, a byte out every eighth with the room clamp. The batch
    // coder's faster forms must write the same bytes and end in the same
    // state, wherever the batches split.
    struct Plain {
        uint16_t ctx[1024] = {};
        int range = 255, counter = -24;
        uint32_t low = 0;
        int clamps = 0;
        std::vector<uint8_t> out;
        void Code(int context, int bit) {
            const uint16_t c = ctx[context];
            const int c0 = c >> 8, c1 = c & 0xFF;
            const int v = ArithLpsRange(c, range);
            if (bit == (c0 >= c1 ? 1 : 0)) {
                low += static_cast<uint32_t>(range - v);
                range = v;
            } else {
                range -= v;
            }
            const int mine = bit ? c1 : c0;
            ctx[context] = mine == 255 ? static_cast<uint16_t>(((c0 >> 1) << 8) | (c1 >> 1))
                                       : static_cast<uint16_t>(c + (bit ? 1 : 0x100));
            while (range < 128) {
                range <<= 1;
                low <<= 1;
                if (++counter == 0) {
                    counter = -8;
                    out.push_back(static_cast<uint8_t>(low >> 24));
                    low &= 0xFFFFFF;
                    if (static_cast<int>(0xFFFFFF - low) < range) ++clamps;
                    range = std::min(range, static_cast<int>(0xFFFFFF - low));
                }
            }
        }
    };
    // Streams of mostly less probable decisions keep the interval near the
    // top of the window, where the room clamp cuts the range (random
    // streams reach it about once in 65,536 bytes).
    const auto mostlyLessProbable = [](uint32_t seed, size_t count) {
        std::mt19937 rng(seed);
        uint16_t counts[1024] = {};
        std::vector<ArithSymbol> s(count);
        for (auto& v : s) {
            const int k = static_cast<int>(rng() % 1024);
            const int lps = (counts[k] >> 8) >= (counts[k] & 0xFF) ? 1 : 0;
            const int bit = rng() % 16 ? lps : 1 - lps;
            v = MakeSymbol(k, bit);
            counts[k] = ArithEncoderRun::UpdatedCounts(counts[k], bit);
        }
        return s;
    };
    int clamps = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const auto symbols = seed <= 6 ? RandomSymbols(seed, 60000) : mostlyLessProbable(seed, 60000);
        Plain plain;
        for (ArithSymbol s : symbols) plain.Code((s >> 1) & 0x3FF, s & 1);
        clamps += plain.clamps;
        std::vector<uint8_t> out(symbols.size());
        ArithCoder c;
        ArithEncoderInit(&c, out.data(), static_cast<int32_t>(out.size()), true);
        std::mt19937 rng(seed);
        for (size_t k = 0; k < symbols.size();) {
            const size_t n = std::min<size_t>(symbols.size() - k, rng() % 700);
            if (n == 0) {
                ArithEncodeBit(&c, symbols[k] & 1, (symbols[k] >> 1) & 0x3FF);
                ++k;
                continue;
            }
            ArithEncodeSymbols(&c, symbols.data() + k, static_cast<int32_t>(n));
            k += n;
        }
        const auto expectPlain = [&](const ArithCoder& coder, const std::vector<uint8_t>& bytes, const char* form) {
            SCOPED_TRACE(::testing::Message() << form << " seed " << seed);
            ASSERT_EQ(coder.position, static_cast<int32_t>(plain.out.size()));
            EXPECT_EQ(0, std::memcmp(bytes.data(), plain.out.data(), plain.out.size()));
            EXPECT_EQ(coder.range, plain.range);
            EXPECT_EQ(coder.low, plain.low);
            EXPECT_EQ(coder.bitCounter, plain.counter);
            EXPECT_EQ(0, std::memcmp(coder.contexts, plain.ctx, sizeof plain.ctx));
        };
        expectPlain(c, out, "batches");
        // One run over the whole stream in the step's other forms: with
        // the bit known when compiled, as binarisers mostly code (each bit
        // has a form of its own on x86-64), the portable step and the step
        // that grows the counts by a word (most of these decisions fall on
        // eight contexts, so counts reach their limit under both bits).
        enum Form { kConstantBits, kPortable, kWordCounts };
        const char* const names[] = {"constant bits", "portable", "word counts"};
        for (const Form form : {kConstantBits, kPortable, kWordCounts}) {
            std::vector<uint8_t> bytes(symbols.size());
            ArithCoder coder;
            ArithEncoderInit(&coder, bytes.data(), static_cast<int32_t>(bytes.size()), true);
            ArithEncoderRun run(&coder);
            for (ArithSymbol s : symbols) {
                const int context = (s >> 1) & 0x3FF;
                const int bit = s & 1;
                switch (form) {
                case kConstantBits:
                    if (bit) run.Code(context, 1);
                    else run.Code(context, 0);
                    break;
                case kPortable:
                    run.CodePortable(context, bit);
                    break;
                case kWordCounts:
                    run.CodeAfterSame(context, bit);
                    break;
                }
            }
            run.Store();
            expectPlain(coder, bytes, names[form]);
        }
    }
    EXPECT_GT(clamps, 0) << "no stream reached the room clamp";
}

TEST(ArithCoder, DecoderRunsReadAsThePlainBitByBitDecoder) {
    // The decoder as plainly stated: sub-range from the counts, one
    // doubling at a time taking one input bit, and at every eighth the next
    // byte in, both windows masked and the room clamp. Runs of any length,
    // mixed with single decisions, must give the same bits and leave the
    // same state, on streams the encoder wrote and on cut and hostile
    // input alike (bytes past the end read as zeros and are counted). Each
    // input lies in storage of exactly its size, so that a read past it
    // trips the address checker.
    struct Plain {
        uint16_t ctx[1024] = {};
        int range = 255, counter = -8, position = 0, overread = 0;
        uint32_t low = 0, code = 0, next = 0;
        const std::vector<uint8_t>* in = nullptr;
        uint32_t Byte() {
            if (position < static_cast<int>(in->size())) return (*in)[static_cast<size_t>(position++)];
            ++overread;
            return 0;
        }
        void Start(const std::vector<uint8_t>* input) {
            in = input;
            code = Byte();
            next = Byte();
        }
        int Decode(int context) {
            const uint16_t c = ctx[context];
            const int v = ArithLpsRange(c, range);
            const int lps = (c >> 8) >= (c & 0xFF) ? 1 : 0;
            const uint32_t boundary = low + static_cast<uint32_t>(range - v);
            int bit;
            if (code >= boundary) {
                bit = lps;
                low = boundary;
                range = v;
            } else {
                bit = 1 - lps;
                range -= v;
            }
            ctx[context] = ArithEncoderRun::UpdatedCounts(c, bit);
            while (range < 128) {
                const int taken = counter + 8;
                range <<= 1;
                low <<= 1;
                code = (code << 1) | ((next >> (7 - taken)) & 1);
                if (++counter == 0) {
                    counter = -8;
                    next = Byte();
                    low &= 0xFFFFFF;
                    code &= 0xFFFFFF;
                    range = std::min(range, static_cast<int>(0xFFFFFF - low));
                }
            }
            return bit;
        }
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int> contexts;
    };
    std::vector<Case> cases;
    std::mt19937 rng(17);
    const auto contextsOf = [](const std::vector<ArithSymbol>& symbols) {
        std::vector<int> k;
        for (ArithSymbol s : symbols) k.push_back((s >> 1) & 0x3FF);
        return k;
    };
    const auto randomContexts = [&](size_t n, int spread) {
        std::vector<int> k(n);
        for (auto& c : k) c = static_cast<int>(rng() % static_cast<unsigned>(spread));
        return k;
    };
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const auto symbols = RandomSymbols(seed, 40000);
        int32_t written = 0;
        const auto bytes = Encode(symbols, &written);
        cases.push_back({"written", bytes, contextsOf(symbols)});
        // Cut at the start, in the middle and just before the end.
        for (size_t keep : {size_t(0), size_t(1), size_t(3), bytes.size() / 2, bytes.size() - 1})
            cases.push_back({"cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(keep)),
                             contextsOf(symbols)});
    }
    std::vector<uint8_t> noise(6000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    cases.push_back({"noise", noise, randomContexts(40000, 1024)});
    cases.push_back({"noise on few contexts", noise, randomContexts(40000, 4)});
    cases.push_back({"all ones", std::vector<uint8_t>(3000, 0xFF), randomContexts(20000, 16)});
    cases.push_back({"all zeros", std::vector<uint8_t>(3000, 0x00), randomContexts(20000, 16)});
    cases.push_back({"alternating", std::vector<uint8_t>(3000, 0xAA), randomContexts(20000, 64)});

    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.name << ", " << t.bytes.size() << " bytes");
        Plain plain;
        plain.Start(&t.bytes);
        // Storage of exactly the input's size (an empty input has none).
        std::unique_ptr<uint8_t[]> exact(new uint8_t[t.bytes.size()]);
        std::copy(t.bytes.begin(), t.bytes.end(), exact.get());
        ArithCoder d;
        ArithDecoderInit(&d, exact.get(), static_cast<int32_t>(t.bytes.size()), true);
        size_t bad = 0;
        for (size_t k = 0; k < t.contexts.size();) {
            const size_t n = std::min<size_t>(t.contexts.size() - k, rng() % 300);
            if (n == 0) {
                if (ArithDecodeBit(&d, t.contexts[k]) != plain.Decode(t.contexts[k])) ++bad;
                ++k;
            } else {
                ArithDecoderRun run(&d);
                for (size_t e = k + n; k < e; ++k)
                    if (run.Decode(t.contexts[k]) != plain.Decode(t.contexts[k])) ++bad;
                run.Store();
            }
            ASSERT_EQ(bad, 0u) << "at decision " << k;
            ASSERT_EQ(d.range, plain.range) << "at decision " << k;
            ASSERT_EQ(d.low, plain.low);
            ASSERT_EQ(d.code, plain.code);
            ASSERT_EQ(d.nextByte, plain.next);
            ASSERT_EQ(d.bitCounter, plain.counter);
            ASSERT_EQ(d.position, plain.position);
            ASSERT_EQ(d.overread, plain.overread);
        }
        EXPECT_EQ(0, std::memcmp(d.contexts, plain.ctx, sizeof plain.ctx));
        if (std::string(t.name) == "written") { EXPECT_EQ(d.overread, 0); }
        if (std::string(t.name) == "cut") { EXPECT_GT(d.overread, 0); }
    }
}

TEST(ArithCoder, ByteCoderRoundTripAndOneShotBuffers) {
    std::mt19937 rng(11);
    std::vector<uint8_t> plain(5000);
    // Every byte value first, so that each tree node and bit of the byte walk is coded.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i < 256 ? i : (i % 7 == 0 ? rng() : i & 3));
    std::vector<uint8_t> packed(plain.size() + 64);
    int32_t size = ArithCompressBuffer(plain.data(), static_cast<int32_t>(plain.size()), packed.data(),
                                       static_cast<int32_t>(packed.size()));
    ASSERT_GT(size, 4);
    ASSERT_LT(size, static_cast<int32_t>(plain.size()));
    std::vector<uint8_t> back(plain.size());
    int32_t used = ArithDecompressBuffer(packed.data(), size, static_cast<int32_t>(back.size()), back.data());
    EXPECT_LE(used, size);
    EXPECT_EQ(back, plain);

    // The byte coder's decisions are those of the plain step on the tree
    // node contexts (1, then the node doubled plus the bit, high bit first).
    std::vector<ArithSymbol> tree;
    for (uint8_t byte : plain) {
        int node = 1;
        for (int b = 7; b >= 0; --b) {
            const int bit = (byte >> b) & 1;
            tree.push_back(MakeSymbol(node, bit));
            node = 2 * node + bit;
        }
    }
    std::vector<uint8_t> bySymbols(packed.size());
    ArithCoder c;
    ArithEncoderInit(&c, bySymbols.data(), static_cast<int32_t>(bySymbols.size()), false);
    ArithEncodeSymbols(&c, tree.data(), static_cast<int32_t>(tree.size()));
    ArithEncodeFlush(&c);
    ASSERT_EQ(c.position, size);
    EXPECT_EQ(0, std::memcmp(bySymbols.data(), packed.data(), static_cast<size_t>(size)));

    // Nothing to code still consumes the 4 flush bytes.
    EXPECT_EQ(ArithCompressBuffer(plain.data(), 0, packed.data(), 8), 4);
    EXPECT_EQ(ArithDecompressBuffer(packed.data(), 4, 0, back.data()), 4);
}

TEST(ArithCoder, OutputPastCapacityIsCountedNotStored) {
    std::vector<uint8_t> out(16 + 8, 0xAA);
    ArithCoder c;
    ArithEncoderInit(&c, out.data(), 16, true);
    auto symbols = RandomSymbols(3, 4000);
    ArithEncodeSymbols(&c, symbols.data(), static_cast<int32_t>(symbols.size()));
    ArithEncodeFlush(&c);
    EXPECT_GT(c.position, 16);
    for (size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA);
    // What was stored is the stream's start, and the count goes on as if
    // there had been room.
    int32_t written = 0;
    const auto whole = Encode(symbols, &written);
    EXPECT_EQ(c.position, written);
    EXPECT_EQ(0, std::memcmp(out.data(), whole.data(), 16));
}

TEST(CodedSection, HeaderAndOverflowLimit) {
    std::vector<uint8_t> out(70000);
    std::vector<ArithSymbol> queue(1 << 20);
    ArithCoder c;
    CodedSectionInit(&c, out.data(), 64, queue.data(), 128);
    // Nothing coded: the flush alone, header 0x8002.
    EXPECT_EQ(CodedSectionFinish(&c), 6);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x80);
    uint8_t copy[8];
    int32_t len = -1;
    EXPECT_EQ(CodedSectionCopy(&c, copy, &len), 6);
    EXPECT_EQ(len, 4);

    // Equiprobable bits cost a bit each: 600,000 of them exceed 65534 bytes.
    CodedSectionInit(&c, out.data(), static_cast<int32_t>(out.size()), queue.data(), 1 << 20);
    std::mt19937 rng(5);
    for (int i = 0; i < 600000; ++i) {
        c.queue.Append(0, rng() & 1);
        SymbolQueueFlushIfFull(&c);
    }
    CodedSectionFinish(&c);
    ASSERT_GT(c.position, 0xFFFE);
    EXPECT_EQ(CodedSectionCopy(&c, copy, &len), kSectionOverflow);
}

TEST(Binarize, SignedAndPredictedValueSymbols) {
    ArithSymbol mag[64], sign[8];
    SymbolQueue m{mag, mag, 0}, s{sign, sign, 0};
    BinarizeSigned(0, &m, &s, 3);
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(mag[0], MakeSymbol(48, 1));

    m.end = mag;
    BinarizeSigned(-1, &m, &s, 2);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(sign[0], MakeSymbol(2, 1));
    ASSERT_EQ(m.Count(), 3);
    EXPECT_EQ(mag[0], MakeSymbol(32, 0));
    EXPECT_EQ(mag[1], MakeSymbol(33, 1));
    EXPECT_EQ(mag[2], MakeSymbol(512, 0));

    // d = 0 against p = 100 is coded directly, group 4k + 1, without a sign.
    ArithSymbol q[64];
    SymbolQueue pq{q, q, 0};
    BinarizePredictedValue(0, 100, &pq, 1);
    ASSERT_EQ(pq.Count(), 2);
    EXPECT_EQ(q[0], MakeSymbol(1023, 1));
    EXPECT_EQ(q[1], MakeSymbol(16 * 5, 1));
}

TEST(Binarize, PredictedValuesDecodeBack) {
    struct Case { int value, prediction, kind; };
    const Case cases[] = {{0, 0, 0},     {5, 4, 0},       {-5, 4, 1},    {0, 100, 1},  {100, -4, 0},
                          {8191, 0, 1},  {-8191, 0, 0},   {-3, -8, 1},   {4095, 12, 0}, {1, 1, 1}};
    std::vector<ArithSymbol> symbols(4096);
    std::vector<uint8_t> out(4096);
    ArithCoder c;
    CodedSectionInit(&c, out.data(), static_cast<int32_t>(out.size()), symbols.data(), 4096);
    for (const Case& k : cases) BinarizePredictedValue(k.value, k.prediction, &c.queue, k.kind);
    int32_t size = CodedSectionFinish(&c);
    // Coded straight into a coder, the same values give the same section.
    std::vector<uint8_t> straight(4096);
    ArithCoder s;
    CodedSectionInit(&s, straight.data(), static_cast<int32_t>(straight.size()), nullptr, 4096);
    CoderSink sink{ArithEncoderRun(&s), 0};
    for (const Case& k : cases) PutPredictedValue(sink, k.value, k.prediction, k.kind);
    sink.run.Store();
    EXPECT_EQ(CodedSectionFinish(&s), size);
    EXPECT_EQ(straight, out);
    ArithCoder d;
    ArithDecoderInit(&d, out.data() + 2, size - 2, true);
    for (const Case& k : cases) {
        bool broken = false;
        EXPECT_EQ(ArithDecodeSigned(k.prediction, &d, k.kind, &broken), k.value);
        EXPECT_FALSE(broken);
    }
    EXPECT_EQ(d.overread, 0);
}

TEST(Binarize, ExhaustedInputEndsTheUnaryPrefix) {
    // Exhausted input reads as zeros, and zeros are what a fresh context
    // decodes forever: the prefix must stop at the longest legal one.
    ArithCoder d;
    ArithDecoderInit(&d, nullptr, 0, true);
    bool broken = false;
    EXPECT_EQ(ArithDecodeSigned(7, &d, 0, &broken), 7);
    EXPECT_TRUE(broken);
    EXPECT_GT(d.overread, 0);
}

TEST(Binarize, VectorDifferenceChoosesPredictionOrZero) {
    ArithSymbol sign[8], flag[8], x[64], y[64];
    SymbolQueue s{sign, sign, 0}, f{flag, flag, 0}, qx{x, x, 0}, qy{y, y, 0};
    // Prediction far from the vector, vector near zero motion: coded
    // against (4096, 4096) in group 1.
    BinarizeVectorDifference(4097, 4096, 4200, 4200, &s, &f, &qx, &qy);
    EXPECT_EQ(flag[0], MakeSymbol(0, 1));
    EXPECT_EQ(x[0], MakeSymbol(16, 0));  // |1| + 1 = 2: one zero on 16, then 1 on 17
    EXPECT_EQ(y[0], MakeSymbol(16, 1));
    // Good prediction left and up of zero: group 4 + 2.
    f.end = flag;
    qx.end = x;
    BinarizeVectorDifference(4000, 4000, 4000, 4001, &s, &f, &qx, &qy);
    EXPECT_EQ(flag[0], MakeSymbol(0, 0));
    EXPECT_EQ(x[0], MakeSymbol(96, 1));
}
