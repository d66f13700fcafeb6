/*
 * Creates the input and monitoring table on the first call and returns the same rows and list
 * afterwards.
 */
#include "control-program/model/input_monitor_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<InputMonitorFields>& Table() {
    static FieldTable<InputMonitorFields> table;
    return table;
}
}  // namespace

InputMonitorFields& InputMonitorTable() { return Table().rows; }

const std::vector<PresetField*>& InputMonitorTableFields() { return Table().fields; }
