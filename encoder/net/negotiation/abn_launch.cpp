// Starting runs: one thread per run, refused while one runs or the encoder
// restarts; the variant that follows a successful run with the preset
// search and the stream start.
#include <cstdlib>

#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/abn_state.h"
#include "encoder/net/negotiation/abn.h"
#include "encoder/net/negotiation/abn_internal.h"
#include "encoder/net/net_layer.h"
#include "platform/thread.h"

namespace {

constexpr const char* kRunningAlready = "------ ABN IS RUNNING ALREADY !-------------------------";

struct Start {
    int mode;
    bool presets;
};

void* RunThread(void* argument) {
    const Start s = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    if (s.presets) StartABN_Thread(s.mode);
    else ABN_THREAD(s.mode);
    AbnState().idle.Set();
    return nullptr;
}

// Hands a run's handle to the main loop, which joins it (under the lock).
// false when its slots are full: the caller joins it then.
bool RetireThread(AbnStateData& a, plat::Thread* t) {
    for (plat::Thread*& slot : a.ended)
        if (!slot) {
            slot = t;
            return true;
        }
    return false;
}

// Starts the run's thread (under the lock), so the run (which takes the
// lock first) finds its handle stored and a launch meanwhile finds the run.
void StartRun(AbnStateData& a, int mode, bool presets) {
    auto* start = new Start{mode, presets};
    a.idle.Reset();
    a.thread = plat::ThreadStart(&RunThread, start);
    if (!a.thread) {
        delete start;
        a.idle.Set();
        ABN_LOG(5, "ABN thread could not start");
    }
}

// Never waits for the last run: the caller is the control port, which
// answers other peers meanwhile. A run that is still finishing (accepted,
// cancelled, its time over) hands this launch to the main loop, which
// starts it once the old thread ended.
void Launch(int mode, bool presets) {
    AbnStateData& a = AbnState();
    plat::Thread* full = nullptr;
    {
        plat::LockGuard lk(a.lock);
        if (a.thread) {
            if (IsEncoderRestarting() || GetRestartCode() != 0) {
                ABN_LOG(3, "------ Encoder restarting Please wait-------------------------");
                return;
            }
            // A run on, or one still waiting for the scheduled calls before
            // it marks itself.
            if (a.control.load() == kAbnRunOn && (a.running.load() || !a.idle.IsSet())) {
                ABN_LOG(4, "%s", kRunningAlready);
                return;
            }
            if (!a.idle.IsSet()) {
                a.launchPending = true;
                a.pendingMode = mode;
                a.pendingPresets = presets;
                a.pendingLaunch = &Launch;
                return;
            }
            if (!RetireThread(a, a.thread)) full = a.thread;
            a.thread = nullptr;
        }
        if (!full) {
            StartRun(a, mode, presets);
            return;
        }
    }
    // Only when the main loop has not joined the ended runs' handles (no
    // main loop runs): this thread has ended, so the join is immediate.
    plat::ThreadJoin(full);
    plat::LockGuard lk(a.lock);
    if (a.thread) ABN_LOG(4, "%s", kRunningAlready);
    else StartRun(a, mode, presets);
}

// Preset classes (delay, motion) searched after a run of the mode; false
// for none.
bool PresetClasses(int mode, int* delay, int* motion) {
    switch (mode) {
    case 0: *delay = 1, *motion = 1; return true;
    case 1:
    case 2:
    case 7: *delay = 0, *motion = 0; return true;
    case 3: *delay = 0, *motion = 1; return true;
    default: return false;
    }
}

}  // namespace

void ABN_Launch(int mode) { Launch(mode, false); }
void ABN_LaunchWithPresets(int mode) { Launch(mode, true); }

void ABN_StartOrCancel() {
    if (AbnSetting("UseMPUDP", 1)) return;
    ABN_Launch(-1);
}

void ABN_WaitForEnd() {
    AbnStateData& a = AbnState();
    for (;;) {
        a.idle.Wait();
        plat::Thread* threads[kAbnEndedSlots + 1] = {};
        {
            plat::LockGuard lk(a.lock);
            // A launch may have started another run since the wait ended.
            if (!a.idle.IsSet()) continue;
            threads[kAbnEndedSlots] = a.thread;
            a.thread = nullptr;
            for (int i = 0; i < kAbnEndedSlots; ++i) {
                threads[i] = a.ended[i];
                a.ended[i] = nullptr;
            }
            // At the end nothing more starts.
            a.launchPending = false;
        }
        for (plat::Thread* t : threads)
            if (t) plat::ThreadJoin(t);
        return;
    }
}

void StartABN_Thread(int mode) {
    ABN_LOG(3, "%s started TID=%u", "StartABN_Thread", plat::CurrentThreadId());
    AbnStateData& a = AbnState();
    if (a.running.load() && a.control.load() == kAbnRunOn) {
        ABN_LOG(4, "%s", kRunningAlready);
        return;
    }
    const int streaming = EnableNetworkSend.load();
    if (ABN_THREAD(mode) && mode != -1) {
        char text[64] = "0";
        if (ProfileSection* s = ProfileGlobal()) s->GetString("ABN_VBR", text, "0", sizeof text);
        const double v = std::atof(text);
        int delay = 0, motion = 0;
        if (PresetClasses(mode, &delay, &motion)) PresetSearch(delay, motion, a.bitrate.load(), v);
        AbnStream("StartStream_Internal");
    } else {
        EnableNetworkSend = streaming;
    }
}
