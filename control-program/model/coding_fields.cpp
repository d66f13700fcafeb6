/*
 * Keeps the single coding table, built on the first call; both accessors return parts of that one
 * object.
 */
#include "control-program/model/coding_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<CodingFields>& Table() {
    static FieldTable<CodingFields> table;
    return table;
}
}  // namespace

CodingFields& CodingTable() { return Table().rows; }

const std::vector<PresetField*>& CodingTableFields() { return Table().fields; }
