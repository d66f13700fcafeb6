// Portable level maps (table 2 slots 190 to 201) and 1D look-ups (203 to
// 210). Level maps compute in single precision and truncate.
#include <cstdint>
#include <cstring>

#include "encoder/kernels/colour_kernels.h"
#include "encoder/video/colour_coefs.h"
#include "encoder/video/lut.h"

namespace {

// Converts lines of samples between level ranges, by a scale and offset or by a table, for one
// plane or for three. The level maps have two modes told apart by the input pointer: without input
// they report or build their state, with input they map samples. A caller asks for the size,
// builds the state into its own buffer and then passes the returned pointer back with each line.
// The look-ups build nothing, as their tables are the state. The three-plane forms leave the
// sample work to the one-plane kernel of the matching slot, and the installer at the end fills the
// slots.
template <class T>
inline int Load(const void* p, int i) {
    return static_cast<const T*>(p)[i];
}
template <class T>
inline void Store(void* p, int i, int v) {
    static_cast<T*>(p)[i] = static_cast<T>(v);
}

// Without input, count is a size in bytes: 4 with no state asks for the state size, and otherwise
// it is the room in output for building from a LevelRangeDesc. With input, count is a number of
// samples.
template <class In, class Out>
void* LevelMapOne(const void* input, int count, void* output, const void* state) {
    if (!input) {
        if (!output) return nullptr;
        if (!state) {
            if (count == 4) *static_cast<int32_t*>(output) = 16;
            return nullptr;
        }
        if (count <= 15) return nullptr;
        return MakeLevelMapCoefs(static_cast<LevelMapCoefs*>(output), static_cast<const LevelRangeDesc*>(state));
    }
    if (!output) return nullptr;
    // State is read unchecked here, so it has to be the record an earlier building call returned.
    const auto& c = *static_cast<const LevelMapCoefs*>(state);
    for (int i = 0; i < count; ++i) {
        float x = static_cast<float>(Load<In>(input, i)) * c.scale;
        x = x + c.offset;
        // The cast drops the fraction, so 234.9 becomes 234; no rounding term is added at this
        // point.
        const int n = static_cast<int>(x);
        // The clamp works on the int, before Store narrows it. Limits outside the range of Out
        // would wrap there, 256 becoming 0 in a byte.
        Store<Out>(output, i, n > c.clampHigh ? c.clampHigh : n > c.clampLow ? n : c.clampLow);
    }
    return nullptr;
}

// State of the three-plane level maps: the one-plane kernel of the same
// widths, the luma and chroma states it built, then room for both.
struct LevelMapPlanesCoefs {
    OnePlaneMapFn kernel;
    // Addresses, not offsets: a byte copy of the state elsewhere would still refer to the records
    // of the first buffer.
    const void* luma;
    const void* chroma;
};
constexpr int kPlanesHeader = sizeof(LevelMapPlanesCoefs);

// Rounds up to a multiple of 8, which keeps the second record as aligned as the first: 16 stays
// 16, 20 becomes 24.
int RoundUp8(int n) { return (n + 7) & ~7; }

template <bool Half, class Quad>
void* LevelMapThree(const Quad& slot, const void* in0, const void* in1, const void* in2, int count, void* out0,
                    void* out1, void* out2, const void* state) {
    if (!in0) {
        if (!out0) return nullptr;
        const OnePlaneMapFn one = Kernel(slot);
        int32_t oneSize = 0;
        // Asks the kernel in the slot for its own state size, since another variant may need more
        // than the portable 16 bytes.
        one(nullptr, 4, &oneSize, nullptr);
        const int room = RoundUp8(oneSize);
        // With 8-byte pointers and the portable kernel this is 24 + 2 * 16 = 56 bytes.
        const int size = kPlanesHeader + 2 * room;
        if (!state) {
            if (count == 4) *static_cast<int32_t*>(out0) = size;
            return nullptr;
        }
        // The whole state has to fit: a smaller buffer is refused rather
        // than written past.
        if (count < size) return nullptr;
        auto* planes = static_cast<LevelMapPlanesCoefs*>(out0);
        unsigned char* base = static_cast<unsigned char*>(out0) + kPlanesHeader;
        const auto* ranges = static_cast<const LevelRangeDesc*>(state);
        // Each record is built by the kernel that will read it, whichever
        // variant sits in the slot.
        planes->kernel = one;
        // State holds two range descriptions in a row, luma first; both chroma planes share the
        // second. On failure the call returns null although the header has already been written.
        planes->luma = one(nullptr, room, base, &ranges[0]);
        planes->chroma = one(nullptr, room, base + room, &ranges[1]);
        if (!planes->luma || !planes->chroma) return nullptr;
        return out0;
    }
    if (!out0) return nullptr;
    const auto& c = *static_cast<const LevelMapPlanesCoefs*>(state);
    // Uses the kernel stored at build time rather than the slot, so the records are read by the
    // variant that wrote them even if the slot has changed since.
    c.kernel(in0, count, out0, c.luma);
    if (in1 && in2) {
        // The 4:2:2 forms have half as many chroma samples, rounded down: 7 luma samples go with 3
        // of each chroma.
        const int n = Half ? count / 2 : count;
        c.kernel(in1, n, out1, c.chroma);
        c.kernel(in2, n, out2, c.chroma);
    }
    return nullptr;
}

template <class In, class Out>
void* LookUpOne(const void* input, int count, void* output, const void* table) {
    const auto* t = static_cast<const Lut1D*>(table);
    // An empty table has no last entry to fall back on.
    if (!input || !output || !t || !t->data || t->entries <= 0) return nullptr;
    const Out* e = static_cast<const Out*>(t->data);
    Out* out = static_cast<Out*>(output);
    const In* in = static_cast<const In*>(input);
    constexpr int kCodes = sizeof(In) == 1 ? 256 : 65536;
    // With one entry for each possible code no index can fall outside the table, so the loop needs
    // no comparison.
    if (t->entries == kCodes) {
        for (int i = 0; i < count; ++i) out[i] = e[in[i]];
        return nullptr;
    }
    // Codes past the end take the last entry: with 1024 entries and 16-bit input, last is 1023 and
    // code 5000 reads entry 1023.
    const unsigned last = static_cast<unsigned>(t->entries - 1) & (kCodes - 1);
    for (int i = 0; i < count; ++i) {
        const unsigned x = in[i];
        out[i] = e[x > last ? last : x];
    }
    return nullptr;
}

template <class Quad>
void* LookUpThree(const Quad& slot, const void* in0, const void* in1, const void* in2, int count, void* out0,
                  void* out1, void* out2, const void* state) {
    if (!in0) {
        // The caller's array of three tables serves as the state itself, so it has to outlive its
        // use; the size reported below is therefore 0.
        if (state) return const_cast<void*>(state);
        if (out0 && count == 4) *static_cast<int32_t*>(out0) = 0;
        return nullptr;
    }
    if (!out0 || !state) return nullptr;
    const auto* tables = static_cast<const Lut1D*>(state);
    const OnePlaneMapFn one = Kernel(slot);
    one(in0, count, out0, &tables[0]);
    // Each plane has its own table and the full count; a chroma plane with a null pointer on
    // either side is skipped by itself.
    if (in1 && out1) one(in1, count, out1, &tables[1]);
    if (in2 && out2) one(in2, count, out2, &tables[2]);
    return nullptr;
}

using U8 = uint8_t;
using U16 = uint16_t;

// Binds a slot and the chroma halving into a plain function, whose address can then be installed.
#define QV_LEVEL_PLANES(name, half, slot)                                                                    \
    void* name(const void* a, const void* b, const void* c, int n, void* x, void* y, void* z, const void* s) { \
        return LevelMapThree<half>(slot, a, b, c, n, x, y, z, s);                                          \
    }
QV_LEVEL_PLANES(LevelMapPlanes_16_16, false, convert::LevelMap.wideWide)
QV_LEVEL_PLANES(LevelMapPlanes_16_8, false, convert::LevelMap.wideNarrow)
QV_LEVEL_PLANES(LevelMapPlanes_8_16, false, convert::LevelMap.narrowWide)
QV_LEVEL_PLANES(LevelMapPlanes_8_8, false, convert::LevelMap.narrowNarrow)
QV_LEVEL_PLANES(LevelMapPlanes422_16_16, true, convert::LevelMap.wideWide)
QV_LEVEL_PLANES(LevelMapPlanes422_16_8, true, convert::LevelMap.wideNarrow)
QV_LEVEL_PLANES(LevelMapPlanes422_8_16, true, convert::LevelMap.narrowWide)
QV_LEVEL_PLANES(LevelMapPlanes422_8_8, true, convert::LevelMap.narrowNarrow)
#undef QV_LEVEL_PLANES

#define QV_LOOKUP_PLANES(name, slot)                                                                         \
    void* name(const void* a, const void* b, const void* c, int n, void* x, void* y, void* z, const void* s) { \
        return LookUpThree(slot, a, b, c, n, x, y, z, s);                                                  \
    }
QV_LOOKUP_PLANES(Lut1DPlanes_16_16, convert::Lut1D.wideWide)
QV_LOOKUP_PLANES(Lut1DPlanes_16_8, convert::Lut1D.wideNarrow)
QV_LOOKUP_PLANES(Lut1DPlanes_8_16, convert::Lut1D.narrowWide)
QV_LOOKUP_PLANES(Lut1DPlanes_8_8, convert::Lut1D.narrowNarrow)
#undef QV_LOOKUP_PLANES

}  // namespace

void InstallLevelMapKernels(KernelInstaller& k) {
    using namespace convert;
    // Installs at the portable level alone, so a call for another level leaves the slots as they
    // are.
    if (k.Level() != KernelLevel::Portable) return;
    k.Set(LevelMap.wideWide, LevelMapOne<U16, U16>);
    k.Set(LevelMap.wideNarrow, LevelMapOne<U16, U8>);
    k.Set(LevelMap.narrowWide, LevelMapOne<U8, U16>);
    k.Set(LevelMap.narrowNarrow, LevelMapOne<U8, U8>);
    k.Set(LevelMapPlanes.wideWide, LevelMapPlanes_16_16);
    k.Set(LevelMapPlanes.wideNarrow, LevelMapPlanes_16_8);
    k.Set(LevelMapPlanes.narrowWide, LevelMapPlanes_8_16);
    k.Set(LevelMapPlanes.narrowNarrow, LevelMapPlanes_8_8);
    k.Set(LevelMapPlanes422.wideWide, LevelMapPlanes422_16_16);
    k.Set(LevelMapPlanes422.wideNarrow, LevelMapPlanes422_16_8);
    k.Set(LevelMapPlanes422.narrowWide, LevelMapPlanes422_8_16);
    k.Set(LevelMapPlanes422.narrowNarrow, LevelMapPlanes422_8_8);
    // Qualified because the using directive would make a bare Lut1D ambiguous between the slot
    // group and the table type.
    k.Set(convert::Lut1D.wideWide, LookUpOne<U16, U16>);
    k.Set(convert::Lut1D.wideNarrow, LookUpOne<U16, U8>);
    k.Set(convert::Lut1D.narrowWide, LookUpOne<U8, U16>);
    k.Set(convert::Lut1D.narrowNarrow, LookUpOne<U8, U8>);
    k.Set(Lut1DPlanes.wideWide, Lut1DPlanes_16_16);
    k.Set(Lut1DPlanes.wideNarrow, Lut1DPlanes_16_8);
    k.Set(Lut1DPlanes.narrowWide, Lut1DPlanes_8_16);
    k.Set(Lut1DPlanes.narrowNarrow, Lut1DPlanes_8_8);
}
