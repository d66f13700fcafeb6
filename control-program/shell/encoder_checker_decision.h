#pragma once
// The encoder checker's decision, apart from its timer and its probes: what
// a 200 ms tick makes of the service states and the control-port answers
// gathered for it. The probes ask the encoder off the GUI thread; the window
// applies the outcome.
#include <optional>
#include <string>

// What the checker keeps between ticks (the whole run).
struct CheckerState {
    int tick = 0;
    int state = 1;  // 0 no encoder, 1 the generation-3 service runs, 2 only generation 5
    int grace = 0;  // 1: the services first appeared stopped after running
};

// The run's settings the decision reads.
struct CheckerSetup {
    int platformWord = 0x40;  // 0x08 Windows, 0x02 macOS, 0x40 Linux
    int appMode = 0;          // 2: decoder pages
    bool pollingSwitch = false;  // "polling-apps-php-port"
    std::string titleBase;
};

// What the probes found for one acting tick.
struct CheckerProbes {
    int g3 = 0;                     // service state of generation 3 (4 = running)
    int g5 = 0;                     // of generation 5
    int decoderService = 0;         // of the decoder service (app mode 2)
    std::optional<std::string> version;    // answer to "get::INFO::VERSION"
    std::optional<std::string> streaming;  // answer to "get::isStreaming"
};

enum class CheckerIcon { kUnchanged, kStreaming, kRunning, kNoEncoder };

struct CheckerOutcome {
    bool acted = false;
    std::optional<std::string> title;  // none: the title stays
    CheckerIcon icon = CheckerIcon::kUnchanged;
    std::string tooltip;
};

// True when this tick acts (every tenth, the first included).
bool CheckerActsOnTick(int tick);
// The service states after the version answer and the decoder service
// are taken in: what the icon step and the title step see.
void CheckerEffectiveServices(const CheckerSetup& setup, const CheckerProbes& probes, int& g3, int& g5);
// True when the probes must ask "get::isStreaming" for this tick.
bool CheckerAsksStreaming(const CheckerSetup& setup, const CheckerProbes& probes);
// One tick: counts it, and on an acting tick decides title and icon.
CheckerOutcome EncoderCheckerTick(const CheckerSetup& setup, const CheckerProbes& probes, CheckerState& state);
