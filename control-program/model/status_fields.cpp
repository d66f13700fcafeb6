/*
 * Keeps one EncoderStatusFields table in a function-local static, so the rows and the field list
 * come from the same object.
 */
#include "control-program/model/status_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<EncoderStatusFields>& Table() {
    static FieldTable<EncoderStatusFields> table;
    return table;
}
}  // namespace

EncoderStatusFields& EncoderStatusTable() { return Table().rows; }

const std::vector<PresetField*>& EncoderStatusTableFields() { return Table().fields; }
