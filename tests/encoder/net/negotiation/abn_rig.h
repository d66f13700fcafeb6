#pragma once
// A negotiation on a scripted world: a clock that each sleep moves on,
// send rates and latency estimates from tables (the last value repeats),
// the stream actions recorded instead of run, a hook called at every
// second of a pass, the control port's dispatcher, and a working folder of
// its own for the one-click and visual-settings files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/control/front_panel.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/abn_state.h"
#include "encoder/net/bandwidth_test.h"
#include "encoder/net/negotiation/abn.h"
#include "tests/encoder/control/control_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace abnrig {

inline std::atomic<uint32_t> now{100000};
inline std::atomic<int> seconds{0};
inline std::vector<int> rates, latencies;
inline std::atomic<size_t> rateCalls{0}, latencyCalls{0};
inline std::function<void(int second)> onSecond;
inline std::mutex actionLock;
inline std::vector<std::string> actions;

inline int Pick(const std::vector<int>& v, std::atomic<size_t>& i) {
    if (v.empty()) return 0;
    const size_t k = i++;
    return v[k < v.size() ? k : v.size() - 1];
}
inline int Rate() { return Pick(rates, rateCalls); }
inline int Latency() { return Pick(latencies, latencyCalls); }
inline uint32_t Now() { return now.load(); }
inline void Sleep(unsigned ms) {
    now += ms;
    if (ms != 1000) return;
    ++seconds;
    if (onSecond) onSecond(seconds);
}
inline void Stream(const char* action) {
    {
        std::lock_guard<std::mutex> g(actionLock);
        actions.push_back(action);
    }
    // A restart puts the stored buffer time in effect.
    if (!std::strcmp(action, "RestartVideoEncoder"))
        if (ProfileSection* s = ProfileGlobal()) SetEncoderBufferTimeForTest(s->GetDouble("BufferSuze", 3.0));
}

}  // namespace abnrig

class AbnRig : public ::testing::Test {
protected:
    void SetUp() override {
        oldDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.Path());
        EncInitLCD();  // the panel keeps its lines only once it runs
        Reset();
    }
    // The scripted world and the negotiation's state as at the start; the
    // settings of the test stay.
    void Reset() {
        using namespace abnrig;
        now = 100000;
        seconds = 0;
        rates = {1000};
        latencies = {100};
        rateCalls = latencyCalls = 0;
        onSecond = nullptr;
        actions.clear();
        AbnStateData& a = AbnState();
        a.running = 0;
        a.control = 0;
        a.bitrate = 0;
        a.latency = 0;
        a.maxLatency = a.lowestBitrate = -1;
        AbnSeam seam;
        seam.sendRate = &Rate;
        seam.latencyEstimate = &Latency;
        seam.nowMs = &Now;
        seam.sleepMs = &Sleep;
        seam.stream = &Stream;
        AbnSetSeamForTest(&seam);
        RestartCode = 0;
        RestartInProgress = 0;
        StartMark = StopMark = NetSetupMark = 0;
        EnableNetworkSend = 0;
        Settings()->SetInt("ABN_TIME", 3);
        Settings()->SetInt("TargetBitrate", 2500);
        Settings()->SetInt("MaxBitrate", 8000);
        SetEncoderBufferTimeForTest(3.0);
    }
    void TearDown() override {
        ABN_WaitForEnd();
        abnrig::onSecond = nullptr;
        AbnSetSeamForTest(nullptr);
        BandwidthSetProbeForTest(nullptr);
        std::filesystem::current_path(oldDirectory_);
        if (HasFailure())
            for (const auto& l : log_.Lines()) std::printf("%s\n", l.c_str());
    }
    ProfileSection* Settings() { return control_.profile.Section(); }
    std::string Setting(const char* key) { return control_.profile.Get(key); }
    std::string Ask(const std::string& request) { return control_.Ask(request); }
    // A one-click file in the working folder.
    void OneClick(const std::string& elements) { dir_.Write("oneclick.xml", "<oneclick>" + elements + "</oneclick>"); }
    bool Did(const std::string& action) {
        std::lock_guard<std::mutex> g(abnrig::actionLock);
        for (const auto& a : abnrig::actions)
            if (a == action) return true;
        return false;
    }

    TempDir dir_;
    DispatchFixture control_;
    LogCapture log_;

private:
    std::filesystem::path oldDirectory_;
};
