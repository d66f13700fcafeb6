#pragma once
// The sound level meter's reading of "get::audiolevels" answers ("N:l1:..:lN")
// and where its scale, numbers and bars go, apart from the drawing itself.
#include <array>
#include <string>
#include <vector>

inline constexpr int kMaxMeterChannels = 32;

struct SoundLevels {
    int count = 4;  // channels shown; a new meter shows four
    std::array<int, kMaxMeterChannels> levels{};
};

// Reads the answer into levels. False for a negative count: the levels are
// cleared, the count stays and nothing is repainted. A count above the
// meter's 32 channels is cut to 32 before the pattern is built; numbers past
// 32 bits are clamped.
bool ParseSoundLevels(const std::string& answer, SoundLevels& levels);

struct MeterRect {
    int x, y, width, height;
};
struct MeterTick {
    int y, x1, x2;
};
struct MeterLabel {
    int x, y;
    std::string text;
};
struct MeterLayout {
    std::vector<MeterTick> ticks;
    std::vector<MeterLabel> labels;
    std::vector<MeterRect> bars;  // one per channel, height 0 or less draws nothing
};
MeterLayout LayOutMeter(const SoundLevels& levels, int width, int height);
