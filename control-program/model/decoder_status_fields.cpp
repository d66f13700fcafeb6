/*
 * Keeps the single decoder status table, built on the first call; both accessors return parts of
 * that one object.
 */
#include "control-program/model/decoder_status_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<DecoderStatusFields>& Table() {
    static FieldTable<DecoderStatusFields> table;
    return table;
}
}  // namespace

DecoderStatusFields& DecoderStatusTable() { return Table().rows; }

const std::vector<PresetField*>& DecoderStatusTableFields() { return Table().fields; }
