/*
 * Gives the bitrate negotiation its settings, its stream actions and its XML data files. The
 * setting calls go to the global profile section; while there is none, reads return the caller's
 * default and writes do nothing. For data files, FindDataFile picks a path, LoadDataDocument reads
 * and parses what is there, and ReadIndexedAttribute takes numbers out of the parsed document.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/core/profile.h"
#include "encoder/core/regular_file.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/xml.h"
#include "encoder/net/abn_state.h"
#include "encoder/net/negotiation/abn.h"
#include "encoder/net/negotiation/abn_internal.h"
#include "platform/fs.h"

namespace {

// One-click and visual-settings files hold a few dozen elements.
constexpr uint64_t kDataFileLimit = 4u << 20;
constexpr size_t kAttributeText = 100;

}  // namespace

int AbnSetting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

double AbnSettingDouble(const char* key, double def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetDouble(key, def) : def;
}

void AbnSet(const char* key, int value) {
    if (ProfileSection* s = ProfileGlobal()) s->SetInt(key, value);
}

void AbnSetText(const char* key, const char* value) {
    if (ProfileSection* s = ProfileGlobal()) s->SetString(key, value);
}

// An installed hook takes the place of AbnRunStreamAction, so the real action runs only if the
// hook itself calls it.
void AbnStream(const char* action) {
    if (const auto hook = AbnCurrentSeam().stream) hook(action);
    else AbnRunStreamAction(action);
}

// The names are matched exactly; one that fits no branch is ignored without a log line.
void AbnRunStreamAction(const char* action) {
    if (!std::strcmp(action, "StopStream")) StopStream();
    else if (!std::strcmp(action, "SafePauseEncoding")) SafePauseEncoding();
    else if (!std::strcmp(action, "RestartVideoEncoder")) RestartVideoEncoder(1);
    else if (!std::strcmp(action, "StopEncoderAndCheckInput")) StopEncoderAndCheckInput();
    else if (!std::strcmp(action, "SetUpNetworkMenu")) SetUpNetworkMenu();
    else if (!std::strcmp(action, "StartStream_Internal")) StartStream_Internal();
    else if (!std::strcmp(action, "ScheduleSetUpNetworkMenu")) ScheduleSetUpNetworkMenu();
}

// Conversion stops at the first character that is not part of a number, so "12abc" gives 12 and
// empty text gives 0. Values beyond the int range are clamped to its ends.
int AbnTextToInt(const std::string& text) {
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

std::string FindDataFile(const char* name, const char* extension) {
    const std::string file = std::string(name) + "." + extension;
    // The bare file name is tried first, so a file in the working directory wins over one of the
    // same name in the data folder.
    for (const std::string& path : {file, std::string(kAbnDataFolder) + file}) {
        const int f = OpenRegularFile(path.c_str());
        if (f == plat::kNoFile) continue;
        plat::FileClose(f);
        return path;
    }
    ABN_LOG(5, "ERROR: file not found - %s", file.c_str());
    return {};
}

std::unique_ptr<XmlDocument> LoadDataDocument(const char* name, const char* extension, std::string* found) {
    const std::string path = FindDataFile(name, extension);
    // The path is handed out before the read, so the caller has it even when the result is null;
    // it is empty when no file was found.
    if (found) *found = path;
    if (path.empty()) return nullptr;
    // Read as a regular file of bounded size, then parsed from memory, so
    // that what was checked is what is parsed.
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path.c_str(), bytes, kDataFileLimit)) {
        ABN_LOG(5, "ERROR: file not found - %s", path.c_str());
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(bytes.data());
    // The bytes carry no guaranteed terminator, so the length is bounded by the buffer; text after
    // a first zero byte is dropped.
    const std::string xml(text, strnlen(text, bytes.size()));
    return std::make_unique<XmlDocument>(xml.c_str(), kXmlLoadText);
}

int ReadIndexedAttribute(const XmlDocument* document, const char* prefix, int index, const char* attribute,
                         int def) {
    if (!document) return def;
    XmlElement* root = document->GetRoot();
    char name[128];
    std::snprintf(name, sizeof name, "%s_%d", prefix, index);
    // With prefix "Item" and index 3 the element looked up is "Item_3". A missing root, element or
    // attribute gives def, but an attribute that holds no number gives 0.
    XmlElement* e = root ? root->FindElement(name, false) : nullptr;
    XmlAttribute* a = e ? e->FindAttribute(attribute, false) : nullptr;
    if (!a) return def;
    std::string value = a->GetValue();
    if (value.size() > kAttributeText) value.resize(kAttributeText);
    return AbnTextToInt(value);
}
