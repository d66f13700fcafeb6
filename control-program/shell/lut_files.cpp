/*
 * Keeps the LUT paths in a fixed table in memory and mirrors changes to the preference document.
 * SetFile updates both, PutFile only the table, and LoadFromPreferences refills the table from the
 * document. The folder has no copy in memory and is read from the document on each call. Indexes
 * outside the table read as an empty text and are ignored on writing.
 */
#include "control-program/shell/lut_files.h"

#include <algorithm>
#include <cstdio>

const char* const kLutCaptions[kLutRows] = {"Look 3D LUT", "Calibration 3D LUT", "Calibration 1D LUT", "False Color"};

namespace {
constexpr const char* kSection = "LUT_conf";

bool Valid(int row, int slot) { return row >= 0 && row < kLutRows && slot >= 0 && slot < kLutSlots; }

// Row 2, slot 1 gives "file_2_1". Saving and loading both use this key, so a changed format would
// lose sight of paths already saved.
std::string Key(int row, int slot) {
    char key[32];
    std::snprintf(key, sizeof key, "file_%d_%d", row, slot);
    return key;
}
}  // namespace

LUT_man::LUT_man(BaseXmlConf* preferences) : preferences_(preferences ? preferences : &MainPreferences()) {}

// Changes only what Rows() and Slots() report; paths beyond the new size stay in the table and are
// still found and loaded.
void LUT_man::SetSize(int rows, int slots) {
    rows_ = std::clamp(rows, 1, kLutRows);
    slots_ = std::clamp(slots, 1, kLutSlots);
}

std::string LUT_man::GetFile(int row, int slot) const { return Valid(row, slot) ? files_[row][slot] : std::string(); }

void LUT_man::PutFile(int row, int slot, const std::string& path) {
    if (Valid(row, slot)) files_[row][slot] = path;
}

void LUT_man::WriteElement(const std::string& key, const std::string& text) {
    // An illegal name is only warned about; the write goes on.
    for (const std::string& name : {std::string(kSection), key})
        if (preferences_->IllegalTagCharAt(name) > 0)
            std::fprintf(stderr, "##Warn: :\"%s\" contains illegal tagname\n", name.c_str());
    TiXmlElement* section = preferences_->FindTopChild(kSection, true);
    TiXmlElement* element = BaseXmlConf::FindChild(section, key.c_str(), true);
    if (element == nullptr) return;
    BaseXmlConf::SetElementText(element, text.c_str());
    preferences_->Save();
}

void LUT_man::SetFile(int row, int slot, const std::string& path) {
    if (!Valid(row, slot)) return;
    files_[row][slot] = path;
    WriteElement(Key(row, slot), path);
}

int LUT_man::FindFile(int row, const std::string& text, int fallback) const {
    // Tested before the search, because unused slots are empty too and would match.
    if (text.empty()) return 0;
    if (row < 0 || row >= kLutRows) return fallback;
    for (int k = 0; k < kLutSlots; ++k)
        if (files_[row][k] == text) return k + 1;
    return fallback;
}

void LUT_man::LoadFromPreferences() {
    for (int r = 0; r < kLutRows; ++r)
        for (int s = 0; s < kLutSlots; ++s) files_[r][s] = preferences_->GetText(kSection, Key(r, s), "");
}

void LUT_man::SetConfigDir(const std::string& folder) { WriteElement("config-dir", folder); }

std::string LUT_man::ConfigDir() { return preferences_->GetText(kSection, "config-dir", ""); }
