/*
 * Builds the down-mix and LUT table once, on first use, and hands out its rows and field pointers.
 */
#include "control-program/model/downmix_lut_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<DownmixLutFields>& Table() {
    static FieldTable<DownmixLutFields> table;
    return table;
}
}  // namespace

DownmixLutFields& DownmixLutTable() { return Table().rows; }

const std::vector<PresetField*>& DownmixLutTableFields() { return Table().fields; }
