/*
 * Implements the portable line, chroma and plane kernels for fixed ratios and registers them in
 * the kernel table. Small integer rules built from pair means compute one output from a sample
 * reader, and thin drivers apply them to a plain line, to one component of interleaved chroma or
 * to the mean of two chroma rows. The HD to SD scalers build on these: a vertical step makes a
 * source-width row, a horizontal step brings it to 720 bytes, and a put step stores it or passes
 * it to a further reduction.
 */
#include "encoder/video/fixed_ratio_kernels.h"

#include <algorithm>
#include <cstring>

#include "encoder/kernels/clamp.h"
#include "encoder/kernels/kernel_families.h"
#include "encoder/video/depth_line.h"

namespace {

// Truncating and rounding pair means of the reduction rules.
inline int M(int x, int y) { return (x + y) >> 1; }
// On 10 and 11, M gives 10 and R gives 11. Rules such as Rule3To2 use both, so swapping one for
// the other changes output values.
inline int R(int x, int y) { return (x + y + 1) >> 1; }

template <class T> inline const T* In(const void* p) { return static_cast<const T*>(p); }
template <class T> inline T* Out(void* p) { return static_cast<T*>(p); }

// Scratch lines of the kernels that chain two passes: long lines run in
// pieces of this many outputs, so no width can overrun them.
constexpr int kPieceOutputs = 1024;

// ---- 10- and 12-bit words to bytes --------------------------------------

void Depth10To8(void* destination, int count, const void* source) {
    // The low two bits are dropped without rounding, so 1020 to 1023 become 255. Words above 1023
    // would wrap in the cast.
    auto* d = Out<uint8_t>(destination);
    auto* s = In<uint16_t>(source);
    for (int i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(s[i] >> 2);
}

// Table 1's depth kernel, exactly count bytes.
void Depth12To8(void* destination, int count, const void* source) {
    DepthLineExact(Kernel(line::Words12To8), destination, 1, source, 2, count);
}

// ---- 1:2 ----------------------------------------------------------------

template <class T, int Max>
void Up1To2Filtered(void* destination, int count, const void* source) {
    // Here count is a quarter of the outputs: a count of 2 reads 4 samples and writes 8. Source
    // samples go to the even positions, and the weights -1, 9, 9, -1 over 16 fill the gaps.
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    const int n = 2 * count;  // source samples
    // Indices past either end repeat the edge sample, so the four-tap filter reads nothing outside
    // the line.
    auto at = [&](int i) { return static_cast<int>(s[std::clamp(i, 0, n - 1)]); };
    for (int i = 0; i < n; ++i) {
        d[2 * i] = s[i];
        // The outer taps are negative, so results can leave the range: 0, 255, 255, 0 gives 4597
        // >> 4 = 287, which the next line holds to Max.
        const int h = (9 * at(i) + 9 * at(i + 1) - at(i - 1) - at(i + 2) + 7) >> 4;
        d[2 * i + 1] = static_cast<T>(ClampInt(h, 0, Max));
    }
}

// Takes the same quarter count as the filtered version. New samples are the rounded mean of their
// two neighbours, and the last one, having no right neighbour, repeats the final sample.
template <class T>
void Up1To2Linear(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    const int n = 2 * count;
    for (int i = 0; i < n; ++i) {
        d[2 * i] = s[i];
        d[2 * i + 1] = static_cast<T>(i + 1 < n ? R(s[i], s[i + 1]) : s[i]);
    }
}

template <class T>
void Copy1To1(void* destination, int count, const void* source) {
    // The test also guards the conversion to size_t, where a negative count would turn into a huge
    // length.
    if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count) * sizeof(T));
}

// ---- reductions of one component ------------------------------------------

// [1 2 1]/4 around every Step-th sample; the first output repeats its edge.
template <class T, int Step>
void DownFiltered(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    if (count <= 0) return;
    // s[1] is read even for a count of 1. Later outputs take the neighbours at a distance of one
    // sample whatever Step is, so with Step 4 the sample halfway between two centres has no
    // influence.
    d[0] = static_cast<T>(R(M(s[1], s[0]), s[0]));
    for (int i = 1; i < count; ++i) d[i] = static_cast<T>(R(M(s[Step * i - 1], s[Step * i + 1]), s[Step * i]));
}

// Every Step-th sample.
template <class T, int Step>
void DownPick(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    for (int i = 0; i < count; ++i) d[i] = s[Step * i];
}

// Truncates, so an odd sum loses its half. Chained passes add up such losses: in Down4To1Mean the
// samples 0, 1, 1, 1 come out as 0.
template <class T>
void Down2To1Mean(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    for (int i = 0; i < count; ++i) d[i] = static_cast<T>(M(s[2 * i], s[2 * i + 1]));
}

// The group rules take a sample reader and work output by output, so a
// count that ends inside a group reads only what its outputs need.
template <class Get>
int Rule3To2(Get g, int o) {
    // Two outputs cover three samples a, b, c. Expanding the nested means gives about 11/16 a +
    // 5/16 b for the first, and the mirror image with c in place of a for the second. With a = 0
    // and b = 160 the steps are 80, 40, 100 and 50.
    const int b0 = (o / 2) * 3;
    if (o % 2 == 0) {
        const int a = g(b0), b = g(b0 + 1);
        return R(M(b, M(a, M(a, b))), a);
    }
    const int b = g(b0 + 1), c = g(b0 + 2);
    return R(c, M(b, M(c, M(c, b))));
}

template <class Get>
int Rule4To3(Get g, int o) {
    // Of four samples, the first and last outputs take about 3/4 of the end sample and 1/4 of its
    // inner neighbour, while the middle output averages the two inner samples.
    const int b0 = (o / 3) * 4;
    switch (o % 3) {
    case 0: return M(g(b0), R(g(b0), g(b0 + 1)));
    case 1: return M(g(b0 + 1), g(b0 + 2));
    default: return M(g(b0 + 3), R(g(b0 + 2), g(b0 + 3)));
    }
}

template <class Get>
int Rule8To3(Get g, int o) {
    // The nominal weights are 3/8, 3/8, 1/4 for the first output, 1/8, 3/8, 3/8, 1/8 for the
    // second, and the first set mirrored for the third. Summed over the three outputs each of the
    // eight samples counts 3/8, so apart from truncation a group keeps its mean level.
    const int b0 = (o / 3) * 8;
    switch (o % 3) {
    case 0: {
        const int x = M(g(b0), g(b0 + 1));
        return M(x, M(x, g(b0 + 2)));
    }
    case 1: {
        const int y = M(g(b0 + 3), g(b0 + 4));
        return M(y, M(M(g(b0 + 2), g(b0 + 5)), y));
    }
    default: {
        const int z = M(g(b0 + 6), g(b0 + 7));
        return M(z, M(g(b0 + 5), z));
    }
    }
}

// Chroma 3:2, about 11/16 of the near sample and 5/16 of the middle one.
inline int T3(int a, int b) { return M(a, M(b, M(a, M(a, b)))); }
template <class Get>
int RuleChroma3To2(Get g, int o) {
    // T3 has the shape of Rule3To2 but truncates its last mean as well: for a = 0 and b = 162 it
    // gives 50 where Rule3To2 gives 51.
    const int b0 = (o / 2) * 3;
    return o % 2 == 0 ? T3(g(b0), g(b0 + 1)) : T3(g(b0 + 2), g(b0 + 1));
}

template <class Get>
int RuleChroma4To3(Get g, int o) {
    // Differs from Rule4To3 in truncating the inner mean: samples 0 and 3 give 0 here and 1 there.
    const int b0 = (o / 3) * 4;
    switch (o % 3) {
    case 0: return M(g(b0), M(g(b0), g(b0 + 1)));
    case 1: return M(g(b0 + 1), g(b0 + 2));
    default: return M(g(b0 + 3), M(g(b0 + 2), g(b0 + 3)));
    }
}

// Samples of one component line.
template <class T>
struct Line {
    const T* s;
    int operator()(int i) const { return s[i]; }
};

// A rule (a sample reader and an output index to a value) over one line.
template <class T, class Rule>
void ByRule(void* destination, int count, const void* source, Rule rule) {
    // The rule gets a reader and not a pointer, which is how rule templates can also serve
    // interleaved chroma through Plane and RowsMean.
    auto* d = Out<T>(destination);
    const Line<T> g{In<T>(source)};
    for (int o = 0; o < count; ++o) d[o] = static_cast<T>(rule(g, o));
}

template <class T>
void Down3To2Pick(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    // Keeps samples 0 and 1 of a group and drops sample 2, so outputs 0 to 3 come from samples 0,
    // 1, 3 and 4.
    for (int o = 0; o < count; ++o) d[o] = s[(o / 2) * 3 + o % 2];
}

template <class T>
void Down3To2Filtered(void* destination, int count, const void* source) {
    ByRule<T>(destination, count, source, [](const Line<T>& g, int o) { return Rule3To2(g, o); });
}

template <class T>
void Down4To3Pick(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    // Drops the last sample of a group of four, so output 3 reads sample 4.
    for (int o = 0; o < count; ++o) d[o] = s[(o / 3) * 4 + o % 3];
}

template <class T>
void Down4To3Filtered(void* destination, int count, const void* source) {
    ByRule<T>(destination, count, source, [](const Line<T>& g, int o) { return Rule4To3(g, o); });
}

void Down8To3Filtered(void* destination, int count, const void* source) {
    ByRule<uint8_t>(destination, count, source, [](const Line<uint8_t>& g, int o) { return Rule8To3(g, o); });
}

// Two 3:2 passes through a scratch line, in pieces of whole 9-sample groups.
template <class T>
void Down9To4Filtered(void* destination, int count, const void* source) {
    auto* d = Out<T>(destination);
    auto* s = In<T>(source);
    // Two 3:2 passes give 4/9. A full piece of 1024 outputs needs 1536 samples in between, which
    // fits the 1538 of mid, and the next piece starts at source sample 1024 / 4 * 9 = 2304.
    T mid[kPieceOutputs * 3 / 2 + 2];
    for (int done = 0; done < count; done += kPieceOutputs) {
        const int n = std::min(kPieceOutputs, count - done);  // kPieceOutputs is a multiple of 4
        // Rounding up covers an odd n: 5 outputs read 8 middle samples, not 7.
        const int m = (3 * n + 1) / 2;
        Down3To2Filtered<T>(mid, m, s + done / 4 * 9);
        Down3To2Filtered<T>(d + done, n, mid);
    }
}

void Down4To1Mean(void* destination, int count, const void* source) {
    auto* d = Out<uint8_t>(destination);
    auto* s = In<uint8_t>(source);
    uint8_t mid[2 * kPieceOutputs];
    for (int done = 0; done < count; done += kPieceOutputs) {
        const int n = std::min(kPieceOutputs, count - done);
        Down2To1Mean<uint8_t>(mid, 2 * n, s + 4 * done);
        Down2To1Mean<uint8_t>(d + done, n, mid);
    }
}

// ---- interleaved chroma -----------------------------------------------------

// Samples of one plane of an interleaved U/V line.
struct Plane {
    // c is 0 for the first byte of a pair and 1 for the second, so a rule can index the samples of
    // one component as if they lay side by side.
    const uint8_t* s;
    int c;
    int operator()(int i) const { return s[2 * i + c]; }
};
// The truncated mean of two interleaved rows.
struct RowsMean {
    const uint8_t* a;
    const uint8_t* b;
    int c;
    // The rows are averaged before the horizontal rule sees them, so this truncation comes ahead
    // of those in the rule.
    int operator()(int i) const { return M(a[2 * i + c], b[2 * i + c]); }
};

template <class Rule>
void ToPlanes(void* u, void* v, const void* source, int count, Rule rule) {
    auto* s = In<uint8_t>(source);
    for (int c = 0; c < 2; ++c) {
        auto* d = Out<uint8_t>(c == 0 ? u : v);
        const Plane g{s, c};
        for (int o = 0; o < count; ++o) d[o] = static_cast<uint8_t>(rule(g, o));
    }
}

template <class Rule>
void RowsToPlanes(void* u, void* v, const void* row1, const void* row2, int count, Rule rule) {
    for (int c = 0; c < 2; ++c) {
        auto* d = Out<uint8_t>(c == 0 ? u : v);
        const RowsMean g{In<uint8_t>(row1), In<uint8_t>(row2), c};
        for (int o = 0; o < count; ++o) d[o] = static_cast<uint8_t>(rule(g, o));
    }
}

template <class Rule>
void ToPairs(void* destination, int count, const void* source, Rule rule) {
    auto* s = In<uint8_t>(source);
    auto* d = Out<uint8_t>(destination);
    for (int c = 0; c < 2; ++c) {
        const Plane g{s, c};
        for (int o = 0; o < count; ++o) d[2 * o + c] = static_cast<uint8_t>(rule(g, o));
    }
}

const auto kPick1 = [](const auto& g, int o) { return g(o); };
const auto kMean2 = [](const auto& g, int o) { return M(g(2 * o), g(2 * o + 1)); };

void ChromaSplit1To1(void* u, void* v, const void* s, int n) { ToPlanes(u, v, s, n, kPick1); }
void ChromaSplit2To1(void* u, void* v, const void* s, int n) { ToPlanes(u, v, s, n, kMean2); }
void ChromaSplit3To2(void* u, void* v, const void* s, int n) {
    ToPlanes(u, v, s, n, [](const Plane& g, int o) { return RuleChroma3To2(g, o); });
}
void ChromaSplit4To3(void* u, void* v, const void* s, int n) {
    ToPlanes(u, v, s, n, [](const Plane& g, int o) { return RuleChroma4To3(g, o); });
}
void ChromaSplit8To3(void* u, void* v, const void* s, int n) {
    ToPlanes(u, v, s, n, [](const Plane& g, int o) { return Rule8To3(g, o); });
}
void ChromaPairs3To2(void* d, int n, const void* s) {
    ToPairs(d, n, s, [](const Plane& g, int o) { return RuleChroma3To2(g, o); });
}
void ChromaPairs4To3(void* d, int n, const void* s) {
    ToPairs(d, n, s, [](const Plane& g, int o) { return RuleChroma4To3(g, o); });
}
void ChromaPairs8To3(void* d, int n, const void* s) {
    ToPairs(d, n, s, [](const Plane& g, int o) { return Rule8To3(g, o); });
}

// Two 3:2 passes; the first keeps the pairs interleaved.
void ChromaSplit9To4(void* u, void* v, const void* source, int count) {
    auto* s = In<uint8_t>(source);
    uint8_t mid[2 * (kPieceOutputs * 3 / 2 + 2)];
    for (int done = 0; done < count; done += kPieceOutputs) {
        const int n = std::min(kPieceOutputs, count - done);
        // A pair is two bytes, so the source offset is twice that of Down9To4Filtered: byte 4608
        // for the second piece.
        ChromaPairs3To2(mid, (3 * n + 1) / 2, s + 2 * (done / 4 * 9));
        ChromaSplit3To2(Out<uint8_t>(u) + done, Out<uint8_t>(v) + done, mid, n);
    }
}

void ChromaSplit4To1(void* u, void* v, const void* source, int count) {
    auto* s = In<uint8_t>(source);
    uint8_t mu[2 * kPieceOutputs], mv[2 * kPieceOutputs];
    for (int done = 0; done < count; done += kPieceOutputs) {
        const int n = std::min(kPieceOutputs, count - done);
        // One output takes four pairs of two bytes, hence 8 * done. Two truncating halvings follow
        // one another, and the first also separates the components.
        ChromaSplit2To1(mu, mv, s + 8 * done, 2 * n);
        Down2To1Mean<uint8_t>(Out<uint8_t>(u) + done, n, mu);
        Down2To1Mean<uint8_t>(Out<uint8_t>(v) + done, n, mv);
    }
}

void ChromaRows1To1(void* u, void* v, const void* r1, const void* r2, int n) {
    RowsToPlanes(u, v, r1, r2, n, kPick1);
}
void ChromaRows2To1(void* u, void* v, const void* r1, const void* r2, int n) {
    // m of the two rows first, then m of neighbouring pairs
    RowsToPlanes(u, v, r1, r2, n, kMean2);
}
void ChromaRows3To2(void* u, void* v, const void* r1, const void* r2, int n) {
    RowsToPlanes(u, v, r1, r2, n, [](const RowsMean& g, int o) { return RuleChroma3To2(g, o); });
}
// The mean of each row's own 4:3 result (not the 4:3 of the row mean).
void ChromaRows4To3(void* u, void* v, const void* row1, const void* row2, int count) {
    for (int c = 0; c < 2; ++c) {
        auto* d = Out<uint8_t>(c == 0 ? u : v);
        const Plane a{In<uint8_t>(row1), c}, b{In<uint8_t>(row2), c};
        for (int o = 0; o < count; ++o) d[o] = static_cast<uint8_t>(M(RuleChroma4To3(a, o), RuleChroma4To3(b, o)));
    }
}
void ChromaRows9To4(void* u, void* v, const void* row1, const void* row2, int count) {
    auto* a = In<uint8_t>(row1);
    auto* b = In<uint8_t>(row2);
    // The first pass uses the chroma rule on the mean of the rows, but the second runs the
    // rounding Rule3To2 on the separated planes. ChromaSplit9To4 uses the chroma rule in both
    // passes, so the two kernels can differ even when both rows are equal.
    uint8_t mu[kPieceOutputs * 3 / 2 + 2], mv[kPieceOutputs * 3 / 2 + 2];
    for (int done = 0; done < count; done += kPieceOutputs) {
        const int n = std::min(kPieceOutputs, count - done);
        const size_t at = 2 * static_cast<size_t>(done / 4 * 9);
        ChromaRows3To2(mu, mv, a + at, b + at, (3 * n + 1) / 2);
        Down3To2Filtered<uint8_t>(Out<uint8_t>(u) + done, n, mu);
        Down3To2Filtered<uint8_t>(Out<uint8_t>(v) + done, n, mv);
    }
}
void ChromaRows4To1(void* u, void* v, const void* row1, const void* row2, int count) {
    auto* a = In<uint8_t>(row1);
    auto* b = In<uint8_t>(row2);
    uint8_t mu[2 * kPieceOutputs], mv[2 * kPieceOutputs];
    for (int done = 0; done < count; done += kPieceOutputs) {
        const int n = std::min(kPieceOutputs, count - done);
        ChromaRows2To1(mu, mv, a + 8 * done, b + 8 * done, 2 * n);
        Down2To1Mean<uint8_t>(Out<uint8_t>(u) + done, n, mu);
        Down2To1Mean<uint8_t>(Out<uint8_t>(v) + done, n, mv);
    }
}

// ---- two-row blends ---------------------------------------------------------

template <int Wa, int Wb, int Shift>
void RowBlend(uint8_t* output, const uint8_t* a, const uint8_t* b, int count) {
    // Where the weights add up to 1 << Shift, as 171 + 85 = 256 does, a flat area keeps its value;
    // fractions are dropped. A sample is read before its position is written, so output may be the
    // same row as a, which NtscMergedRow and PalMergedRow rely on.
    for (int i = 0; i < count; ++i) output[i] = static_cast<uint8_t>((Wa * a[i] + Wb * b[i]) >> Shift);
}

// ---- vertical multi-row filters ----------------------------------------------

// 15 rows to 8 (1080 to 576), weights in 256ths.
void Rows15To8(uint8_t* output, const uint8_t* source, int width, int sourcePitch) {
    // An entry pairs a source row with its weight, and the weights of each output row add up to
    // 256. Outputs 0 and 7 need just two rows; their third entry repeats a row with weight 0,
    // which keeps the read inside the 15 rows.
    static const int16_t kTaps[8][3][2] = {
        {{0, 137}, {1, 119}, {1, 0}},   {{1, 17}, {2, 137}, {3, 102}}, {{3, 34}, {4, 137}, {5, 85}},
        {{5, 51}, {6, 137}, {7, 68}},   {{7, 68}, {8, 137}, {9, 51}},  {{9, 85}, {10, 137}, {11, 34}},
        {{11, 102}, {12, 137}, {13, 17}}, {{13, 119}, {14, 137}, {14, 0}},
    };
    for (int k = 0; k < 8; ++k) {
        const uint8_t* r[3];
        for (int t = 0; t < 3; ++t) r[t] = source + static_cast<ptrdiff_t>(kTaps[k][t][0]) * sourcePitch;
        uint8_t* o = output + static_cast<ptrdiff_t>(k) * width;
        for (int x = 0; x < width; ++x)
            o[x] = static_cast<uint8_t>((kTaps[k][0][1] * r[0][x] + kTaps[k][1][1] * r[1][x] + kTaps[k][2][1] * r[2][x]) >> 8);
    }
}

// 9 rows to 4 (1080 to 480), weights in 65536ths that sum to 65520: a flat
// 255 comes out as 254.
void Rows9To4(uint8_t* output, const uint8_t* source, int width, int sourcePitch) {
    // Source rows follow sourcePitch, but output rows are packed width bytes apart, and the
    // 1080-line scalers index them on that basis.
    auto row = [&](int i) { return source + static_cast<ptrdiff_t>(i) * sourcePitch; };
    for (int x = 0; x < width; ++x) {
        output[x] = static_cast<uint8_t>((29120 * (row(0)[x] + row(1)[x]) + 7280 * row(2)[x]) >> 16);
        output[width + x] = static_cast<uint8_t>((21840 * row(2)[x] + 43680 * row(3)[x]) >> 16);
        output[2 * width + x] =
            static_cast<uint8_t>((14560 * row(4)[x] + 29120 * row(5)[x] + 21840 * row(6)[x]) >> 16);
        output[3 * width + x] = static_cast<uint8_t>((7280 * row(6)[x] + 29120 * (row(7)[x] + row(8)[x])) >> 16);
    }
}

// ---- row drivers (no caller in the encoder) -----------------------------------

// rows = destination rows; each source row serves two of them.
void RowDriverDouble(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t*,
                     int sourcePitch, ReduceLineFn kernel) {
    for (int r = 0; r < rows; r += 2) {
        uint8_t* d = destination + static_cast<ptrdiff_t>(r) * width;
        kernel(d, width, source + static_cast<ptrdiff_t>(r / 2) * sourcePitch);
        if (r + 1 < rows) std::memcpy(d + width, d, static_cast<size_t>(width));
    }
}

// Even destination rows from the first source, odd rows from the second.
void RowDriverTwoSources(uint8_t* destination, int width, int rows, const uint8_t* source,
                         const uint8_t* secondSource, int sourcePitch, ReduceLineFn kernel) {
    for (int r = 0; r < rows; ++r) {
        // Without a second source both rows of a pair are made from the same source row.
        const uint8_t* s = (r & 1) && secondSource ? secondSource : source;
        kernel(destination + static_cast<ptrdiff_t>(r) * width, width, s + static_cast<ptrdiff_t>(r / 2) * sourcePitch);
    }
}

// The unnamed second source is ignored; it keeps the signature equal to that of the other two row
// drivers.
void RowDriverEach(uint8_t* destination, int width, int rows, const uint8_t* source, const uint8_t*,
                   int sourcePitch, ReduceLineFn kernel) {
    for (int r = 0; r < rows; ++r)
        kernel(destination + static_cast<ptrdiff_t>(r) * width, width, source + static_cast<ptrdiff_t>(r) * sourcePitch);
}

// ---- HD to SD plane scalers ---------------------------------------------------

constexpr int kSdWidth = 720;
constexpr int kWidth720p = 1280;
constexpr int kWidth1080 = 1920;

// Horizontal parts. Luma lines become 720 samples; interleaved chroma lines
// 360 pairs.
void Luma720pTo720(uint8_t* out, const uint8_t* line) {
    // Two 4:3 passes make 9/16: 1280 samples become 960 and then 720.
    uint8_t mid[960];
    Down4To3Filtered<uint8_t>(mid, 960, line);
    Down4To3Filtered<uint8_t>(out, kSdWidth, mid);
}
void Chroma720pTo360(uint8_t* out, const uint8_t* line) {
    // The counts are in pairs, 640 to 480 to 360, so mid is filled with 960 bytes.
    uint8_t mid[960];
    ChromaPairs4To3(mid, 480, line);
    ChromaPairs4To3(out, 360, mid);
}
void Luma1080To720(uint8_t* out, const uint8_t* line) { Down8To3Filtered(out, kSdWidth, line); }
void Chroma1080To360(uint8_t* out, const uint8_t* line) { ChromaPairs8To3(out, 360, line); }

using HorizontalFn = void (*)(uint8_t* out, const uint8_t* line);

// The scalers pass the destination pitch as width, so the pitch is also the output width. At 720
// the line is copied even when final is set; without final, a wider destination keeps its old
// bytes beyond 720.
void PutLuma(uint8_t* destination, int width, const uint8_t* line720, ReduceLineFn final) {
    if (width != kSdWidth && final)
        final(destination, width, line720);
    else
        std::memcpy(destination, line720, static_cast<size_t>(std::min(width, kSdWidth)));
}
// Unlike PutLuma, this runs a given final at whatever width is asked for. Without one the pairs
// are separated unscaled, at most 360 of them.
void PutChroma(uint8_t* first, uint8_t* second, int width, const uint8_t* pairs, ChromaReduceFn final) {
    if (final)
        final(first, second, pairs, width);
    else
        ChromaSplit1To1(first, second, pairs, std::min(width, kSdWidth / 2));
}
void PutChromaRows(uint8_t* first, uint8_t* second, int width, const uint8_t* line1, const uint8_t* line2,
                   ChromaReduceRowsFn final) {
    if (final)
        final(first, second, line1, line2, width);
    else
        ChromaRows1To1(first, second, line1, line2, std::min(width, kSdWidth / 2));
}

// Vertical row makers: fill `row` (source width) for output row j.
struct Sources {
    // b may be null. When given, it supplies the odd rows of the field makers; without it the
    // merged makers work on a alone.
    const uint8_t* a;
    const uint8_t* b;
    int pitch;
    int width;  // source bytes per line
    const uint8_t* A(int i) const { return a + static_cast<ptrdiff_t>(i) * pitch; }
    const uint8_t* B(int i) const { return b + static_cast<ptrdiff_t>(i) * pitch; }
};

// 720 to 480: rows from 3 source rows.
void NtscFieldRow(uint8_t* row, const Sources& s, int j) {  // with B: row j of the output
    // Three source rows become two, with weights of about 2/3 and 1/3: output 2 blends rows 3 and
    // 4 of A, and output 3 blends rows 5 and 4 of B.
    const int base = (j / 2) * 3;
    if (j % 2 == 0)
        RowBlend<171, 85, 8>(row, s.A(base), s.A(base + 1), s.width);
    else
        RowBlend<171, 85, 8>(row, s.B(base + 2), s.B(base + 1), s.width);
}
void NtscMergedRow(uint8_t* row, const Sources& s, int first) {  // from A rows first .. first + 2
    // Averaging the two blends weighs the three rows 171, 170 and 171 over 512, close to a plain
    // mean. The temporary is sized for lines of 1280 bytes, so s.width must not exceed that.
    uint8_t t[kWidth720p];
    RowBlend<171, 85, 8>(row, s.A(first), s.A(first + 1), s.width);
    RowBlend<171, 85, 8>(t, s.A(first + 2), s.A(first + 1), s.width);
    RowBlend<1, 1, 1>(row, row, t, s.width);
}
// 720 to 576: rows from 5 source rows.
void PalFieldRow(uint8_t* row, const Sources& s, int j) {
    // Five source rows become four, with weights near 4/5 and 1/5 or 3/5 and 2/5. Even outputs
    // read A and odd ones B: output 5 has base 5 and blends rows 6 and 7 of B.
    const int base = (j / 4) * 5;
    switch (j % 4) {
    case 0: RowBlend<205, 51, 8>(row, s.A(base), s.A(base + 1), s.width); break;
    case 1: RowBlend<154, 102, 8>(row, s.B(base + 1), s.B(base + 2), s.width); break;
    case 2: RowBlend<154, 102, 8>(row, s.A(base + 3), s.A(base + 2), s.width); break;
    default: RowBlend<205, 51, 8>(row, s.B(base + 4), s.B(base + 3), s.width); break;
    }
}
void PalMergedRow(uint8_t* row, const Sources& s, int j) {  // two rows per 5 source rows
    uint8_t t[kWidth720p];
    const int base = (j / 2) * 5;
    // For the first of two outputs the weights come to 205, 205 and 102 over 512 on rows base to
    // base + 2. The second mirrors this on rows base + 4 down to base + 2, so both use the middle
    // row.
    if (j % 2 == 0) {
        RowBlend<205, 51, 8>(row, s.A(base), s.A(base + 1), s.width);
        RowBlend<154, 102, 8>(t, s.A(base + 1), s.A(base + 2), s.width);
    } else {
        RowBlend<154, 102, 8>(row, s.A(base + 3), s.A(base + 2), s.width);
        RowBlend<205, 51, 8>(t, s.A(base + 4), s.A(base + 3), s.width);
    }
    RowBlend<1, 1, 1>(row, row, t, s.width);
}

// Rounds the output rows up to whole groups.
int WholeGroups(int rows, int group) { return rows > 0 ? (rows + group - 1) / group * group : 0; }

// 720-line scalers share one driver: a row maker per output row, then the
// horizontal part and the put.
template <class Put>
void Scale720(int outputRows, const Sources& s, HorizontalFn horizontal, Put put, bool ntsc) {
    uint8_t row[kWidth720p], line[kSdWidth];
    const int group = ntsc ? (s.b ? 2 : 1) : (s.b ? 4 : 2);
    // The count is rounded up to a whole group, so 5 rows with a group of 4 make 8: source and
    // destination must have room for the rounded count.
    const int rows = WholeGroups(outputRows, group);
    for (int j = 0; j < rows; ++j) {
        if (s.b)
            ntsc ? NtscFieldRow(row, s, j) : PalFieldRow(row, s, j);
        else if (ntsc)
            NtscMergedRow(row, s, 3 * j);
        else
            PalMergedRow(row, s, j);
        horizontal(line, row);
        put(j, line);
    }
}

// Ntsc chooses between the 720 to 480 and the 720 to 576 row makers at compile time. A null
// sourceB selects the merged makers, which give half as many output rows for the same span of
// source rows.
template <bool Ntsc>
void Hd720ToSdLuma(uint8_t* destination, int destinationPitch, int outputRows, const uint8_t* sourceA,
                   const uint8_t* sourceB, int sourcePitch, ReduceLineFn final) {
    const Sources s{sourceA, sourceB, sourcePitch, kWidth720p};
    Scale720(outputRows, s, Luma720pTo720, [&](int j, const uint8_t* line) {
        PutLuma(destination + static_cast<ptrdiff_t>(j) * destinationPitch, destinationPitch, line, final);
    }, Ntsc);
}

// Both planes share destinationPitch, and that value is also handed to PutChroma as the width in
// samples.
template <bool Ntsc>
void Hd720ToSdChroma(uint8_t* first, uint8_t* second, int destinationPitch, int outputRows, const uint8_t* sourceA,
                     const uint8_t* sourceB, int sourcePitch, ChromaReduceFn final) {
    const Sources s{sourceA, sourceB, sourcePitch, kWidth720p};
    Scale720(outputRows, s, Chroma720pTo360, [&](int j, const uint8_t* line) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(j) * destinationPitch;
        PutChroma(first + at, second + at, destinationPitch, line, final);
    }, Ntsc);
}

// Two source row sets into one chroma row (4:2:2 into 4:2:0).
template <bool Ntsc>
void Hd720ToSdChromaRows(uint8_t* first, uint8_t* second, int destinationPitch, int outputRows,
                         const uint8_t* sourceA, const uint8_t* sourceB, int sourcePitch, ChromaReduceRowsFn final) {
    const Sources s{sourceA, sourceB, sourcePitch, kWidth720p};
    uint8_t row1[kWidth720p], row2[kWidth720p], line1[kSdWidth], line2[kSdWidth];
    // Two field rows go into one chroma row here, so the 576-line case with two sources needs two
    // output rows to use up its five source rows. For j = 1 it blends rows 3 and 2 of A, and rows
    // 4 and 3 of B.
    const int rows = WholeGroups(outputRows, !Ntsc && s.b ? 2 : 1);
    for (int j = 0; j < rows; ++j) {
        if (Ntsc && s.b) {  // one output row per 3 rows of each source
            NtscFieldRow(row1, s, 2 * j);
            NtscFieldRow(row2, s, 2 * j + 1);
        } else if (Ntsc) {  // one output row per 6 source rows
            NtscMergedRow(row1, s, 6 * j);
            NtscMergedRow(row2, s, 6 * j + 3);
        } else if (s.b) {  // two output rows per 5 rows of each source
            PalFieldRow(row1, s, 2 * j);
            PalFieldRow(row2, s, 2 * j + 1);
        } else {  // one output row per 5 source rows
            PalMergedRow(row1, s, 2 * j);
            PalMergedRow(row2, s, 2 * j + 1);
        }
        Chroma720pTo360(line1, row1);
        Chroma720pTo360(line2, row2);
        const ptrdiff_t at = static_cast<ptrdiff_t>(j) * destinationPitch;
        PutChromaRows(first + at, second + at, destinationPitch, line1, line2, final);
    }
}

// 1080-line scalers: a group of source rows through the vertical filter into
// 1920-wide rows, then the horizontal part per row.
struct Filter1080 {
    RowFilterFn filter;
    int sourceRows;  // per group: 9 or 15
    int outRows;     // per group: 4 or 8
};
constexpr Filter1080 kTo480{Rows9To4, 9, 4};
constexpr Filter1080 kTo576{Rows15To8, 15, 8};

// Filters group g of each source into its rows.
void Filter1080Group(uint8_t* rowsA, uint8_t* rowsB, const Sources& s, const Filter1080& f, int g) {
    // Groups do not overlap: group 1 of the 576-line filter starts at source row 15. The filtered
    // rows come out packed at s.width, which is 1920 for the scalers below.
    const ptrdiff_t at = static_cast<ptrdiff_t>(g) * f.sourceRows * s.pitch;
    f.filter(rowsA, s.a + at, s.width, s.pitch);
    if (s.b) f.filter(rowsB, s.b + at, s.width, s.pitch);
}

// Luma and chroma share one driver: each output row's filtered row through
// the horizontal part, then the put.
template <const Filter1080& F, class Put>
void Scale1080(int outputRows, const Sources& s, HorizontalFn horizontal, Put put) {
    static_assert(F.outRows <= 8);
    // Eight rows of 1920 bytes hold the larger group, that of Rows15To8. The two buffers together
    // take 30720 bytes of stack.
    uint8_t rowsA[8 * kWidth1080], rowsB[8 * kWidth1080], line[kSdWidth];
    const int perGroup = s.b ? 2 * F.outRows : F.outRows;
    const int rows = WholeGroups(outputRows, perGroup);
    for (int j = 0; j < rows; ++j) {
        const int g = j / perGroup, k = j % perGroup;
        // A group is filtered once, when its first row comes up, so j has to advance in order.
        // With B the filtered rows alternate: for the 480-line filter j = 11 gives g = 1 and k =
        // 3, which is row 1 of rowsB.
        if (k == 0) Filter1080Group(rowsA, rowsB, s, F, g);
        const uint8_t* row = s.b ? ((k & 1) ? rowsB : rowsA) + (k / 2) * kWidth1080 : rowsA + k * kWidth1080;
        horizontal(line, row);
        put(j, line);
    }
}

// F is a template argument, so the vertical filter and its group sizes are fixed at compile time.
// The horizontal step takes 1920 samples to 720 in one 8:3 pass.
template <const Filter1080& F>
void Hd1080ToSdLuma(uint8_t* destination, int destinationPitch, int outputRows, const uint8_t* sourceA,
                    const uint8_t* sourceB, int sourcePitch, ReduceLineFn final) {
    const Sources s{sourceA, sourceB, sourcePitch, kWidth1080};
    Scale1080<F>(outputRows, s, Luma1080To720, [&](int j, const uint8_t* line) {
        PutLuma(destination + static_cast<ptrdiff_t>(j) * destinationPitch, destinationPitch, line, final);
    });
}

template <const Filter1080& F>
void Hd1080ToSdChroma(uint8_t* first, uint8_t* second, int destinationPitch, int outputRows, const uint8_t* sourceA,
                      const uint8_t* sourceB, int sourcePitch, ChromaReduceFn final) {
    const Sources s{sourceA, sourceB, sourcePitch, kWidth1080};
    Scale1080<F>(outputRows, s, Chroma1080To360, [&](int j, const uint8_t* line) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(j) * destinationPitch;
        PutChroma(first + at, second + at, destinationPitch, line, final);
    });
}

// With B: line 1 from A's row, line 2 from B's (outRows output rows per
// group); without B: two consecutive rows of A's group make one output row.
template <const Filter1080& F>
void Hd1080ToSdChromaRows(uint8_t* first, uint8_t* second, int destinationPitch, int outputRows,
                          const uint8_t* sourceA, const uint8_t* sourceB, int sourcePitch, ChromaReduceRowsFn final) {
    const Sources s{sourceA, sourceB, sourcePitch, kWidth1080};
    uint8_t rowsA[8 * kWidth1080], rowsB[8 * kWidth1080], line1[kSdWidth], line2[kSdWidth];
    // Without B two filtered rows of A feed one output row, so a group yields half as many: with
    // the 576-line filter j = 5 gives g = 1 and k = 1, which takes rows 2 and 3 of rowsA.
    const int perGroup = sourceB ? F.outRows : F.outRows / 2;
    const int rows = WholeGroups(outputRows, perGroup);
    for (int j = 0; j < rows; ++j) {
        const int g = j / perGroup, k = j % perGroup;
        if (k == 0) Filter1080Group(rowsA, rowsB, s, F, g);
        const uint8_t* r1 = sourceB ? rowsA + k * kWidth1080 : rowsA + 2 * k * kWidth1080;
        const uint8_t* r2 = sourceB ? rowsB + k * kWidth1080 : rowsA + (2 * k + 1) * kWidth1080;
        Chroma1080To360(line1, r1);
        Chroma1080To360(line2, r2);
        const ptrdiff_t at = static_cast<ptrdiff_t>(j) * destinationPitch;
        PutChromaRows(first + at, second + at, destinationPitch, line1, line2, final);
    }
}

// EffectScaler indexes this table by record number, so the order has to match the kRatio
// constants. Numerator over denominator is the output length per input length. The slots serve a
// single line, a chroma row split into planes and two chroma rows merged into planes, with null
// where there is no kernel. They refer to kernel table entries and not to the kernels themselves.
const FixedRatioRecord kDirectory[kFixedRatioRecords] = {
    {1, 4, {KernelEntry(convert::Down4To1Mean8), KernelEntry(convert::ChromaSplit4To1), KernelEntry(convert::ChromaRows4To1)}},
    {3, 8, {KernelEntry(convert::Down8To3Filtered8), KernelEntry(convert::ChromaSplit8To3), nullptr}},
    {1, 2, {KernelEntry(convert::Down2To1Mean8), KernelEntry(convert::ChromaSplit2To1), KernelEntry(convert::ChromaRows2To1)}},
    {2, 3, {KernelEntry(convert::Down3To2Filtered8), KernelEntry(convert::ChromaSplit3To2), KernelEntry(convert::ChromaRows3To2)}},
    {3, 4, {KernelEntry(convert::Down4To3Filtered8), KernelEntry(convert::ChromaSplit4To3), KernelEntry(convert::ChromaRows4To3)}},
    {1, 1, {KernelEntry(convert::Copy1To1_8), KernelEntry(convert::ChromaSplit1To1), KernelEntry(convert::ChromaRows1To1)}},
    {2, 1, {KernelEntry(convert::Up1To2Filtered8), nullptr, nullptr}},
    {1, 1, {KernelEntry(convert::Depth10To8), nullptr, nullptr}},
    {1, 1, {KernelEntry(convert::Depth12To8), nullptr, nullptr}},
};

}  // namespace

const FixedRatioRecord* FixedRatioDirectory() { return kDirectory; }

ReduceLineFn FixedRatioKernel(int record) {
    // A record out of range gives null, which the caller must not call. The table entry is
    // dereferenced at this point, so the kernel returned is the one installed at the time of the
    // call.
    if (record < 0 || record >= kFixedRatioRecords) return nullptr;
    return reinterpret_cast<ReduceLineFn>(*kDirectory[record].slots[0]);
}

void InstallFixedRatioKernels(KernelInstaller& k) {
    // At other levels the slots stay as they are.
    if (k.Level() != KernelLevel::Portable) return;
    using namespace convert;
    // The leading :: picks the function defined above; with the using directive, the bare name
    // would also match the slot of the same name in convert.
    k.Set(convert::Depth10To8, ::Depth10To8);
    k.Set(convert::Depth12To8, ::Depth12To8);
    k.Set(Up1To2Filtered8, Up1To2Filtered<uint8_t, 255>);
    // The 16-bit version clamps at 4095, the top of a 12-bit range, and not at the limit of the
    // word.
    k.Set(Up1To2Filtered16, Up1To2Filtered<uint16_t, 4095>);
    k.Set(Up1To2Linear8, Up1To2Linear<uint8_t>);
    k.Set(Up1To2Linear16, Up1To2Linear<uint16_t>);
    k.Set(Copy1To1_8, Copy1To1<uint8_t>);
    k.Set(Copy1To1_16, Copy1To1<uint16_t>);
    k.Set(Down2To1Filtered8, DownFiltered<uint8_t, 2>);
    k.Set(Down2To1Filtered16, DownFiltered<uint16_t, 2>);
    k.Set(Down2To1Pick8, DownPick<uint8_t, 2>);
    k.Set(Down2To1Pick16, DownPick<uint16_t, 2>);
    k.Set(Down2To1Mean8, Down2To1Mean<uint8_t>);
    k.Set(Down2To1Mean16, Down2To1Mean<uint16_t>);
    k.Set(Down3To2Pick8, Down3To2Pick<uint8_t>);
    k.Set(Down3To2Pick16, Down3To2Pick<uint16_t>);
    k.Set(Down3To2Filtered8, Down3To2Filtered<uint8_t>);
    k.Set(Down3To2Filtered16, Down3To2Filtered<uint16_t>);
    k.Set(Down4To3Pick8, Down4To3Pick<uint8_t>);
    k.Set(Down4To3Pick16, Down4To3Pick<uint16_t>);
    k.Set(Down4To3Filtered8, Down4To3Filtered<uint8_t>);
    k.Set(Down4To3Filtered16, Down4To3Filtered<uint16_t>);
    k.Set(Down8To3Filtered8, ::Down8To3Filtered);
    k.Set(Down9To4Filtered8, Down9To4Filtered<uint8_t>);
    k.Set(Down9To4Filtered16, Down9To4Filtered<uint16_t>);
    // The filtered and picking 4:1 kernels are the 2:1 templates with Step 4, while Down4To1Mean8
    // has its own two-pass code.
    k.Set(Down4To1Filtered8, DownFiltered<uint8_t, 4>);
    k.Set(Down4To1Filtered16, DownFiltered<uint16_t, 4>);
    k.Set(Down4To1Pick8, DownPick<uint8_t, 4>);
    k.Set(Down4To1Pick16, DownPick<uint16_t, 4>);
    k.Set(Down4To1Mean8, ::Down4To1Mean);
    k.Set(convert::ChromaSplit1To1, ::ChromaSplit1To1);
    k.Set(convert::ChromaSplit2To1, ::ChromaSplit2To1);
    k.Set(convert::ChromaSplit3To2, ::ChromaSplit3To2);
    k.Set(convert::ChromaSplit4To3, ::ChromaSplit4To3);
    k.Set(convert::ChromaSplit8To3, ::ChromaSplit8To3);
    k.Set(convert::ChromaSplit9To4, ::ChromaSplit9To4);
    k.Set(convert::ChromaSplit4To1, ::ChromaSplit4To1);
    k.Set(convert::ChromaRows1To1, ::ChromaRows1To1);
    k.Set(convert::ChromaRows2To1, ::ChromaRows2To1);
    k.Set(convert::ChromaRows3To2, ::ChromaRows3To2);
    k.Set(convert::ChromaRows4To3, ::ChromaRows4To3);
    k.Set(convert::ChromaRows9To4, ::ChromaRows9To4);
    k.Set(convert::ChromaRows4To1, ::ChromaRows4To1);
    k.Set(convert::ChromaPairs3To2, ::ChromaPairs3To2);
    k.Set(convert::ChromaPairs4To3, ::ChromaPairs4To3);
    k.Set(convert::ChromaPairs8To3, ::ChromaPairs8To3);
    k.Set(RowBlendHalf, RowBlend<1, 1, 1>);
    k.Set(RowBlend171_85, RowBlend<171, 85, 8>);
    k.Set(RowBlend3_1, RowBlend<3, 1, 2>);
    k.Set(RowBlend154_102, RowBlend<154, 102, 8>);
    k.Set(RowBlend205_51, RowBlend<205, 51, 8>);
    k.Set(convert::Rows15To8, ::Rows15To8);
    k.Set(convert::Rows9To4, ::Rows9To4);
    k.Set(convert::RowDriverDouble, ::RowDriverDouble);
    k.Set(convert::RowDriverTwoSources, ::RowDriverTwoSources);
    k.Set(convert::RowDriverEach, ::RowDriverEach);
    k.Set(Hd720ToNtscLuma, Hd720ToSdLuma<true>);
    k.Set(Hd720ToNtscChroma, Hd720ToSdChroma<true>);
    k.Set(Hd720ToNtscChromaRows, Hd720ToSdChromaRows<true>);
    k.Set(Hd720ToPalLuma, Hd720ToSdLuma<false>);
    k.Set(Hd720ToPalChroma, Hd720ToSdChroma<false>);
    k.Set(Hd720ToPalChromaRows, Hd720ToSdChromaRows<false>);
    // The filter constant decides the format here: kTo480 makes 4 rows out of 9 and kTo576 makes 8
    // out of 15.
    k.Set(Hd1080ToNtscLuma, Hd1080ToSdLuma<kTo480>);
    k.Set(Hd1080ToNtscChroma, Hd1080ToSdChroma<kTo480>);
    k.Set(Hd1080ToNtscChromaRows, Hd1080ToSdChromaRows<kTo480>);
    k.Set(Hd1080ToPalLuma, Hd1080ToSdLuma<kTo576>);
    k.Set(Hd1080ToPalChroma, Hd1080ToSdChroma<kTo576>);
    k.Set(Hd1080ToPalChromaRows, Hd1080ToSdChromaRows<kTo576>);
}
