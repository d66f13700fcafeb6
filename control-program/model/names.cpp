#include "control-program/model/names.h"

#include "control-program/model/data_folder.h"

#ifndef QV_TOLLMERE_UPDATE_HOST
#define QV_TOLLMERE_UPDATE_HOST "updates.tollmere.invalid"
#endif

int PlatformFlags = kPlatformLinux;
int ApplicationMode = 0;
int ChosenEncoderGeneration = 3;
int BackgroundServiceLauncher = 0;

std::string UserPresetsPathLinux() { return ControlDataFolder() + "/userpresets.xml"; }
std::string SystemPresetsPathLinux() { return ControlDataFolder() + "/systempresets.xml"; }

std::string UpdateArchiveUrl() { return std::string("https://") + QV_TOLLMERE_UPDATE_HOST + "/latest/varnock.zip"; }
std::string UpdateVersionUrl() { return std::string("https://") + QV_TOLLMERE_UPDATE_HOST + "/latest/version.txt"; }

ControlNames& Names() {
    static ControlNames names;
    return names;
}

void SelectEncoderServiceName() {
    ControlNames& n = Names();
    if (ChosenEncoderGeneration == 3) {
        n.currentEncoderName = n.encoderNameGen3;
    } else if (ChosenEncoderGeneration == 5) {
        n.currentEncoderName = n.encoderNameGen5;
    } else if (ChosenEncoderGeneration == -1 && (PlatformFlags & kPlatformLinux) && ApplicationMode == 1) {
        ChosenEncoderGeneration = 3;
        n.currentEncoderName = n.encoderNameGen3;
    } else if (PlatformFlags & kPlatformMac) {
        ChosenEncoderGeneration = 3;
        n.currentEncoderName = n.encoderNameGen3;
    } else {
        n.currentEncoderName = n.encoderNameGen3;
    }
}
