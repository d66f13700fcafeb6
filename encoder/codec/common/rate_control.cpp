#include "encoder/codec/common/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvcodec {

namespace {

using i64 = int64_t;

// Signed rounded square root of a size difference in hundreds of bytes.
int SizeStep(i64 target, i64 size) {
    if (target >= size) return static_cast<int>(std::lround(std::sqrt(static_cast<double>((target - size) / 100))));
    return -static_cast<int>(std::lround(std::sqrt(static_cast<double>((size - target) / 100))));
}

int BufferWindowFrames(const SliceCore* s) {
    return static_cast<int>(std::min<long>(std::lround(s->fps * s->bufferSeconds - 1.5), 5));
}

void ShiftSizeHistory(SliceCore* s, int32_t size) {
    for (int i = 0; i < 3; ++i) s->sizeHistory[i] = s->sizeHistory[i + 1];
    s->sizeHistory[3] = size;
}

// The per-type figures both updates share.
void UpdateTypeFigures(SliceCore* s, bool full) {
    const int32_t size = s->frameSize;
    if (s->frameType == kFrameI) {
        s->sumQuantI += s->quant;
        s->sumSizeI += size;
        ++s->intraCount;
        s->quantI = s->quant;
        s->sizeI = size;
        if (full) {
            if (std::lround(s->fps) < s->framesSinceIntra) ++s->quantWindowIntra;
            if (s->interCount == 0) {
                s->quantP = s->quant;
                s->sizeP = size;
            }
        } else if (s->interCount != 0) {
            s->quantP = static_cast<int32_t>(std::lround(static_cast<double>(s->sumQuantP) / s->interCount));
            s->sizeP = static_cast<int32_t>(s->sumSizeP / s->interCount);
        }
    } else if (s->frameType == kFrameP || s->frameType == kFrameR) {
        const int k = BufferWindowFrames(s);
        if (s->interCount == 0 || k < 1) {
            s->quantP = s->quant;
            s->sizeP = size;
        } else {
            s->quantP = (s->quant + (k - 1) * s->quantP) / k;
            s->sizeP = static_cast<int32_t>(((k - 1) * static_cast<i64>(s->sizeP) + size) / k);
        }
        ++s->interCount;
        s->sumQuantP += s->quant;
        s->sumSizeP += size;
    }
}

}  // namespace

bool RateControlBeginFrame(SliceCore* s, int skip, int forceIntra) {
    SliceClearAbort(s);
    s->resultSize = 0;
    s->packetCount = 0;
    const double b = s->bitrate * 128.0 * s->bufferSeconds;
    if (s->bufferRoom == kBufferRoomUnset) s->bufferRoom = static_cast<int32_t>(b * 0.5);
    if (s->bufferSeconds != 0 && static_cast<i64>(b) < s->bufferRoom) s->bufferRoom = static_cast<int32_t>(b);
    if (s->frameCount == 0) s->framesSinceIntra = s->gopLength + 1;
    if (skip) {
        s->frameType = kFrameS;
        return false;
    }
    if (s->frameCount != 0 && !forceIntra) {
        if (s->refreshActive) s->frameType = kFrameR;
        else s->frameType = s->framesSinceIntra >= s->gopLength ? kFrameI : kFrameP;
    } else {
        s->frameType = kFrameI;
    }
    if (s->singlePassMode) return false;
    RateControlChooseQuant(s);
    return true;
}

int RateControlChooseQuant(SliceCore* s) {
    if (s->frameType == kFrameS) return s->quant;
    const bool intra = s->frameType == kFrameI;
    const i64 bitrate = s->bitrate;
    const double fps = s->fps;

    const i64 H = (static_cast<i64>(s->sizeHistory[0]) + s->sizeHistory[1] + s->sizeHistory[2] + s->sizeHistory[3]) / 4;
    const i64 R = std::lround(static_cast<double>(std::lround(H * 8 * fps / 1024)) * 0.85);
    const i64 F = std::lround(bitrate * 128 / fps);
    const i64 room = s->bufferRoom;
    const i64 t = s->bufferSeconds > 0 ? static_cast<i64>(bitrate * 128 * s->bufferSeconds) : room;
    const i64 B = t < 2 ? 1 : t;
    s->minQuant = s->frameCount != 0 ? static_cast<int32_t>(s->quantSum / static_cast<uint64_t>(s->quantWindowCount)) : 0;
    const i64 U = intra ? s->maxQuantI : s->maxQuantP;

    i64 q;
    if (bitrate < 1) {
        s->targetSize = 1024;
        if (s->quantI == -1) {
            s->quantP = s->quant;
            s->quantI = s->quant / 4;
        }
        q = intra ? s->quantI : s->quantP;
    } else {
        // Frame budget.
        i64 budget;
        if (bitrate < R) {
            budget = static_cast<i64>((bitrate * 2 - R) / fps * 128);
        } else {
            i64 n = std::lround(fps * s->bufferSeconds);
            if (n == 0) n = 1;
            budget = std::min(F, B / n);
            if (intra && !s->refreshActive) budget *= 4;
        }
        const i64 T = std::max<i64>(1, std::min(budget, room));
        s->targetSize = static_cast<int32_t>(T);

        i64 cap;
        const i64 lim = (s->quantP + 9) / 10;
        if (intra || s->sizeP == 0) {
            q = std::min<i64>(s->quant, s->maxQuantI);
            if (s->sizeI == 0) {
                const double A = static_cast<double>(s->width) * s->height;
                q = std::lround(((3000.0 / bitrate) * 7 / 7136870400.0 * A * A / 3) * s->bitDepth * 0.125);
                q = std::min<i64>(q, 40);
            } else {
                int adj = std::clamp(SizeStep(T, s->sizeI), -14, 14);
                if (bitrate < R && adj > 0) adj = 0;
                if (R - s->sizeI * 8LL / 1024 - bitrate > 0) {
                    adj = std::min(adj, 0);
                    s->quantI = std::min(s->quantI, s->minQuant);
                }
                q = s->quantI - adj;
                const i64 h = s->quantI / 2;
                if (s->quantFloorI == 0) {
                    if (h < q && s->sizeI < room) q = h;
                } else {
                    q = std::max(q, h);
                }
            }
            cap = s->maxQuantI;
        } else {
            int adj = std::clamp<int>(SizeStep(T, s->sizeP), static_cast<int>(-2 * lim), static_cast<int>(lim));
            if (bitrate < R && adj > 0) adj = 0;
            const i64 Rp = std::lround(s->sizeP * 8.0 * fps / 1024);
            if (s->bufferSeconds != 0 && adj < 1) {
                if (Rp < bitrate / 2 && F < room) adj = 2;
                if (Rp * 3 < bitrate * 2 && F < room) adj = 1;
                if (R < bitrate && B / 4 < room) adj = 1;
                else if (adj < 0 && R < bitrate) adj = 0;
            }
            if (s->frameCount != 0 && s->quantP - adj < 11 &&
                bitrate < std::lround(static_cast<double>(s->totalBits) * fps / s->frameCount / 1024))
                adj = (adj + 1) / 2;
            q = s->quant - adj;
            const i64 mq = s->minQuant;
            if (s->bufferSeconds != 0 && s->prevFrameType == s->frameType) {
                if (mq < q && Rp * 3 < bitrate * 2 && F < room) q = mq;
                if (mq < q && Rp < bitrate && B / 4 < room) q = (mq + q) / 2;
                if (mq < q && Rp < bitrate / 2) q = (mq + q) / 2;
            }
            if (s->bufferSeconds != 0 && F < room && s->sizeP < T) {
                if (mq < q - lim) q -= lim;
                if (R * 10 < bitrate * 9 && B / 2 < room && s->quantP <= q) q -= 1;
            }
            if (q < 10 && bitrate * 8 < R * 10 && room * 100 < B * 95) q = 10;
            cap = s->maxQuantP;
        }
        q = std::min(q, cap);
        if (q < 1) q = 0;

        if (intra) {
            const i64 mean = (static_cast<i64>(s->quantI) + s->quantP) / 2;
            if (mean < q && s->quantP > 1) q = mean;
            if (s->quantFloorIFrames != 0) {
                if (q <= s->quantFloorI) q = s->quantFloorI + 1;
                --s->quantFloorIFrames;
            }
        } else {
            const i64 qP = s->quantP;
            const i64 mq = s->minQuant;
            if (s->sizeP != 0 && s->bufferSeconds != 0) {
                if (s->oversize == 0 && s->motionClass > 1) q = qP < q ? (3 * q + qP) / 4 : (q + 3 * qP) / 4;
                if (s->oversize == 1) {
                    const i64 v = std::max(mq, qP);
                    q = v > q ? v : q + 1;
                }
                if (room < s->sizeI / 2 && room < B / 2) q = std::max(q, ((2 * static_cast<i64>(s->maxQuantP)) / 3 + mq) / 2);
                if (room < std::max<i64>(4LL * s->sizeP, s->sizeI)) {
                    if (q < 15 && U >= 15 && room * 100 < B * 30) q = 15;
                    if (q < 20 && U >= 20 && room * 100 < B * 20) q = 20;
                } else if (q <= 3 && room < B / 2 && U >= 4) {
                    q = 4;
                }
            }
            if (s->sizeP != 0 && s->bufferSeconds == 0) {
                if (R * 10 < bitrate * 11 && qP <= q) q -= 2;
                if (R * 8 <= bitrate * 5 && qP * 3 <= q * 4) q = qP * 3 / 4;
                if (bitrate * 8 <= R * 5 && q * 3 <= qP * 4) q = qP * 4 / 3;
            }
            if (bitrate * 11 <= R * 10 && q <= qP) q += 2;
            if (s->quantFloorPFrames != 0) {
                if (q <= s->quantFloorP) q = s->quantFloorP + 1;
                --s->quantFloorPFrames;
            }
            if (s->quantFloorIFrames != 0) --s->quantFloorIFrames;
        }
        if (s->gopLength < 6) q = (q + s->minQuant) >> 1;
        if (s->prevFrameType == s->frameType) {
            const i64 base = intra ? s->quantI : s->quantP;
            q = std::clamp(q, base - 40, base + 40);
        }
        q = std::max<i64>(q, 2LL * s->minQuantLevel);
        if (room < F) {
            s->minQuant = std::max(s->minQuant, 15);
            q = std::max<i64>(q, s->minQuant);
        }
        if (s->dropEnable) {
            const i64 k = std::min<long>(std::lround(s->bufferSeconds * fps - 1.5), 5);
            const i64 m = s->minQuant;
            if ((room * 10 < B * 3 || room < k * H) && s->motionModeLevel < 3 && s->motionClass > 1)
                q = std::min<i64>(299, std::max(q, m + 6));
            if ((2 * bitrate) / 3 < R) {
                if (room * 10 < B * 5) q = std::max(q, (m + 1) * 11 / 10);
                if (room * 10 < B * 4) q = std::max(q, (m + 1) * 6 / 5);
                if (room * 10 < B * 3) q = std::max(q, (m + 1) * 6 / 5);
                if (room * 10 < B * 2) q = std::max(q, (m + 1) * 3 / 2);
                if (room * 10 < B) q = std::max(q, 2 * m + 2);
            }
        }
        q = std::min(q, U);
    }
    if (q < 0) q = 0;
    if (intra) s->quantI = static_cast<int32_t>(q);
    else s->quantP = static_cast<int32_t>(q);
    s->quant = static_cast<int32_t>(q);
    return s->quant;
}

void RateControlUpdate(SliceCore* s) {
    const int32_t size = s->frameSize;
    UpdateTypeFigures(s, true);
    s->bufferRoom -= size;
    ++s->frameCount;
    s->totalBits += static_cast<i64>(size) * 8 + 16;
    const bool skipped = s->frameType == kFrameS;
    if (!skipped) {
        s->sumQuant += s->quant;
        s->quantSum += static_cast<uint64_t>(s->quant);
        ++s->quantWindowCount;
    }
    if ((s->quantWindowCount >= std::lround(s->fps * 10) || s->quantWindowIntra > 9) &&
        s->quantWindowCount >= s->gopLength) {
        const double avg = static_cast<double>(s->quantSum) / s->quantWindowCount;
        i64 n = s->quantWindowIntra != 0 ? s->quantWindowCount / s->quantWindowIntra : s->quantWindowCount;
        n = std::min<i64>({n, s->gopLength, std::lround(2 * s->fps)});
        if (n < 2) n = 2;
        s->quantWindowIntra = 0;
        s->quantWindowCount = static_cast<int32_t>(n / 2);
        s->quantSum = static_cast<uint64_t>(std::lround(static_cast<double>(n / 2) * avg));
    }
    if (!skipped) ShiftSizeHistory(s, size);
    s->prevFrameType = s->frameType;
    if (s->frameType == kFrameI) {
        s->framesSinceIntra = 1;
        s->skipRun = 0;
    } else {
        ++s->framesSinceIntra;
        s->skipRun = skipped ? s->skipRun + 1 : 0;
    }
}

void RateControlUpdateAverages(SliceCore* s) {
    UpdateTypeFigures(s, false);
    ShiftSizeHistory(s, s->frameSize);
}

}  // namespace qvcodec
