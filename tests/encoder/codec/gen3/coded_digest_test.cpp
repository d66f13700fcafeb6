// Short sequences pinned to the bytes and the local decoding they coded to
// before the faster transform, quantiser, reconstruction and filter forms:
// a faster form that rounds, saturates, filters or skips differently moves
// a digest. Encoder and decoder share those stages, so the round trips
// alone would not see such a change. Every kernel level must give the
// recorded digests.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/encoder/codec/gen3/kernel_levels.h"
#include "tests/support/codec/codec_harness.h"

namespace {

using qvtest::EncodedFrame;
using qvtest::EncoderHarness;
using qvtest::RawPicture;

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            h ^= b;
            h *= 1099511628211ull;
        }
    }
};

struct DigestCase {
    const char* what;
    int width, height, chromaFormat;
    int bitrate;     // units of 1,024 bit/s
    int types[6];    // forced frame types, -1 the rate control's choice
    bool fields;     // interlaced: the field transform may win
    bool prefilter;  // the denoising prefilter on
    uint64_t bytes, pictures;
    bool progressive = false;  // no field test at all, as progressive sources code
};

// Sharp edges, a fine texture and noise, so that the deringing filter, the
// edge filters at every strength and the reduced inverse transforms all run.
RawPicture Scene(const DigestCase& c, int frame) {
    RawPicture pic = qvtest::SyntheticPicture(c.width, c.height, c.chromaFormat, frame, 5, 2, 6, 7);
    std::mt19937 rng(static_cast<uint32_t>(frame) * 977u + 3u);
    for (int p = 0; p < 3; ++p) {
        const int w = pic.PlaneWidth(p), h = pic.PlaneHeight(p);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t& v = pic.planes[p][static_cast<size_t>(y) * w + x];
                if (((x + 3 * frame) / 13 + y / 11) % 5 == 0) v = static_cast<uint8_t>(p ? 40 : 230);
                if (y % 17 == 0 && rng() % 3 == 0) v = static_cast<uint8_t>(rng());
            }
    }
    return pic;
}

void Code(const DigestCase& c, Digest* bytes, Digest* pictures) {
    EncoderHarness e(c.width, c.height, c.chromaFormat);
    ASSERT_TRUE(e.ok());
    qvel3::CSlice* s = e.slice();
    s->bitrate = c.bitrate;
    s->fps = 25;
    s->motionModeLevel = 9;
    s->sceneCheck = 0;
    s->workerCount = 1;
    if (c.fields) {
        s->interlaced = 1;
        s->allowFieldTransform = 1;
    }
    if (c.progressive) s->interlaced = 0;
    if (c.prefilter) s->toolFlags |= 0x80;
    for (int i = 0; i < 6; ++i) {
        EncodedFrame f;
        ASSERT_TRUE(e.Encode(Scene(c, i), c.types[i], &f, 0)) << c.what << " frame " << i;
        bytes->Add(f.frame);
        for (const auto& plane : f.reconstruction.planes) pictures->Add(plane);
    }
}

}  // namespace

TEST(CodedDigest, SequencesCodeToTheRecordedBytesAndPictures) {
    const DigestCase cases[] = {
        {"4:2:2, I then P", 320, 96, 1, 6000, {0, 1, 1, 1, 1, 1}, false, false, 7281142968071608733ull, 3945214175908031917ull},
        {"4:2:2 interlaced at a high rate", 256, 96, 1, 30000, {0, 1, 1, 0, 1, 1}, true, false, 5855570678310838988ull, 9334000829222793723ull},
        {"4:2:0 at a low rate, prefiltered", 256, 64, 0, 500, {0, 1, -1, 1, 1, 1}, false, true, 937260790674613979ull, 10842985886469451020ull},
        {"4:4:4 all intra", 192, 64, 2, 8000, {0, 0, 0, 0, 0, 0}, false, false, 8366367205719590041ull, 17207135098900321110ull},
        // The transform stage takes chroma blocks two at a time; the last
        // one of each row here is alone.
        {"4:2:2 with an odd count of chroma blocks across", 208, 64, 1, 6000, {0, 1, 1, 0, 1, 1}, false, false,
         8602022896589003184ull, 12579179523536089683ull},
        // Without the field test the inter pairs' residuals go straight
        // into their transforms; the moving bar and the noise give blocks
        // that turn intra and blocks whose residual variance is asked for.
        {"4:2:2 progressive, I then P", 320, 96, 1, 6000, {0, 1, 1, 1, 1, 1}, false, false, 6365772631464218783ull,
         11760447033190117403ull, true},
        {"4:2:0 progressive, I then P", 256, 64, 0, 4000, {0, 1, 1, 1, 1, 1}, false, false, 1095928620392919745ull,
         13928999214507747609ull, true},
        {"4:4:4 progressive, I then P", 208, 64, 2, 8000, {0, 1, 1, 1, 1, 1}, false, false, 6155113394503566561ull,
         8251908508640433497ull, true},
    };
    for (const auto& level : codec_test::KernelLevels()) {
        codec_test::ScopedKernelLevel installed(level);
        for (const DigestCase& c : cases) {
            Digest bytes, pictures;
            Code(c, &bytes, &pictures);
            EXPECT_EQ(bytes.h, c.bytes) << c.what << " at " << level.name;
            EXPECT_EQ(pictures.h, c.pictures) << c.what << " at " << level.name;
        }
    }
}
