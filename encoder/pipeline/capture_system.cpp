/*
 * Chooses the capture driver, device and input for a stream and offers these choices as text
 * lists, getters and setters. The choice runs downwards: a driver is found first, then one of its
 * devices, then an input of that device. Stored settings steer each step, under keys built from
 * the stream name, driver tag or device name, and "AUTO" or an empty value leaves the step to
 * automatic selection. CaptureSystemInit has to run first, since it sets up the registry, probes
 * the drivers and scans for devices. The setters check a text against what is present before they
 * store it.
 */
#include "encoder/pipeline/capture_system.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/capture/capture_device.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"

namespace {

#define CAPI_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPI", __VA_ARGS__)

constexpr const char* kAuto = "AUTO";

bool Empty(const char* s) { return !s || !*s; }
bool IsAuto(const char* s) { return s && std::strcmp(s, kAuto) == 0; }
const char* Text(const char* s) { return s ? s : ""; }

// Falls back to the global profile when the registry has no section. That may be null too, so
// ReadSetting and WriteSetting both check.
ProfileSection* Settings() {
    ProfileSection* s = CaptureRegistrySettings();
    return s ? s : ProfileGlobal();
}

// Settings texts of any length: the keys are built from control-port texts.
std::string ReadSetting(const std::string& key, const char* def = "") {
    ProfileSection* s = Settings();
    if (!s) return def;
    // The key may have any length, but the value has to fit this buffer.
    char value[512];
    s->GetString(key.c_str(), value, def, sizeof value);
    return value;
}

void WriteSetting(const std::string& key, const char* value) {
    if (ProfileSection* s = Settings()) s->SetString(key.c_str(), value);
}

// The main stream has an empty name and uses plain "CaptureDriver"; a stream "Second" uses
// "SecondCaptureDriver".
std::string DriverKey(const char* stream) { return std::string(Text(stream)) + "CaptureDriver"; }
// The tag is part of the key, so a stream remembers a separate device for each driver and finds it
// again after switching back.
std::string DeviceKey(const char* stream, CaptureDriver* driver) {
    return std::string(Text(stream)) + "CaptureDevice" + driver->DriverTag();
}
// No stream name goes in here: streams that use the same device share its input setting. The
// device must not be null.
std::string InputKey(CaptureDevice* device) {
    return std::string(device->GetDriver()->DriverTag()) + "_" + Text(device->GetName()) + "_Vinp";
}

// The device setting of a stream and driver, with "AUTO" read as empty.
std::string StoredDevice(const char* stream, CaptureDriver* driver) {
    std::string v = ReadSetting(DeviceKey(stream, driver));
    return v == kAuto ? std::string() : v;
}

// Appends text with every character of the set written as "%XX", so that
// list separators stay unambiguous.
void AppendEncoded(std::string& out, const char* text, const std::string& set) {
    const std::string source = Text(text);
    // Worst case: each character becomes three, plus the terminator, so a text of 3 needs 10
    // bytes.
    std::string buffer(source.size() * 3 + 1, '\0');
    PercentEncode(buffer.data(), source.c_str(), buffer.size(), set.c_str());
    // Appended as a C string, so the unused tail of the buffer is left out.
    out += buffer.c_str();
}

int Put(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return 0;
    // Returns the characters written without the terminator. strlcpy reports the full length, so a
    // text of 10 in a buffer of 8 is cut and gives 7.
    return static_cast<int>(strlcpy(out, text.c_str(), size) < size ? text.size() : size - 1);
}

// The driver of a list or setter: the given text, else the main stream's.
CaptureDriver* DriverFor(const char* driverText) {
    return Empty(driverText) ? CaptureSelectDriver("") : SeekDriver(driverText);
}

// The device of a list or setter: "AUTO" or empty is the automatic choice.
CaptureDevice* DeviceFor(CaptureDriver* driver, const char* deviceText) {
    if (!driver) return nullptr;
    return FindDevice(driver, Empty(deviceText) || IsAuto(deviceText) ? "" : deviceText);
}

bool HasDevice(CaptureDriver* d) { return d->DeviceCount() > 0; }

bool SameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // Equal just when both texts ended together, so "A" does not match "A1".
    return *a == *b;
}

}  // namespace

int CaptureSystemInit(ProfileSection* profile) {
    // A repeated call changes nothing and returns 0, not the earlier count.
    if (CaptureRegistryIsUp()) return 0;
    // The profile is registered before the drivers are probed, and the second call passes true
    // once the loop has gone through them. Devices are scanned after that.
    CaptureRegistrySetUp(profile, false);
    CAPI_LOG(3, "Capture system initialization");
    int usable = 0;
    for (int i = 0; i < CaptureDriverCount(); ++i)
        if (CaptureProbeDriver(CaptureDriverAt(i))) ++usable;
    CaptureRegistrySetUp(profile, true);
    CaptureUpdateDevices();
    CAPI_LOG(3, "Total %i active Drivers found", usable);
    return usable;
}

void CaptureSystemShutdown() {
    if (!CaptureRegistryIsUp()) return;
    CAPI_LOG(3, "Capture system shutdown");
    // Drivers are shut down before the registry is cleared, because this loop finds them through
    // it.
    for (int i = 0; i < CaptureDriverCount(); ++i) {
        CaptureDriver* d = CaptureDriverAt(i);
        CAPI_LOG(3, "Capture driver %s shutdown", d->DriverTag());
        d->Shutdown();
    }
    CaptureRegistryClear();
    CaptureRegistrySetUp(nullptr, false);
}

void CaptureUpdateDevices() {
    for (int i = 0; i < CaptureDriverCount(); ++i) CaptureRescanDriver(CaptureDriverAt(i));
}

// Compares tags exactly, including case, and does not ask whether the driver has devices.
CaptureDriver* FindDriverByTag(const char* tag) {
    if (Empty(tag)) return nullptr;
    for (int i = 0; i < CaptureDriverCount(); ++i)
        if (std::strcmp(CaptureDriverAt(i)->DriverTag(), tag) == 0) return CaptureDriverAt(i);
    return nullptr;
}

// A null list accepts the first registered driver that has a device. A single tag finds its driver
// even without devices, while in a list a driver without devices is passed over: "A" can return A
// with none, but "A,B" then moves on to B.
CaptureDriver* SeekDriver(const char* list, const char* delimiters) {
    CAPI_LOG(3, "Seek Driver \"%s\"", list ? list : "ANY");
    if (!delimiters) delimiters = ":,;";
    if (list) {
        const std::string all = list;
        if (all.find_first_of(delimiters) == std::string::npos) {
            CaptureDriver* d = FindDriverByTag(list);
            if (d) CAPI_LOG(3, "Found Driver %s", d->DriverTag());
            return d;
        }
        size_t at = 0;
        // The order of the list decides, not that of the registry. After the last piece at becomes
        // size + 1, which ends the loop; empty pieces match nothing.
        while (at <= all.size()) {
            size_t end = all.find_first_of(delimiters, at);
            if (end == std::string::npos) end = all.size();
            const std::string piece = all.substr(at, end - at);
            for (int i = 0; i < CaptureDriverCount(); ++i) {
                CaptureDriver* d = CaptureDriverAt(i);
                if (!piece.empty() && piece == d->DriverTag() && HasDevice(d)) {
                    CAPI_LOG(3, "Found Driver %s", d->DriverTag());
                    return d;
                }
            }
            at = end + 1;
        }
    } else {
        for (int i = 0; i < CaptureDriverCount(); ++i) {
            CaptureDriver* d = CaptureDriverAt(i);
            if (HasDevice(d)) {
                CAPI_LOG(3, "Found Driver %s", d->DriverTag());
                return d;
            }
        }
    }
    CAPI_LOG(3, "Driver NOT Found");
    return nullptr;
}

// Relies on the device counts the drivers already have and does not rescan them. A stored value
// may be a list, since SeekDriver splits it.
CaptureDriver* CaptureSelectDriver(const char* stream) {
    const std::string value = ReadSetting(DriverKey(stream));
    CAPI_LOG(3, "%s: Specified CaptureDriver: %s", "CaptureSelectDriver", value.c_str());
    CaptureDriver* d;
    if (value.empty() || value == kAuto) {
        CAPI_LOG(3, "Automatic selection of Driver from list %s", kCapturePriorityList);
        d = SeekDriver(kCapturePriorityList);
    } else {
        d = SeekDriver(value.c_str());
    }
    if (d) CAPI_LOG(3, "CaptureDriver selected: %s for stream %s", d->DriverTag(), Text(stream));
    else CAPI_LOG(5, "Fail, no active drivers found for stream %s", Text(stream));
    return d;
}

// Refreshes a driver's devices before judging it, unlike CaptureSelectDriver. A stored value is
// taken as one tag, and its driver is returned even when it has no devices; the automatic choice
// requires at least one.
CaptureDriver* selectStreamVideoDriver(const char* stream) {
    const std::string value = ReadSetting(DriverKey(stream));
    CAPI_LOG(3, "%s: Specified CaptureDriver: %s", "selectStreamVideoDriver", value.c_str());
    if (!value.empty() && value != kAuto) {
        CaptureDriver* d = FindDriverByTag(value.c_str());
        if (!d) {
            CAPI_LOG(5, "Fail, no active drivers found for stream %s", Text(stream));
            return nullptr;
        }
        d->UpdateDevices();
        CAPI_LOG(3, "Found Driver %s, total Devices %i", d->DriverTag(), d->DeviceCount());
        return d;
    }
    CAPI_LOG(3, "Automatic selection of Driver from list %s", kCapturePriorityList);
    const std::string list = kCapturePriorityList;
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        CaptureDriver* d = FindDriverByTag(list.substr(at, end - at).c_str());
        if (d) {
            d->UpdateDevices();
            if (HasDevice(d)) {
                CAPI_LOG(3, "Found Driver %s", d->DriverTag());
                return d;
            }
        }
        at = end + 1;
    }
    CAPI_LOG(5, "Fail, no active drivers found for stream %s", Text(stream));
    return nullptr;
}

// A given name must match exactly and is found whether or not the device is available. An empty or
// null name picks the first available device.
CaptureDevice* FindDevice(CaptureDriver* driver, const char* name) {
    if (!driver) return nullptr;
    const int n = driver->DeviceCount();
    for (int i = 0; i < n; ++i) {
        CaptureDevice* dev = driver->GetDevice(i);
        if (!dev) continue;
        if (!Empty(name)) {
            if (std::strcmp(Text(dev->GetName()), name) == 0) return dev;
        } else if (dev->IsAvailable()) {
            LogPrint(6, AppTimeMs(), "CAPI", "Driver %s: Selected Device #%i Name %s Desc %s", driver->DriverTag(), i,
                     Text(dev->GetName()), Text(dev->GetDescription()));
            return dev;
        }
    }
    return nullptr;
}

// Both outputs are cleared first. When the driver has no usable device the result is false, but
// driverOut still names that driver.
bool SelectStreamDevice(const char* stream, CaptureDriver** driverOut, CaptureDevice** deviceOut) {
    if (driverOut) *driverOut = nullptr;
    if (deviceOut) *deviceOut = nullptr;
    CaptureDriver* driver = selectStreamVideoDriver(stream);
    if (!driver) {
        CAPI_LOG(5, "Fail, no drivers - no devices, stream %s", Text(stream));
        return false;
    }
    if (driverOut) *driverOut = driver;
    const std::string key = DeviceKey(stream, driver);
    const std::string value = StoredDevice(stream, driver);
    CAPI_LOG(3, "Seek %s \"%s\"", key.c_str(), value.c_str());
    CaptureDevice* device = FindDevice(driver, value.c_str());
    if (!device) {
        CAPI_LOG(3, "Specified device absent or disconnected, try any other from selected driver");
        // The fallback stays within the chosen driver; other drivers are not tried.
        device = FindDevice(driver, "");
    }
    if (!device) {
        CAPI_LOG(5, "No Devices found for stream %s", Text(stream));
        return false;
    }
    CAPI_LOG(3, "CaptureDevice selected: %s", Text(device->GetName()));
    if (deviceOut) *deviceOut = device;
    return true;
}

// Same fallback as SelectStreamDevice, but without refreshing the driver's devices.
CaptureDevice* SelectedDevice(const char* driverText, const char* stream) {
    CaptureDriver* driver = Empty(driverText) ? CaptureSelectDriver(stream) : SeekDriver(driverText);
    if (!driver) return nullptr;
    CaptureDevice* device = FindDevice(driver, StoredDevice(stream, driver).c_str());
    return device ? device : FindDevice(driver, "");
}

// Returns the input's index, or -1 for automatic and for texts that match nothing.
int FindInput(CaptureDevice* device, const char* text) {
    if (!device || !text || IsAuto(text)) return -1;
    const int count = device->InputCount();
    const size_t len = std::strlen(text);
    // Digits alone are read as an index and are not compared with input names. "-1" is not all
    // digits, so it goes to the name search and ends as -1 unless an input has that name.
    if (len > 0 && std::strspn(text, "0123456789") == len) {
        // Numbers past 32 bits must not wrap into a valid index.
        if (len > 10) return -1;
        // Compared in 64 bits before narrowing: "4294967296" has 10 digits and would become 0 in
        // 32 bits.
        const long long index = std::strtoll(text, nullptr, 10);
        return index < count ? static_cast<int>(index) : -1;
    }
    for (int i = 0; i < count; ++i)
        if (SameIgnoringCase(Text(device->InputName(i)), text)) return i;
    return -1;
}

int GetSelectedInput(CaptureDevice* device) {
    if (!device) return -1;
    // The default "-1" applies where nothing is stored and leads to automatic.
    return FindInput(device, ReadSetting(InputKey(device), "-1").c_str());
}

const char* CaptureDriverName(const char* stream) {
    CaptureDriver* d = CaptureSelectDriver(stream);
    return d ? d->DriverTag() : nullptr;
}

bool CaptureIsDriverSelected(const char* tag, const char* stream) {
    const char* name = CaptureDriverName(stream);
    return name && tag && std::strcmp(name, tag) == 0;
}

const char* CaptureDeviceName(const char* driverText, const char* stream) {
    if (IsAuto(driverText)) return kAuto;
    CaptureDevice* d = SelectedDevice(driverText, stream);
    return d ? d->GetName() : nullptr;
}

// Builds entries of the form tag[name], each after the prefix: with "," the result is
// AUTO[Automatic selection],TAG[Name]. Brackets and prefix characters inside a name are encoded so
// that they cannot end an entry early.
int CaptureListDrivers(char* out, size_t size, const char* prefix) {
    std::string text = "AUTO[Automatic selection]";
    const std::string set = std::string("[]") + Text(prefix);
    CaptureDriver* selected = CaptureSelectDriver("");
    for (int i = 0; i < CaptureDriverCount(); ++i) {
        CaptureDriver* d = CaptureDriverAt(i);
        // Inactive drivers are left out, except the selected one, so that the current choice still
        // appears in the list.
        if (!d->IsActive() && d != selected) continue;
        text += Text(prefix);
        text += d->DriverTag();
        text += "[";
        AppendEncoded(text, d->DriverName(), set);
        text += "]";
    }
    return Put(out, size, text);
}

int CaptureListDevices(char* out, size_t size, const char* prefix, const char* driverText) {
    if (IsAuto(driverText)) return Put(out, size, "AUTO[Automatic selection]");
    CaptureDriver* d = DriverFor(driverText);
    if (!d || !d->IsActive()) return Put(out, size, "AUTO[No devices]");
    std::string text = "AUTO[Automatic selection]";
    const std::string set = std::string("[]") + Text(prefix);
    for (int i = 0; i < d->DeviceCount(); ++i) {
        CaptureDevice* dev = d->GetDevice(i);
        if (!dev) continue;
        text += Text(prefix);
        // The name goes in unencoded because FindDevice compares it character for character; the
        // description is for display and gets encoded.
        text += Text(dev->GetName());
        text += "[";
        AppendEncoded(text, dev->GetDescription(), set);
        text += "]";
    }
    return Put(out, size, text);
}

// Entries have the form name(index), with AUTO(-1) first. The index can be passed back to
// CaptureSetInput, as can the name. A missing device gives an empty text, not an AUTO entry.
int CaptureListInputs(char* out, size_t size, const char* prefix, const char* driverText, const char* deviceText) {
    if (IsAuto(driverText)) return Put(out, size, "AUTO(-1)");
    CaptureDevice* dev = DeviceFor(DriverFor(driverText), deviceText);
    if (!dev) return Put(out, size, "");
    std::string text = "AUTO(-1)";
    const std::string set = std::string("()") + Text(prefix);
    for (int i = 0; i < dev->InputCount(); ++i) {
        text += Text(prefix);
        AppendEncoded(text, dev->InputName(i), set);
        text += "(" + std::to_string(i) + ")";
    }
    return Put(out, size, text);
}

// Reports the driver in effect rather than the stored text: with "AUTO" stored it gives the tag of
// the driver that was picked.
int CaptureGetDriver(char* out, size_t size, const char* stream) {
    CaptureDriver* d = CaptureSelectDriver(stream);
    return Put(out, size, d ? d->DriverTag() : "");
}

int CaptureGetDevice(char* out, size_t size, const char* driverText, const char* stream) {
    if (IsAuto(driverText)) return Put(out, size, kAuto);
    CaptureDevice* d = SelectedDevice(driverText, stream);
    return Put(out, size, d ? Text(d->GetName()) : "");
}

int CaptureGetInput(char* out, size_t size, const char* driverText, const char* deviceText) {
    if (IsAuto(driverText)) return Put(out, size, "AUTO(-1)");
    CaptureDevice* dev = DeviceFor(DriverFor(driverText), deviceText);
    const int input = GetSelectedInput(dev);
    // Also covers a missing device, for which GetSelectedInput returns -1, so dev is not null
    // below.
    if (input < 0) return Put(out, size, "AUTO(-1)");
    return Put(out, size, std::string(Text(dev->InputName(input))) + "(" + std::to_string(input) + ")");
}

bool CaptureSetDriver(const char* text, const char* stream) {
    if (IsAuto(text)) {
        WriteSetting(DriverKey(stream), kAuto);
        return true;
    }
    // SeekDriver serves as the check: an unknown tag is refused, and so is a list in which no
    // driver has a device. An accepted text is stored as given, lists included.
    if (Empty(text) || !SeekDriver(text)) return false;
    WriteSetting(DriverKey(stream), text);
    return true;
}

bool CaptureSetDevice(const char* driverText, const char* deviceText, const char* stream) {
    if (Empty(deviceText)) deviceText = kAuto;
    // Without a definite driver there is no device key to write. An automatic device is accepted
    // without storing anything; a named one is refused.
    if (IsAuto(driverText)) return IsAuto(deviceText);
    CaptureDriver* d = DriverFor(driverText);
    if (!d) return false;
    if (!IsAuto(deviceText) && !FindDevice(d, deviceText)) return false;
    WriteSetting(DeviceKey(stream, d), deviceText);
    CAPI_LOG(3, "Capture Device \"%s\" set for Driver %s", deviceText, d->DriverTag());
    return true;
}

int CaptureSetInput(const char* driverText, const char* deviceText, const char* inputText) {
    if (Empty(inputText)) inputText = kAuto;
    // As in CaptureSetDevice: with an automatic driver just an automatic input is accepted, and
    // nothing is stored.
    if (IsAuto(driverText)) return IsAuto(inputText) ? 1 : 0;
    CaptureDevice* dev = DeviceFor(DriverFor(driverText), deviceText);
    if (!dev) return 0;
    const int input = FindInput(dev, inputText);
    // A text that names no input is refused rather than stored as automatic.
    if (input < 0 && !IsAuto(inputText)) return 0;
    // Stored by name even when an index was given, so the setting still finds the input if the
    // device's order changes. An empty value stands for automatic.
    WriteSetting(InputKey(dev), input < 0 ? "" : Text(dev->InputName(input)));
    return 1;
}
