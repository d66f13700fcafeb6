/*
 * Keeps the table of capture drivers and runs their probing and rescanning. Drivers registered
 * before the system is up are only stored; later ones are probed on the spot with the profile
 * given to CaptureRegistrySetUp.
 */
#include <atomic>

#include "encoder/capture/capture_device.h"
#include "encoder/core/log.h"

namespace {

#define CAPI_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPI", __VA_ARGS__)

// Filled by static initialisers before main, read afterwards without a lock:
// the table does not change once the program runs.
CaptureDriver* drivers[kMaxCaptureDrivers];
int driverCount = 0;
ProfileSection* settings = nullptr;
std::atomic<bool> systemUp{false};

}  // namespace

// A driver whose probe fails still stays in the table and still gets 1; the result speaks only of
// the registration.
int RegisterCaptureDriver(CaptureDriver* driver) {
    if (!driver || driverCount >= kMaxCaptureDrivers) return 0;
    drivers[driverCount++] = driver;
    if (systemUp.load() && CaptureProbeDriver(driver)) CaptureRescanDriver(driver);
    return 1;
}

int CaptureDriverCount() { return driverCount; }

CaptureDriver* CaptureDriverAt(int index) {
    return index >= 0 && index < driverCount ? drivers[index] : nullptr;
}

void CaptureRegistrySetUp(ProfileSection* profile, bool up) {
    // Set before the flag, so that a registration that finds the system up probes with this
    // profile.
    settings = profile;
    systemUp.store(up);
}

bool CaptureRegistryIsUp() { return systemUp.load(); }
ProfileSection* CaptureRegistrySettings() { return settings; }

int CaptureProbeDriver(CaptureDriver* driver) {
    CAPI_LOG(3, "Capture driver %s probe", driver->DriverTag());
    const int ok = driver->Probe(settings);
    if (ok) CAPI_LOG(3, "Capture driver %s probe SUCCESS", driver->DriverTag());
    else CAPI_LOG(4, "Capture driver %s probe FAIL", driver->DriverTag());
    return ok;
}

// Only the counts are compared: one device swapped for another is logged as unchanged.
void CaptureRescanDriver(CaptureDriver* driver) {
    CAPI_LOG(3, "Capture driver %s update devices", driver->DriverTag());
    const int before = driver->DeviceCount();
    driver->UpdateDevices();
    const int after = driver->DeviceCount();
    if (before == after) CAPI_LOG(3, "Capture driver %s Device Count %i has not changed", driver->DriverTag(), after);
    else CAPI_LOG(3, "Capture driver %s Device Count changed %i -> %i", driver->DriverTag(), before, after);
}

// Forgets the pointers without calling Shutdown, and leaves the profile and the up state as they
// are.
void CaptureRegistryClear() {
    for (int i = 0; i < driverCount; ++i) drivers[i] = nullptr;
    driverCount = 0;
}
