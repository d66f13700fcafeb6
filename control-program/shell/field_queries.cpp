/*
 * Turns settings fields into encoder queries and turns the answers to read-only fields back into
 * display text. AddFieldQueries appends to the caller's list, giving each entry the field's
 * default as its starting value. ReadOnlyResultText later reads the number or the text of such an
 * entry, depending on the field's kind.
 */
#include "control-program/shell/field_queries.h"

void AddFieldQueries(EncCmdList& list, const std::vector<PresetField*>* fields) {
    if (fields == nullptr) return;
    for (const PresetField* field : *fields) {
        if (field == nullptr || field->kindCode < kFieldText || field->kindCode > kFieldIntRange) continue;
        const std::string command = field->GetCommand();
        if (command.empty()) {
            // "get::" alone would reach the encoder.
            if (field->kindCode == kFieldText) {
                list.AddText(command, field->defaultText);
            } else {
                list.AddInt(command, field->defaultInt);
                // ReadOnlyResultText shows the text of an integer entry, and no answer will fill
                // it here, so the default is written as text too.
                list.entries.back().text = std::to_string(field->defaultInt);
            }
            list.entries.back().isStatic = 1;
            continue;
        }
        if (field->kindCode == kFieldText) {
            list.AddText(command, field->defaultText);
            EncCmd& entry = list.entries.back();
            if (field->localOnly) entry.isStatic = 1;
            entry.allowEmpty = 1;  // every text field may answer empty
        } else {
            list.AddInt(command, field->defaultInt);
        }
    }
}

bool ReadOnlyResultText(const PresetField& field, const EncCmd& result, std::string& shown) {
    switch (field.kindCode) {
        case kFieldChoice: {
            const std::vector<std::string> labels = field.GetChoices();
            const int number = result.intValue;
            // With two labels, answer 1 shows the second one; answer 2 or -1 has no label, so the
            // encoder's own text is shown.
            shown = number >= 0 && number < static_cast<int>(labels.size()) ? labels[number] : result.text;
            return true;
        }
        case kFieldZeroOne:
        case kFieldOnOff:
            shown = result.intValue == 1 ? "ON" : "off";
            return true;
        case kFieldText:
        case kFieldInt:
        case kFieldIntRange:
            shown = result.text;
            return true;
        default:
            return false;
    }
}
