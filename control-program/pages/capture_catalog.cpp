/*
 * Builds a tree of capture drivers, their devices and their inputs by asking the encoder level by
 * level, pasting the names from one answer into the requests for the next. Each list answer is cut
 * at colons, and a regular expression takes the name and the label or number from each piece. The
 * names in use now are asked last and looked up in the finished tree, which gives their positions
 * or -1. SourceWatch runs this on its own thread and leaves the tree under a mutex for the GUI
 * thread to take.
 */
#include "control-program/pages/capture_catalog.h"

#include <wx/regex.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "control-program/shell/control_port_client.h"

namespace {

constexpr int kListReplyBytes = 196608;

// Bytes through the toolkit's text one to one, whatever their encoding.
wxString Bytes(const std::string& text) { return wxString::From8BitData(text.data(), text.size()); }
std::string Bytes(const wxString& text) {
    const wxCharBuffer bytes = text.To8BitData();
    return std::string(bytes.data(), bytes.length());
}

// Each thread compiles its own: a pattern keeps its last match.
const wxRegEx& BracketPattern() {
    // Neither group may hold "[", and the search is not anchored, so a stray bracket moves the
    // match along: "a[b[c]" gives the name "b" and the label "c".
    thread_local const wxRegEx pattern("([^[]*)\\[([^[]*)\\]", wxRE_ADVANCED);
    return pattern;
}
const wxRegEx& InputPattern() {
    // Brackets without a plain number inside are passed over: "Cam (a)(2)" gives the name "a)" and
    // the number 2.
    thread_local const wxRegEx pattern("([^(]*)\\((-?\\d+)\\)", wxRE_ADVANCED);
    return pattern;
}

// A list answer as the encoder cuts it.
std::string ListText(std::string answer) {
    // The cut can fall inside the last entry. That entry then lacks its closing bracket, fails its
    // pattern and is left out.
    if (answer.size() > kCaptureListChars) answer.resize(kCaptureListChars);
    return answer;
}

std::vector<CaptureEntry> BracketEntries(const std::string& answer, size_t most) {
    std::vector<CaptureEntry> entries;
    for (const std::string& piece : SplitText(ListText(answer), ":", true)) {
        // The limit counts entries that matched, not pieces, so malformed pieces do not use it up.
        if (entries.size() >= most) break;
        CaptureEntry e;
        if (MatchBracketPiece(piece, e.name, e.label)) entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<CaptureEntry> InputEntries(const std::string& answer) {
    std::vector<CaptureEntry> entries;
    for (const std::string& piece : SplitText(ListText(answer), ":", true)) {
        CaptureEntry e;
        if (MatchInputPiece(piece, e.name, e.value)) {
            e.label = e.name;
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

}  // namespace

// Cuts from left to right. With ":" the text "a::b:" gives "a", "", "b", or "a", "b" with
// dropEmpty; the empty rest after the last colon is dropped either way.
std::vector<std::string> SplitText(const std::string& text, const std::string& delimiter, bool dropEmpty) {
    std::vector<std::string> pieces;
    // An empty delimiter would be found at the same place for ever, so it is handled before the
    // loop.
    if (delimiter.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    size_t from = 0;
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, from)) {
        if (!dropEmpty || at > from) pieces.push_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
    if (from < text.size()) pieces.push_back(text.substr(from));
    return pieces;
}

// Writes name and label only on a match. The groups are read from the thread's shared pattern, so
// they must be fetched before its next Matches call.
bool MatchBracketPiece(const std::string& piece, std::string& name, std::string& label) {
    const wxRegEx& pattern = BracketPattern();
    const wxString text = Bytes(piece);
    if (!pattern.IsValid() || !pattern.Matches(text)) return false;
    name = Bytes(pattern.GetMatch(text, 1));
    label = Bytes(pattern.GetMatch(text, 2));
    return true;
}

bool MatchInputPiece(const std::string& piece, std::string& name, int32_t& value) {
    const wxRegEx& pattern = InputPattern();
    const wxString text = Bytes(piece);
    if (!pattern.IsValid() || !pattern.Matches(text)) return false;
    const std::string number = Bytes(pattern.GetMatch(text, 2));
    // strtoll sets errno only on failure, so an old ERANGE has to be cleared first. The pattern
    // allows any number of digits: "Cam(3000000000)" matches but lies above 2147483647 and is
    // refused, with name and value still untouched.
    errno = 0;
    const long long n = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
    name = Bytes(pattern.GetMatch(text, 1));
    value = static_cast<int32_t>(n);
    return true;
}

// The requests multiply with the tree: two drivers with three devices each take 2 driver list
// requests, 2 device lists, 6 input lists and 3 current values, 13 in all, one after another.
CaptureCatalog CaptureCatalog::Build(const Ask& ask, const std::string& previousInput) {
    CaptureCatalog c;
    ask("set::CaptureDriverList", kAskList);
    c.drivers = BracketEntries(ask("get::CaptureDriverList", kAskList), kCaptureMaxDrivers);
    for (CaptureEntry& driver : c.drivers) {
        driver.children = BracketEntries(ask("get::CaptureDeviceList::" + driver.name, kAskList), SIZE_MAX);
        for (CaptureEntry& device : driver.children)
            device.children =
                InputEntries(ask("get::CaptureInputList::" + driver.name + "::" + device.name, kAskInputList));
    }
    c.currentDriver = ask("get::CaptureDriver", kAskValue);
    c.currentDevice = ask("get::CaptureDevice", kAskValue);
    int32_t number = 0;
    // Set before the match because MatchInputPiece leaves it alone on failure; that is how the
    // previous name survives an empty answer. The number is read but not used.
    c.currentInput = previousInput;
    MatchInputPiece(ask("get::CaptureInputName", kAskValue), c.currentInput, number);
    c.driverIndex = c.FindDriver(c.currentDriver);
    c.deviceIndex = c.FindDevice(c.currentDriver, c.currentDevice);
    c.inputIndex = c.FindInput(c.currentDriver, c.currentDevice, c.currentInput);
    return c;
}

CaptureCatalog CaptureCatalog::Refresh(const std::string& previousInput) {
    // One buffer serves all list requests of the build. That works because each answer is copied
    // into a string before the next request overwrites it.
    std::vector<char> listReply(kListReplyBytes);
    auto single = std::make_unique<DefaultReplyBuffer>();
    auto text = [](const char* reply, int n) {
        // The answer as a text: up to its first zero byte.
        return n > 0 ? std::string(reply, strnlen(reply, static_cast<size_t>(n))) : std::string();
    };
    const Ask ask = [&](const std::string& request, AskKind kind) {
        if (kind != kAskValue) {
            const int mode = kOnlyResult | (kind == kAskInputList ? kQuiet : 0);
            const int n = ControlPortClient(request.c_str(), EncoderAddress(), EncoderPort(), listReply.data(),
                                            kListReplyBytes, mode);
            return text(listReply.data(), n);
        }
        const int n = SendEncCmdDefaultSize(request.c_str(), EncoderAddress(), EncoderPort(), 0, 1, *single);
        return text(single->bytes, n);
    };
    return Build(ask, previousInput);
}

int32_t CaptureCatalog::FindDriver(const std::string& driver) const {
    for (size_t i = 0; i < drivers.size(); ++i)
        if (drivers[i].name == driver) return static_cast<int32_t>(i);
    return -1;
}

int32_t CaptureCatalog::FindDevice(const std::string& driver, const std::string& device) const {
    const int32_t d = FindDriver(driver);
    if (d < 0) return -1;
    const std::vector<CaptureEntry>& devices = drivers[static_cast<size_t>(d)].children;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == device) return static_cast<int32_t>(i);
    return -1;
}

// Both lookups start from the same driver name, so v is a position among the children of d. As in
// the other lookups, the first of several equal names wins.
int32_t CaptureCatalog::FindInput(const std::string& driver, const std::string& device,
                                  const std::string& input) const {
    const int32_t d = FindDriver(driver);
    const int32_t v = FindDevice(driver, device);
    if (d < 0 || v < 0) return -1;
    const std::vector<CaptureEntry>& inputs =
        drivers[static_cast<size_t>(d)].children[static_cast<size_t>(v)].children;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].name == input) return static_cast<int32_t>(i);
    return -1;
}

std::vector<std::string> CaptureCatalog::DriverLabels() const {
    std::vector<std::string> labels;
    for (const CaptureEntry& d : drivers) labels.push_back(d.label);
    return labels;
}

// Keeps the order of the tree, so a position in the labels is also a position for Device. An
// unknown driver gives -1, then null, then an empty list.
std::vector<std::string> CaptureCatalog::DeviceLabels(const std::string& driver) const {
    std::vector<std::string> labels;
    if (const CaptureEntry* d = Driver(FindDriver(driver)))
        for (const CaptureEntry& device : d->children) labels.push_back(device.label + " [" + device.name + "]");
    return labels;
}

std::vector<std::string> CaptureCatalog::InputLabels(const std::string& driver, const std::string& device) const {
    std::vector<std::string> labels;
    const int32_t d = FindDriver(driver);
    if (const CaptureEntry* v = Device(d, FindDevice(driver, device)))
        for (const CaptureEntry& input : v->children) labels.push_back(input.label);
    return labels;
}

// The negative check must come before the cast, which would turn -1 into a huge position. The
// pointer leads into this tree and lasts only as long as its lists stay unchanged.
const CaptureEntry* CaptureCatalog::Driver(int driver) const {
    if (driver < 0 || static_cast<size_t>(driver) >= drivers.size()) return nullptr;
    return &drivers[static_cast<size_t>(driver)];
}

const CaptureEntry* CaptureCatalog::Device(int driver, int device) const {
    const CaptureEntry* d = Driver(driver);
    if (d == nullptr || device < 0 || static_cast<size_t>(device) >= d->children.size()) return nullptr;
    return &d->children[static_cast<size_t>(device)];
}

const CaptureEntry* CaptureCatalog::Input(int driver, int device, int input) const {
    const CaptureEntry* v = Device(driver, device);
    if (v == nullptr || input < 0 || static_cast<size_t>(input) >= v->children.size()) return nullptr;
    return &v->children[static_cast<size_t>(input)];
}

// The move empties finished_, so a second call returns null until another refresh ends. A tree not
// taken by then is replaced by the newer one.
std::shared_ptr<const CaptureCatalog> SourceWatch::TakeCatalog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(finished_);
}

void SourceWatch::Poll() {
    if (Stopping()) return;
    auto tree = std::make_shared<const CaptureCatalog>(CaptureCatalog::Refresh(lastInput_));
    // A refresh can take many requests, so a stop that came meanwhile is checked again and the
    // tree is dropped unposted.
    if (Stopping()) return;
    lastInput_ = tree->currentInput;
    {
        // The lock covers only the pointer's move, so the GUI thread does not wait for the refresh
        // itself.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = std::move(tree);
    }
    // Posted after the tree is stored, so that a page reacting to the event finds it.
    PostResults(nullptr);
}
