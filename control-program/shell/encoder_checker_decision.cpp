/*
 * Turns service states and control-port answers into a title, an icon and a new state, without any
 * input or output of its own. The same effective service states decide whether streaming is asked
 * for and what is shown, so the question and the display agree.
 */
#include "control-program/shell/encoder_checker_decision.h"

#include <cstdlib>

namespace {
constexpr int kRunning = 4;
constexpr int kWindows = 0x08;

bool TitleFollowsServices(const CheckerSetup& setup) {
    return setup.pollingSwitch || (setup.platformWord & kWindows) != 0;
}
}  // namespace

bool CheckerActsOnTick(int tick) { return tick % 10 == 0; }

void CheckerEffectiveServices(const CheckerSetup& setup, const CheckerProbes& probes, int& g3, int& g5) {
    g3 = probes.g3;
    g5 = probes.g5;
    if (setup.appMode == 2) {
        g3 = probes.decoderService;
        g5 = 0;
    } else if (setup.pollingSwitch) {
        // One version answer stands for both generations, so the title then reads L3/5.
        g3 = g5 = probes.version ? kRunning : 0;
    }
    // Without services to look at, the encoder counts as running.
    if (!TitleFollowsServices(setup)) g3 = kRunning;
}

bool CheckerAsksStreaming(const CheckerSetup& setup, const CheckerProbes& probes) {
    if (setup.appMode == 2) return false;
    int g3 = 0, g5 = 0;
    CheckerEffectiveServices(setup, probes, g3, g5);
    return g3 == kRunning || g5 == kRunning;
}

CheckerOutcome EncoderCheckerTick(const CheckerSetup& setup, const CheckerProbes& probes, CheckerState& state) {
    CheckerOutcome out;
    // The count before the increment decides, so ticks 0, 10 and 20 act.
    const int before = state.tick++;
    if (!CheckerActsOnTick(before)) return out;
    out.acted = true;
    int g3 = 0, g5 = 0;
    CheckerEffectiveServices(setup, probes, g3, g5);

    if (!TitleFollowsServices(setup)) {
        state.grace = 0;
    } else if (g3 == kRunning) {
        state.state = 1;
        state.grace = 0;
        out.title = setup.titleBase + " " + (g5 == kRunning ? "(Service:QVE-L3/5)" : "(Service:QVE-L3)");
    } else if (g5 == kRunning) {
        state.state = 2;
        state.grace = 0;
        out.title = setup.titleBase + " (Service:QVE-L5)";
    } else if (state.state != 0 && state.grace == 0) {
        // From state 1 with both services stopped, the first acting tick only sets grace and
        // leaves title and state alone; the next one finds grace at 1 and reports OFF. The icon
        // below does not wait and changes at the first.
        state.grace = 1;  // one more check before the title says OFF
    } else {
        state.state = 0;
        out.title = setup.titleBase + " (Service:OFF)";
    }

    if (setup.appMode == 2) return out;
    if (g3 == kRunning || g5 == kRunning) {
        // No answer, "0" and text without a leading number all count as not streaming.
        const bool streaming = probes.streaming && std::atoi(probes.streaming->c_str()) != 0;
        out.icon = streaming ? CheckerIcon::kStreaming : CheckerIcon::kRunning;
        out.tooltip = streaming ? "streaming" : "";
    } else {
        out.icon = CheckerIcon::kNoEncoder;
        out.tooltip = "N/A";
    }
    return out;
}
