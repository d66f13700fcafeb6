#pragma once
// Ties the field tables together: the global field list through which
// fields are found by id, the field groups a page or preset asks for with
// one bit mask, and the one-time set-up that gives particular fields their
// hooks, fixed get commands, flags and hint texts.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control-program/model/preset_field.h"

using FieldList = std::vector<PresetField*>;

// Once per process; later calls do nothing. Every page and the preset code
// call it before they use fields.
void InitFieldTables();

// The global field list in its fixed order; an id listed twice names one
// object twice.
const FieldList& GlobalFieldList();
// Every field object of every table, in table order (those outside the
// global list included).
const FieldList& AllFieldObjects();

// The fields of every group whose bit is set, bit 0 first, each group in its
// order; null when nothing matched. A field in two groups is listed twice.
std::unique_ptr<FieldList> FieldListForGroups(uint32_t mask);
// The first field of the global list with that id, or null.
PresetField* FindFieldById(const std::string& id);

// Group name -> mask ("version" and "ver" name the same group). Callers
// test that a name is present before they read its mask.
const std::map<std::string, uint32_t>& FieldGroupNames();
// Group bit -> its field ids in order.
const std::map<int, std::vector<std::string>>& FieldGroups();

// The LUT kinds by index: look, calibration 3D, calibration 1D, false
// colour. Pages may replace entries.
std::array<std::string, 4>& LutKindNames();
