// Semi-planar chroma split and join, whole semi-planar lines to and from the
// planar working form, and the depth copies between a format line and a
// plane. The line converters are thin: luma goes through the depth kernels of
// the line table (which round), chroma through the split and join slots
// (which truncate), both read at the time of the call.
#include <cstring>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/sample_io.h"

namespace {

// The plane's sample type T picks the conversions, so one loop body below serves both 8-bit planes
// and 12-bit samples held in 16-bit words.
template <class T> using D = PlanarDepth<T>;

// ---- Chroma split and join --------------------------------------------------

// CbAt: position of Cb inside a pair (0: Cb first, 1: Cr first).
template <class T, int CbAt, bool Words, int PairStep>
void Split(const void* chroma, void* p1, void* p2, int32_t count) {
    // Both planes are needed: if either pointer is null, neither plane is written and the chroma
    // line is not read.
    if (!p1 || !p2) return;
    auto* in = static_cast<const uint8_t*>(chroma);
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    constexpr int kPair = Words ? 4 : 2;
    // Byte offsets inside one pair. With CbAt 0 they are 0 and 1 for bytes, or 0 and 2 for words;
    // with CbAt 1 they change places, so Cr sits at offset 0.
    constexpr int kCb = CbAt * (Words ? 2 : 1), kCr = (1 - CbAt) * (Words ? 2 : 1);
    // The 4:2:2 forms take the first pair of every two while fewer than
    // 2 x count bytes have been read, so an odd count rounds up.
    const int32_t outputs = PairStep == 1 ? count : (count + 1) / 2;
    // count is in pairs of the source line, not samples of a plane. With PairStep 2 and count 5,
    // outputs is 3 and pairs 0, 2 and 4 are read, the input moving 4 bytes each time. The pairs
    // between are dropped, not averaged. A zero or negative count writes nothing.
    for (int32_t k = 0; k < outputs; ++k, in += kPair * PairStep) {
        if constexpr (Words) {
            // Words are put together from single bytes in little-endian order, so the chroma line
            // needs no alignment and the host's byte order does not matter. A word 0x8FF7 becomes
            // 0x8F in an 8-bit plane and 0x8FF in a 16-bit one.
            cb[k] = D<T>::FromWord(Load16LE(in + kCb));
            cr[k] = D<T>::FromWord(Load16LE(in + kCr));
        } else {
            // An 8-bit plane takes the byte unchanged; a 16-bit plane takes it times 16, so 0x80
            // becomes 0x800 on the 12-bit scale.
            cb[k] = D<T>::FromByte(in[kCb]);
            cr[k] = D<T>::FromByte(in[kCr]);
        }
    }
}

// Walks the two planes one sample at a time and writes each Cb, Cr pair Repeat times. Here count
// means samples per plane, where Split counts source pairs, so the output must have room for count
// x Repeat pairs: count 4 with Repeat 2 writes 8 byte pairs, 16 bytes.
template <class T, int CbAt, bool Words, int Repeat>
void Join(void* chroma, const void* p1, const void* p2, int32_t count) {
    if (!p1 || !p2) return;
    auto* out = static_cast<uint8_t*>(chroma);
    auto* cb = static_cast<const T*>(p1);
    auto* cr = static_cast<const T*>(p2);
    constexpr int kPair = Words ? 4 : 2;
    constexpr int kCb = CbAt * (Words ? 2 : 1), kCr = (1 - CbAt) * (Words ? 2 : 1);
    for (int32_t k = 0; k < count; ++k) {
        // out moves on inside the inner loop, so repeated pairs lie side by side and one 4:2:2
        // chroma sample serves two neighbouring 4:4:4 pixels.
        for (int r = 0; r < Repeat; ++r, out += kPair) {
            if constexpr (Words) {
                // The sample goes to the top of the word with zeros below it: 0xAB from an 8-bit
                // plane gives 0xAB00, and 0xABC from a 16-bit plane gives 0xABC0, stored as the
                // bytes C0 AB.
                Store16LE(out + kCb, D<T>::ToWord(cb[k]));
                Store16LE(out + kCr, D<T>::ToWord(cr[k]));
            } else {
                // From a 16-bit plane the low four bits are cut off, so 0x7FF gives 0x7F. A sample
                // above 4095 wraps instead of saturating: 0x1000 gives 0. The vector forms mask to
                // the low byte to match this, so a change here must be made there too.
                out[kCb] = D<T>::ToByte(cb[k]);
                out[kCr] = D<T>::ToByte(cr[k]);
            }
        }
    }
}

// These names fix the layout parameters and leave only the plane type open, which lets the macros
// below instantiate both depths from one name.
template <class T> constexpr auto SplitUV = Split<T, 0, false, 1>;
template <class T> constexpr auto SplitVU = Split<T, 1, false, 1>;
template <class T> constexpr auto SplitP216 = Split<T, 0, true, 1>;
template <class T> constexpr auto SplitP216VU = Split<T, 1, true, 1>;
// The 4:2:2 forms exist for byte pairs only; PairStep 2 thins a 4:4:4 chroma line to half its
// width.
template <class T> constexpr auto SplitUVTo422 = Split<T, 0, false, 2>;
template <class T> constexpr auto SplitVUTo422 = Split<T, 1, false, 2>;
template <class T> constexpr auto JoinUV = Join<T, 0, false, 1>;
template <class T> constexpr auto JoinVU = Join<T, 1, false, 1>;
template <class T> constexpr auto JoinP216 = Join<T, 0, true, 1>;
template <class T> constexpr auto JoinP216VU = Join<T, 1, true, 1>;
template <class T> constexpr auto JoinUVFrom422 = Join<T, 0, false, 2>;
template <class T> constexpr auto JoinVUFrom422 = Join<T, 1, false, 2>;

// ---- Line converters --------------------------------------------------------

// Luma of a semi-planar line into plane 0: a byte copy, or a depth kernel.
void CopyLuma(void* destination, const void* source, int32_t count) {
    // The test keeps a negative count from turning into a huge size_t length. count serves as both
    // bytes and samples, so this copy fits only where line and plane are both 8-bit.
    if (count > 0) std::memcpy(destination, source, size_t(count));
}

}  // namespace

// The two exported forms differ only in the plane's sample type. The layout of the chroma line
// comes from impl, so the 16-bit form of a byte layout still reads bytes.
#define QV_DEFINE_SPLIT(name, impl)                                                            \
    void name##_c(const void* c, void* a, void* b, int32_t n) { impl<uint8_t>(c, a, b, n); }  \
    void name##16_c(const void* c, void* a, void* b, int32_t n) { impl<uint16_t>(c, a, b, n); }
#define QV_DEFINE_JOIN(name, impl)                                                             \
    void name##_c(void* c, const void* a, const void* b, int32_t n) { impl<uint8_t>(c, a, b, n); } \
    void name##16_c(void* c, const void* a, const void* b, int32_t n) {                       \
        impl<uint16_t>(c, a, b, n);                                                            \
    }

// The To422 splits halve the count themselves, so they must be given the full line width: for w =
// 8 they fill 4 samples per plane, but given w / 2 they would fill only 2. The From422 joins take
// the samples per plane and double them.
QV_DEFINE_SPLIT(SplitChromaUV, SplitUV)
QV_DEFINE_SPLIT(SplitChromaVU, SplitVU)
QV_DEFINE_SPLIT(SplitChromaP216, SplitP216)
QV_DEFINE_SPLIT(SplitChromaP216VU, SplitP216VU)
QV_DEFINE_SPLIT(SplitChromaUVTo422, SplitUVTo422)
QV_DEFINE_SPLIT(SplitChromaVUTo422, SplitVUTo422)
QV_DEFINE_JOIN(JoinChromaUV, JoinUV)
QV_DEFINE_JOIN(JoinChromaVU, JoinVU)
QV_DEFINE_JOIN(JoinChromaP216, JoinP216)
QV_DEFINE_JOIN(JoinChromaP216VU, JoinP216VU)
QV_DEFINE_JOIN(JoinChromaUVFrom422, JoinUVFrom422)
QV_DEFINE_JOIN(JoinChromaVUFrom422, JoinVUFrom422)

// Semi-planar line to planes: luma first, then chroma (count w / 2 for the
// 4:2:0 and 4:2:2 layouts, w for the 4:4:4 ones).
#define QV_DEFINE_TO_PLANAR(name, lumaNarrow, lumaWide, chroma, chromaCount)                   \
    void name##_c(const void* luma, const void* c, void* p0, void* p1, void* p2, int32_t w) { \
        lumaNarrow;                                                                            \
        Kernel(convert::chroma.narrow)(c, p1, p2, chromaCount);                               \
    }                                                                                          \
    void name##16_c(const void* luma, const void* c, void* p0, void* p1, void* p2, int32_t w) { \
        lumaWide;                                                                              \
        Kernel(convert::chroma.wide)(c, p1, p2, chromaCount);                                 \
    }

#define QV_COPY_LUMA CopyLuma(p0, luma, w)
#define QV_LUMA_VIA(slot) Kernel(line::slot)(p0, luma, w)

QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarP216, QV_LUMA_VIA(Words16To8), QV_LUMA_VIA(Words16To12),
                    SplitChromaP216, w / 2)
QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarUV, QV_COPY_LUMA, QV_LUMA_VIA(Bytes8To12), SplitChromaUV,
                    w / 2)
QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarVU, QV_COPY_LUMA, QV_LUMA_VIA(Bytes8To12), SplitChromaVU,
                    w / 2)
QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarUV444, QV_COPY_LUMA, QV_LUMA_VIA(Bytes8To12),
                    SplitChromaUV, w)
QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarVU444, QV_COPY_LUMA, QV_LUMA_VIA(Bytes8To12),
                    SplitChromaVU, w)
QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarUV444To422, QV_COPY_LUMA, QV_LUMA_VIA(Bytes8To12),
                    SplitChromaUVTo422, w)
QV_DEFINE_TO_PLANAR(SemiPlanarToPlanarVU444To422, QV_COPY_LUMA, QV_LUMA_VIA(Bytes8To12),
                    SplitChromaVUTo422, w)

#undef QV_COPY_LUMA
#undef QV_LUMA_VIA

// Planes to a semi-planar line.
#define QV_DEFINE_TO_SEMI(name, lumaNarrow, lumaWide, chroma, chromaCount)                     \
    void name##_c(void* luma, void* c, const void* p0, const void* p1, const void* p2, int32_t w) { \
        lumaNarrow;                                                                            \
        Kernel(convert::chroma.narrow)(c, p1, p2, chromaCount);                               \
    }                                                                                          \
    void name##16_c(void* luma, void* c, const void* p0, const void* p1, const void* p2,      \
                    int32_t w) {                                                               \
        lumaWide;                                                                              \
        Kernel(convert::chroma.wide)(c, p1, p2, chromaCount);                                 \
    }

#define QV_COPY_LUMA CopyLuma(luma, p0, w)
#define QV_LUMA_VIA(slot) Kernel(line::slot)(luma, p0, w)

QV_DEFINE_TO_SEMI(PlanarToSemiPlanarP216, QV_LUMA_VIA(BytesToWords), QV_LUMA_VIA(Words12To16),
                  JoinChromaP216, w / 2)
QV_DEFINE_TO_SEMI(PlanarToSemiPlanarUV, QV_COPY_LUMA, QV_LUMA_VIA(Words12To8), JoinChromaUV,
                  w / 2)
QV_DEFINE_TO_SEMI(PlanarToSemiPlanarVU, QV_COPY_LUMA, QV_LUMA_VIA(Words12To8), JoinChromaVU,
                  w / 2)
QV_DEFINE_TO_SEMI(PlanarToSemiPlanarUV444, QV_COPY_LUMA, QV_LUMA_VIA(Words12To8), JoinChromaUV,
                  w)
QV_DEFINE_TO_SEMI(PlanarToSemiPlanarVU444, QV_COPY_LUMA, QV_LUMA_VIA(Words12To8), JoinChromaVU,
                  w)

#undef QV_COPY_LUMA
#undef QV_LUMA_VIA

// ---- Depth copies --------------------------------------------------------------

void LineToPlane8From8_c(const void* source, void* destination, int32_t count) {
    // The line-to-plane forms take the source first, while CopyLuma and the depth kernels take the
    // destination first, so the arguments change places in each of these calls.
    CopyLuma(destination, source, count);
}
void LineToPlane12From8_c(const void* source, void* destination, int32_t count) {
    // count is in samples, so the destination needs two bytes for each one while the source has
    // one.
    Kernel(line::Bytes8To12)(destination, source, count);
}
void LineToPlane8From16_c(const void* source, void* destination, int32_t count) {
    Kernel(line::Words16To8)(destination, source, count);
}
void LineToPlane12From16_c(const void* source, void* destination, int32_t count) {
    // Takes the same 16-bit line as the form above, but the plane keeps 12 bits in 16-bit words,
    // so its buffer is twice as large for the same count.
    Kernel(line::Words16To12)(destination, source, count);
}
// The copy helper returns nothing, so the end of the written bytes is worked out here: count 8
// returns destination + 8. A zero or negative count returns destination itself, in step with the
// copy that was skipped.
void* PlaneToLine8From8_c(void* destination, const void* source, int32_t count) {
    CopyLuma(destination, source, count);
    return static_cast<uint8_t*>(destination) + (count > 0 ? count : 0);
}
void* PlaneToLine8From12_c(void* destination, const void* source, int32_t count) {
    // The kernel's own result is handed to the caller, so whatever is installed in this slot must
    // return a pointer as the portable kernel does. The same holds for the two forms below.
    return Kernel(line::Words12To8)(destination, source, count);
}
void* PlaneToLine16From8_c(void* destination, const void* source, int32_t count) {
    return Kernel(line::BytesToWords)(destination, source, count);
}
void* PlaneToLine16From12_c(void* destination, const void* source, int32_t count) {
    return Kernel(line::Words12To16)(destination, source, count);
}
