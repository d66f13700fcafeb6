/*
 * Converts interleaved 16-bit sound between channel counts frame by frame, in one stateless
 * function that picks its rule from the two counts.
 */
#include "encoder/pipeline/audio_remap.h"

#include <cstring>

void RemapChannels(int16_t* out, int outChannels, const int16_t* in, int inChannels, size_t count) {
    if (!out || !in || outChannels <= 0 || inChannels <= 0) return;
    const size_t oc = static_cast<size_t>(outChannels), ic = static_cast<size_t>(inChannels);
    if (oc == ic) {
        std::memcpy(out, in, count * oc * sizeof(int16_t));
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const int16_t* s = in + i * ic;
        int16_t* d = out + i * oc;
        if (oc == 1) {
            // Equal counts returned above, so ic is at least 2 and s[1] exists. The sum is an int:
            // 32767 and 32767 give 65535 >> 1 = 32767.
            d[0] = static_cast<int16_t>((s[0] + s[1] + 1) >> 1);
        } else if (ic == 1) {
            d[0] = d[1] = s[0];
            for (size_t c = 2; c < oc; ++c) d[c] = 0;
        } else if (oc < ic) {
            for (size_t c = 0; c < oc; ++c) d[c] = s[c];
        } else {
            for (size_t c = 0; c < ic; ++c) d[c] = s[c];
            for (size_t c = ic; c < oc; ++c) d[c] = 0;
        }
    }
}
