#pragma once
// One setting or status value of the encoder as the control program shows
// and sends it: the field knows its command key, builds the "get::" and
// "set::" commands for it and turns the encoder's answer into the integer
// or text a page control shows.
#include <string>
#include <utility>
#include <vector>

class PresetField;

// Hooks installed once by InitFieldTables; none of them keeps state.
using SetCommandHook = std::string (*)(int value);
using SetCommandListHook = std::vector<std::string> (*)(int value);
using AnswerHook = int (*)(const std::string& answer, const PresetField* field, int fallback);

// Kind codes: the page builder picks the control by them.
enum FieldKind : int {
    kFieldText = 0,
    kFieldInt = 1,
    kFieldChoice = 2,
    kFieldZeroOne = 3,
    kFieldOnOff = 4,
    kFieldIntRange = 5,
};

// A choice of a choice field: the encoder's value and its label.
struct FieldChoice {
    int value;
    std::string label;
};

class PresetField {
public:
    PresetField(std::string id, std::string label, std::string key, std::string defaultText);
    virtual ~PresetField() = default;
    PresetField(const PresetField&) = delete;
    PresetField& operator=(const PresetField&) = delete;

    // fixedGetCommand when set, else "get::" and the key; empty (nothing to
    // ask) for a field without a command key.
    virtual std::string GetCommand() const;
    virtual std::string PrepareValue(const std::string& text, char replacement) const;
    virtual std::string SetCommandInt(int value) const;
    virtual std::string SetCommandCStr(const char* text) const;
    virtual std::string SetCommand(const std::string& text) const;
    virtual std::vector<std::string> SetCommandsInt(int value) const;
    virtual std::vector<std::string> SetCommandsCStr(const char* text) const;
    virtual std::vector<std::string> SetCommands(const std::string& text) const;
    virtual std::string ValueText(int which) const;
    // 0, 1 and 2 select the default integer; any other value is returned.
    virtual int DefaultInt(int fallback) const;
    virtual std::string FallbackText(const std::string& text, int fallback) const;
    virtual int FallbackInt(const std::string& text, int fallback) const;
    virtual std::string AnswerText(const std::string& answer, int fallback) const;
    virtual int AnswerInt(const std::string& answer, int fallback) const;
    virtual void SetChoices(std::vector<std::string> labels);
    virtual std::vector<std::string> GetChoices() const;
    virtual bool IsValid(int value) const;
    virtual bool IsNumeric() const;
    virtual int ChoiceValue(int index, int fallback) const;
    virtual int ChoiceIndex(int value, int fallback) const;

    int kindCode = kFieldText;
    std::string fieldId;
    std::string label;
    std::string commandKey;
    std::string hintText;
    std::string fixedGetCommand;
    // The default: a text of at most 255 characters for text kinds, an
    // integer for the others.
    std::string defaultText;
    int defaultInt = 0;
    char replaceChar = '_';
    bool readOnly = false;
    bool blankRow = false;
    bool allowEmptyAnswer = false;
    bool localOnly = false;
    bool decodeAnswer = false;
    bool encodeValue = false;
    bool pageApplied = false;
    // The value is a secret (a key, a password): controls mask it and traces
    // print "***" for it.
    bool secret = false;
    SetCommandHook setCommandHook = nullptr;
    SetCommandListHook setCommandListHook = nullptr;
    std::vector<std::string> choiceLabels;
    AnswerHook answerHook = nullptr;

protected:
    PresetField(int kind, std::string id, std::string label, std::string key, int defaultValue);
    // "set::" + key + "::" + value, or nothing for a field without a key.
    std::string RawSetCommand(const std::string& value) const;
};

class PresetField_RO : public PresetField {
public:
    PresetField_RO(std::string id, std::string label, std::string key, std::string defaultText);
};

// An empty layout row: no controls, never sent.
class PresetField_SPACE : public PresetField {
public:
    PresetField_SPACE(std::string id, std::string label, std::string key, std::string defaultText);
};

class PresetField_INT : public PresetField {
public:
    PresetField_INT(std::string id, std::string label, std::string key, int defaultValue);

protected:
    PresetField_INT(int kind, std::string id, std::string label, std::string key, int defaultValue);
};

class PresetField_INT_RO : public PresetField_INT {
public:
    PresetField_INT_RO(std::string id, std::string label, std::string key, int defaultValue);
};

// Kept by the control program only: never asked, never applied.
class PresetField_INT_ORPHAN : public PresetField_INT {
public:
    PresetField_INT_ORPHAN(std::string id, std::string label, std::string key, int defaultValue);
};

class PresetField_SUB_INT : public PresetField_INT {
public:
    PresetField_SUB_INT(std::string id, std::string label, std::string key, int defaultValue,
                        const std::vector<FieldChoice>& choices);
    bool IsValid(int value) const override;
    int ChoiceValue(int index, int fallback) const override;
    int ChoiceIndex(int value, int fallback) const override;
    // The answer as a decimal integer when it is one of the values, else
    // DefaultInt (fallback); no hook.
    virtual int AnswerChoice(const std::string& answer, int fallback) const;
    // Keeps the first count choices, values and labels together.
    void CutChoices(size_t count);

    std::vector<int> choiceValues;
};

class PresetField_SUB_INT_RO : public PresetField_SUB_INT {
public:
    PresetField_SUB_INT_RO(std::string id, std::string label, std::string key, int defaultValue,
                           const std::vector<FieldChoice>& choices);
};

class PresetField_INT_RANGE : public PresetField_INT {
public:
    PresetField_INT_RANGE(std::string id, std::string label, std::string key, int defaultValue, int low, int high,
                          std::vector<std::string> labels = {});
    std::string SetCommandInt(int value) const override;
    bool IsValid(int value) const override;

    int minValue;
    int maxValue;

protected:
    PresetField_INT_RANGE(int kind, std::string id, std::string label, std::string key, int defaultValue, int low,
                          int high);
    int Clamp(int value) const { return value < minValue ? minValue : value > maxValue ? maxValue : value; }
};

class PresetField_ZERO_ONE : public PresetField_INT_RANGE {
public:
    PresetField_ZERO_ONE(std::string id, std::string label, std::string key, int defaultValue);

protected:
    PresetField_ZERO_ONE(int kind, std::string id, std::string label, std::string key, int defaultValue);
};

class PresetField_ZERO_ONE_RO : public PresetField_ZERO_ONE {
public:
    PresetField_ZERO_ONE_RO(std::string id, std::string label, std::string key, int defaultValue);
};

// Sends and reads "ON" and "OFF".
class PresetField_ONOFF : public PresetField_ZERO_ONE {
public:
    PresetField_ONOFF(std::string id, std::string label, std::string key, int defaultValue);
    std::string SetCommandInt(int value) const override;
    int AnswerInt(const std::string& answer, int fallback) const override;
};

// Integer positions low..high standing for the reals realLow..realHigh.
class PresetField_SLIDER : public PresetField_INT_RANGE {
public:
    PresetField_SLIDER(std::string id, std::string label, std::string key, int defaultValue, int low, int high,
                       double realLow, double realHigh);
    std::string SetCommandInt(int value) const override;
    int AnswerInt(const std::string& answer, int fallback) const override;

    double realLow;
    double realHigh;
};

// Whether a page's generic apply sends this field.
bool IsAppliedField(const PresetField& field);
