#pragma once
// A preset file ("userpresets.xml", "systempresets.xml"): named sets of
// encoder settings, read and written in the element table's order.
#include <cstdint>
#include <string>
#include <vector>

class PresetField;

struct PresetItem {
    std::string elementName;
    PresetField* field = nullptr;
    int intValue = 0;       // integer kinds
    std::string textValue;  // text kind
};

struct Preset {
    std::string name;
    std::vector<PresetItem> items;
    // Finds the field by id and appends an item from the value text; an id
    // without a field prints a line and adds nothing.
    void AddItem(const std::string& fieldId, const std::string& elementName, const std::string& valueText);
    // The set commands of the stored values, item by item (text items
    // prepared as the field prepares a value; read-only fields give none).
    std::vector<std::string> Commands() const;
};

struct PresetElement {
    const char* fieldId;
    const char* elementName;
};
// The 40 settings a preset can hold, in item order.
const std::vector<PresetElement>& PresetElements();

class PresetFile {
public:
    // 0, or -1 when the file cannot be read or parsed (the presets held are
    // kept, the path is remembered either way).
    int Load(const std::string& path);
    // To the path, or the remembered one when empty; false when nothing was
    // written (the line says so).
    bool Save(const std::string& path = {});
    // A preset of the groups' fields at their defaults: appended for index
    // -1 (or the count), else replacing that preset's items (and its name
    // when one is given).
    void StoreCurrent(int index, const std::string& name, uint32_t groupMask);
    void Erase(size_t index);

    std::vector<Preset> presets;
    std::string path;
};

// The encoder's numbered preset slots and their commands.
constexpr int kPresetSlots = 40;
constexpr int kPresetApplyBase = 1510;
// Each command the page builds for a slot holds at most this many bytes.
constexpr size_t kPresetCommandLimit = 159;
// A typed preset name holds at most this many bytes.
constexpr size_t kPresetNameLimit = 299;

// The category dialog's bits: 1 coding, 2 network, 4 inputs, 8 metadata.
enum PresetCategory : int {
    kCategoryCoding = 1,
    kCategoryNetwork = 2,
    kCategoryInputs = 4,
    kCategoryMetadata = 8,
};
// The categories as field groups: coding -> "codec", network -> "network"
// and "transport", inputs -> "inputs", metadata -> "metadata".
uint32_t PresetGroupsOfCategories(int categories);
// The first slot 0..39 not among the taken ones; -1 when all are taken.
int FirstFreePresetSlot(const std::vector<int>& takenSlots);
// text cut to at most limit bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t limit);
// Saving into a slot: the name, the category mask (0 empties the slot), the
// save, "restart"; each command cut to kPresetCommandLimit bytes.
std::vector<std::string> SlotSaveCommands(int slot, const std::string& name, int categories);

// Reads the encoder's current value of every item of preset index (the
// encoder address and port of this run) and saves the file. Nothing is
// changed or saved when the index is outside the list or a value cannot be
// read (no answer, or an empty one for a number); kNotSaved when the save
// failed.
enum class RefreshOutcome { kSaved, kNoPreset, kReadFailed, kNotSaved };
RefreshOutcome RefreshPresetValues(PresetFile& file, int index);
