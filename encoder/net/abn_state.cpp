/*
 * Keeps the one shared negotiation state, tells a run when its pass is over, and lets the main
 * loop clear up ended runs and start a postponed launch. Thread handles and the pending launch are
 * taken out under the lock, while the deadline and control state are atomics. Time, samples and
 * sleeps go through the seam, so a replaced clock also drives ABN_TimeIsUp.
 */
#include "encoder/net/abn_state.h"

#include <algorithm>
#include <cstring>

#include "encoder/net/net_layer.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

AbnSeam seam;

}  // namespace

AbnStateData& AbnState() {
    static AbnStateData* state = new AbnStateData;  // read by threads until the process ends
    return *state;
}

void ABN_RunScheduledCalls() {
    AbnStateData& a = AbnState();
    // The extra last entry holds the finished run's own thread, taken only when a launch is due.
    plat::Thread* ended[kAbnEndedSlots + 1] = {};
    void (*launch)(int, bool) = nullptr;
    int mode = 0;
    bool presets = false;
    {
        plat::LockGuard lk(a.lock);
        for (int i = 0; i < kAbnEndedSlots; ++i) {
            ended[i] = a.ended[i];
            a.ended[i] = nullptr;
        }
        if (a.launchPending && a.idle.IsSet()) {
            ended[kAbnEndedSlots] = a.thread;
            a.thread = nullptr;
            a.launchPending = false;
            launch = a.pendingLaunch;
            mode = a.pendingMode;
            presets = a.pendingPresets;
        }
    }
    // Joining happens after the lock is released, so an ending run that needs the lock cannot
    // block against this join. The launch follows, once the old threads are gone.
    for (plat::Thread* t : ended)
        if (t) plat::ThreadJoin(t);
    if (launch) launch(mode, presets);
}

bool ABN_TimeIsUp() {
    AbnStateData& a = AbnState();
    // The unsigned difference read as signed survives clock wrap: end 500 and now 0xFFFFF000 leave
    // 4596 ms, so 4 seconds. Division drops fractions, so 999 ms counts as none left.
    const int32_t left = static_cast<int32_t>(a.passEnd.load() - AbnNowMs()) / 1000;
    a.secondsLeft = left;
    if (left <= 0) {
        a.control = kAbnAccept;
        return true;
    }
    return a.control.load() != kAbnRunOn;
}

void AbnSetSeamForTest(const AbnSeam* s) { seam = s ? *s : AbnSeam{}; }
const AbnSeam& AbnCurrentSeam() { return seam; }
int AbnSendRate() { return seam.sendRate ? seam.sendRate() : NET_GetCurrentBitrate(); }
int AbnLatencyEstimate() { return seam.latencyEstimate ? seam.latencyEstimate() : KoplLatencyEstimateMs(); }
uint32_t AbnNowMs() { return seam.nowMs ? seam.nowMs() : plat::MultimediaTimeMs(); }
void AbnSleepMs(unsigned ms) {
    if (seam.sleepMs) seam.sleepMs(ms);
    else plat::SleepMs(ms);
}

double ClampDouble(double value, double low, double high) {
    // A NaN fails both comparisons and is returned unchanged.
    if (value <= low) return low;
    if (value > high) return high;
    return value;
}

void strlcat_256(char* destination, const char* text) {
    constexpr size_t kRoom = 256;
    size_t used = strnlen(destination, kRoom);
    if (used >= kRoom - 1 || !text) return;
    // One byte stays reserved for the terminator: with 250 characters used, at most 5 more are
    // copied and the zero lands at index 255.
    const size_t n = std::min(std::strlen(text), kRoom - 1 - used);
    std::memcpy(destination + used, text, n);
    destination[used + n] = 0;
}
