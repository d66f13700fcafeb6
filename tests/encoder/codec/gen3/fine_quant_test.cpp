// The encoder's fine quantiser of P and R frames: how it moves against the
// sizes it is told, where the rate control keeps the last word, and that
// the macroblock levels it feeds are the whole-quantiser ones at whole
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "encoder/codec/gen3/encode_slice.h"
#include "encoder/codec/gen3/fine_quant.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/requantize.h"
#include "encoder/codec/gen3/slice.h"
#include "tests/support/codec/codec_harness.h"

namespace {

using namespace qvel3;

// A slice between frames as the rate control leaves it: a P frame at
// quantiser 10 with a target of 10,000 bytes and a half-empty half-second
// buffer of 20,000 kbit/s.
std::unique_ptr<CSlice> InterSlice() {
    auto s = std::make_unique<CSlice>();
    s->frameType = qvcodec::kFrameP;
    s->bitrate = 20000;
    s->bufferSeconds = 0.5;
    s->bufferRoom = 20000 * 128 / 2 * 3 / 4;  // three quarters of the buffer free
    s->targetSize = 10000;
    s->quant = 10;
    s->maxQuantP = 300;
    return s;
}

// Codes one frame of the given size at what the controller chose; returns
// that choice in sixteenths.
int CodeFrame(CSlice* s, int wholeQuant, int size) {
    s->quant = wholeQuant;
    FineQuantChoose(s);
    const int chosen = FineQuantOfRound(s, s->quant);
    s->frameSize = size;
    FineQuantRecord(s);
    return chosen;
}

TEST(FineQuant, LandsBetweenWholeQuantisersAndMovesAtMostATenthAFrame) {
    auto s = InterSlice();
    // The first inter frame only starts the controller.
    EXPECT_EQ(CodeFrame(s.get(), 10, 4000), 160);
    int previous = 160;
    bool between = false;
    for (int i = 0; i < 6; ++i) {
        // Always under the target: finer every frame, by at most a tenth.
        const int q = CodeFrame(s.get(), 10, 4000);
        EXPECT_LT(q, previous);
        EXPECT_GE(q * 11, previous * 10 - 11);
        between |= q % 16 != 0;
        previous = q;
    }
    EXPECT_TRUE(between) << "some frame lands between two whole quantisers";
    // The whole quantiser is the nearest one, and the header reads it.
    EXPECT_EQ(s->quant, (previous + 8) >> 4);
    EXPECT_EQ(s->quantP, s->quant);
    // Over the target it turns coarser again.
    for (int i = 0; i < 8; ++i) CodeFrame(s.get(), s->quant, 30000);
    EXPECT_GT(FineQuantOfRound(s.get(), s->quant), previous);
}

TEST(FineQuant, TheRateControlKeepsTheLastWordWhereItIsCoarser) {
    struct Case {
        const char* name;
        void (*set)(CSlice*);
    };
    const Case cases[] = {
        {"buffer less than half free", [](CSlice* s) { s->bufferRoom = 20000 * 128 / 2 / 3; }},
        {"overflow floor", [](CSlice* s) {
             s->quantFloorP = 14;
             s->quantFloorPFrames = 5;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = InterSlice();
        CodeFrame(s.get(), 10, 4000);
        CodeFrame(s.get(), 10, 4000);
        c.set(s.get());
        const int q = CodeFrame(s.get(), 14, 4000);
        EXPECT_GE(q, 14 * 16);
    }
}

TEST(FineQuant, LeavesIntraFramesAndOtherRoundsWhole) {
    auto s = InterSlice();
    CodeFrame(s.get(), 10, 4000);
    CodeFrame(s.get(), 10, 4000);
    ASSERT_NE(FineQuantOfRound(s.get(), s->quant) % 16, 0);
    // A round at another quantiser (an overflow's largest one) is whole.
    EXPECT_EQ(FineQuantOfRound(s.get(), 300), 300 * 16);
    // An I frame, a slice without rate control and a single-pass slice
    // keep the rate control's quantiser.
    for (auto set : {+[](CSlice* x) { x->frameType = qvcodec::kFrameI; }, +[](CSlice* x) { x->bitrate = 0; },
                     +[](CSlice* x) { x->singlePassMode = 1; }}) {
        auto t = InterSlice();
        CodeFrame(t.get(), 10, 4000);
        CodeFrame(t.get(), 10, 4000);
        set(t.get());
        t->quant = 10;
        FineQuantChoose(t.get());
        EXPECT_EQ(t->quant, 10);
        EXPECT_EQ(FineQuantOfRound(t.get(), 10), 160);
    }
}

TEST(FineQuant, MacroblockLevelsAtWholeSixteenthsAreTheWholeQuantisersLevels) {
    for (int L = 4; L < 164; L += 3)
        for (uint32_t A : {0u, 1u, 40u, 81u, 82u, 200u, 1000u, 20000u, 65535u}) {
            ASSERT_EQ(MacroblockLevelFine(A, 16 * L, 400, 0, 15), MacroblockLevel(A, L, 400, 0, 15)) << L << " " << A;
            // Between two whole quantisers the level lies between theirs.
            const int a = MacroblockLevel(A, L, 400, 0, 15), b = MacroblockLevel(A, L + 1, 400, 0, 15);
            const int m = MacroblockLevelFine(A, 16 * L + 8, 400, 0, 15);
            EXPECT_GE(m, std::min(a, b));
            EXPECT_LE(m, std::max(a, b));
        }
}

}  // namespace

namespace {

using namespace qvel3;

// The rate control's target of a single byte (recent sizes at twice the
// rate) made every frame overflow and be dropped for good; with the buffer
// more than half free the target is half a frame's share of the rate.
TEST(FineQuant, FrameTargetFloorHoldsOnlyWhileTheBufferHasRoom) {
    const int32_t halfShare = static_cast<int32_t>(std::lround(20000 * 128.0 / 60 / 2));
    struct Case {
        const char* name;
        void (*set)(CSlice*);
        int32_t target;
    };
    const Case cases[] = {
        {"single-byte target, buffer three quarters free", [](CSlice*) {}, halfShare},
        {"I frame", [](CSlice* s) { s->frameType = qvcodec::kFrameI; }, halfShare},
        {"larger target kept", [](CSlice* s) { s->targetSize = 30000; }, 30000},
        {"buffer less than half free", [](CSlice* s) { s->bufferRoom = 20000 * 128 / 2 / 3; }, 1},
        {"skip frame", [](CSlice* s) { s->frameType = qvcodec::kFrameS; }, 1},
        {"no rate control", [](CSlice* s) { s->bitrate = 0; }, 1},
        {"no buffer time", [](CSlice* s) { s->bufferSeconds = 0; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = InterSlice();
        s->fps = 60;
        s->targetSize = 1;
        c.set(s.get());
        FloorFrameTarget(s.get());
        EXPECT_EQ(s->targetSize, c.target);
    }
}

// A frame the loop dropped for overflowing is also stopped by the driver,
// which stops every slice of the picture: the controller still starts
// coarser. A frame only the driver stopped leaves it where it was.
TEST(FineQuant, OwnOverflowDropStartsCoarserEvenWhenTheDriverStopsTheSlice) {
    for (const bool ownDrop : {true, false}) {
        SCOPED_TRACE(ownDrop ? "own overflow drop" : "stopped by the driver");
        auto s = InterSlice();
        CodeFrame(s.get(), 10, 4000);
        CodeFrame(s.get(), 10, 4000);
        FineQuantChoose(s.get());
        const double before = s->fineQuant.q16;
        s->rounds = 1;
        s->overflowCount = 1;
        if (ownDrop) FineQuantOverflowDrop(s.get());
        s->frameType = qvcodec::kFrameS;
        qvcodec::SliceAbort(s.get());
        FineQuantRecord(s.get());
        if (ownDrop) {
            EXPECT_GE(s->fineQuant.q16, std::max(before * 1.25, 16.0 * (s->quant + 1)) - 1e-9);
        } else {
            EXPECT_EQ(s->fineQuant.q16, before);
        }
    }
}

// A frame the controller planned that comes in well under its target, with
// rounds to spare, is kept as coded: stepping it finer fought the
// controller. The loop still steps down where the controller did not plan
// the frame: the first inter frame (which only starts it), an I frame, and
// a frame the loop turned into an I frame after the choice.
TEST(FineQuant, FramesItPlannedAreNotSteppedFinerByTheLoop) {
    struct Case {
        const char* name;
        int framesBefore;           // inter frames coded before
        void (*before)(CSlice*);    // before the controller's choice
        void (*after)(CSlice*);     // after it
        bool stepped;
    };
    auto none = [](CSlice*) {};
    auto intra = [](CSlice* s) { s->frameType = qvcodec::kFrameI; };
    const Case cases[] = {
        {"planned P frame", 2, none, none, false},
        {"planned R frame", 2, [](CSlice* s) { s->frameType = qvcodec::kFrameR; }, none, false},
        {"first inter frame", 0, none, none, true},
        {"I frame", 2, intra, none, true},
        {"chosen as P, coded as I", 2, none, intra, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = InterSlice();
        for (int i = 0; i < c.framesBefore; ++i) CodeFrame(s.get(), 10, 9000);
        c.before(s.get());
        s->quant = 10;
        FineQuantChoose(s.get());
        c.after(s.get());
        const int planned = s->quant;
        s->frameSize = 1000;
        s->rounds = 1;
        s->maxRounds = 16;
        s->overflowCount = 0;
        EXPECT_EQ(CheckSliceBudget(s.get()), c.stepped ? RecodeVerdict::kRequantise : RecodeVerdict::kAccept);
        EXPECT_EQ(s->quant, c.stepped ? planned - 1 : planned);
    }
}

// The frames an overflow floor holds for are coded above the quantiser
// that overflowed, not at it.
TEST(FineQuant, OverflowFloorIsExceeded) {
    auto s = InterSlice();
    for (int i = 0; i < 8; ++i) CodeFrame(s.get(), 10, 4000);
    s->quantFloorP = 9;
    s->quantFloorPFrames = 15;
    EXPECT_GE(CodeFrame(s.get(), 9, 4000), 16 * 10);
}

// One frame against a wild target counts as at most eight targets: frames
// under their targets afterwards turn the controller finer again within a
// few frames, not after dozens.
TEST(FineQuant, OneWildFrameDoesNotHoldTheControllerCoarse) {
    auto s = InterSlice();
    CodeFrame(s.get(), 10, 4000);
    CodeFrame(s.get(), 10, 10000);
    s->targetSize = 2;  // as the rate control's target may fall
    CodeFrame(s.get(), s->quant, 20000);
    s->targetSize = 10000;
    int previous = CodeFrame(s.get(), s->quant, 3000);
    bool finer = false;
    for (int i = 0; i < 8 && !finer; ++i) {
        const int q = CodeFrame(s.get(), s->quant, 3000);
        finer = q < previous;
        previous = q;
    }
    EXPECT_TRUE(finer);
}

}  // namespace

namespace {

using namespace qvel3;

// The bytes an I frame takes past a frame's share are paid back by the P
// frames of the next second: frames exactly at their targets then turn the
// controller coarser, and once the second has passed they no longer do.
TEST(FineQuant, IntraFramesPastTheirSharePullThePFramesOfTheNextSecond) {
    auto withIntra = InterSlice(), without = InterSlice();
    const int share = static_cast<int>(std::lround(20000 * 128.0 / 60));
    for (CSlice* s : {withIntra.get(), without.get()}) {
        s->fps = 60;
        s->targetSize = share;
        CodeFrame(s, 10, share);
    }
    withIntra->frameType = qvcodec::kFrameI;
    withIntra->frameSize = 8 * share;
    FineQuantRecord(withIntra.get());
    withIntra->frameType = qvcodec::kFrameP;
    int paying = 0, steady = 0;
    for (int i = 0; i < 10; ++i) {
        paying = CodeFrame(withIntra.get(), withIntra->quant, share);
        steady = CodeFrame(without.get(), without->quant, share);
    }
    EXPECT_GT(paying, steady);
    // Three seconds on, what is left of the excess is under a hundredth of
    // a share a frame.
    for (int i = 0; i < 180; ++i) CodeFrame(withIntra.get(), withIntra->quant, share);
    EXPECT_LT(withIntra->fineQuant.intraExcess, 0.01 * share);
    // An I frame within its share, and a slice without rate control, leave
    // no excess.
    for (auto set : {+[](CSlice* x) { x->frameSize = x->targetSize / 2; }, +[](CSlice* x) { x->bitrate = 0; }}) {
        auto s = InterSlice();
        s->fps = 60;
        s->targetSize = share;
        s->frameType = qvcodec::kFrameI;
        s->frameSize = 8 * share;
        set(s.get());
        FineQuantRecord(s.get());
        EXPECT_EQ(s->fineQuant.intraExcess, 0.0);
    }
}

}  // namespace

namespace {

using namespace qvel3;

// A new stream's set-up starts the fine quantiser afresh with the rate
// state: the same pictures opened twice code to the same frames.
TEST(FineQuant, NewStreamCodesTheSamePicturesToTheSameFrames) {
    qvtest::EncoderHarness e(320, 192, 1);
    ASSERT_TRUE(e.ok());
    std::vector<std::vector<uint8_t>> first;
    for (int run = 0; run < 2; ++run) {
        CSlice* s = e.slice();
        if (run == 1) {
            ASSERT_EQ(CodecEncInitSlice(s, 320, 192, 1, 0, 8, 0, nullptr), 0);
        }
        s->bitrate = 400;
        s->fps = 60;
        s->bufferSeconds = 0.8;
        s->rateDrops = 1;
        for (int i = 0; i < 8; ++i) {
            s->bufferRoom = 400 * 128 * 4 / 5;
            qvtest::EncodedFrame f;
            ASSERT_TRUE(e.Encode(qvtest::SyntheticPicture(320, 192, 1, i, 2, 1, 3), -1, &f, 0));
            if (run == 0) {
                first.push_back(f.frame);
            } else {
                EXPECT_EQ(f.frame, first[static_cast<size_t>(i)]) << "frame " << i;
            }
        }
    }
}

}  // namespace
