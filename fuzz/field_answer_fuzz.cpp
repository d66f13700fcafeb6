// Bytes as an encoder's answer through every field's answer readers and
// hooks, and as an operator's text through the set commands of every text
// field and the escape decoder: no crash, no undefined behaviour, integers
// valid for the field or its fallback.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control-program/model/escaping.h"
#include "control-program/model/field_registry.h"

namespace {
void CheckAnswerInt(const PresetField& field, const std::string& text, int fallback) {
    const int value = field.AnswerInt(text, fallback);
    // A hook may map answers as it likes (the resolution reverses 0..3).
    if (field.answerHook) return;
    if (value != field.DefaultInt(fallback) && !field.IsValid(value)) std::abort();
}

void CheckSetCommand(const PresetField& field, const std::string& text) {
    const std::string command = field.SetCommand(text);
    const auto commands = field.SetCommands(text);
    if (field.readOnly || field.commandKey.empty()) {
        if (!command.empty() || !commands.empty()) std::abort();
        return;
    }
    const std::string head = "set::" + field.commandKey + "::";
    if (command.compare(0, head.size(), head) != 0) std::abort();
    if (commands.size() != 1 || commands[0] != command) std::abort();
    const std::string value = command.substr(head.size());
    if (field.encodeValue) {
        if (value.find(':') != std::string::npos || UnescapeFieldValue(value) != text) std::abort();
    } else if (value.size() != text.size() || value.find_first_of("\r\n\t\"'&;:\\*?<>|") != std::string::npos) {
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InitFieldTables();
    const std::string text(reinterpret_cast<const char*>(data), size);
    int number = 0;
    if (size >= 4) std::memcpy(&number, data, 4);
    for (const PresetField* field : AllFieldObjects()) {
        (void)field->AnswerText(text, 0);
        CheckAnswerInt(*field, text, 0);
        CheckAnswerInt(*field, text, -1);
        if (const auto* choice = dynamic_cast<const PresetField_SUB_INT*>(field)) {
            const int value = choice->AnswerChoice(text, -1);
            if (value != -1 && !choice->IsValid(value)) std::abort();
        }
        if (field->answerHook) {
            (void)field->answerHook(text, field, 0);
            (void)field->answerHook(text, nullptr, -1);
        }
        if (field->setCommandHook) (void)field->setCommandHook(number);
        if (field->setCommandListHook) (void)field->setCommandListHook(number);
        (void)field->SetCommandsInt(number);
        if (field->kindCode == kFieldText) CheckSetCommand(*field, text);
    }
    const std::string decoded = UnescapeFieldValue(text);
    if (decoded.size() > text.size()) std::abort();
    if (UnescapeFieldValue(EscapeValue(text)) != text) std::abort();
    return 0;
}
