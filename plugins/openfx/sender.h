#pragma once
// The sender thread: once per frame period of the project rate it pops the
// sequencer and posts a picture (or repeats the previous one) on a steady
// time line; between frames it polls the sound capture, keeps the sound's
// time line with the pictures' and posts the sound.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/sound/sound_cap.h"
#include "plugins/openfx/sound_buffer.h"

namespace plat {
struct Thread;
}

struct ProjectFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    double rate = 0;
    bool operator==(const ProjectFormat& o) const { return width == o.width && height == o.height && rate == o.rate; }
};

// What the thread needs of the factory.
class SenderContext {
public:
    virtual FrameSequencer& Sequencer() = 0;
    virtual void LockInstances() = 0;
    virtual void UnlockInstances() = 0;
    // Read and written under the instance lock.
    virtual ProjectFormat& Project() = 0;
    // Sound is posted silent when this is false or every instance idled for
    // more than 500 ms.
    virtual bool SoundWanted() = 0;
    // The capture of the system sound, or null (no device, unusable format).
    virtual CSoundCap* CreateSoundCap() = 0;

protected:
    ~SenderContext() = default;
};

class PlugSender final : public CSoundCapCallback {
public:
    explicit PlugSender(SenderContext& context);
    ~PlugSender();

    // Starts the thread and waits until it set its started flag.
    bool Start();
    // Sets the stop flag and waits for the end (in steps of 10 ms).
    void Stop();
    bool Running() const { return thread_ != nullptr; }
    int32_t Step() const { return step_.load(std::memory_order_relaxed); }

    // The capture's sink, on the sender thread.
    void OnSound(const void* samples, uint32_t byteCount, int channels, int rate, int sampleType) override;
    void Reset() override;
    double Now() override;
    void FormatChanged() override;

    // For tests: how many cycles ran.
    uint64_t Cycles() const { return cycles_.load(std::memory_order_relaxed); }
    // For benchmarks: called on the thread at each picture post with the
    // due time (PT + L / rate) and the wall clock, in seconds. Set before
    // Start.
    using PostObserver = void (*)(void* user, double due, double now);
    void SetPostObserver(PostObserver observer, void* user) {
        observer_ = observer;
        observerUser_ = user;
    }

private:
    static void* Main(void* self);
    void Run();
    void ApplySoundFormat(int channels, int rate);
    void PostSound(double now, double o);

    SenderContext& context_;
    plat::Thread* thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<int32_t> step_{0};
    std::atomic<uint64_t> cycles_{0};
    PostObserver observer_ = nullptr;
    void* observerUser_ = nullptr;

    // Touched only by the thread.
    CSoundCap* capture_ = nullptr;
    SoundBuffer sound_;
    bool firstSync_ = true;
    int soundRate_ = 48000;
    double pt_ = 0, g_ = 0, latency_ = 0, t0_ = 0;
    int64_t sum_ = 0;
    uint64_t received_ = 0;
    double arate_ = 0;
};
