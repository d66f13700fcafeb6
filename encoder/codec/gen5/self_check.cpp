#include "encoder/codec/gen5/self_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qvel5 {
namespace {

constexpr uint32_t kActive = 1u << 0;
constexpr uint32_t kIntra = 1u << 1;
constexpr uint32_t kProgressive = 1u << 2;
constexpr uint32_t kRefreshBits = 3u << 3;
constexpr uint32_t kLevelBits = 15u << 8;

// Whole samples of a biased half-sample component, truncated toward zero.
int WholeSamples(int v) { return (v - kVectorBias) / 2; }

}  // namespace

int CheckMvBorderCross(const CSlice* s) {
    const int W = s->width, H = s->height;
    if (W < 8) return 0;
    const int cols = W / 8, rows = H / 8;
    std::vector<uint8_t> visited(static_cast<size_t>(cols) * rows, 0);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            if (visited[static_cast<size_t>(r) * cols + c]) continue;
            const MvRecord& m = s->motionField[static_cast<ptrdiff_t>(r) * cols + c];
            if (m.level > 3) {
                std::printf("MVCV: Bad vector size = %i\n", m.level);
                return 1;
            }
            const int size = 8 << m.level, span = size / 8;
            for (int dr = 0; dr < span && r + dr < rows; ++dr)
                for (int dc = 0; dc < span && c + dc < cols; ++dc) visited[static_cast<size_t>(r + dr) * cols + c + dc] = 1;
            const int x = 8 * c, y = 8 * r, band = std::min(size, 16);
            const int dx1 = WholeSamples(m.x0), dy1 = WholeSamples(m.y0);
            const int dx2 = WholeSamples(m.x1), dy2 = WholeSamples(m.y1);
            auto outside = [&](int dy) { return y + dy < -30 || y + dy > H - band + 30; };
            const bool main = outside(dy1);
            if (main)
                std::printf("MVCV: BorderCross MAIN fr[%ix%i] %i-block[%i:%i]=xy[%i:%i] + vec[%i:%i] -> xy[%i:%i] | "
                            "crossH=0..%i allowed %+i/H%+i\n",
                            W, H, size, c, r, x, y, dx1, dy1, x + dx1, y + dy1, H, -30, 30 - band);
            if (outside(dy2)) {
                std::printf("MVCV: BorderCross SECs  fr[%ix%i] %i-block[%i:%i]=xy[%i:%i] + vec[%i:%i] -> xy[%i:%i] | "
                            "crossH=0..%i allowed %+i/H%+i\n",
                            W, H, size, c, r, x, y, dx2, dy2, x + dx2, y + dy2, H, -30, 30 - band);
                return 1;
            }
            if (main) return 1;
        }
    return 0;
}

bool CompareBlockInfo(const BlockInfo& a, const BlockInfo& b) {
    if ((a.flags ^ b.flags) & (kActive | kRefreshBits)) return false;
    if (!(a.flags & kActive)) return true;
    if ((a.flags ^ b.flags) & (kIntra | kProgressive | kLevelBits)) return false;
    return a.dc == b.dc;
}

void PrintBlock(const int16_t* block) {
    for (int r = 0; r < 8; ++r) {
        std::printf("[%2i] :", r);
        for (int c = 0; c < 8; ++c) std::printf(" %5i", block[8 * r + c]);
        std::printf("\n");
    }
}

void PrintMaskBlock(const uint16_t* block) {
    for (int r = 0; r < 8; ++r) {
        std::printf("[%2i] :", r);
        for (int c = 0; c < 8; ++c) std::printf(" %5i", block[8 * r + c]);
        std::printf("\n");
    }
}

}  // namespace qvel5
