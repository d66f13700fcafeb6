// The capture catalogue's reading of the encoder's list answers: the input
// holds, one per line, the driver list, the first driver's device list, the
// input list every device answers, and the three current values. The tree
// keeps its bounds and its positions point into its lists.
#include <wx/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control-program/pages/capture_catalog.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static wxInitializer toolkit;
    if (!toolkit.IsOk()) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = SplitText(text, "\n", false);
    lines.resize(6);
    size_t asked = 0;
    std::string firstDriver;
    const CaptureCatalog::Ask ask = [&](const std::string& request, CaptureCatalog::AskKind) -> std::string {
        ++asked;
        if (request == "get::CaptureDriverList") return lines[0];
        if (request.rfind("get::CaptureDeviceList::", 0) == 0) {
            const std::string driver = request.substr(24);
            if (firstDriver.empty()) firstDriver = driver;
            return driver == firstDriver ? lines[1] : std::string();
        }
        if (request.rfind("get::CaptureInputList::", 0) == 0) return lines[2];
        if (request == "get::CaptureDriver") return lines[3];
        if (request == "get::CaptureDevice") return lines[4];
        if (request == "get::CaptureInputName") return lines[5];
        return std::string();
    };
    const CaptureCatalog c = CaptureCatalog::Build(ask, "previous");
    if (c.drivers.size() > kCaptureMaxDrivers) std::abort();
    size_t devices = 0;
    for (const CaptureEntry& d : c.drivers) {
        devices += d.children.size();
        if (d.children.size() > kCaptureListChars) std::abort();
        for (const CaptureEntry& v : d.children)
            if (v.children.size() > kCaptureListChars) std::abort();
    }
    if (asked != 2 + c.drivers.size() + devices + 3) std::abort();
    if (c.DriverLabels().size() != c.drivers.size()) std::abort();
    if (c.driverIndex >= 0 && c.Driver(c.driverIndex) == nullptr) std::abort();
    if (c.deviceIndex >= 0 && c.Device(c.driverIndex, c.deviceIndex) == nullptr) std::abort();
    if (c.inputIndex >= 0 && c.Input(c.driverIndex, c.deviceIndex, c.inputIndex) == nullptr) std::abort();
    if (c.deviceIndex >= 0 && c.DeviceLabels(c.currentDriver).size() != c.drivers[c.driverIndex].children.size())
        std::abort();
    return 0;
}
