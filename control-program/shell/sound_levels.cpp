/*
 * Turns a colon-separated level answer into numbers and those into meter positions.
 * ParseSoundLevels fills the count and levels that LayOutMeter reads to place labels, ticks and
 * bars; nothing is drawn here.
 */
#include "control-program/shell/sound_levels.h"

#include <wx/regex.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {
int ClampedNumber(const char* text) {
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
}  // namespace

bool ParseSoundLevels(const std::string& answer, SoundLevels& levels) {
    const int n = ClampedNumber(answer.c_str());
    // Cleared before the first return, so no earlier levels survive a refused answer.
    levels.levels.fill(0);
    if (n < 0) return false;
    const int count = std::min(n, kMaxMeterChannels);
    levels.count = count;
    if (count == 0) return true;
    std::string pattern = "([0-9]+)";
    // "2:10:20" needs three groups, the count and two levels. Group 0 is the whole match and group
    // 1 the count, so channel i is group i + 2.
    for (int i = 0; i < count; ++i) pattern += ":([0-9]+)";
    wxRegEx expression(pattern, wxRE_EXTENDED);
    const wxString text = wxString::FromUTF8(answer.data(), answer.size());
    // An answer that does not match still succeeds, with its channels at level 0.
    if (!expression.IsValid() || !expression.Matches(text)) return true;
    for (int i = 0; i < count; ++i) {
        const wxString group = expression.GetMatch(text, i + 2);
        levels.levels[i] = ClampedNumber(group.utf8_str());
    }
    return true;
}

MeterLayout LayOutMeter(const SoundLevels& levels, int width, int height) {
    (void)width;
    MeterLayout layout;
    const int scale = height - 16;
    for (int i = 0; i < levels.count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", i + 1);
        layout.labels.push_back({6 + 7 * i, height - 10, text});
    }
    for (int k = 0; k <= 10; ++k) {
        const bool major = k == 0 || k == 5 || k == 10;
        layout.ticks.push_back({3 + (k * scale) / 10, 1, major ? 6 : 3});
    }
    for (int i = 0; i < levels.count; ++i) {
        // With height 116 the scale is 100: level 128 gives a bar of 50 starting at 54, and levels
        // above 255 stop at 100.
        const long long v = std::min(levels.levels[i], 255);
        const int bar = static_cast<int>((static_cast<long long>(scale) * v) / 255);
        layout.bars.push_back({8 + 7 * i, height - 12 - bar, 3, bar});
    }
    return layout;
}
