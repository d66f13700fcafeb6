#pragma once
// The LUT files the operator registers: up to three paths for each of four
// LUT stages, kept in the preference file ("LUT_conf", "file_<row>_<slot>",
// "config-dir").
#include <array>
#include <string>

#include "control-program/shell/xml_conf.h"

inline constexpr int kLutRows = 4;
inline constexpr int kLutSlots = 3;
extern const char* const kLutCaptions[kLutRows];

class LUT_man {
public:
    // The preference document the registry writes to (the main one when
    // none is given).
    explicit LUT_man(BaseXmlConf* preferences = nullptr);
    // Rows within 1..4, slots within 1..3.
    void SetSize(int rows, int slots);
    int Rows() const { return rows_; }
    int Slots() const { return slots_; }
    std::string GetFile(int row, int slot) const;
    // Stores the path and writes it into the preference file at once.
    void SetFile(int row, int slot, const std::string& path);
    // The entry only, as pages fill it from the preference file.
    void PutFile(int row, int slot, const std::string& path);
    // 0 for an empty text; k + 1 for the first slot k of row holding the
    // same path; fallback otherwise (also for a row outside 0..3).
    int FindFile(int row, const std::string& text, int fallback) const;
    // Fills every entry from the preference file.
    void LoadFromPreferences();
    // Stores the folder last chosen (with its trailing separator) and saves.
    void SetConfigDir(const std::string& folder);
    std::string ConfigDir();
    BaseXmlConf& Preferences() { return *preferences_; }

private:
    void WriteElement(const std::string& key, const std::string& text);
    BaseXmlConf* preferences_;
    std::array<std::array<std::string, kLutSlots>, kLutRows> files_{};
    int rows_ = kLutRows;
    int slots_ = kLutSlots;
};
