/*
 * Keeps one settings record, built on first use, reset in place.
 */
#include "control-program/shell/startup_settings.h"

StartupSettings& Startup() {
    static StartupSettings settings;
    return settings;
}

void ResetStartupSettings() { Startup() = StartupSettings{}; }
