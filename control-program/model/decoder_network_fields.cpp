/*
 * Keeps the single decoder network table, built on the first call; both accessors return parts of
 * that one object.
 */
#include "control-program/model/decoder_network_fields.h"

#include "control-program/model/field_table.h"

namespace {
FieldTable<DecoderNetworkFields>& Table() {
    static FieldTable<DecoderNetworkFields> table;
    return table;
}
}  // namespace

DecoderNetworkFields& DecoderNetworkTable() { return Table().rows; }

const std::vector<PresetField*>& DecoderNetworkTableFields() { return Table().fields; }
