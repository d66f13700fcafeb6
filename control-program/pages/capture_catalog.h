#pragma once
// What the encoder offers to capture from: its capture drivers, their
// devices and the devices' video inputs, as three list answers of the
// control port, with the driver, device and input it uses now and their
// positions in the lists. A refresh builds a new tree on the source watch's
// thread and hands the finished tree to the page with the watch's event;
// the page reads only trees it was handed.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/shell/watches.h"

struct CaptureEntry {
    std::string name;   // driver tag, device name or input name, as received
    std::string label;  // the bracketed text; an input's label is its name
    int32_t value = 0;  // an input's number, 0 for drivers and devices
    std::vector<CaptureEntry> children;
};

// The most drivers a refresh asks about ("AUTO" and the 32 the encoder can
// register), and the characters of a list answer it reads (the encoder's
// own cut).
inline constexpr size_t kCaptureMaxDrivers = 33;
inline constexpr size_t kCaptureListChars = 1023;

class CaptureCatalog {
public:
    // One control-port request and its answer (empty when it failed): a
    // list (the input list asked quietly) or a single value.
    enum AskKind { kAskList, kAskInputList, kAskValue };
    using Ask = std::function<std::string(const std::string& request, AskKind kind)>;

    std::vector<CaptureEntry> drivers;
    std::string currentDriver;
    std::string currentDevice;
    std::string currentInput;
    int32_t driverIndex = -1;
    int32_t deviceIndex = -1;
    int32_t inputIndex = -1;

    // A new tree from the encoder's answers: the lists, then the current
    // names; an input name that does not answer keeps previousInput.
    static CaptureCatalog Build(const Ask& ask, const std::string& previousInput);
    // Build over the control port at the process-wide encoder address.
    static CaptureCatalog Refresh(const std::string& previousInput);

    int32_t FindDriver(const std::string& driver) const;
    int32_t FindDevice(const std::string& driver, const std::string& device) const;
    int32_t FindInput(const std::string& driver, const std::string& device, const std::string& input) const;
    std::vector<std::string> DriverLabels() const;
    // Each device as its label, " [", its name and "]".
    std::vector<std::string> DeviceLabels(const std::string& driver) const;
    std::vector<std::string> InputLabels(const std::string& driver, const std::string& device) const;
    // Entries by choice position; null for a position beyond the list.
    const CaptureEntry* Driver(int driver) const;
    const CaptureEntry* Device(int driver, int device) const;
    const CaptureEntry* Input(int driver, int device, int input) const;
};

// The text cut at delimiter; with dropEmpty no empty pieces; an empty rest
// is never kept.
std::vector<std::string> SplitText(const std::string& text, const std::string& delimiter, bool dropEmpty);
// The first "name[label]" in a piece (neither holding "["); false when none.
bool MatchBracketPiece(const std::string& piece, std::string& name, std::string& label);
// The first "name(number)" in a piece (the name without "(", the number
// decimal, maybe negative, within 32 bits); false when none.
bool MatchInputPiece(const std::string& piece, std::string& name, int32_t& value);

// The source page's watch: each request refreshes the catalogue and posts
// an event without results; the page takes the new tree with TakeCatalog.
class SourceWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;
    // GUI thread: the tree of the last refresh not yet taken, else null.
    std::shared_ptr<const CaptureCatalog> TakeCatalog();

protected:
    void Poll() override;

private:
    std::mutex mutex_;
    std::shared_ptr<const CaptureCatalog> finished_;
    std::string lastInput_;  // the watch thread's
};
