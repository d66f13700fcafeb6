// The encoder from capture to the wire: a fake source feeds pictures and
// sound through the capture sink, the encoder thread codes them, the send
// layer sends them over UDP on 127.0.0.1 (directly, or through the seeded
// loss relay) and the test receiver decodes what arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "encoder/capture/capture_sink.h"
#include "encoder/codec/common/generation.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/video_encoder_inputs.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/pipeline/video_encoder_inputs.h"
#include "tests/support/codec/raw_frame.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loss_relay.h"
#include "tests/support/net_adapters.h"
#include "tests/support/net_receiver.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/scoped_profile.h"

namespace {

constexpr uint8_t kMarkerKind = 248;
// Small pictures at 5 per second: a sanitised build on a loaded machine codes
// each well inside its frame time, so no slice is cut short.
constexpr uint32_t kWidth = 352, kHeight = 288;

template <class F>
bool WaitUntil(F done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The encoder's own reconstruction of each coded picture, by time stamp.
struct Reconstructions {
    std::mutex lock;
    std::map<uint32_t, qvtest::RawPicture> pictures;
};

void RecordReconstruction(uint32_t ts, void* context) {
    auto* r = static_cast<Reconstructions*>(context);
    VideoEncoder& venc = TheVideoEncoder();
    const int n = venc.NumSlices();
    std::vector<qvtest::RawPicture> parts;
    int height = 0;
    for (int i = 0; i < n; ++i) {
        parts.push_back(SlicePictureOf(*venc.Codec(), venc.Slice(i)->codec, 1));
        height += parts.back().height;
    }
    qvtest::RawPicture whole;
    whole.Allocate(parts[0].width, height, parts[0].chromaFormat, parts[0].bits);
    int row = 0;
    for (const qvtest::RawPicture& part : parts) {
        PasteRows(&whole, part, row);
        row += part.height;
    }
    std::lock_guard<std::mutex> g(r->lock);
    r->pictures[ts] = std::move(whole);
}

const qvcodec::CodecDescriptor& Generation(int g) {
    return g == 5 ? qvel5::GenerationDescriptor() : qvel3::GenerationDescriptor();
}

// The encoder from the fake source to the wire, with the codec generation
// the case gives (Gen).
class StreamRig : public ::testing::Test {
protected:
    virtual int Gen() const = 0;

    void SetUp() override {
        // The driver takes the generation when it is set up.
        TheVideoEncoder().Exit();
        RegisterBuildCodec(&Generation(Gen()));
        ApplyCodecGeneration();
        source_ = &TestCaptureSource();
        source_->inPlace = 1;
        source_->Detect(kCaptureValid, kWidth, kHeight, 5000, 0, 8);
        profile_->SetString("CaptureDriver", "FAKE");
        profile_->SetInt("UseMPUDP", 0);
        profile_->SetInt("Multiplex", 2);
        profile_->SetString("DecoderIP", "127.0.0.1");
        profile_->SetInt("EnableShaping", 0);
        profile_->SetInt("video_bits", 8);
        profile_->SetInt("ColorSpace", 0);
        SetTargetBitrateInEffect(6000);
        SetEncoderBufferTimeForTest(0.5);
        LowDelayFlag = 0;
        OfflineFlag = 0;
        EnableNetworkSend = 1;
        ASSERT_EQ(NET_LayerInit(), 0);
        SetEncodedPictureHookForTest(&RecordReconstruction, &recon_);
        Encoder_Init();
    }

    void TearDown() override {
        SetEncodedPictureHookForTest(nullptr, nullptr);
        CaptureStop();
        Encoder_Exit();
        NET_LayerClose();
        // The send layer keeps its FEC layout until it is set up again.
        profile_->SetInt("FEC", 0);
        NET_LayerSetup(0, 0);
        CaptureClose();
        EnableNetworkSend = 0;
        OfflineFlag = 1;
        ResetRunStateForTest();
        // The other suites of this program run generation 3.
        RegisterBuildCodec(&qvel3::GenerationDescriptor());
        ApplyCodecGeneration();
        if (HasFailure())
            for (const auto& l : log_.Lines()) std::printf("%s\n", l.c_str());
    }

    // Opens everything in the order of a restart, with the stream going to port.
    void Start(int port) {
        ASSERT_TRUE(OpenUpTo(port));
        ASSERT_EQ(Encoder_Open(), 0);
        StartStreaming();
    }
    // The steps before the encoder opens; false (with the failure noted)
    // when one fails.
    bool OpenUpTo(int port) {
        profile_->SetInt("udp_port", port);
        EXPECT_TRUE(NET_LayerSetup(0, 0));
        EXPECT_TRUE(NET_LayerOpen());
        EXPECT_EQ(CaptureOpen(), 1);
        EXPECT_EQ(CaptureUpdateResolution(), 0);
        PacketPayloadSize = NET_GetMaxPayload();
        return !HasFailure();
    }
    void StartStreaming() {
        ASSERT_EQ(CaptureStart(), 1);
        ASSERT_NE(source_->sink, nullptr);
        NET_UpdateMetaPacket();
        Encoder_Start();
    }

    // Feeds n pictures of the moving test sequence with their sound, filled
    // in place into the sink's blocks, each view of its own picture.
    void Feed(int n) {
        CaptureSink* sink = source_->sink;
        const VideoFormat f = source_->detected;
        std::vector<int16_t> sound(9600 * 2);
        for (int i = 0; i < n; ++i) {
            // One picture at a time, as a source at 5 per second gives the
            // encoder a frame time for each: fed as fast as blocks come
            // free, the queue outgrows the encoder's buffer time whenever
            // the machine is slow, and the encoder drops pictures as it
            // should.
            ASSERT_TRUE(WaitUntil([] { return FreeBlockCount() > 0 && GetQueueLength() < MinReady(); }));
            VideoFrame* frame = sink->frames->GetFrameBuffer();
            ASSERT_NE(frame, nullptr);
            ASSERT_TRUE(frame->frameViews[0].buffer.planes.Owns() || frame->Alloc(f, fourcc::PLAN, false));
            for (int v = 0; v <= static_cast<int>(f.views); ++v)
                qvtest::CopyRawToFrame(qvtest::SyntheticPicture(static_cast<int>(f.width), static_cast<int>(f.height),
                                                                static_cast<int>(f.sampling), i, 2, 1, 2, 1 + v),
                                       frame, v);
            frame->time = 1000.0 + i * 0.2;
            frame->state = kFrameReady;
            for (size_t k = 0; k < sound.size(); ++k) sound[k] = static_cast<int16_t>((i * 9600 + k / 2) % 200 * 50);
            sink->sound->OnAudioData(frame->time, sound.data(), 2, 9600);
            sink->frames->QueueFrame(frame);
        }
        // Every picture coded but those held back for the sound's delay.
        ASSERT_TRUE(WaitUntil([] { return GetQueueLength() < MinReady() && VET.load() == 2; }));
    }

    template <class Rx>
    void Finish(Rx& rx) {
        const uint8_t marker[4] = {1, 2, 3, 4};
        ASSERT_TRUE(WaitUntil([&] {
            SendPack(0, kMarkerKind, marker, sizeof marker);
            NET_FlushFecGroup();
            return rx.WaitFor(rx.Count() + 1, 50) && HasMarker(rx.Packets());
        }));
        // Nothing is sent after this.
        NET_LayerClose();
    }

    static bool HasMarker(const std::vector<ReceivedPacket>& packets) {
        for (const auto& p : packets)
            if (p.header.kind == kMarkerKind) return true;
        return false;
    }

    void ExpectDecodedEqualReconstructions(const StreamDecoder& decoder) {
        std::lock_guard<std::mutex> g(recon_.lock);
        for (const auto& [ts, picture] : decoder.Pictures()) {
            const auto it = recon_.pictures.find(ts);
            ASSERT_NE(it, recon_.pictures.end()) << ts;
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(picture.planes[c], it->second.planes[c]) << "ts " << ts << " plane " << c;
                ASSERT_EQ(picture.wide[c], it->second.wide[c]) << "ts " << ts << " plane " << c;
            }
        }
    }

    ScopedTestAdapters adapters_;
    ScopedProfile profile_;
    LogCapture log_;
    FakeCaptureDevice* source_ = nullptr;
    Reconstructions recon_;
};

// Each case runs with the codec generation of its parameter.
class EncoderStreamTest : public StreamRig, public ::testing::WithParamInterface<int> {
protected:
    int Gen() const override { return GetParam(); }
};

TEST_P(EncoderStreamTest, PicturesAndSoundReachTheReceiverAndDecodeToTheReconstruction) {
    NetTestReceiver rx;
    Start(rx.Port());
    Feed(16);
    Finish(rx);
    StreamDecoder decoder(Gen());
    const StreamReport r = decoder.Decode(rx.Packets());
    EXPECT_TRUE(r.metaFirst);
    // Up to MinReady - 1 pictures stay queued for the sound's delay.
    EXPECT_GE(r.decoded, 10);
    EXPECT_EQ(r.decoded, r.pictures);
    EXPECT_EQ(static_cast<size_t>(r.decoded), recon_.pictures.size());
    EXPECT_GT(r.audioPackets, 0);
    EXPECT_TRUE(r.audioStampsOrdered);
    ExpectDecodedEqualReconstructions(decoder);
    EXPECT_TRUE(log_.Contains("Encoder_Open done .... MAX_VBUFFERS="));
    EXPECT_TRUE(log_.Contains("Allocated memory 0.0 MBytes"));
}

TEST_P(EncoderStreamTest, FecRebuildsEveryLostPacketAtOneLossPerGroup) {
    profile_->SetInt("FEC", 5);  // 9 data packets and one XOR parity
    NetTestReceiver rx;
    RelayPlan plan;
    // Well inside the stream: the end markers' groups close late.
    for (int i = 7; i < 80; i += 23) plan.bursts.push_back({i, 1});
    LossRelay relay(rx.Port(), plan);
    Start(relay.Port());
    Feed(12);
    Finish(rx);
    StreamDecoder decoder(Gen());
    const StreamReport r = decoder.Decode(rx.Packets());
    EXPECT_FALSE(relay.Dropped().empty());
    EXPECT_EQ(r.groupsLost, 0);
    EXPECT_EQ(static_cast<size_t>(r.recovered), relay.Dropped().size());
    EXPECT_EQ(r.decoded, r.pictures);
    EXPECT_EQ(static_cast<size_t>(r.decoded), recon_.pictures.size());
    ExpectDecodedEqualReconstructions(decoder);
}

TEST_P(EncoderStreamTest, RandomLossCountsAgreeWithTheRelay) {
    profile_->SetInt("FEC", 5);
    NetTestReceiver rx;
    RelayPlan plan;
    plan.seed = 7;
    plan.lossPercent = 5;
    LossRelay relay(rx.Port(), plan);
    Start(relay.Port());
    Feed(12);
    Finish(rx);
    // The send layer's last datagrams may still stand unread in the relay's
    // socket, and then on their way to the receiver.
    relay.Drain();
    ASSERT_TRUE(WaitUntil([&] { return rx.Count() + relay.Dropped().size() == static_cast<size_t>(relay.Seen()); }));
    StreamDecoder decoder(Gen());
    const StreamReport r = decoder.Decode(rx.Packets());
    const int dropped = static_cast<int>(relay.Dropped().size());
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(r.packets + dropped, relay.Seen());
    EXPECT_LE(r.recovered, dropped);
    EXPECT_LE(r.decoded, r.pictures);
    // With every lost packet rebuilt, every picture decodes.
    if (r.recovered == dropped) {
        EXPECT_EQ(r.decoded, r.pictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, EncoderStreamTest, ::testing::Values(3, 5),
                         [](const ::testing::TestParamInfo<int>& i) { return "Gen" + std::to_string(i.param); });

// Input formats a source can announce, each coded in full or refused
// before the encoder opens: views (a stereo pair as the link's stereo flag
// gives it, or a frame-packed picture split in two), rates from the
// lowest a link client may post to the common ones, and every sampling.
struct InputCase {
    const char* name;
    int views;     // the source's extra views
    int packing;   // "force_3d"
    int rate;      // x 1000
    int sampling;  // the source's, and "ColorSpace"
    int codedViews;
};
const InputCase kInputCases[] = {
    {"Mono25p422", 0, 0, 25000, 1, 1},         {"Mono32mHz444", 0, 0, 32, 2, 1},
    {"Stereo32mHz422", 1, 0, 32, 1, 2},        {"Stereo1p420", 1, 0, 1000, 0, 2},
    {"Stereo12p5_444", 1, 0, 12500, 2, 2},     {"Stereo25p422", 1, 0, 25000, 1, 2},
    {"SideBySide5p422", 0, 3, 5000, 1, 2},     {"StereoTopBottom32mHz420", 1, 2, 32, 0, 4},
};

class InputFormatTest : public StreamRig,
                        public ::testing::WithParamInterface<std::tuple<int, InputCase>> {
protected:
    int Gen() const override { return std::get<0>(GetParam()); }
};

// The stereo pair was coded as three views, and the driver's slice count
// (a power of two) ran slices no view was laid out in: a slice thread read
// a null block-record pointer of a chroma plane within a second.
TEST_P(InputFormatTest, EveryPictureCodesAndDecodesToTheReconstruction) {
    const InputCase& c = std::get<1>(GetParam());
    source_->Detect(kCaptureValid, kWidth, kHeight, c.rate, static_cast<uint32_t>(c.sampling), 8);
    source_->detected.views = c.views;
    profile_->SetInt("force_3d", c.packing);
    profile_->SetInt("ColorSpace", c.sampling);
    NetTestReceiver rx;
    Start(rx.Port());
    EXPECT_EQ(static_cast<int>(TheVideoEncoder().CodedFormat().views) + 1, c.codedViews);
    EXPECT_EQ(TheVideoEncoder().NumSlices() % c.codedViews, 0);
    Feed(6);
    Finish(rx);
    StreamDecoder decoder(Gen(), c.codedViews);
    const StreamReport r = decoder.Decode(rx.Packets());
    EXPECT_GE(r.decoded, 3);
    EXPECT_EQ(r.decoded, r.pictures);
    EXPECT_EQ(static_cast<size_t>(r.decoded), recon_.pictures.size());
    ExpectDecodedEqualReconstructions(decoder);
}

INSTANTIATE_TEST_SUITE_P(Formats, InputFormatTest,
                         ::testing::Combine(::testing::Values(3, 5), ::testing::ValuesIn(kInputCases)),
                         [](const ::testing::TestParamInfo<std::tuple<int, InputCase>>& i) {
                             return "Gen" + std::to_string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
