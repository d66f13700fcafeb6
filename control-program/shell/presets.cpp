/*
 * Carries presets between three forms: elements of an XML file, items with typed values, and the
 * set commands sent to the encoder. PresetElements ties fields to element names, both for loading
 * and for building a new preset. StoreCurrent fills a preset with field defaults, and
 * RefreshPresetValues then puts the encoder's answers in their place and saves the file, so the
 * two are meant to run in that order on the same list.
 */
#include "control-program/shell/presets.h"

#include <cstdio>
#include <cstring>

#include "control-program/model/decimal_text.h"
#include "control-program/model/field_registry.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/xml_conf.h"

namespace {

// An element's text; null when the element is missing, "" when it is
// present and empty: a missing element is no value, an empty one is.
const char* ChildText(const TiXmlElement* parent, const char* name, bool& present) {
    const TiXmlElement* child = parent->FirstChildElement(name);
    present = child != nullptr;
    if (!child) return nullptr;
    const char* text = child->GetText();
    return text ? text : "";
}

// BitDepth has a second source: when its own element is missing or empty, a non-empty VideoBits is
// taken and counts as present. The separate flag for that lookup keeps a missing VideoBits from
// hiding a BitDepth element that is there but empty.
std::string ValueFor(const TiXmlElement* preset, const PresetElement& row, bool& present) {
    const char* text = ChildText(preset, row.elementName, present);
    if (std::string(row.fieldId) == "BitDepth" && (!text || !*text)) {
        bool old = false;
        const char* videoBits = ChildText(preset, "VideoBits", old);
        if (videoBits && *videoBits) text = videoBits, present = true;
    }
    return text ? text : "";
}

}  // namespace

// Field id and element name differ in three rows, those with "kopl-on", "audio_input" and
// "video_source". Load goes through the rows in this order, so a preset's items follow the table
// and not the file.
const std::vector<PresetElement>& PresetElements() {
    static const std::vector<PresetElement> rows = {
        {"TargetBitrate", "TargetBitrate"}, {"VBR", "VBR"}, {"FEC", "FEC"}, {"Resolution", "Resolution"},
        {"FrameRate", "FrameRate"}, {"KeyFrame", "KeyFrame"}, {"BitDepth", "BitDepth"}, {"ColorSpace", "ColorSpace"},
        {"NativeColorSpace", "NativeColorSpace"}, {"PreferQuality", "PreferQuality"},
        {"PreferQualityI", "PreferQualityI"}, {"PreferQualityP", "PreferQualityP"}, {"RecycleIntra", "RecycleIntra"},
        {"Deinterlace", "Deinterlace"}, {"ODCT", "ODCT"}, {"SoftFilter", "SoftFilter"},
        {"MinmaxFilter", "MinmaxFilter"}, {"DynamicStatus", "DynamicStatus"}, {"DynamicRes", "DynamicRes"},
        {"AudioCodec", "AudioCodec"}, {"AudioChannels", "AudioChannels"}, {"SampleRate", "SampleRate"},
        {"kopl-use", "kopl-use"}, {"kopl-manual", "kopl-on"}, {"kopl-cwnd", "kopl-cwnd"},
        {"kopl-cwndmin", "kopl-cwndmin"}, {"kopl-cwndmax", "kopl-cwndmax"}, {"kopl-ackto", "kopl-ackto"},
        {"kopl-sndto", "kopl-sndto"}, {"kopl-rttm", "kopl-rttm"}, {"kopl-jitter2p", "kopl-jitter2p"},
        {"kopl-maxbrt", "kopl-maxbrt"}, {"Meta_Network1", "Meta_Network1"}, {"Meta_Slug", "Meta_Slug"},
        {"Meta_Location", "Meta_Location"}, {"Meta_Reporter", "Meta_Reporter"}, {"Meta_Producer", "Meta_Producer"},
        {"multiplex", "multiplex"}, {"AudioInput", "audio_input"}, {"VideoInput", "video_source"},
    };
    return rows;
}

// Adds one item with the value converted to the field's kind. An id without a field is printed and
// adds nothing, so the rest of the preset still loads.
void Preset::AddItem(const std::string& fieldId, const std::string& elementName, const std::string& valueText) {
    PresetField* field = FindFieldById(fieldId);
    if (!field) {
        std::printf("#ERR: the PF:%s NOT FOUND!\n", fieldId.c_str());
        return;
    }
    PresetItem item;
    item.elementName = elementName;
    item.field = field;
    if (field->kindCode == kFieldText) {
        item.textValue = field->AnswerText(valueText, 0);
    } else if (field->kindCode >= kFieldInt && field->kindCode <= kFieldIntRange) {
        // The file holds the field's own numbers (Resolution 0 is FULL):
        // read plainly, not through the encoder answer's converter, so that
        // a save and a load give back what was saved.
        int value = 0;
        // Text that is not a number, or a number the field does not accept, becomes the field's
        // default instead of failing the load.
        item.intValue = ReadDecimalInt(valueText, value) && field->IsValid(value) ? value : field->DefaultInt(0);
    }
    items.push_back(item);
}

// Parses before it touches presets, so a failure (-1) leaves the list as it was, although path
// already names the new file. BuildFilePresetRows relies on this to keep its rows.
int PresetFile::Load(const std::string& newPath) {
    path = newPath;
    InitFieldTables();
    TiXmlDocument document;
    if (!ParseXmlFile(path, document)) {
        std::printf("Failed to load: %s\n", path.c_str());
        // A later save to this path would replace every preset in it.
        KeepDamagedFile(path);
        return -1;
    }
    presets.clear();
    const TiXmlElement* root = document.RootElement();
    for (const TiXmlElement* e = root ? root->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        if (e->ValueStr() != "Preset") {
            std::printf("non-preset elm: %s\n", e->Value());
            continue;
        }
        bool present = false;
        const char* name = ChildText(e, "Name", present);
        if (!name || !*name) continue;
        Preset preset;
        preset.name = name;
        for (const PresetElement& row : PresetElements()) {
            const std::string value = ValueFor(e, row, present);
            // A missing element, "unknown" and "--" add no item, so applying the preset sends
            // nothing for that setting. An element that is present but empty goes on to AddItem.
            if (!present || value == "unknown" || value == "--") continue;
            preset.AddItem(row.fieldId, row.elementName, value);
        }
        // A preset in which no element gave an item is dropped, just like one without a name.
        if (!preset.items.empty()) presets.push_back(std::move(preset));
    }
    std::printf("#presets loaded: %d\n", static_cast<int>(presets.size()));
    return 0;
}

// Writes the whole list to newPath, or to path when newPath is empty; with both empty it returns
// false. A newPath counts for this call only and does not change path.
bool PresetFile::Save(const std::string& newPath) {
    const std::string target = newPath.empty() ? path : newPath;
    if (target.empty()) return false;
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement("Presets");
    root->SetAttribute("platform", "linux");
    document.LinkEndChild(root);
    for (const Preset& preset : presets) {
        auto* p = new TiXmlElement("Preset");
        auto* name = new TiXmlElement("Name");
        name->LinkEndChild(new TiXmlText(preset.name));
        p->LinkEndChild(name);
        for (const PresetItem& item : preset.items) {
            auto* e = new TiXmlElement(item.elementName);
            const std::string text = item.field && item.field->kindCode == kFieldText
                                         ? item.textValue
                                         : std::to_string(item.intValue);
            // Empty text still gets its element, only without a text node; ChildText reads that
            // back as "", not as missing.
            if (!text.empty()) e->LinkEndChild(new TiXmlText(text));
            p->LinkEndChild(e);
        }
        root->LinkEndChild(p);
    }
    if (!SaveXmlFile(document, target)) {
        std::fprintf(stderr, "#ERR: cannot save: %s\n", target.c_str());
        return false;
    }
    std::fprintf(stderr, "saved: %s\n", target.c_str());
    return true;
}

// Builds a preset from the fields of the chosen groups, with their default values; the encoder is
// not asked here. A negative index, or one at or past the end, appends, and others replace: with 3
// presets, -1, 3 and 7 append while 1 replaces the second.
void PresetFile::StoreCurrent(int index, const std::string& name, uint32_t groupMask) {
    InitFieldTables();
    std::unique_ptr<FieldList> fields = FieldListForGroups(groupMask);
    // Without fields the list stays unchanged, which OnAddNew notices by its size.
    if (!fields || fields->empty()) return;
    const int count = static_cast<int>(presets.size());
    if (index > count) index = count;
    Preset preset;
    preset.name = name;
    // An empty name keeps that of the preset being replaced, read here before the entry is
    // overwritten below.
    if (index >= 0 && index < count && name.empty()) preset.name = presets[static_cast<size_t>(index)].name;
    for (PresetField* field : *fields) {
        for (const PresetElement& row : PresetElements()) {
            // A field without a row in the table is left out, as there is no element name to save
            // it under.
            if (field->fieldId != row.fieldId) continue;
            PresetItem item;
            item.elementName = row.elementName;
            item.field = field;
            if (field->kindCode == kFieldText) item.textValue = field->defaultText;
            else item.intValue = field->DefaultInt(0);
            preset.items.push_back(item);
        }
    }
    if (index < 0 || index == count) presets.push_back(std::move(preset));
    else presets[static_cast<size_t>(index)] = std::move(preset);
}

void PresetFile::Erase(size_t index) {
    if (index < presets.size()) presets.erase(presets.begin() + static_cast<long>(index));
}

// Joins the commands of the items in item order; a field may give several. Items without a field,
// or with one that is neither text nor numeric, add nothing.
std::vector<std::string> Preset::Commands() const {
    std::vector<std::string> commands;
    for (const PresetItem& item : items) {
        if (item.field == nullptr) continue;
        std::vector<std::string> more;
        if (item.field->kindCode == kFieldText)
            more = item.field->SetCommands(item.textValue);
        else if (item.field->IsNumeric())
            more = item.field->SetCommandsInt(item.intValue);
        commands.insert(commands.end(), more.begin(), more.end());
    }
    return commands;
}

// One category can stand for more than one group: network sets two bits, 0x12. Coding, network and
// metadata together give 0x1 | 0x12 | 0x8 = 0x1B.
uint32_t PresetGroupsOfCategories(int categories) {
    uint32_t groups = 0;
    if (categories & kCategoryCoding) groups |= 0x1;
    if (categories & kCategoryNetwork) groups |= 0x12;
    if (categories & kCategoryInputs) groups |= 0x4;
    if (categories & kCategoryMetadata) groups |= 0x8;
    return groups;
}

// Compares each slot with the whole list, so the list may be unsorted and hold duplicates: 4, 0, 0
// gives 1. The result is -1 when every slot is taken.
int FirstFreePresetSlot(const std::vector<int>& takenSlots) {
    for (int slot = 0; slot < kPresetSlots; ++slot) {
        bool taken = false;
        for (int t : takenSlots) taken = taken || t == slot;
        if (!taken) return slot;
    }
    return -1;
}

// Reading text[end] stays in range because the text is longer than the limit here. With limit 5
// and "abcdé", whose last letter takes bytes 4 and 5, byte 5 is a continuation byte, so end goes
// back to 4 and "abcd" remains.
std::string CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Back off over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The name and the category mask go ahead of the preset_save that names the slot, and "restart"
// comes last, where RunList looks for it. The byte limit covers the whole command, prefix
// included, so a long name can be cut further here.
std::vector<std::string> SlotSaveCommands(int slot, const std::string& name, int categories) {
    std::vector<std::string> commands = {"set::PresetShortName::" + name,
                                         "set::PresetPresent::" + std::to_string(categories),
                                         "set::preset_save::" + std::to_string(slot), "restart"};
    for (std::string& c : commands) c = CutUtf8(c, kPresetCommandLimit);
    return commands;
}

RefreshOutcome RefreshPresetValues(PresetFile& file, int index) {
    if (index < 0 || index >= static_cast<int>(file.presets.size())) return RefreshOutcome::kNoPreset;
    // The values go into a copy first: one unreadable value leaves the preset
    // and the file as they were.
    Preset refreshed = file.presets[static_cast<size_t>(index)];
    for (PresetItem& item : refreshed.items) {
        if (item.field == nullptr) continue;
        const std::string command = item.field->GetCommand();
        // A field that has no get command keeps the value it had.
        if (command.empty()) continue;
        char answer[300] = "";
        const int n = SendEncCmd(command.c_str(), EncoderAddress(), EncoderPort(), 0, 1, answer, sizeof answer);
        // A text may answer empty; a number may not.
        if (n < 0 || (n == 0 && item.field->IsNumeric())) {
            std::printf("#ERR: no answer to %s: the preset is not saved\n", command.c_str());
            return RefreshOutcome::kReadFailed;
        }
        // The length comes from the terminating zero, not from n, which only tells whether there
        // was an answer; n = 0 gives an empty text.
        const std::string text(answer, n > 0 ? std::strlen(answer) : 0);
        if (item.field->IsNumeric()) {
            item.intValue = item.field->AnswerInt(text, 0);
        } else {
            item.textValue = item.field->AnswerText(text, 0);
            std::printf("  %s -> %s\n", item.field->fieldId.c_str(), item.textValue.c_str());
        }
    }
    // Reached only when no query failed. On kNotSaved this list already holds the new values while
    // the file does not, so OnRefreshDone does not take it over.
    file.presets[static_cast<size_t>(index)] = std::move(refreshed);
    return file.Save() ? RefreshOutcome::kSaved : RefreshOutcome::kNotSaved;
}
