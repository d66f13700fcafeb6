/*
 * Keeps the single decoder output table, built on the first call; both accessors return parts of
 * that one object.
 */
#include "control-program/model/decoder_output_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<DecoderOutputFields>& Table() {
    static FieldTable<DecoderOutputFields> table;
    return table;
}
}  // namespace

DecoderOutputFields& DecoderOutputTable() { return Table().rows; }

const std::vector<PresetField*>& DecoderOutputTableFields() { return Table().fields; }
