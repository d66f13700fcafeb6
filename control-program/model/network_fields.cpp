/*
 * One function-local static holds the network table, so its rows and field pointers stay valid
 * between calls.
 */
#include "control-program/model/network_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<NetworkFields>& Table() {
    static FieldTable<NetworkFields> table;
    return table;
}
}  // namespace

NetworkFields& NetworkTable() { return Table().rows; }

const std::vector<PresetField*>& NetworkTableFields() { return Table().fields; }
