// The Core Audio-like layer on a private PulseAudio server: mix formats from
// sample specs, the client's contract, packets, notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/coreaudio/coreaudio_api.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using qvtest::PulseServer;

// Holds one reference and releases it at the end of the scope. Taking the address hands out the
// raw pointer without releasing what it held, so fill each object only once, and do not copy one,
// or the reference would be released twice.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() { return p; }
};

// GetMixFormat hands over memory that the caller must free with CoTaskMemFree, not with Release,
// hence a holder separate from Ref.
struct MixFree {
    WAVEFORMATEX* p = nullptr;
    ~MixFree() { CoTaskMemFree(p); }
};

TEST(CoreAudioMix, TagsAndBitsFollowTheSampleSpec) {
    // Tag 0 marks the big-endian formats, which have no wave format tag of their own, though their
    // sizes are still filled in. The block size follows the container and not the valid bits: in
    // stereo, s24le takes 2 * 3 = 6 bytes and s24-32le takes 2 * 4 = 8.
    struct Case {
        const char* format;
        uint16_t tag, bits, blockAlign;
    } cases[] = {
        {"s16le", 1, 16, 4},     {"s32le", 1, 32, 8}, {"float32le", 3, 32, 8}, {"s24le", 1, 24, 6},
        {"s24-32le", 1, 24, 8},  {"u8", 1, 8, 2},     {"aLaw", 6, 8, 2},       {"uLaw", 7, 8, 2},
        {"s16be", 0, 16, 4},     {"float32be", 0, 32, 8}, {"s24be", 0, 24, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        WAVEFORMATEXTENSIBLE f;
        ASSERT_TRUE(CoreAudioMixFormatFor(c.format, 44100, 2, &f));
        // The outer tag is the extensible one even for plain 16-bit stereo; the real sample type
        // is found in SubFormat.
        EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(f.Format.cbSize, kWaveFormatExtensibleExtra);
        EXPECT_EQ(f.SubFormat, KsSubFormat(c.tag));
        EXPECT_EQ(f.Format.wBitsPerSample, c.bits);
        EXPECT_EQ(f.Format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(f.Format.nSamplesPerSec, 44100u);
        EXPECT_EQ(f.Format.nAvgBytesPerSec, 44100u * c.blockAlign);
        EXPECT_EQ(f.Format.nChannels, 2);
    }
    WAVEFORMATEXTENSIBLE f;
    EXPECT_FALSE(CoreAudioMixFormatFor("s17le", 48000, 2, &f));
}

TEST(CoreAudioPulse, NoServerMeansNoEndPoint) {
    TempDir nowhere;
    // The socket path lies in a fresh directory where no server listens. The variable applies to
    // the whole process, so it is unset at the end to keep it from later tests.
    setenv("PULSE_SERVER", ("unix:" + nowhere.File("native")).c_str(), 1);
    Ref<IMMDeviceEnumerator> e;
    ASSERT_EQ(CoreAudioCreateEnumerator(&e), S_OK);
    Ref<IMMDevice> d;
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, &d), E_NOTFOUND);
    EXPECT_EQ(d.p, nullptr);
    unsetenv("PULSE_SERVER");
}

// Members are destroyed in reverse order, so the mix format, client, device and enumerator are
// given up while the server still exists. Keep server_ first.
class CoreAudioServer : public ::testing::Test {
protected:
    // The two sinks differ in sample type, rate and channel count. The sine module plays into the
    // first, so its loopback has a signal to capture.
    CoreAudioServer()
        : server_({{"one", "float32le", 48000, 2}, {"two", "s16le", 22050, 1}},
                  {"load-module module-sine sink=one frequency=1000"}) {}

    void SetUp() override {
        ASSERT_TRUE(server_.Ready()) << server_.Log();
        ASSERT_EQ(CoreAudioCreateEnumerator(&enumerator_), S_OK);
        ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_), S_OK);
        ASSERT_EQ(device_->Activate(CLSCTX_ALL, &client_), S_OK);
        ASSERT_EQ(client_->GetMixFormat(&mix_.p), S_OK);
    }

    PulseServer server_;
    Ref<IMMDeviceEnumerator> enumerator_;
    Ref<IMMDevice> device_;
    Ref<IAudioClient> client_;
    MixFree mix_;
};

TEST_F(CoreAudioServer, TheDefaultSinkIsTheEndPointAndItsSpecTheMixFormat) {
    const char* id = nullptr;
    ASSERT_EQ(device_->GetId(&id), S_OK);
    EXPECT_STREQ(id, "one");
    EXPECT_EQ(mix_.p->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix_.p)->SubFormat, KsSubFormat(WAVE_FORMAT_IEEE_FLOAT));
    EXPECT_EQ(mix_.p->wBitsPerSample, 32);
    EXPECT_EQ(mix_.p->nSamplesPerSec, 48000u);
    EXPECT_EQ(mix_.p->nChannels, 2);
    Ref<IMMDevice> render;
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, &render), E_NOTFOUND);
}

TEST_F(CoreAudioServer, InitializeTakesOnlySharedLoopbackOfTheMixFormatOnce) {
    uint32_t frames = 0;
    Ref<IAudioCaptureClient> none;
    EXPECT_EQ(client_->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client_->Start(), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client_->GetCaptureClient(&none), AUDCLNT_E_NOT_INITIALIZED);
    WAVEFORMATEXTENSIBLE other;
    ASSERT_TRUE(CoreAudioMixFormatFor("s16le", 48000, 2, &other));
    // This copies just the basic header, without the extension that follows it in the mix format,
    // so cbSize has to become 0 and the tag has to name the sample type directly.
    WAVEFORMATEX plain = *mix_.p;
    plain.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    plain.cbSize = 0;
    // The cases share one client and depend on their order: the four refusals must leave it
    // uninitialized for the fifth to succeed, and that success is what makes the sixth fail.
    struct Case {
        AUDCLNT_SHAREMODE mode;
        uint32_t flags;
        const WAVEFORMATEX* format;
        HRESULT expected;
    } cases[] = {
        {AUDCLNT_SHAREMODE_SHARED, 0, mix_.p, AUDCLNT_E_WRONG_ENDPOINT_TYPE},
        {AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_LOOPBACK, mix_.p, AUDCLNT_E_WRONG_ENDPOINT_TYPE},
        {AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, &other.Format, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, nullptr, E_POINTER},
        // The plain form of the same format is the same format.
        {AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, &plain, S_OK},
        {AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, mix_.p, AUDCLNT_E_ALREADY_INITIALIZED},
    };
    // The duration is in units of 100 ns, so 10000000 is one second, or 48000 frames at 48000 Hz.
    for (const Case& c : cases)
        EXPECT_EQ(client_->Initialize(c.mode, c.flags, 10000000, 0, c.format, nullptr), c.expected)
            << std::hex << c.expected;
    ASSERT_EQ(client_->GetBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 48000u);  // one second
    // Stopping a client that never ran is S_FALSE, which is a success code and not an error.
    EXPECT_EQ(client_->Stop(), S_FALSE);
}

TEST_F(CoreAudioServer, PacketsArriveAfterStartAndAreReleasedWhole) {
    ASSERT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, mix_.p,
                                  nullptr),
              S_OK);
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(client_->GetCaptureClient(&capture), S_OK);
    uint8_t* data = nullptr;
    uint32_t frames = 0, flags = 0;
    EXPECT_EQ(capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER);
    ASSERT_EQ(client_->Start(), S_OK);
    EXPECT_EQ(client_->Start(), AUDCLNT_E_NOT_STOPPED);
    uint64_t got = 0;
    float peak = 0;
    // The deadline turns a stream without packets into a failure instead of a hang. The goal of
    // 4800 frames is a tenth of a second at 48000 Hz.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < 4800 && std::chrono::steady_clock::now() < limit) {
        uint32_t next = 0;
        ASSERT_EQ(capture->GetNextPacketSize(&next), S_OK);
        if (next == 0) {
            plat::SleepMs(1);
            continue;
        }
        ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        EXPECT_EQ(frames, next);
        uint8_t* again = nullptr;
        uint32_t againFrames = 0, againFlags = 0;
        EXPECT_EQ(capture->GetBuffer(&again, &againFrames, &againFlags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
        // The samples of a packet flagged silent are to be ignored whatever the buffer holds, so
        // they are not read for the peak.
        if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
            ASSERT_NE(data, nullptr);
            const auto* s = reinterpret_cast<const float*>(data);
            for (uint32_t i = 0; i < frames * 2; ++i) peak = std::max(peak, std::fabs(s[i]));
        }
        // A wrong frame count is refused and the packet stays held, which is why the correct
        // release after it still succeeds.
        EXPECT_EQ(capture->ReleaseBuffer(frames + 1), E_INVALIDARG);
        ASSERT_EQ(capture->ReleaseBuffer(frames), S_OK);
        got += frames;
    }
    EXPECT_GE(got, 4800u);
    // Packets alone could all be silence; a peak above 0.01 shows that the sine reached the
    // capture side.
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(client_->Stop(), S_OK);
}

TEST_F(CoreAudioServer, ADefaultSinkChangeIsARenderNotificationForEachRole) {
    // The object lives on the stack, so AddRef and Release return a constant and delete nothing.
    // The list is locked because the test waits for calls that can come from another thread.
    struct Client : IMMNotificationClient {
        HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
        uint32_t AddRef() override { return 1; }
        uint32_t Release() override { return 1; }
        HRESULT OnDeviceStateChanged(const char*, uint32_t) override { return S_OK; }
        HRESULT OnDeviceAdded(const char*) override { return S_OK; }
        HRESULT OnDeviceRemoved(const char*) override { return S_OK; }
        HRESULT OnPropertyValueChanged(const char*, uint32_t) override { return S_OK; }
        HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char* id) override {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(std::to_string(flow) + "/" + std::to_string(role) + "/" + id);
            cv.notify_all();
            return S_OK;
        }
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> seen;
    } client;
    ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&client), S_OK);
    ASSERT_TRUE(server_.Control({"set-default-sink", "two"}));
    {
        std::unique_lock<std::mutex> lock(client.m);
        // The predicate also counts notifications that arrived before the wait began, so an early
        // one is not missed.
        ASSERT_TRUE(client.cv.wait_for(lock, std::chrono::seconds(30), [&] { return client.seen.size() >= 3; }));
        EXPECT_EQ(client.seen, (std::vector<std::string>{"0/0/two", "0/1/two", "0/2/two"}));
    }
    // The client is a local object, so it has to be unregistered before the test returns.
    EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
    // The new default is the end-point now, with its own format.
    Ref<IMMDevice> d;
    // A second Ref is used because device_ still holds the device found in SetUp, and filling it
    // again would lose that reference.
    ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &d), S_OK);
    const char* id = nullptr;
    d->GetId(&id);
    EXPECT_STREQ(id, "two");
}

}  // namespace
