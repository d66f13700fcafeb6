/*
 * Holds a fixed table of driver pointers and decides which output driver a stream gets.
 * Registration fills the table, initialisation hands the settings to the probes and then refreshes
 * the devices, and lookups compare tags and device counts. Names and settings end up in
 * OutputSeekDriver, which treats a lone tag and a list differently. The ready flag gates refreshes
 * and the find and select calls, so these do nothing before initialisation or after shutdown.
 * Drivers are not owned here: shutdown drops the pointers without deleting the objects.
 */
#include "encoder/pipeline/output_driver.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"

namespace {

#define OAPI_LOG(level, ...) LogPrint(level, AppTimeMs(), "OAPI", __VA_ARGS__)

// Order is priority: the first tag whose driver has devices wins, so NDI is reached only when the
// three before it have none.
constexpr const char* kAutoList = "CDI,BM,DRM,NDI";
constexpr const char* kDefaultSeparators = ":,;";
constexpr size_t kDescriptionBytes = 128;

// Filled by static initialisers before main; initialisation, lookup and
// shutdown then run on the main and video-monitor threads.
OutputDriver* drivers[kMaxOutputDrivers];
// Constant-initialised like the table, so a static initialiser in another file can register
// without an order problem. Entries below driverCount are non-null.
int driverCount = 0;
ProfileSection* settings = nullptr;
std::atomic<bool> systemReady{false};

bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

int RegisterOutputDriver(OutputDriver* driver) {
    if (!driver || driverCount >= kMaxOutputDrivers) return 0;
    drivers[driverCount++] = driver;
    // A driver arriving after start-up missed the initialisation loop, so it is probed here. A
    // failed probe still leaves it registered.
    if (systemReady.load(std::memory_order_relaxed) && OutputDriverProbe(driver)) OutputDriverUpdateDevices(driver);
    return 1;
}

int OutputDriverProbe(OutputDriver* driver) {
    if (!driver) return 0;
    OAPI_LOG(3, "Output driver %s probe", driver->Tag());
    const int r = driver->Probe(settings);
    if (r) OAPI_LOG(3, "Output driver %s probe SUCCESS", driver->Tag());
    else OAPI_LOG(4, "Output driver %s probe FAIL", driver->Tag());
    return r;
}

void OutputDriverUpdateDevices(OutputDriver* driver) {
    if (!systemReady.load(std::memory_order_relaxed) || !driver) return;
    const int before = driver->DeviceCount();
    OAPI_LOG(3, "Output driver %s update devices", driver->Tag());
    driver->UpdateDevices();
    const int after = driver->DeviceCount();
    if (before == after) OAPI_LOG(3, "Output driver %s Device Count %i has not changed", driver->Tag(), after);
    else OAPI_LOG(3, "Output driver %s Device Count changed %i -> %i", driver->Tag(), before, after);
}

void OutputUpdateDevices() {
    for (int i = 0; i < driverCount; ++i) OutputDriverUpdateDevices(drivers[i]);
}

int OutputSystemInit(ProfileSection* profile) {
    if (systemReady.load(std::memory_order_relaxed)) return 0;
    settings = profile;
    OAPI_LOG(3, "Output system initialization");
    int total = 0;
    for (int i = 0; i < driverCount; ++i)
        if (OutputDriverProbe(drivers[i])) ++total;
    // The flag goes up before the refresh, because OutputDriverUpdateDevices returns at once while
    // it is down.
    systemReady.store(true, std::memory_order_relaxed);
    OutputUpdateDevices();
    OAPI_LOG(3, "Total %i active Drivers found", total);
    return total;
}

void OutputSystemShutdown() {
    if (!systemReady.load(std::memory_order_relaxed)) return;
    OAPI_LOG(3, "Output system shutdown");
    for (int i = 0; i < driverCount; ++i) {
        OAPI_LOG(3, "Output driver %s shutdown", drivers[i]->Tag());
        drivers[i]->Shutdown();
        drivers[i] = nullptr;
    }
    // With the table emptied, a later initialisation finds only drivers registered since.
    driverCount = 0;
    systemReady.store(false, std::memory_order_relaxed);
}

OutputDriver* OutputFindByTag(const char* tag) {
    if (!tag || !*tag) return nullptr;
    for (int i = 0; i < driverCount; ++i)
        if (Equal(drivers[i]->Tag(), tag)) return drivers[i];
    return nullptr;
}

OutputDriver* OutputSeekDriver(const char* list, const char* separators) {
    const char* seps = separators ? separators : kDefaultSeparators;
    char work[256];
    std::snprintf(work, sizeof work, "%s", list ? list : "");
    OAPI_LOG(3, "Seek Driver \"%s\"", list ? list : "ANY");
    // Text without a separator is one exact tag, returned even if it has no devices. An empty list
    // skips this branch, yields no token and ends in null.
    if (list && work[0] && std::strcspn(work, seps) == std::strlen(work)) {
        OutputDriver* d = OutputFindByTag(work);
        if (d) OAPI_LOG(3, "Found Driver %s", d->Tag());
        else OAPI_LOG(3, "Driver NOT Found");
        return d;
    }
    auto firstWithDevices = [](const char* token) -> OutputDriver* {
        for (int i = 0; i < driverCount; ++i)
            if (drivers[i]->DeviceCount() != 0 && (!token || Equal(drivers[i]->Tag(), token))) return drivers[i];
        return nullptr;
    };
    if (!list) {
        if (OutputDriver* d = firstWithDevices(nullptr)) {
            OAPI_LOG(3, "Found Driver %s", d->Tag());
            return d;
        }
    } else {
        char* rest = nullptr;
        // Tokens form the outer loop, so list order outranks registration order. strtok_r writes
        // into its input, hence the copy in work, which is cut at 255 characters.
        for (char* token = strtok_r(work, seps, &rest); token; token = strtok_r(nullptr, seps, &rest)) {
            if (OutputDriver* d = firstWithDevices(token)) {
                OAPI_LOG(3, "Found Driver %s", d->Tag());
                return d;
            }
        }
    }
    OAPI_LOG(3, "Driver NOT Found");
    return nullptr;
}

OutputDriver* OutputFindDriver(const char* name) {
    if (!systemReady.load(std::memory_order_relaxed)) return nullptr;
    if (name && *name && std::strcmp(name, "AUTO") != 0) return OutputSeekDriver(name);
    OAPI_LOG(3, "Automatic selection of Driver from list %s", kAutoList);
    return OutputSeekDriver(kAutoList);
}

OutputDriver* OutputSelectDriver(const char* stream) {
    if (!systemReady.load(std::memory_order_relaxed)) return nullptr;
    const char* s = stream ? stream : "";
    char key[256];
    // Stream "Preview" reads "PreviewDriver"; a null stream reads plain "Driver".
    std::snprintf(key, sizeof key, "%sDriver", s);
    char value[256] = "";
    if (settings) settings->GetString(key, value, "", sizeof value);
    OAPI_LOG(3, "%s: Specified OutputDriver: %s", "OutputSelectDriver", value);
    if (!value[0] || std::strcmp(value, "AUTO") == 0) {
        OAPI_LOG(3, "Automatic selection of Driver from list %s", kAutoList);
        std::snprintf(value, sizeof value, "%s", kAutoList);
    }
    OutputDriver* d = OutputSeekDriver(value);
    if (d) OAPI_LOG(3, "OutputDriver selected: %s for stream %s", d->Tag(), s);
    else OAPI_LOG(5, "Fail, no active drivers found for stream %s", s);
    return d;
}

size_t OutputListDrivers(char* out, size_t size, const char* separator) {
    if (!out || size == 0) return 0;
    const char* sep = separator ? separator : "";
    int n = std::snprintf(out, size, "AUTO[Automatic selection]");
    // snprintf returns the untruncated length, here 25, so it is clamped to what was stored: a
    // size of 10 gives 9.
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
    if (!systemReady.load(std::memory_order_relaxed)) return len;
    OutputDriver* selected = OutputSelectDriver(nullptr);
    char escapeSet[64];
    // Brackets and the separator delimit entries in the list, so they are passed as characters to
    // escape in a description.
    std::snprintf(escapeSet, sizeof escapeSet, "[]%s", sep);
    for (int i = 0; i < driverCount && len + 1 < size; ++i) {
        OutputDriver* d = drivers[i];
        // The selected driver is listed even when inactive, which happens when the setting names a
        // single tag without devices.
        if (d->IsHidden() || !(d->IsActive() || d == selected)) continue;
        char text[kDescriptionBytes + 1];
        PercentEncode(text, d->Description(), sizeof text, escapeSet);
        n = std::snprintf(out + len, size - len, "%s%s[%s]", sep, d->Tag(), text);
        if (n < 0) break;
        len += static_cast<size_t>(n) < size - len ? static_cast<size_t>(n) : size - len - 1;
    }
    return len;
}
