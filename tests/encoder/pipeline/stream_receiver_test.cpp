// The test receiver's judgement of a 1080-line stream: four generation-3
// slices of 272 lines (1088 coded lines) at 80,000 kbit/s, the packets of
// eight pictures spread over a 600-frame clip, with the send layer's
// sequence numbers running past 32,768 and over the wrap between them. Each
// picture must be found at its own clip frame with the PSNR of the
// encoder's own reconstruction against it (the in-process oracle).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "encoder/net/packet_header.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kSlices = 4, kSliceLines = 272, kClipFrames = 600;
constexpr int kFirstSliceKind = 64;  // four slices of 4:2:0
constexpr uint8_t kFillerKind = 250;  // neither video nor sound

qvtest::RawPicture ClipFrame(int f) { return qvtest::SyntheticPicture(kWidth, kHeight, 0, f, 3, 1, 2, 7); }

// Rows [first, first + rows) of the picture, the last row repeated below
// its end (the coded picture's 8 lines under the 1080).
qvtest::RawPicture Rows(const qvtest::RawPicture& p, int first, int rows) {
    qvtest::RawPicture out;
    out.Allocate(p.width, rows, p.chromaFormat);
    for (int c = 0; c < 3; ++c) {
        const int scale = c == 0 ? 1 : 2;
        for (int y = 0; y < out.PlaneHeight(c); ++y) {
            const int from = std::min(first / scale + y, p.PlaneHeight(c) - 1);
            std::copy_n(p.planes[c].begin() + static_cast<ptrdiff_t>(from) * p.PlaneWidth(c), p.PlaneWidth(c),
                        out.planes[c].begin() + static_cast<ptrdiff_t>(y) * out.PlaneWidth(c));
        }
    }
    return out;
}

// A clip file of the full length whose frames are all present in size but
// only the coded ones written: the rest stay holes that read as black.
void WriteClip(const std::string& path, const std::vector<int>& written) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint32_t header[4] = {kWidth, kHeight, 0, 25000};
    std::fwrite(header, 1, sizeof header, f);
    const long frameBytes = kWidth * kHeight * 3 / 2;
    for (int frame : written) {
        const qvtest::RawPicture p = ClipFrame(frame);
        std::fseek(f, 16 + frameBytes * frame, SEEK_SET);
        for (const auto& plane : p.planes) std::fwrite(plane.data(), 1, plane.size(), f);
    }
    std::fclose(f);
    std::filesystem::resize_file(path, 16 + static_cast<uintmax_t>(frameBytes) * kClipFrames);
}

TEST(StreamReceiver, JudgesA1080LineStreamOverAWholeClipAndTheSequenceWrap) {
    const std::vector<int> coded = {0, 1, 150, 299, 300, 451, 520, 599};
    TempDir dir;
    const std::string clipPath = dir.Path() + "/clip.yuv";
    WriteClip(clipPath, coded);

    std::vector<std::unique_ptr<qvtest::EncoderHarness>> slices;
    for (int i = 0; i < kSlices; ++i) {
        slices.push_back(std::make_unique<qvtest::EncoderHarness>(kWidth, kSliceLines, 0, 3));
        ASSERT_TRUE(slices.back()->ok());
        qvel3::CSlice* s = slices.back()->slice();
        s->bitrate = 80000 / kSlices;
        s->fps = 25;
    }
    std::vector<ReceivedPacket> stream;
    uint16_t sequence = 65000;
    auto send = [&](uint8_t kind, uint32_t ts, const std::vector<uint8_t>& payload) {
        ReceivedPacket p;
        p.header.sequence = sequence++;
        p.header.streamId = 1;
        p.header.kind = kind;
        p.header.timeStamp = ts;
        p.bytes.resize(kNetHeaderBytes);
        p.header.Write(p.bytes.data());
        p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
        stream.push_back(std::move(p));
    };
    std::map<uint32_t, double> oracle;  // by time stamp
    for (int frame : coded) {
        const uint32_t ts = static_cast<uint32_t>(frame) * 40;
        const qvtest::RawPicture source = ClipFrame(frame);
        qvtest::RawPicture rebuilt;
        rebuilt.Allocate(kWidth, kHeight, 0);
        for (int i = 0; i < kSlices; ++i) {
            qvtest::EncodedFrame out;
            ASSERT_TRUE(slices[i]->Encode(Rows(source, i * kSliceLines, kSliceLines), qvcodec::kFrameI, &out));
            for (const auto& packet : out.packets) send(static_cast<uint8_t>(kFirstSliceKind + i), ts, packet);
            PasteRows(&rebuilt, out.reconstruction, i * kSliceLines);
        }
        oracle[ts] = qvtest::Psnr(rebuilt, source);
        // The next picture's packets come over 9,000 numbers later: the
        // stream passes 32,768 and wraps twice.
        for (int k = 0; k < 9000; ++k) send(kFillerKind, ts, {0});
    }
    ASSERT_GT(stream.size(), 65536u + 1000u);

    RawClip clip;
    ASSERT_TRUE(clip.Load(clipPath));
    EXPECT_EQ(clip.Count(), kClipFrames);
    ClipMatcher matcher(clip);
    std::map<uint32_t, double> judged;
    std::map<uint32_t, int> frames;
    StreamDecoder decoder(3);
    decoder.SetPictureSink(
        [&](uint32_t ts, const qvtest::RawPicture& picture) {
            EXPECT_EQ(picture.height, kSlices * kSliceLines);
            judged[ts] = matcher.Next(ts, picture, &frames[ts]);
        },
        false);
    const StreamReport r = decoder.Decode(stream);
    EXPECT_EQ(r.pictures, static_cast<int>(coded.size()));
    EXPECT_EQ(r.decoded, r.pictures);
    EXPECT_TRUE(decoder.Pictures().empty());
    ASSERT_EQ(judged.size(), coded.size());
    for (const auto& [ts, psnr] : judged) {
        EXPECT_EQ(frames[ts], static_cast<int>(ts / 40)) << ts;
        EXPECT_GT(psnr, 30.0) << ts;
        EXPECT_DOUBLE_EQ(psnr, oracle[ts]) << ts;
    }
    // The video packets' bytes over the pictures' span (frames 0 to 599)
    // and one period of its average picture spacing.
    int64_t bytes = 0;
    for (const auto& p : stream)
        if (p.header.kind != kFillerKind) bytes += static_cast<int64_t>(p.bytes.size());
    EXPECT_EQ(r.videoBytes, bytes);
    EXPECT_NEAR(CodedKbps(r), bytes * 8.0 / (599 * 40 * 8.0 / 7.0), 1e-6);
}

}  // namespace
