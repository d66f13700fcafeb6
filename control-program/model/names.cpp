/*
 * Holds the process-wide names, platform flags and chosen encoder generation, and builds file
 * paths and update addresses on request. SelectEncoderServiceName copies one of the two encoder
 * names into the current one, so it must run again after the generation or either name changes.
 */
#include "control-program/model/names.h"

#include "control-program/model/data_folder.h"

#ifndef QV_TOLLMERE_UPDATE_HOST
#define QV_TOLLMERE_UPDATE_HOST "updates.tollmere.invalid"
#endif

int PlatformFlags = kPlatformLinux;
int ApplicationMode = 0;
std::atomic<int> ChosenEncoderGeneration{3};
std::atomic<int> BackgroundServiceLauncher{0};

std::string UserPresetsPathLinux() { return ControlDataFolder() + "/userpresets.xml"; }
std::string SystemPresetsPathLinux() { return ControlDataFolder() + "/systempresets.xml"; }

std::string UpdateArchiveUrl() { return std::string("https://") + QV_TOLLMERE_UPDATE_HOST + "/latest/varnock.zip"; }
std::string UpdateVersionUrl() { return std::string("https://") + QV_TOLLMERE_UPDATE_HOST + "/latest/version.txt"; }

ControlNames& Names() {
    static ControlNames names;
    return names;
}

// Generation 5 selects the Gen5 name; other values end at the Gen3 name. The stored generation
// becomes 3 for -1 on Linux in mode 1, and for values other than 3 and 5 under the Mac flag;
// otherwise it stays.
void SelectEncoderServiceName() {
    ControlNames& n = Names();
    const int generation = ChosenEncoderGeneration.load(std::memory_order_relaxed);
    if (generation == 3) {
        n.currentEncoderName = n.encoderNameGen3;
    } else if (generation == 5) {
        n.currentEncoderName = n.encoderNameGen5;
    } else if (generation == -1 && (PlatformFlags & kPlatformLinux) && ApplicationMode == 1) {
        ChosenEncoderGeneration.store(3, std::memory_order_relaxed);
        n.currentEncoderName = n.encoderNameGen3;
    } else if (PlatformFlags & kPlatformMac) {
        ChosenEncoderGeneration.store(3, std::memory_order_relaxed);
        n.currentEncoderName = n.encoderNameGen3;
    } else {
        n.currentEncoderName = n.encoderNameGen3;
    }
}
