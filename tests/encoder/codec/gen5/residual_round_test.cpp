// The residual step of a round: what it writes is read back by the
// decoder's pieces into the picture it reconstructed, with and without jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/gen5/ac_coding.h"
#include "encoder/codec/gen5/ac_kernels.h"
#include "encoder/codec/gen5/base_part.h"
#include "encoder/codec/gen5/encode_slice.h"
#include "encoder/codec/gen5/frame_format.h"
#include "encoder/codec/gen5/quantise.h"
#include "encoder/codec/gen5/reconstruct.h"
#include "encoder/codec/gen5/kernels.h"
#include "tests/support/scoped_task_pool.h"
#include "residual_slice.h"

using namespace qvel5;

namespace {

// Runs the quantiser and the residual step on one slice and keeps copies of the results. The slice
// and its buffers are shared by the whole suite, so each call to Code overwrites what the call
// before left there; only a Coded outlives the next call.
class Gen5Residual : public gen5_test::ResidualSlice {
protected:
    struct Coded {
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> planes[3];
    };

    // Sizes are in samples and a block is 8x8, so a 64x32 luma plane has 2048 / 64 = 32 blocks.
    int Blocks(const CSlice* s, int p) const {
        return (p == 0 ? s->width * s->height : s->chromaWidth * s->chromaHeight) / 64;
    }

    // An intra slice of random coefficients, quantised and coded.
    // beforeResidual: called between the quantiser and the residual step.
    Coded Code(int chroma, bool threaded, void (*beforeResidual)() = nullptr) {
        CSlice* s = Slice(64, 32, chroma);
        // The seed is fixed so that two calls with the same chroma format quantise and code the
        // same coefficients, which is what lets their bytes be compared.
        std::mt19937 rng(21);
        s->frameType = qvcodec::kFrameI;
        s->quant = 40;
        s->analysisLevel = 400;
        s->threadMode = threaded ? 1 : 0;
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < Blocks(s, p); ++k) {
                s->blockInfo[p][k].flags = kBlockActive | kBlockIntra | kBlockProgressive;
                int16_t* c = TransformCoefficients(s, p) + 64 * k;
                // The remainder is unsigned, so it becomes an int before 400 is taken off; the
                // values run from -400 to 400.
                for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
                // The first coefficient is replaced by one from 0 to 19999, which still fits an
                // int16_t.
                c[0] = static_cast<int16_t>(rng() % 20000);
            }
        for (int k = 0; k < s->width * s->height / 256; ++k) s->activity16[k] = 400;
        QuantizeResidual(s);
        // The hook sits here so that a caller can discard whatever it logged during quantisation
        // and see the residual step alone.
        if (beforeResidual) beforeResidual();
        // The five sizes are summed below and must equal the return value, so nothing from earlier
        // steps may remain in them.
        std::memset(s->partSizes, 0, sizeof s->partSizes);
        const int32_t n = EncodeResidual(s, s->frameBuffer);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, 510000);
        EXPECT_EQ(s->partSizes[kPartQuant] + s->partSizes[kPartBase] + s->partSizes[kPartAcY] +
                      s->partSizes[kPartAcU] + s->partSizes[kPartAcV],
                  n);
        Coded out;
        out.bytes.assign(s->frameBuffer, s->frameBuffer + n);
        const uint16_t* set[3] = {s->pictureA.y, s->pictureA.u, s->pictureA.v};
        for (int p = 0; p < 3; ++p) out.planes[p].assign(set[p], set[p] + 64 * Blocks(s, p));
        return out;
    }
};

}  // namespace

namespace {

// Which residual job touched what first, through the kernels each calls:
// the AC gathering of a component's blocks and the intra store into a plane.
std::vector<std::string> g_firstTouches;
// The kernels are plain function pointers without a context argument, so the wrappers find the
// slice and the kernels they replace through these globals.
const CSlice* g_touched = nullptr;
AcGatherKernel g_gatherIntra = nullptr;
AcGatherKernel g_gatherInter = nullptr;
ClampStoreKernel g_store = nullptr;

// Keeps the first occurrence of each name, in order of arrival. The list has no lock, so the
// wrappers may only run while the jobs share one thread.
void Touch(const char* what) {
    if (std::find(g_firstTouches.begin(), g_firstTouches.end(), what) == g_firstTouches.end())
        g_firstTouches.push_back(what);
}

// Tells the component from the address alone. This relies on the coefficients of Y, U and V lying
// at rising addresses, so the highest start is compared first; testing U before V would report V
// blocks as U.
void TouchAc(const AcGatherJob& job) {
    const CSlice* s = g_touched;
    const int16_t* u = s->encCoefficients[1];
    const int16_t* v = s->encCoefficients[2];
    Touch(job.coefficients >= v ? "ac V" : job.coefficients >= u ? "ac U" : "ac Y");
}
int GatherIntraAndTouch(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    TouchAc(job);
    // The call goes on to the saved kernel with its arguments unchanged, so logging does not alter
    // the coded bytes.
    return g_gatherIntra(job, first, second, n, out);
}
int GatherInterAndTouch(const AcGatherJob& job, int first, int second, int n, qvcodec::AcRunBlock* out) {
    TouchAc(job);
    return g_gatherInter(job, first, second, n, out);
}

void StoreAndTouch(const int16_t* r, uint16_t* dst, int pitch) {
    const CSlice* s = g_touched;
    // The same address test as in TouchAc, here on the planes of pictureA, which must also lie in
    // the order Y, U, V.
    Touch(dst >= s->pictureA.v ? "plane V" : dst >= s->pictureA.u ? "plane U" : "plane Y");
    g_store(r, dst, pitch);
}

}  // namespace

// The residual's seven jobs start longest first: the luma AC part, one
// coder's run over most of the bits, before the luma plane's
// reconstruction, and that before the chroma planes'. With the pool off
// they run on the slice thread in that order; on a pool they code the same
// bytes as without jobs.
TEST_F(Gen5Residual, TheLumaAcPartStartsFirstAndJobsOnThePoolCodeTheSameBytes) {
    // The reference is coded before the kernel table is changed.
    const Coded plain = Code(1, false);
    auto& entries = g_codecKernels.entries;
    const size_t intraSlot = decltype(codec5::AcGatherIntra)::index,
                 interSlot = decltype(codec5::AcGatherInter)::index,
                 storeSlot = decltype(codec5::ClampStoreBlock)::index;
    // The originals are saved before their slots are overwritten, since the wrappers call through
    // these pointers and the table is restored from them.
    g_gatherIntra = reinterpret_cast<AcGatherKernel>(entries[intraSlot]);
    g_gatherInter = reinterpret_cast<AcGatherKernel>(entries[interSlot]);
    g_store = reinterpret_cast<ClampStoreKernel>(entries[storeSlot]);
    entries[intraSlot] = reinterpret_cast<AnyKernel>(&GatherIntraAndTouch);
    entries[interSlot] = reinterpret_cast<AnyKernel>(&GatherInterAndTouch);
    entries[storeSlot] = reinterpret_cast<AnyKernel>(&StoreAndTouch);
    g_touched = slice_;
    g_firstTouches.clear();
    // A lambda without captures converts to the plain function pointer that Code takes. It empties
    // the log just before EncodeResidual, so the first entry left comes from a residual job.
    const Coded ordered = Code(1, true, [] { g_firstTouches.clear(); });
    // The table is global, so it is restored before the first ASSERT, which could leave the test
    // early and keep the wrappers in place for later tests.
    entries[intraSlot] = reinterpret_cast<AnyKernel>(g_gatherIntra);
    entries[interSlot] = reinterpret_cast<AnyKernel>(g_gatherInter);
    entries[storeSlot] = reinterpret_cast<AnyKernel>(g_store);
    ASSERT_FALSE(g_firstTouches.empty());
    EXPECT_EQ(g_firstTouches.front(), "ac Y");
    // Gives a name's position in the log. A name that was not logged gives the size of the list,
    // so a missing "plane Y" fails both comparisons below.
    const auto at = [](const char* what) {
        return std::find(g_firstTouches.begin(), g_firstTouches.end(), what) - g_firstTouches.begin();
    };
    EXPECT_LT(at("plane Y"), at("plane U"));
    EXPECT_LT(at("plane Y"), at("plane V"));
    EXPECT_EQ(plain.bytes, ordered.bytes);

    // The pool starts only after the wrappers are out of the table, because several workers would
    // otherwise write the log at once.
    qvtest::ScopedTaskPool pool(4);
    const Coded jobs = Code(1, true);
    EXPECT_EQ(plain.bytes, jobs.bytes);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(plain.planes[p], jobs.planes[p]) << "plane " << p;
}

TEST_F(Gen5Residual, DecoderRebuildsTheEncodersPictureThreadedOrNot) {
    for (int chroma = 0; chroma < 3; ++chroma) {
        const Coded plain = Code(chroma, false);
        const Coded jobs = Code(chroma, true);
        EXPECT_EQ(plain.bytes, jobs.bytes) << chroma;
        for (int p = 0; p < 3; ++p) EXPECT_EQ(plain.planes[p], jobs.planes[p]) << chroma << p;

        // Decode the sections in their order: quantiser, base, AC V, U, Y.
        CSlice* s = slice_;
        // Decoding reads the copied bytes, not the slice's frame buffer, which the second call to
        // Code has since written.
        const uint8_t* at = plain.bytes.data();
        int32_t left = static_cast<int32_t>(plain.bytes.size());
        int16_t map[64];
        int extent = 0;
        // This section has to be read first: it fills the map and the extent that the coefficient
        // decoding of all three components needs.
        const int32_t q = ReadQuantSection(at, left, s, map, &extent);
        ASSERT_GT(q, 0);
        at += q;
        left -= q;
        std::vector<BlockInfo> info[3];
        BlockInfo* planes[3];
        for (int p = 0; p < 3; ++p) {
            // The decoder starts from blank entries of its own, so it cannot pick up flags the
            // encoder left in the slice.
            info[p].assign(static_cast<size_t>(Blocks(s, p)), BlockInfo{});
            planes[p] = info[p].data();
        }
        InitBlockInfo(s, planes);
        const int32_t base = DecodeBaseSections(s, at, left, planes);
        ASSERT_GT(base, 0);
        at += base;
        left -= base;
        std::vector<int16_t> coefficients[3];
        // The AC sections have to be taken in the order they were written, V first and Y last,
        // because each one's start is known only from the length of those before it.
        for (int c : {2, 1, 0}) {
            coefficients[c].assign(static_cast<size_t>(Blocks(s, c)) * 64, 0);
            qvcodec::ArithCoder d;
            const int32_t n = OpenContextSection(at, left, &d);
            ASSERT_GT(n, 0) << c;
            ASSERT_TRUE(DecodeIntraCoefficients(s, c, planes[c], coefficients[c].data(), &d, map, extent)) << c;
            at += n;
            left -= n;
        }
        // Every byte must be used up; a remainder would mean that a section's reported length
        // differs from what the encoder wrote.
        EXPECT_EQ(left, 0);
        // The reconstruction calls take the slice but no block info, so the decoded entries
        // replace the encoder's there first. The rebuilt picture then rests on what the bytes
        // carried.
        for (int p = 0; p < 3; ++p) std::copy(info[p].begin(), info[p].end(), s->blockInfo[p]);
        std::vector<uint16_t> rebuilt[3];
        for (int p = 0; p < 3; ++p) rebuilt[p].assign(plain.planes[p].size(), 0);
        // Rows are 16 luma lines high, so 32 lines give the range 0 to 2, and the chroma calls
        // take the same range.
        ReconstructLumaRows(s, rebuilt[0].data(), coefficients[0].data(), 0, s->height / 16);
        for (int c = 1; c < 3; ++c)
            ReconstructChromaRows(s, c, rebuilt[c].data(), coefficients[c].data(), 0, s->height / 16);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(rebuilt[p], plain.planes[p]) << "chroma format " << chroma << " plane " << p;
    }
}

namespace {

// The first wave shifts by two samples a frame and the second by one, so successive frames
// resemble each other displaced. Values stay between 2048 - 1300 = 748 and 2048 + 1300 = 3348,
// inside twelve bits.
uint16_t Moving(int x, int y, int frame) {
    const double v = 2048 + 900 * std::sin((x + 2 * frame) * 0.21 + 1) * std::cos(y * 0.17 - 1) +
                     400 * std::sin((x + 2 * y + frame) * 0.07);
    return static_cast<uint16_t>(v);
}

class Gen5Loop : public gen5_test::ResidualSlice {
protected:
    // The slice keeps bare pointers into these vectors, so they must stay alive and unresized
    // until the frame is coded.
    std::vector<uint16_t> source_[3];
    void Picture(CSlice* s, int frame) {
        for (int p = 0; p < 3; ++p) {
            const int w = p ? s->chromaWidth : s->width, h = p ? s->chromaHeight : s->height;
            source_[p].resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) source_[p][static_cast<size_t>(y) * w + x] = Moving(x, y, frame + p);
            s->sourcePlanes[p] = source_[p].data();
            s->sourcePitches[p] = w;
        }
    }

    struct Result {
        std::vector<uint8_t> bytes;
        int rounds, quant;
    };
    // An intra frame of a busy picture at the quantiser, with every rate
    // rule out of the way but the packet-count one (packetSize 0: none)
    // and drops off.
    Result CodeIntra(int quant, int singlePass, int packetSize) {
        CSlice* s = Slice(256, 64, 1);
        Picture(s, 5);
        // Adds 0 to 699 of repeatable noise. The highest sum is 3348 + 699 = 4047, so the mask
        // does not wrap a sample.
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < source_[p].size(); ++i)
                source_[p][i] = static_cast<uint16_t>((source_[p][i] + (i * 2654435761u >> 20) % 700) & 4095);
        s->fps = 25;
        s->bitrate = 1000000;
        s->bufferSeconds = 10;
        s->maxQuantI = s->maxQuantP = 300;
        s->maxRounds = 4;
        EXPECT_EQ(CodecEncBeginFrame(s, 0, 1), 0);
        // These are set after CodecEncBeginFrame, so they are the values CodecEncodeSlice starts
        // from.
        s->bufferRoom = 1000000000;
        s->targetSize = 100000000;
        s->rateDrops = 0;
        s->dropEnable = 0;
        s->frameCount = 1;  // no first-frame quantiser from the analysis
        s->quant = quant;
        s->singlePassMode = singlePass;
        s->packetSize = packetSize;
        const int32_t n = CodecEncodeSlice(s);
        EXPECT_GT(n, 7);
        // EXPECT_GT does not stop the function, so a negative length is raised to 0 to keep the
        // range valid.
        return {std::vector<uint8_t>(s->frameBuffer, s->frameBuffer + std::max(n, 0)), s->rounds, s->quant};
    }
};

}  // namespace

TEST_F(Gen5Loop, CodesIntraThenPredictedFramesAndAnAbortGivesASkipFrame) {
    CSlice* s = Slice(64, 32, 0);
    s->fps = 25;
    s->bitrate = 20000;
    s->maxRounds = 20;
    const int types[] = {qvcodec::kFrameI, qvcodec::kFrameP, qvcodec::kFrameP};
    for (int frame = 0; frame < 3; ++frame) {
        Picture(s, frame);
        ASSERT_EQ(CodecEncBeginFrame(s, 0, 0), 0);
        const int32_t n = CodecEncodeSlice(s);
        EXPECT_EQ(s->maxRounds, 16) << "twenty rounds are capped at sixteen and stored so";
        EXPECT_EQ(s->frameType, types[frame]) << frame;
        ASSERT_GT(n, 7) << frame;
        // The first four bytes hold the length of what follows them, hence four less than the
        // whole frame.
        EXPECT_EQ(static_cast<int32_t>(qvcodec::ReadLe32(s->frameBuffer)), n - 4);
        EXPECT_EQ(s->frameSize, n);
        EXPECT_GE(s->rounds, 1);
        EXPECT_EQ(s->partSizes[kPartCoded], n);
        CodecEncEndFrame(s);
    }
    Picture(s, 3);
    ASSERT_EQ(CodecEncBeginFrame(s, 0, 0), 0);
    // The abort comes between beginning the frame and coding it. What is left is seven bytes: the
    // four-byte length and the three bytes it counts.
    CodecEncAbort(s);
    EXPECT_EQ(CodecEncodeSlice(s), 7);
    EXPECT_EQ(s->frameType, qvcodec::kFrameS);
    EXPECT_EQ(qvcodec::ReadLe32(s->frameBuffer), 3u);
}


TEST_F(Gen5Loop, ARecodedRoundQuantisesTheTransformNotTheLastRoundsCoefficients) {
    // Quantiser 40 raised once after an overflow: 40 + 10 + 2.
    const Result first = CodeIntra(40, 1, 0), raised = CodeIntra(52, 1, 0);
    // Both reference sizes come from single-pass runs without a packet limit, so each shows one
    // round at its quantiser.
    const int32_t size1 = static_cast<int32_t>(first.bytes.size()), size2 = static_cast<int32_t>(raised.bytes.size());
    // Integer division rounds the limit down to a multiple of 255: a first size of 100000 would
    // give 392 * 255 = 99960 and a packetSize of 392 + 32 = 424.
    ASSERT_GT(size1 / 255 * 255, size2) << "the packet limit must fall between the two sizes";
    // The first round passes the packet limit, the second does not.
    const Result recoded = CodeIntra(40, 0, size1 / 255 + 32);
    EXPECT_EQ(recoded.rounds, 2);
    EXPECT_EQ(recoded.quant, 52);
    // Had the second round quantised coefficients already quantised at 40, its bytes would not be
    // expected to match a direct run at 52.
    EXPECT_EQ(recoded.bytes, raised.bytes) << "the second round codes as a first round at its quantiser";
}
