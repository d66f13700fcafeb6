// Bytes to the shared-memory link's blocks, as any process with access could
// write them: the first byte picks which layout words are kept sane, the
// next 16384 become the command block, the rest fill two small picture
// blocks; a sound block follows. One step of the encoder's worker and the
// client's connection steps (with a frame and sound posted) run on them in
// plain memory, so the sanitizer sees any access outside a block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/capture/link_client.h"
#include "encoder/capture/link_format.h"
#include "encoder/capture/varnock_source.h"
#include "encoder/video/pixel_format.h"
#include "encoder/video/video_frame.h"

namespace {

// The same two sizes fill the vectors and are told to the encoder's source below, so the size it
// is given is the size that is really there.
constexpr size_t kPictureBytes = 65536;
constexpr size_t kSoundBytes = 16384;

struct Blocks {
    std::vector<uint8_t> command, pictures[2], sound;
};
Blocks* g_blocks = nullptr;

// Stands in for mapping shared memory. The name is matched from "varnock_" on, so whatever
// precedes it does not matter, and an unknown name fails. The requested size is ignored: the
// caller gets the vector's real size. The vectors keep ownership, which is why Close has nothing
// to do.
bool Open(const char* name, size_t, void** base, size_t* mapped, int*) {
    const char* tail = std::strstr(name, "varnock_");
    if (!tail || !g_blocks) return false;
    std::vector<uint8_t>* b = nullptr;
    if (std::strcmp(tail, "varnock_cmd") == 0) b = &g_blocks->command;
    if (std::strcmp(tail, "varnock_pic_0") == 0) b = &g_blocks->pictures[0];
    if (std::strcmp(tail, "varnock_pic_1") == 0) b = &g_blocks->pictures[1];
    if (std::strcmp(tail, "varnock_pcm_0") == 0) b = &g_blocks->sound;
    if (!b) return false;
    *base = b->data();
    *mapped = b->size();
    return true;
}
void Close(void*, size_t) {}

// One object plays all three sink roles. It owns each frame it hands out until it goes out of
// scope, so the pointers from GetFrameBuffer stay valid through both worker steps.
struct NullSink : CaptureFrameSink, CaptureSoundSink, CaptureEventSink {
    std::vector<std::unique_ptr<VideoFrame>> frames;
    int OnVideoFrame(double, const FrameBuffer*, const FrameBuffer*) override { return -2; }
    int OnCaptionData(double, const uint8_t*) override { return 0; }
    VideoFrame* GetFrameBuffer() override {
        frames.push_back(std::make_unique<VideoFrame>());
        return frames.back().get();
    }
    void QueueFrame(VideoFrame* f) override {
        const FrameBuffer& b = f->frameViews[0].buffer;
        volatile uint8_t touch = 0;
        // Reading the last byte the view claims, for example index 2047 for a pitch of 128 and 16
        // rows, makes the sanitizer report a picture that reaches past its block. This has to come
        // before ReleaseExternal.
        if (b.planes.plane0 && b.planes.rows && b.planes.pitch)
            touch = b.planes.plane0[b.planes.pitch * b.planes.rows - 1];
        (void)touch;
        f->ReleaseExternal();
    }
    int GetBlockCount() override { return 4; }
    int LimitBlockCount(int c) override { return c; }
    int GetQueueLength() override { return 0; }
    void ReclaimQueuedFrames() override {}
    bool IsStreaming() override { return true; }
    bool RestartOnSyncLoss() override { return true; }
    bool AllowsFormatChange() override { return true; }
    void ShowPanelText(const char*) override {}
    int OnAudioData(double, const int16_t* s, int channels, int count) override {
        // The last sample of the interleaved run: 2 channels of 4 samples touch index 7.
        volatile int16_t touch = s[static_cast<size_t>(channels) * static_cast<size_t>(count) - 1];
        (void)touch;
        return 0;
    }
    bool OnNewInputFormat(const VideoFormat&, bool) override { return true; }
};

// Takes the next bytes of the input and moves the caller's cursor on. A short input leaves the
// rest zero: with 20000 bytes left, the command block takes 16384, the first picture 3616, and the
// later blocks are all zeros.
void Fill(std::vector<uint8_t>& block, size_t size, const uint8_t*& data, size_t& left) {
    block.assign(size, 0);
    const size_t n = left < size ? left : size;
    if (n) std::memcpy(block.data(), data, n);
    data += n;
    left -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 0 and 1 mend the layout words and the counts, bit 2 attaches the sink, and bit 3 goes
    // to the client's frame request. A mode of 5 gives sane offsets and a sink, but counts
    // straight from the input.
    const uint8_t mode = data[0];
    ++data;
    --size;
    Blocks blocks;
    Fill(blocks.command, kLinkCommandBytes, data, size);
    Fill(blocks.pictures[0], kPictureBytes, data, size);
    Fill(blocks.pictures[1], kPictureBytes, data, size);
    Fill(blocks.sound, kSoundBytes, data, size);
    auto* cmd = reinterpret_cast<LinkCommandBlock*>(blocks.command.data());
    if (mode & 1) {
        cmd->version = kLinkTransportVersion;
        cmd->requestOffset = kLinkRequestOffset;
        cmd->frameOffset = kLinkFrameOffset;
        cmd->soundOffset = kLinkSoundOffset;
    }
    if (mode & 2) {
        cmd->pictureCount = 2;
        cmd->soundCount = 1;
    }

    // The encoder's side: one worker step over the blocks as they came.
    {
        auto* source = new VarnockSource(nullptr, 0, 0);
        void* pictures[2] = {blocks.pictures[0].data(), blocks.pictures[1].data()};
        void* sounds[1] = {blocks.sound.data()};
        source->AttachMemoryForTest(blocks.command.data(), pictures, 2, kPictureBytes, sounds, 1, kSoundBytes);
        NullSink sink;
        CaptureSink cs{&sink, &sink, &sink};
        source->SetSinkForTest((mode & 4) ? &cs : nullptr);
        source->TaskStep();
        source->TaskStep();
        // The sink and the blocks are locals of this function, so the source lets go of both
        // before it is deleted.
        source->SetSinkForTest(nullptr);
        source->DetachMemoryForTest();
        delete static_cast<CaptureTask*>(source);
    }

    // The client's side over what the step left.
    g_blocks = &blocks;
    // The client's state outlives one input, so it is reset before the new hooks go in.
    VarnockResetForTest();
    VarnockSetMappingHooks(&Open, &Close);
    for (int i = 0; i < 4; ++i) VarnockUpdateConnection();
    // No frame may come back, as the connection depends on the fuzzed words. When one does, its
    // whole view is written, so a view outside its block shows up.
    if (LinkFrame* f = VarnockAcquireFrame(fourcc::UYVY, 64, 16, (mode & 8) != 0, 0)) {
        std::memset(f->View(0), 0x80, f->ViewBytes());
        VarnockSendFrame(1.0, f);
        VarnockReleaseFrame(f);
    }
    const int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VarnockPutSamples(1.0, samples, 2, 4, 0);
    VarnockPostSound();
    // Disconnect while the hooks and blocks are still in place. The global pointer is cleared
    // last, because the blocks end with this call.
    VarnockDisconnect();
    VarnockSetMappingHooks(nullptr, nullptr);
    g_blocks = nullptr;
    return 0;
}
