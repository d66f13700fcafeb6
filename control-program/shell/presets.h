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
