// What the driver sends decodes, slice by slice, to exactly the picture the
// driver's own slices reconstructed.
#include <gtest/gtest.h>

#include "encoder/codec/gen3/frame_format.h"
#include "encoder/pipeline/stream_kinds.h"
#include "encoder/pipeline/video_encoder_inputs.h"
#include "tests/encoder/pipeline/driver_fixture.h"

namespace drivertest {
namespace {

// Slot 1 after a picture: the reconstruction the slice just made.
qvtest::RawPicture Reconstruction(const qvcodec::SliceCore* s) {
    const FramePlanes p = SlicePicture(*TheVideoEncoder().Codec(), s, 1);
    qvtest::RawPicture r;
    r.Allocate(s->width, s->height, s->chromaFormat);
    const uint8_t* planes[3] = {p.planes.plane0, p.planes.plane1, p.planes.plane2};
    const uint64_t pitches[3] = {p.planes.pitch, p.planes.chromaPitch, p.planes.chromaPitch};
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < r.PlaneHeight(c); ++y)
            std::memcpy(r.planes[c].data() + static_cast<size_t>(y) * r.PlaneWidth(c), planes[c] + y * pitches[c],
                        static_cast<size_t>(r.PlaneWidth(c)));
    return r;
}

struct Oracle {
    VideoFormat format;
    int kbps, interlacedSetting, slices, firstKind;
};

class OracleTest : public DriverTest, public ::testing::WithParamInterface<Oracle> {};

TEST_P(OracleTest, SentSlicesDecodeToTheReconstruction) {
    const Oracle o = GetParam();
    profile_->SetInt("codecInterlaced", o.interlacedSetting);
    SetTargetBitrateInEffect(o.kbps);
    ASSERT_EQ(venc().Open(o.format, 8, 0), 0);
    ASSERT_EQ(venc().NumSlices(), o.slices);
    // One decoder per slice, linked as the encoder's slices are: motion may
    // reach into the neighbours' references, so every slice of a picture is
    // decoded before any swaps its references.
    std::vector<std::unique_ptr<qvtest::DecoderHarness>> decoders;
    for (int i = 0; i < o.slices; ++i)
        decoders.push_back(std::make_unique<qvtest::DecoderHarness>(static_cast<int>(o.format.sampling)));
    std::vector<uint8_t> frameBytes(qvel3::kFrameBufferBytes);
    int coded = 0;
    for (uint32_t picture = 0; picture < 4; ++picture) {
        VideoFrame frame;
        FillPicture(&frame, o.format, static_cast<int>(picture));
        sent_.clear();
        const int packets = Picture(&frame, picture);
        if (packets == 0) continue;
        ++coded;
        for (int i = 0; i < o.slices; ++i) {
            const qvcodec::SliceCore* s = venc().Slice(i)->codec;
            ASSERT_NE(s->frameType, qvcodec::kFrameS);
            std::vector<const uint8_t*> ptrs;
            std::vector<int32_t> sizes;
            const std::vector<SentPacket> mine = Sent(o.firstKind + i);
            for (const SentPacket& p : mine) {
                ptrs.push_back(p.bytes.data());
                sizes.push_back(static_cast<int32_t>(p.bytes.size()));
            }
            ASSERT_EQ(static_cast<int>(mine.size()), s->packetCount) << "slice " << i;
            ASSERT_GT(qvel3::DepacketizeFrame(frameBytes.data(), static_cast<int32_t>(frameBytes.size()),
                                              static_cast<int>(ptrs.size()), ptrs.data(), sizes.data()),
                      0);
            qvel3::Qvel3Decompress* d = decoders[static_cast<size_t>(i)]->decoder();
            if (d->Context()->width == 0)
                ASSERT_EQ(d->Setup(frameBytes.data(), static_cast<int>(o.format.sampling), 0, 0), 0);
            const int above = i > 0 && venc().Slice(i - 1)->codec->viewIndex == s->viewIndex ? i - 1 : -1;
            const int below = i + 1 < o.slices && venc().Slice(i + 1)->codec->viewIndex == s->viewIndex ? i + 1 : -1;
            d->SetSlicePosition(i, s->firstLine, s->viewIndex,
                                above >= 0 ? decoders[static_cast<size_t>(above)]->decoder() : nullptr,
                                below >= 0 ? decoders[static_cast<size_t>(below)]->decoder() : nullptr);
            ASSERT_EQ(d->Decode(frameBytes.data()), qvel3::ReadLe32(frameBytes.data()) + 4) << "slice " << i;
            const qvtest::RawPicture decoded = qvtest::CurrentPicture(d->Context());
            const qvtest::RawPicture rebuilt = Reconstruction(s);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(decoded.planes[c], rebuilt.planes[c]) << "picture " << picture << " slice " << i << " plane " << c;
        }
        for (auto& d : decoders) d->decoder()->SwapReferences();
    }
    EXPECT_GE(coded, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, OracleTest,
    ::testing::Values(Oracle{Format(1920, 1080, 0), 10000, 0, 4, 64},   // kinds 64 to 67
                      Oracle{Format(1280, 720, 1), 40000, 0, 4, 68},    // 4:2:2, four slices by rate
                      Oracle{Format(720, 576, 0, 25000, 0, 1), 6000, 2, 2, 72}));  // fields as views

}  // namespace
}  // namespace drivertest
