/*
 * Turns field objects into encoder commands and encoder answers back into values. A constructor
 * sets kind, key and default, then reports the object to the collector active on the thread, which
 * is how a table gets its field list. On the way out, an integer becomes text, passes through
 * PrepareValue and is wrapped by RawSetCommand; an empty string means there is nothing to send. On
 * the way back, AnswerInt parses, checks with IsValid and otherwise falls back to DefaultInt.
 * Subclasses change this by overriding the virtual steps or by setting flags such as readOnly, and
 * an installed hook takes over from the standard conversion in the methods that consult it.
 */
#include "control-program/model/preset_field.h"

#include <cmath>
#include <cstring>

#include "control-program/model/decimal_text.h"
#include "control-program/model/escaping.h"

namespace {
constexpr size_t kMaxDefaultText = 255;
// The characters that would break a command line or the encoder's settings
// file; line feed and tab become a blank, the others the replacement.
constexpr char kReplaced[] = "\r\n\t\"'&;:\\*?<>|";
}  // namespace

// Adds the field to the table being built on this thread, if any.
void CollectField(PresetField* field);

PresetField::PresetField(std::string id, std::string label, std::string key, std::string defaultText)
    : fieldId(std::move(id)), label(std::move(label)), commandKey(std::move(key)), defaultText(std::move(defaultText)) {
    // The parameter of the same name has been moved from by now, so this-> is needed to reach the
    // member.
    if (this->defaultText.size() > kMaxDefaultText) this->defaultText.resize(kMaxDefaultText);
    // Derived parts are not constructed yet at this point, so the collector may store the pointer
    // but must not call virtual methods on it.
    CollectField(this);
}

// defaultText stays empty for these kinds, so ValueText gives an empty string and the default is
// found in defaultInt.
PresetField::PresetField(int kind, std::string id, std::string label, std::string key, int defaultValue)
    : kindCode(kind), fieldId(std::move(id)), label(std::move(label)), commandKey(std::move(key)),
      defaultInt(defaultValue) {
    CollectField(this);
}

std::string PresetField::GetCommand() const {
    // Checked before the key, so a field without a key can still ask something through its fixed
    // command.
    if (!fixedGetCommand.empty()) return fixedGetCommand;
    if (commandKey.empty()) return "";
    return "get::" + commandKey;
}

// Replacement is one character for one, so the length is kept: with '_' as replacement, "a:b", a
// tab and "c" become "a_b c". With encodeValue set, the text is escaped instead and the
// replacement is not used.
std::string PresetField::PrepareValue(const std::string& text, char replacement) const {
    if (encodeValue) return EscapeValue(text);
    std::string out = text;
    for (char& c : out) {
        // strchr also finds the terminating zero of kReplaced, so without the first test a zero
        // byte inside the text would count as a character to replace.
        if (c == '\0' || !std::strchr(kReplaced, c)) continue;
        c = (c == '\n' || c == '\t') ? ' ' : replacement;
    }
    return out;
}

// Inserts the value as it stands, so callers pass text that is already prepared or a fixed word.
std::string PresetField::RawSetCommand(const std::string& value) const {
    if (commandKey.empty()) return "";
    return "set::" + commandKey + "::" + value;
}

std::string PresetField::SetCommandInt(int value) const {
    // The hook comes before the readOnly test, so it decides the command even for a read-only
    // field.
    if (setCommandHook) return setCommandHook(value);
    if (readOnly) return "";
    return SetCommand(std::to_string(value));
}

std::string PresetField::SetCommandCStr(const char* text) const { return SetCommand(text ? text : ""); }

std::string PresetField::SetCommand(const std::string& text) const {
    const std::string prepared = PrepareValue(text, replaceChar);
    if (readOnly) return "";
    return RawSetCommand(prepared);
}

// Wraps the single command in a list unless the list hook supplies its own. An empty command gives
// an empty list, so this path never yields a blank entry.
std::vector<std::string> PresetField::SetCommandsInt(int value) const {
    if (setCommandListHook) return setCommandListHook(value);
    if (readOnly) return {};
    std::string command = SetCommandInt(value);
    if (command.empty()) return {};
    return {std::move(command)};
}

std::vector<std::string> PresetField::SetCommandsCStr(const char* text) const { return SetCommands(text ? text : ""); }

std::vector<std::string> PresetField::SetCommands(const std::string& text) const {
    if (readOnly) return {};
    std::string command = SetCommand(text);
    if (command.empty()) return {};
    return {std::move(command)};
}

std::string PresetField::ValueText(int) const { return defaultText; }

int PresetField::DefaultInt(int fallback) const {
    return (fallback >= 0 && fallback <= 2) ? defaultInt : fallback;
}

std::string PresetField::FallbackText(const std::string&, int fallback) const { return ValueText(fallback); }

// The text matters only to the hook; without one the result depends on fallback alone.
int PresetField::FallbackInt(const std::string& text, int fallback) const {
    if (answerHook) return answerHook(text, this, fallback);
    return DefaultInt(fallback);
}

std::string PresetField::AnswerText(const std::string& answer, int) const { return answer; }

// IsValid is virtual, so the same code refuses values outside a range or a choice list. For a
// field limited to 0..1 with defaultInt 1, the number 5 with fallback 0 gives 1, while fallback -1
// gives -1 and lets the caller notice the refusal.
int PresetField::AnswerInt(const std::string& answer, int fallback) const {
    if (answerHook) return answerHook(answer, this, fallback);
    int number = 0;
    if (ReadDecimalInt(answer, number) && IsValid(number)) return number;
    return DefaultInt(fallback);
}

// Replaces labels only. In a choice field choiceValues stay as they are, so the new labels have to
// follow the same order.
void PresetField::SetChoices(std::vector<std::string> labels) { choiceLabels = std::move(labels); }

std::vector<std::string> PresetField::GetChoices() const { return choiceLabels; }

bool PresetField::IsValid(int) const { return true; }

// Relies on the integer kinds having consecutive codes from kFieldInt to kFieldIntRange.
bool PresetField::IsNumeric() const { return kindCode >= kFieldInt && kindCode <= kFieldIntRange; }

// Without a value list, position and value are the same number, and the fallback is not needed.
int PresetField::ChoiceValue(int index, int) const { return index; }

int PresetField::ChoiceIndex(int value, int) const { return value; }

PresetField_RO::PresetField_RO(std::string id, std::string label, std::string key, std::string defaultText)
    : PresetField(std::move(id), std::move(label), std::move(key), std::move(defaultText)) {
    readOnly = true;
}

PresetField_SPACE::PresetField_SPACE(std::string id, std::string label, std::string key, std::string defaultText)
    : PresetField(std::move(id), std::move(label), std::move(key), std::move(defaultText)) {
    // One character less than the base constructor allows: a text of 300 is cut to 255 there and
    // to 254 here.
    if (this->defaultText.size() > 254) this->defaultText.resize(254);
    readOnly = true;
    blankRow = true;
    allowEmptyAnswer = true;
}

PresetField_INT::PresetField_INT(std::string id, std::string label, std::string key, int defaultValue)
    : PresetField(kFieldInt, std::move(id), std::move(label), std::move(key), defaultValue) {}

PresetField_INT::PresetField_INT(int kind, std::string id, std::string label, std::string key, int defaultValue)
    : PresetField(kind, std::move(id), std::move(label), std::move(key), defaultValue) {}

PresetField_INT_RO::PresetField_INT_RO(std::string id, std::string label, std::string key, int defaultValue)
    : PresetField_INT(std::move(id), std::move(label), std::move(key), defaultValue) {
    readOnly = true;
}

PresetField_INT_ORPHAN::PresetField_INT_ORPHAN(std::string id, std::string label, std::string key, int defaultValue)
    : PresetField_INT(std::move(id), std::move(label), std::move(key), defaultValue) {
    // IsAppliedField reads this flag; the command builders do not look at it.
    localOnly = true;
}

PresetField_SUB_INT::PresetField_SUB_INT(std::string id, std::string label, std::string key, int defaultValue,
                                         const std::vector<FieldChoice>& choices)
    : PresetField_INT(kFieldChoice, std::move(id), std::move(label), std::move(key), defaultValue) {
    // Values and labels are added in pairs, so one index addresses both lists.
    for (const FieldChoice& c : choices) {
        choiceValues.push_back(c.value);
        choiceLabels.push_back(c.label);
    }
}

bool PresetField_SUB_INT::IsValid(int value) const {
    for (int v : choiceValues)
        if (v == value) return true;
    return false;
}

int PresetField_SUB_INT::ChoiceValue(int index, int fallback) const {
    // The negative test must come first, because a negative index converted to size_t would turn
    // into a huge number. With values 10 and 20, index 1 gives 20 and index 2 gives the fallback.
    if (index < 0 || static_cast<size_t>(index) >= choiceValues.size()) return fallback;
    return choiceValues[static_cast<size_t>(index)];
}

// The reverse of ChoiceValue; if a value occurs twice, the first position wins.
int PresetField_SUB_INT::ChoiceIndex(int value, int fallback) const {
    for (size_t i = 0; i < choiceValues.size(); ++i)
        if (choiceValues[i] == value) return static_cast<int>(i);
    return fallback;
}

int PresetField_SUB_INT::AnswerChoice(const std::string& answer, int fallback) const {
    int number = 0;
    if (ReadDecimalInt(answer, number) && IsValid(number)) return number;
    return DefaultInt(fallback);
}

void PresetField_SUB_INT::CutChoices(size_t count) {
    // Each list is resized only when it is longer, since resize would otherwise pad it with zeros
    // or empty labels.
    if (choiceValues.size() > count) choiceValues.resize(count);
    if (choiceLabels.size() > count) choiceLabels.resize(count);
}

PresetField_SUB_INT_RO::PresetField_SUB_INT_RO(std::string id, std::string label, std::string key, int defaultValue,
                                               const std::vector<FieldChoice>& choices)
    : PresetField_SUB_INT(std::move(id), std::move(label), std::move(key), defaultValue, choices) {
    readOnly = true;
}

PresetField_INT_RANGE::PresetField_INT_RANGE(std::string id, std::string label, std::string key, int defaultValue,
                                             int low, int high, std::vector<std::string> labels)
    : PresetField_INT(kFieldIntRange, std::move(id), std::move(label), std::move(key), defaultValue), minValue(low),
      maxValue(high) {
    choiceLabels = std::move(labels);
}

PresetField_INT_RANGE::PresetField_INT_RANGE(int kind, std::string id, std::string label, std::string key,
                                             int defaultValue, int low, int high)
    : PresetField_INT(kind, std::move(id), std::move(label), std::move(key), defaultValue), minValue(low),
      maxValue(high) {}

// Out-of-range values are pulled to the nearest limit before the base method runs, so a hook sees
// the clamped number too: with 0..10, 15 is sent as 10. The call names PresetField explicitly, as
// a plain call would recurse into this override.
std::string PresetField_INT_RANGE::SetCommandInt(int value) const { return PresetField::SetCommandInt(Clamp(value)); }

// Both limits are included. An answer outside them is refused by AnswerInt rather than clamped.
bool PresetField_INT_RANGE::IsValid(int value) const { return value >= minValue && value <= maxValue; }

PresetField_ZERO_ONE::PresetField_ZERO_ONE(std::string id, std::string label, std::string key, int defaultValue)
    : PresetField_INT_RANGE(kFieldZeroOne, std::move(id), std::move(label), std::move(key), defaultValue, 0, 1) {}

PresetField_ZERO_ONE::PresetField_ZERO_ONE(int kind, std::string id, std::string label, std::string key,
                                           int defaultValue)
    : PresetField_INT_RANGE(kind, std::move(id), std::move(label), std::move(key), defaultValue, 0, 1) {}

PresetField_ZERO_ONE_RO::PresetField_ZERO_ONE_RO(std::string id, std::string label, std::string key, int defaultValue)
    : PresetField_ZERO_ONE(std::move(id), std::move(label), std::move(key), defaultValue) {
    readOnly = true;
}

PresetField_ONOFF::PresetField_ONOFF(std::string id, std::string label, std::string key, int defaultValue)
    : PresetField_ZERO_ONE(kFieldOnOff, std::move(id), std::move(label), std::move(key), defaultValue) {}

// After clamping, 7 counts as 1 and gives "ON", and -3 gives "OFF". The words are fixed, so they
// go straight to RawSetCommand without PrepareValue.
std::string PresetField_ONOFF::SetCommandInt(int value) const {
    const int v = Clamp(value);
    if (setCommandHook) return setCommandHook(v);
    if (readOnly) return "";
    return RawSetCommand(v ? "ON" : "OFF");
}

// The comparison is exact and case-sensitive, so "on" leads to the default; answerHook is not
// consulted here.
int PresetField_ONOFF::AnswerInt(const std::string& answer, int fallback) const {
    if (answer == "0" || answer == "OFF") return 0;
    if (answer == "1" || answer == "ON") return 1;
    return DefaultInt(fallback);
}

PresetField_SLIDER::PresetField_SLIDER(std::string id, std::string label, std::string key, int defaultValue, int low,
                                       int high, double realLow, double realHigh)
    : PresetField_INT_RANGE(std::move(id), std::move(label), std::move(key), defaultValue, low, high),
      realLow(realLow), realHigh(realHigh) {}

// Scales the position to the real range: with positions 0..100 and reals 0.0..2.0, position 25
// stands for 0.5.
std::string PresetField_SLIDER::SetCommandInt(int value) const {
    const int p = Clamp(value);
    if (setCommandHook) return setCommandHook(p);
    if (readOnly) return "";
    // Equal limits would make the division below divide by zero.
    if (maxValue == minValue) return "";
    // No offset: the one slider starts at position 0 and at 0.0.
    const double real = (realHigh - realLow) * p / (static_cast<double>(maxValue) - minValue);
    // The temporary string lives until the end of the full expression, so its c_str pointer is
    // valid for the whole call.
    return SetCommandCStr(RealText4(real).c_str());
}

// Scales back and drops the fraction: with positions 0..100 and reals 0.0..2.0, 0.5 gives 25 and
// 0.519, which is 25.95, also gives 25.
int PresetField_SLIDER::AnswerInt(const std::string& answer, int fallback) const {
    if (answerHook) return answerHook(answer, this, fallback);
    double v = 0;
    if (!ReadDecimalReal(answer, v) || realHigh == realLow) return DefaultInt(fallback);
    // Clamped while still a double: a large answer must not overflow the
    // conversion to an integer.
    double p = std::trunc((static_cast<double>(maxValue) - minValue) * v / (realHigh - realLow));
    // Must precede the clamping: NaN fails both comparisons and would reach the integer
    // conversion.
    if (!std::isfinite(p)) return DefaultInt(fallback);
    if (p < minValue) p = minValue;
    if (p > maxValue) p = maxValue;
    return static_cast<int>(p);
}

bool IsAppliedField(const PresetField& field) {
    return !(field.readOnly || field.blankRow || field.localOnly || field.pageApplied || field.kindCode > 5);
}

#include "control-program/model/field_table.h"

namespace {
// One pointer per thread, so tables built at the same time on different threads do not mix their
// fields.
thread_local std::vector<PresetField*>* tCollecting = nullptr;
}  // namespace

// The former target is saved before the new one is installed, which lets collectors nest. The
// vector must stay alive until Stop.
FieldCollector::FieldCollector(std::vector<PresetField*>* into) : previous_(tCollecting) { tCollecting = into; }

// Repeated calls do nothing, as a second one could put back an outdated target. Nested collectors
// have to be stopped innermost first.
void FieldCollector::Stop() {
    if (!active_) return;
    tCollecting = previous_;
    active_ = false;
}

void CollectField(PresetField* field) {
    // Stores a plain pointer without taking ownership; a field built while no collector is active
    // is not listed anywhere by this call.
    if (tCollecting) tCollecting->push_back(field);
}
