// The pages' readers of encoder answers: sound levels and the meter's
// layout, the statistics count and pieces, the preview header check, the
// monitor page's level. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control-program/shell/kopl_stat_split.h"
#include "control-program/shell/machine_page_texts.h"
#include "control-program/shell/preview_header.h"
#include "control-program/shell/sound_levels.h"
#include "fuzz/tollmere_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A single byte is enough: it picks the reader, which then gets an empty text.
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Remainder 2 has no case of its own and lands in default, the preview header check.
    switch (data[0] % 4) {
        case 0: {
            SoundLevels levels;
            if (ParseSoundLevels(text, levels)) {
                if (levels.count < 0 || levels.count > kMaxMeterChannels) __builtin_trap();
                const MeterLayout layout = LayOutMeter(levels, 120, 272);
                // A bar with y 4 and height 256 still passes; y 3 or height 257 traps.
                for (const MeterRect& bar : layout.bars)
                    if (bar.height > 256 || bar.y < 4) __builtin_trap();
            }
            break;
        }
        case 1: {
            const int count = StatInterfaceCount(text.c_str(), static_cast<int>(text.size()));
            if (count < 0 || count > kMaxStatInterfaces) __builtin_trap();
            // The split runs whatever count came out, zero included, so it has to cope with text
            // that holds no interface.
            const KOPLStat stat = SplitStatInterface(text);
            for (const KOPLStatItem& item : stat.items)
                if (item.name.empty() || item.value.empty()) __builtin_trap();
            break;
        }
        case 3: {
            // No position is a valid answer; when there is one, both 0 and 100 are allowed.
            const std::optional<int> position = LevelSliderPosition(text);
            if (position && (*position < 0 || *position > 100)) __builtin_trap();
            break;
        }
        default: {
            // This reader gets the raw bytes, not the string copy. For a one-byte input the
            // pointer is one past the end and the length 0, so nothing may be read through it.
            const PreviewHeader h = CheckPreviewHeader(data + 1, static_cast<long long>(size - 1));
            if (h.kind != PreviewImageKind::kNone &&
                (h.width < 1 || h.height < 1 || h.width > kMaxPreviewSide || h.height > kMaxPreviewSide))
                __builtin_trap();
            break;
        }
    }
    return 0;
}
