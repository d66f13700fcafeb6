/*
 * Supplies the portable line kernels for fills, copies, depth changes, byte swaps and nibble
 * joins, plus the line differences behind the plane metrics. The depth and join kernels are thin:
 * each hands its per-sample formula as a lambda to a shared template loop. InstallBasicKernels
 * puts these functions, and at higher levels the vector variants, into table slots. The ViaTable
 * functions look their slot up on each call, so the table has to be filled before they are used.
 * Copies and depth changes return the end of the output, while FillBytes_c returns its start.
 */
#include "encoder/kernels/basic_kernels.h"

#include <algorithm>
#include <cstring>

#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_families.h"
#include "encoder/kernels/metric_planes.h"

namespace {

// Rounds a positive count up to a multiple of 8, so 1 gives 8 and 17 gives 24. Zero and negative
// counts give 0, which makes DepthLine return the destination unchanged.
int DepthSamples(int count) { return count > 0 ? ((count - 1) / 8 + 1) * 8 : 0; }

// A depth change of whole groups of 8 samples; returns the end of the output.
template <class In, class Out, class Op>
void* DepthLine(void* destination, const void* source, int count, Op op) {
    auto* d = static_cast<Out*>(destination);
    const auto* s = static_cast<const In*>(source);
    const int n = DepthSamples(count);
    // The formula works in int, and the cast to Out then keeps the low bits only. A formula that
    // can exceed the output range therefore has to saturate by itself.
    for (int i = 0; i < n; ++i) d[i] = static_cast<Out>(op(s[i]));
    return d + n;
}

// Main samples joined with the extension nibbles of the same line: every
// luma sample and, when both chroma planes are given, the Cb/Cr pairs of
// the interleaved chroma line.
template <class T, class LumaOf, class ChromaOf>
void JoinNibbles(const void* mainLuma, const void* nibbles, const void* mainChroma, int count, void* luma, void* cb,
                 void* cr, LumaOf lumaOf, ChromaOf chromaOf) {
    const auto* m = static_cast<const T*>(mainLuma);
    const auto* e = static_cast<const T*>(nibbles);
    const auto* c = static_cast<const T*>(mainChroma);
    auto* y = static_cast<uint16_t*>(luma);
    auto* u = static_cast<uint16_t*>(cb);
    auto* v = static_cast<uint16_t*>(cr);
    // If either chroma plane is null, only luma is joined, for exactly count samples, and the
    // chroma line is not read.
    if (!u || !v) {
        for (int i = 0; i < count; ++i) y[i] = static_cast<uint16_t>(lumaOf(m[i], e[i]));
        return;
    }
    // An odd count is rounded up to a whole pair: 5 gives 3 pairs, so six luma samples are read
    // and written, and the luma buffers need room for the extra one.
    const int pairs = count > 0 ? (count + 1) / 2 : 0;
    for (int k = 0; k < pairs; ++k) {
        y[2 * k] = static_cast<uint16_t>(lumaOf(m[2 * k], e[2 * k]));
        y[2 * k + 1] = static_cast<uint16_t>(lumaOf(m[2 * k + 1], e[2 * k + 1]));
        u[k] = static_cast<uint16_t>(chromaOf(c[2 * k], e[2 * k]));
        v[k] = static_cast<uint16_t>(chromaOf(c[2 * k + 1], e[2 * k + 1]));
    }
}

template <class T>
uint16_t LineMaxDiff(const T* a, const T* b, int count) {
    int best = 0;
    for (int i = 0; i < count; ++i) {
        // Subtracting the smaller from the larger gives the absolute difference, at most 65535 for
        // words, so the narrowing return loses nothing.
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d > best) best = d;
    }
    return static_cast<uint16_t>(best);
}

}  // namespace

void* FillBytes_c(void* destination, int value, int count) {
    // The guard matters because a negative count would turn into a huge size_t.
    if (count > 0) std::memset(destination, value & 0xFF, static_cast<size_t>(count));
    return destination;
}

void FillWords_c(void* destination, int value, int count) {
    // A short run by value, the rest copied from the start in doubling
    // runs up to a cache-sized one: a picture set's 2.6 million samples take
    // a few hundred steps, where a step a sample (or a vector) cost 50 ms
    // and more under coverage instrumentation.
    constexpr int kSeed = 64, kMaxRun = 16384;
    auto* d = static_cast<uint16_t*>(destination);
    const auto v = static_cast<uint16_t>(value);
    // A count of zero or less makes seed no larger than zero and equal to count, so neither loop
    // runs.
    const int seed = std::min(count, kSeed);
    for (int i = 0; i < seed; ++i) d[i] = v;
    for (int done = seed; done < count;) {
        // The run is never longer than what is already filled, so source and destination of the
        // memcpy cannot overlap. For a count of 200, the seed writes 64 words, then runs of 64 and
        // 72 finish it.
        const int n = std::min({done, kMaxRun, count - done});
        std::memcpy(d + done, d, static_cast<size_t>(n) * 2);
        done += n;
    }
}

void* CopyBytes_c(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    std::memcpy(destination, source, static_cast<size_t>(count));
    return static_cast<uint8_t*>(destination) + count;
}

void* CopyWords_c(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    std::memcpy(destination, source, static_cast<size_t>(count) * 2);
    return static_cast<uint16_t*>(destination) + count;
}

// The byte moves to the top of the word and the low byte stays zero: 255 becomes 65280, not 65535.
void* BytesToWords_c(void* destination, const void* source, int count) {
    return DepthLine<uint8_t, uint16_t>(destination, source, count, [](int v) { return v << 8; });
}

void* Bytes8To12_c(void* destination, const void* source, int count) {
    return DepthLine<uint8_t, uint16_t>(destination, source, count, [](int v) { return v << 4; });
}

// Rounds to nearest, and the top of the range needs the saturation: 4095 + 8 shifted by 4 is 256,
// which would wrap to 0 in a byte. The sum is an int, so it cannot wrap as a 16-bit lane does.
void* Words12To8_c(void* destination, const void* source, int count) {
    return DepthLine<uint16_t, uint8_t>(destination, source, count, [](int v) { return SaturateU8((v + 8) >> 4); });
}

void* Words12To16_c(void* destination, const void* source, int count) {
    // 16-bit arithmetic: a word above 4095 loses its top bits, as the vector
    // shift does.
    return DepthLine<uint16_t, uint16_t>(destination, source, count, [](int v) { return v << 4; });
}

// Rounding can carry past 12 bits: 65535 gives 4096 before saturation brings it to 4095.
void* Words16To12_c(void* destination, const void* source, int count) {
    return DepthLine<uint16_t, uint16_t>(destination, source, count,
                                         [](int v) { return SaturateU12((v + 8) >> 4); });
}

// Adds half of 256 to round to nearest; inputs from 65408 up reach 256 and rely on the saturation.
void* Words16To8_c(void* destination, const void* source, int count) {
    return DepthLine<uint16_t, uint8_t>(destination, source, count, [](int v) { return SaturateU8((v + 128) >> 8); });
}

// The source comes first here, unlike in the copies. The count is in bytes and is rounded up to a
// multiple of 4, so 5 swaps 8 bytes.
void SwapBytePairs_c(const void* source, void* destination, int count) {
    if (count <= 0) return;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const int bytes = ((count - 1) / 4 + 1) * 4;
    for (int i = 0; i < bytes; i += 2) {
        // Saving this byte before the first write lets the swap also run in place.
        const uint8_t low = s[i];
        d[i] = s[i + 1];
        d[i + 1] = low;
    }
}

void JoinNibbles16_c(const void* mainLuma, const void* nibbles, const void* mainChroma, int count,
                     void* luma, void* cb, void* cr) {
    // Luma takes its low nibble from bits 4 to 7 of the extension word and chroma from bit 8 up.
    // With an extension of 0x0530, a luma of 0xABC0 becomes 0xABC3 and a chroma of 0xCDE0 becomes
    // 0xCDE5.
    auto lumaOf = [](int m, int e) { return (m & 0xFFF0) | ((e >> 4) & 0xF); };
    auto chromaOf = [](int c, int e) { return (c & 0xFFF0) | (e >> 8); };
    JoinNibbles<uint16_t>(mainLuma, nibbles, mainChroma, count, luma, cb, cr, lumaOf, chromaOf);
}

void JoinNibbles8_c(const void* mainLuma, const void* nibbles, const void* mainChroma, int count,
                    void* luma, void* cb, void* cr) {
    // Here the result is 12 bits wide: with an extension byte of 0x53, a luma of 0xAB gives 0xAB3
    // and a chroma of 0xCD gives 0xCD5.
    auto lumaOf = [](int m, int e) { return (m << 4) | (e & 0xF); };
    auto chromaOf = [](int c, int e) { return (c << 4) | (e >> 4); };
    JoinNibbles<uint8_t>(mainLuma, nibbles, mainChroma, count, luma, cb, cr, lumaOf, chromaOf);
}

// The unnamed parameter keeps the signature the same as that of the nibble joins; its argument is
// ignored.
void SplitSemiPlanar8_c(const void* mainLuma, const void*, const void* mainChroma, int count,
                        void* luma, void* cb, void* cr) {
    const auto* m = static_cast<const uint8_t*>(mainLuma);
    const auto* c = static_cast<const uint8_t*>(mainChroma);
    auto* y = static_cast<uint8_t*>(luma);
    auto* u = static_cast<uint8_t*>(cb);
    auto* v = static_cast<uint8_t*>(cr);
    if (count <= 0) return;
    if (!u || !v) {
        std::memcpy(y, m, static_cast<size_t>(count));
        return;
    }
    const int pairs = (count + 1) / 2;
    // With chroma present, luma is copied in whole pairs, so an odd count copies one sample more
    // than the luma-only path above.
    std::memcpy(y, m, static_cast<size_t>(pairs) * 2);
    for (int k = 0; k < pairs; ++k) {
        u[k] = c[2 * k];
        v[k] = c[2 * k + 1];
    }
}

void NoOpKernel_c() {}

uint64_t LineSsd8(const uint8_t* a, const uint8_t* b, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const int d = a[i] - b[i];
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

uint64_t LineSsd16(const uint16_t* a, const uint16_t* b, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // The difference wraps to a signed 16-bit value: exact for 12-bit
        // samples, which is all the working form holds.
        const int d = static_cast<int16_t>(static_cast<uint16_t>(a[i] - b[i]));
        // The square is at most 2^30, reached at -32768, so it fits an int before it is widened
        // for the sum.
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

uint16_t LineMaxDiff8(const uint8_t* a, const uint8_t* b, int count) { return LineMaxDiff(a, b, count); }

uint16_t LineMaxDiff16(const uint16_t* a, const uint16_t* b, int count) { return LineMaxDiff(a, b, count); }


// The portable plane metrics installed below come from this macro, which is given the four line
// functions above.
QV_DEFINE_PLANE_METRICS(c, LineSsd8, LineSsd16, LineMaxDiff8, LineMaxDiff16)

void* FillBytesViaTable(void* destination, int value, int count) {
    return Kernel(line::StreamFillBytes)(destination, value, count);
}

void FillWordsViaTable(void* destination, int value, int count) {
    Kernel(line::StreamFillWords)(destination, value, count);
}

void* StreamCopyViaTable(void* destination, const void* source, int count) {
    if (count <= 0) return destination;
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    // The slot takes whole 4-byte words to a 4-byte aligned destination;
    // the ragged ends go around it.
    const int head = std::min(count, static_cast<int>((4 - (reinterpret_cast<uintptr_t>(d) & 3)) & 3));
    std::memcpy(d, s, static_cast<size_t>(head));
    // Bytes beyond the last whole word are left for the final memcpy. With a destination address
    // ending in 1 and a count of 10, the head is 3, the slot gets 4 and the tail is 3.
    const int words = (count - head) & ~3;
    if (words > 0) Kernel(line::StreamCopyBytes)(d + head, s + head, words);
    const int done = head + words;
    std::memcpy(d + done, s + done, static_cast<size_t>(count - done));
    return d + count;
}

// Handles one level per call. Portable sets every slot that the other cases touch, so those list
// only their own variants and leave the remaining slots alone.
void InstallBasicKernels(KernelInstaller& k) {
    switch (k.Level()) {
    case KernelLevel::Portable:
        k.Set(line::FillBytes, FillBytes_c);
        k.Set(line::FillWords, FillWords_c);
        k.Set(line::CopyBytes, CopyBytes_c);
        k.Set(line::CopyWords, CopyWords_c);
        // At this level the streaming slots share the plain fills and copies, so callers can use
        // them without checking for a streaming variant.
        k.Set(line::StreamFillBytes, FillBytes_c);
        k.Set(line::StreamFillWords, FillWords_c);
        k.Set(line::StreamCopyBytes, CopyBytes_c);
        k.Set(line::StreamCopyWords, CopyWords_c);
        k.Set(line::BytesToWords, BytesToWords_c);
        k.Set(line::Bytes8To12, Bytes8To12_c);
        k.Set(line::Words12To8, Words12To8_c);
        k.Set(line::Words12To16, Words12To16_c);
        k.Set(line::Words16To12, Words16To12_c);
        k.Set(line::Words16To8, Words16To8_c);
        k.Set(line::JoinNibbles16, JoinNibbles16_c);
        k.Set(line::JoinNibbles8, JoinNibbles8_c);
        k.Set(line::SplitSemiPlanar8, SplitSemiPlanar8_c);
        k.Set(line::SwapBytePairs, SwapBytePairs_c);
        k.Set(line::SwapBytePairs2, SwapBytePairs_c);
        k.Set(line::NoOpKernel, NoOpKernel_c);
        k.Set(metric::PlaneMse8, PlaneMse8_c);
        k.Set(metric::PlaneMse16, PlaneMse16_c);
        k.Set(metric::PlaneMaxDiff8, PlaneMaxDiff8_c);
        k.Set(metric::PlaneMaxDiff16, PlaneMaxDiff16_c);
        break;
    case KernelLevel::Sse2:
        k.Set(line::CopyBytes, CopyBytes_sse2);
        k.Set(line::StreamCopyBytes, StreamCopyBytes_sse2);
        k.Set(line::Words12To8, Words12To8_sse2);
        k.Set(line::SwapBytePairs, SwapBytePairs_sse2);
        k.Set(line::SwapBytePairs2, SwapBytePairs_sse2);
        break;
    case KernelLevel::Sse41:
        k.Set(metric::PlaneMse8, PlaneMse8_sse41);
        k.Set(metric::PlaneMse16, PlaneMse16_sse41);
        k.Set(metric::PlaneMaxDiff8, PlaneMaxDiff8_sse41);
        k.Set(metric::PlaneMaxDiff16, PlaneMaxDiff16_sse41);
        break;
    case KernelLevel::Avx2:
        k.Set(line::Words12To8, Words12To8_avx2);
        k.Set(metric::PlaneMse8, PlaneMse8_avx2);
        k.Set(metric::PlaneMse16, PlaneMse16_avx2);
        k.Set(metric::PlaneMaxDiff8, PlaneMaxDiff8_avx2);
        k.Set(metric::PlaneMaxDiff16, PlaneMaxDiff16_avx2);
        break;
    default:
        break;
    }
}
