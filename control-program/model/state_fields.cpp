/*
 * Hands out one shared StateFields table, a function-local static that C++ initialises once, even
 * under concurrent first calls.
 */
#include "control-program/model/state_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<StateFields>& Table() {
    static FieldTable<StateFields> table;
    return table;
}
}  // namespace

StateFields& StateTable() { return Table().rows; }

const std::vector<PresetField*>& StateTableFields() { return Table().fields; }
