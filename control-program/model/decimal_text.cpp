/*
 * Parses and formats numbers with from_chars and to_chars, which ignore the locale. The readers
 * first step over what from_chars would reject, blanks and one plus sign, then convert. On failure
 * they return false and leave the output untouched.
 */
#include "control-program/model/decimal_text.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace {
// "%d" and "%lf" skip what isspace() calls blank in the C locale.
size_t SkipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    return i;
}
}  // namespace

bool ReadDecimalInt(std::string_view text, int& out) {
    size_t i = SkipBlanks(text);
    // from_chars takes a minus sign but not a plus sign, which "%d" allows.
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value, 10);
    if (ec != std::errc()) return false;
    out = value;
    return true;
}

bool ReadDecimalIntSaturated(std::string_view text, int& out) {
    size_t i = SkipBlanks(text);
    // The plus stays in "+-5", so from_chars rejects that text instead of reading -5.
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    // from_chars leaves value unchanged when out of range, so the sign must come from the text.
    const bool negative = i < text.size() && text[i] == '-';
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value, 10);
    if (ec == std::errc::result_out_of_range) {
        out = negative ? INT_MIN : INT_MAX;
        return true;
    }
    if (ec != std::errc()) return false;
    // 3000000000 fits long long and is cut to INT_MAX here.
    out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return true;
}

bool ReadDecimalReal(std::string_view text, double& out) {
    size_t i = SkipBlanks(text);
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", hence the finite test.
    if (ec != std::errc() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string RealText4(double value) {
    // Room for a sign, 58 integer digits, the point and four decimals; longer results give
    // "0.0000".
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    if (ec != std::errc()) return "0.0000";
    return std::string(buf, end);
}
