/*
 * Keeps encoder and decoder agreed on how far a rolling refresh has moved through the picture. The
 * encoder turns refreshFronts into an end and a count; only those two numbers go into the section,
 * and the decoder rebuilds the map from them through the same FillMap. SetupRefreshMap has to run
 * before WriteRefreshHeader, which sends whatever refreshEnd and refreshCount hold.
 */
#include "encoder/codec/gen5/refresh.h"

#include <cmath>
#include <cstring>

#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/gen5/frame_format.h"

namespace qvel5 {
namespace {

constexpr int32_t kRefreshPayload = 4;

int Rows16(const CSlice* s) { return s->height / 16; }
int Blocks16(const CSlice* s) { return Rows16(s) * (s->width / 16); }

void ClearMap(CSlice* s) {
    const int n = Blocks16(s);
    if (n > 0) std::memset(s->refreshMap, 0, static_cast<size_t>(n));
}

// Blocks [0, end - count) refreshed, [end - count, end) being refreshed.
void FillMap(CSlice* s, int end, int count) {
    ClearMap(s);
    const int from = end - count < 0 ? 0 : end - count;
    for (int i = 0; i < from; ++i) s->refreshMap[i] = 1;
    for (int i = from; i < end; ++i) s->refreshMap[i] = 3;
}

}  // namespace

void SetupRefreshMap(CSlice* s) {
    const int R = Rows16(s), n = Blocks16(s);
    if (!s->refreshActive || s->frameType != qvcodec::kFrameR) {
        ClearMap(s);
        s->refreshEnd = s->refreshCount = 0;
        return;
    }
    // A front is measured in block columns of R blocks each: 1088 lines give R = 68, so a front of
    // 2.5 makes f = 170, two columns and 34 blocks. With a previous front of 1.25 the count is 170
    // - 85 = 85.
    int f = static_cast<int>(R * s->refreshFronts[0]);
    f = f > n ? n : (f < 0 ? 0 : f);
    int count = f - static_cast<int>(R * s->refreshFronts[1]);
    count = count < 0 ? 0 : (count > f ? f : count);
    s->refreshCount = count;
    // A finished pass is sent as end 0, because the reader refuses an end of n or more and turns 0
    // back into n.
    s->refreshEnd = f == n ? 0 : f;
    FillMap(s, f, count);
    // Reference 1 is the frame before, reference 2 the one before it.
    for (int k = 0; k < 2; ++k) {
        // With d = 1.25 and R = 68 the bounds are 16, 32 and 17 * 16 = 272.
        const double d = s->refreshFronts[k + 1], whole = std::floor(d);
        s->refreshLimits[k][0] = static_cast<int32_t>(whole) * 16;
        s->refreshLimits[k][1] = static_cast<int32_t>(std::ceil(d)) * 16;
        s->refreshLimits[k][2] = static_cast<int32_t>(std::floor((d - whole) * R)) * 16;
    }
}

int32_t WriteRefreshHeader(CSlice* s, uint8_t* destination) {
    if (s->frameType != qvcodec::kFrameR) return 0;
    const int h = WriteSectionHeader(destination, kRefreshPayload, 1);
    qvcodec::WriteLe16(destination + h, static_cast<uint16_t>(s->refreshEnd));
    qvcodec::WriteLe16(destination + h + 2, static_cast<uint16_t>(s->refreshCount));
    return h + kRefreshPayload;
}

int32_t ReadRefreshHeader(const uint8_t* data, int32_t available, CSlice* s) {
    const int R = Rows16(s), n = Blocks16(s);
    if (s->frameType != qvcodec::kFrameR) {
        s->refreshActive = 0;
        s->refreshEnd = s->refreshCount = 0;
        ClearMap(s);
        return 0;
    }
    s->refreshActive = 1;
    if (available < kSectionHeaderBytes) return 0;
    int fixed = 0;
    const int32_t L = ParseSectionHeader(ReadSectionValue(data), &fixed);
    if (!fixed || L < kRefreshPayload || L > available - kSectionHeaderBytes) return 0;
    const int e = qvcodec::ReadLe16(data + kSectionHeaderBytes), c = qvcodec::ReadLe16(data + kSectionHeaderBytes + 2);
    if (e >= n || c > n || R == 0) return 0;
    // Compares with the end of the frame before, so refreshEnd may be overwritten only after these
    // tests. A pass seen from its start gives state 1, and its return to end 0 gives state 2.
    if (s->refreshState == 0 && e != 0 && s->refreshEnd == 0) s->refreshState = 1;
    else if (s->refreshState == 1 && e == 0) s->refreshState = 2;
    if (s->refreshState == 0 && c == n) s->refreshState = 2;
    s->refreshEnd = e;
    s->refreshCount = c;
    FillMap(s, e == 0 ? n : e, c);
    return kSectionHeaderBytes + L;
}

}  // namespace qvel5
