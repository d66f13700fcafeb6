/*
 * Replaces output hardware and its clock with values that a test sets directly. The driver reports
 * the configured device count and probe result and counts the calls it gets. The clock moves only
 * through Set and Advance, and Read exposes it as a plain function plus context pointer.
 */
#pragma once
// Fake output drivers (tagged like the NDI and CDI ones) and a settable
// microsecond clock for the output bases' device time.
#include <atomic>
#include <cstdint>
#include <string>

#include "encoder/pipeline/output_driver.h"

class FakeOutputDriver : public OutputDriver {
public:
    FakeOutputDriver(const char* tag, int devices, int probeResult = 1, const char* description = "Fake")
        : tag_(tag), description_(description), devices_(devices), probeResult_(probeResult) {}

    const char* Tag() override { return tag_.c_str(); }
    const char* Description() override { return description_.c_str(); }
    bool IsHidden() override { return hidden; }
    int Probe(ProfileSection*) override {
        ++probes;
        return probeResult_;
    }
    void UpdateDevices() override {
        ++updates;
        // A negative devicesAfterUpdate keeps the current count; zero or more makes devices appear
        // or vanish at the next update.
        devices_ = devicesAfterUpdate >= 0 ? devicesAfterUpdate : devices_;
    }
    int DeviceCount() override { return devices_; }
    void Shutdown() override { ++shutdowns; }

    void SetDevices(int n) { devices_ = n; }

    bool hidden = false;
    int devicesAfterUpdate = -1;
    int probes = 0, updates = 0, shutdowns = 0;

private:
    std::string tag_, description_;
    int devices_;
    int probeResult_;
};

// Microseconds that a test moves by hand.
class FakeMicroClock {
public:
    int64_t Now() const { return us_.load(std::memory_order_relaxed); }
    void Set(int64_t us) { us_.store(us, std::memory_order_relaxed); }
    void Advance(int64_t us) { us_.fetch_add(us, std::memory_order_relaxed); }
    static int64_t Read(void* self) { return static_cast<FakeMicroClock*>(self)->Now(); }

private:
    // Atomic so that one thread can move the time while another reads it; relaxed order suffices
    // because it guards no other data.
    std::atomic<int64_t> us_{1'000'000};
};
