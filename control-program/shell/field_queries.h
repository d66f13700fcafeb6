#pragma once
// The page pattern's shared list steps that touch no control: a page's
// field list turned into the queries its watch sends, and the text a
// read-only field's answer shows.
#include <string>
#include <vector>

#include "control-program/model/preset_field.h"
#include "control-program/shell/enc_cmd_list.h"

// One query per field, in list order (result n belongs to field n). A field
// without a command is a static entry whatever its kind: nothing is asked
// and its default stands as the answer.
void AddFieldQueries(EncCmdList& list, const std::vector<PresetField*>* fields);
// What a read-only field's static text shows for result (text, number);
// none for kinds the pages do not show.
bool ReadOnlyResultText(const PresetField& field, const EncCmd& result, std::string& shown);
