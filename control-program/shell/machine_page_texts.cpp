/*
 * Turns an encoder's level answer into a slider position and joins the version text, without
 * touching a control.
 */
#include "control-program/shell/machine_page_texts.h"

#include <cmath>
#include <cstdlib>

namespace {
constexpr char kProgramVersion[] = "0.2.63";
constexpr char kProgramTag[] = "Tollmere";
constexpr char kBuildSuffix[] = "-linux-x86_64";
}  // namespace

std::optional<int> LevelSliderPosition(const std::string& answer) {
    const char* text = answer.c_str();
    char* end = nullptr;
    const double level = std::strtod(text, &end);
    // Text after the number is ignored: "0.756 x" gives 75. No number at all, infinity and NaN
    // give none.
    if (end == text || !std::isfinite(level)) return std::nullopt;
    // Cut as a real number: a large level times 100 is no integer.
    const double position = std::trunc(level * 100.0);
    // Negative levels and zero both end here.
    if (!(position > 0)) return 0;
    return position >= 100 ? 100 : static_cast<int>(position);
}

std::string SystemVersionText(const std::string& productWord, const std::string& localVersion) {
    return productWord + ":" + localVersion + " " + kProgramTag + ":" + kProgramVersion + kBuildSuffix;
}
