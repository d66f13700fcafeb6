#pragma once
// Process-wide registry of output drivers (NDI and CDI receivers): drivers
// register before main, are probed once when the output system starts and
// are then looked up by tag or picked from the automatic priority list.
#include <cstddef>

class ProfileSection;

class OutputDriver {
public:
    virtual ~OutputDriver() = default;
    // The slot order is fixed; every operation has a default.
    virtual int Kind() { return 1; }
    virtual const char* Tag() { return "N/A"; }
    virtual const char* Description() { return "N/A"; }
    virtual bool IsActive() { return DeviceCount() > 0; }
    virtual bool IsHidden() { return false; }
    // Checks and loads what the driver needs; non-zero when usable.
    virtual int Probe(ProfileSection* settings) { return 0; }
    virtual void UpdateDevices() {}
    virtual int DeviceCount() { return 0; }
    virtual void Shutdown() {}
};

constexpr int kMaxOutputDrivers = 32;

// 1, or 0 when the registry is full. After OutputSystemInit the driver is
// probed at once and, when usable, its devices are updated.
int RegisterOutputDriver(OutputDriver* driver);
// Number of usable drivers; 0 without effect when already running.
int OutputSystemInit(ProfileSection* settings);
void OutputSystemShutdown();
void OutputUpdateDevices();
int OutputDriverProbe(OutputDriver* driver);
void OutputDriverUpdateDevices(OutputDriver* driver);
// A single name is matched by tag whatever its devices; a list (separators
// ":,;" unless given) gives the first driver with devices, token by token.
OutputDriver* OutputSeekDriver(const char* list, const char* separators = nullptr);
OutputDriver* OutputFindByTag(const char* tag);
OutputDriver* OutputFindDriver(const char* name);
// Reads the setting "<stream>Driver" of the registry's settings.
OutputDriver* OutputSelectDriver(const char* stream);
// The choice list "AUTO[Automatic selection]" and "<sep><tag>[<text>]".
size_t OutputListDrivers(char* out, size_t size, const char* separator);
