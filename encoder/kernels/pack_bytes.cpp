// Packers and unpackers of the layouts whose components fill whole bytes or
// whole 16-bit words.
#include <cmath>

#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/sample_io.h"
#include "encoder/video/colour_science.h"

namespace {

// Converts one line of samples between separate planes and interleaved groups of bytes, 16-bit
// words or half floats. The plane order is fixed: p0 holds Y or G, p1 holds Cb or B, p2 holds Cr
// or R, and an order table passed as a template argument says where each sample sits in the group.
// D<T> converts between the planar depth and the packed one, except in RF16, which scales with its
// own constants. The three-plane unpackers accept null chroma pointers and then fill plane 0 only,
// while the packers read every plane unconditionally.
template <class T> using D = PlanarDepth<T>;

// One null pointer is enough: if just one of the two planes is given, the unpackers leave it
// untouched. For RGB layouts plane 0 is G, so such a call yields the green component, not a
// computed luma.
bool LumaOnly(const void* plane1, const void* plane2) { return !plane1 || !plane2; }

// ---- UYVY and YUY2: two pixels in four bytes -------------------------------

// Byte offsets of Y0, Cb, Y1, Cr inside a pair.
struct PairOrder {
    int y0, cb, y1, cr;
};
// The initialisers follow the member order y0, cb, y1, cr, not the byte order, so {1, 0, 3, 2}
// means the bytes run Cb, Y0, Cr, Y1.
constexpr PairOrder kUyvy{1, 0, 3, 2};
constexpr PairOrder kYuy2{0, 1, 2, 3};

// Luma advances by two while k counts pairs, and chroma is read at k * ChromaStep. Step 1 suits
// 4:2:2 planes. Step 2 suits 4:4:4 planes and takes the chroma of each pair's first pixel without
// averaging: count 6 reads cb[0], cb[2] and cb[4]. Whole pairs are processed, so an odd count
// needs room for one more pixel: count 5 reads y[5] and writes 12 bytes.
template <class T, PairOrder O, int ChromaStep>
void PackPairs(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* y = static_cast<const T*>(p0);
    auto* cb = static_cast<const T*>(p1);
    auto* cr = static_cast<const T*>(p2);
    for (int32_t i = 0, k = 0; i < count; i += 2, ++k, out += 4) {
        out[O.cb] = D<T>::ToByte(cb[k * ChromaStep]);
        out[O.y0] = D<T>::ToByte(y[i]);
        out[O.cr] = D<T>::ToByte(cr[k * ChromaStep]);
        out[O.y1] = D<T>::ToByte(y[i + 1]);
    }
}

// Reverse of PackPairs for half-width chroma: each four-byte pair gives two luma samples and one
// sample per chroma plane. Here too an odd count is rounded up to a whole pair, so the luma plane
// needs room for it.
template <class T, PairOrder O>
void UnpackPairs(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    // Decided once, ahead of the loops, so that a null chroma pointer is never written through.
    if (LumaOnly(p1, p2)) {
        for (int32_t i = 0; i < count; i += 2, in += 4) {
            y[i] = D<T>::FromByte(in[O.y0]);
            y[i + 1] = D<T>::FromByte(in[O.y1]);
        }
        return;
    }
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    for (int32_t i = 0, k = 0; i < count; i += 2, ++k, in += 4) {
        y[i] = D<T>::FromByte(in[O.y0]);
        y[i + 1] = D<T>::FromByte(in[O.y1]);
        cb[k] = D<T>::FromByte(in[O.cb]);
        cr[k] = D<T>::FromByte(in[O.cr]);
    }
}

// ---- One pixel per group: byte and word components -------------------------

// Positions of the planes inside a group, in units of the component size;
// alpha < 0 means the layout has no alpha.
struct PixelOrder {
    // size counts components, not bytes: 4 means a step of 4 bytes in PackBytes but of 8 bytes in
    // PackWords.
    int g, b, r, alpha, size;
};
constexpr PixelOrder kBgr8{1, 0, 2, -1, 3};  // UYV8 too: Cb, Y, Cr
constexpr PixelOrder kRgb8{1, 2, 0, -1, 3};
// Members are listed as g, b, r, alpha, so {2, 3, 1, 0} means the bytes run A, R, G, B.
constexpr PixelOrder kArgb{2, 3, 1, 0, 4};
constexpr PixelOrder kBgra{1, 0, 2, 3, 4};
constexpr PixelOrder kRgba{1, 2, 0, 3, 4};
// From here on the positions count 16-bit words. The tables carry no byte order: kL64A and kB64A
// are equal, and only the BigEndian argument of UnpackWords tells them apart.
constexpr PixelOrder kL64A{2, 3, 1, 0, 4};
constexpr PixelOrder kA46L{1, 0, 2, 3, 4};
constexpr PixelOrder kL48R{1, 2, 0, -1, 3};
constexpr PixelOrder kB64A{2, 3, 1, 0, 4};

template <class T, PixelOrder O>
void PackBytes(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    for (int32_t i = 0; i < count; ++i, out += O.size) {
        out[O.g] = D<T>::ToByte(g[i]);
        out[O.b] = D<T>::ToByte(b[i]);
        out[O.r] = D<T>::ToByte(r[i]);
        // No plane supplies alpha, so it is written as opaque. The test must stay compile-time or
        // otherwise guarded: with alpha at -1 the store would hit the last byte of the previous
        // pixel, or the byte before the buffer.
        if constexpr (O.alpha >= 0) out[O.alpha] = 255;
    }
}

// Alpha is stepped over and not returned, so unpacking and packing again replaces it with 255.
template <class T, PixelOrder O>
void UnpackBytes(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    if (LumaOnly(p1, p2)) {
        for (int32_t i = 0; i < count; ++i, in += O.size) g[i] = D<T>::FromByte(in[O.g]);
        return;
    }
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    for (int32_t i = 0; i < count; ++i, in += O.size) {
        g[i] = D<T>::FromByte(in[O.g]);
        b[i] = D<T>::FromByte(in[O.b]);
        r[i] = D<T>::FromByte(in[O.r]);
    }
}

// position counts words, so position 3 starts at byte 6. For the bytes 0x12, 0x34 the big-endian
// read gives 0x1234 and the little-endian one 0x3412.
template <bool BigEndian> uint16_t ReadWord(const uint8_t* group, int position) {
    return BigEndian ? Load16BE(group + 2 * position) : Load16LE(group + 2 * position);
}

// Word counterpart of PackBytes. It stores little endian only; the big-endian layouts have
// unpackers but no packers here.
template <class T, PixelOrder O>
void PackWords(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    for (int32_t i = 0; i < count; ++i, out += 2 * O.size) {
        Store16LE(out + 2 * O.g, D<T>::ToWord(g[i]));
        Store16LE(out + 2 * O.b, D<T>::ToWord(b[i]));
        Store16LE(out + 2 * O.r, D<T>::ToWord(r[i]));
        if constexpr (O.alpha >= 0) Store16LE(out + 2 * O.alpha, 0xFFFF);
    }
}

template <class T, PixelOrder O, bool BigEndian>
void UnpackWords(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    if (LumaOnly(p1, p2)) {
        for (int32_t i = 0; i < count; ++i, in += 2 * O.size)
            g[i] = D<T>::FromWord(ReadWord<BigEndian>(in, O.g));
        return;
    }
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    for (int32_t i = 0; i < count; ++i, in += 2 * O.size) {
        g[i] = D<T>::FromWord(ReadWord<BigEndian>(in, O.g));
        b[i] = D<T>::FromWord(ReadWord<BigEndian>(in, O.b));
        r[i] = D<T>::FromWord(ReadWord<BigEndian>(in, O.r));
    }
}

// Reads three bytes per pixel and halves the chroma on the way. Each pass takes two pixels, keeps
// Cb and Cr of the first (in[0] and in[2]) and drops those of the second (in[3] and in[5]). Count
// 6 makes three passes: six luma samples and three in each chroma plane.
template <class T>
void UnpackUyv8To422(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    if (LumaOnly(p1, p2)) {
        // Y is the middle byte of its group, so pixel 2 is found at byte 7.
        for (int32_t i = 0; i < count; ++i) y[i] = D<T>::FromByte(in[3 * i + 1]);
        return;
    }
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    for (int32_t k = 0; k < count / 2; ++k, in += 6) {
        cb[k] = D<T>::FromByte(in[0]);
        y[2 * k] = D<T>::FromByte(in[1]);
        cr[k] = D<T>::FromByte(in[2]);
        y[2 * k + 1] = D<T>::FromByte(in[4]);
    }
}

// ---- Four planes, 32-bit RGBA ------------------------------------------------

template <class T>
void PackRgbaPlanes(void* packed, const void* p0, const void* p1, const void* p2, const void* p3,
                    int32_t count) {
    // The bytes run R, G, B, A as in kRgba, but the planes arrive as G, B, R, A, so the offsets
    // below do not follow the parameter order. Alpha is taken from p3 instead of being forced to
    // 255.
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    auto* a = static_cast<const T*>(p3);
    for (int32_t i = 0; i < count; ++i, out += 4) {
        out[0] = D<T>::ToByte(r[i]);
        out[1] = D<T>::ToByte(g[i]);
        out[2] = D<T>::ToByte(b[i]);
        out[3] = D<T>::ToByte(a[i]);
    }
}

// Writes all four planes without a null test. A caller with no alpha plane has to use the
// three-plane RGBA unpacker.
template <class T>
void UnpackRgbaPlanes(const void* packed, void* p0, void* p1, void* p2, void* p3, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    auto* a = static_cast<T*>(p3);
    for (int32_t i = 0; i < count; ++i, in += 4) {
        r[i] = D<T>::FromByte(in[0]);
        g[i] = D<T>::FromByte(in[1]);
        b[i] = D<T>::FromByte(in[2]);
        a[i] = D<T>::FromByte(in[3]);
    }
}

// ---- RF16: four half floats R, G, B, A ----------------------------------------

constexpr uint16_t kHalfOne = 0x3C00;

// Planar value that corresponds to 1.0 in RF16. Two-byte samples use a 12-bit range, hence 4095
// and not 65535.
template <class T> constexpr float kFullScale = sizeof(T) == 1 ? 255.0f : 4095.0f;
template <class T> constexpr float kInverseScale = sizeof(T) == 1 ? 1.0f / 255.0f : 1.0f / 4095.0f;

// Scales samples to the range 0 to 1 before the half conversion: 2048 in a 12-bit plane becomes
// about 0.5001. Offsets are in bytes, two per component and eight per pixel.
template <class T>
void PackRf16(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    for (int32_t i = 0; i < count; ++i, out += 8) {
        Store16LE(out + 0, FloatToHalf(float(r[i]) * kInverseScale<T>));
        Store16LE(out + 2, FloatToHalf(float(g[i]) * kInverseScale<T>));
        Store16LE(out + 4, FloatToHalf(float(b[i]) * kInverseScale<T>));
        Store16LE(out + 6, kHalfOne);
    }
}

// Truncates toward zero and limits to the planar range. Infinities and NaNs
// (which a file or a peer may hold) are limited too, instead of reaching an
// undefined float-to-integer conversion.
template <class T> T SampleFromHalf(uint16_t half) {
    // The half 0x3800 is 0.5, which scales to 127.5 and ends as 127 for byte planes, or to 2047.5
    // and ends as 2047 for 12-bit ones.
    float v = HalfToFloat(half) * kFullScale<T>;
    // Written as a negated comparison on purpose: any comparison with NaN is false, so NaN returns
    // 0 here along with zero and negative values. The form v <= 0.0f would let it through.
    if (!(v > 0.0f)) return 0;
    // Takes plus infinity and everything from 1.0 upwards, so the cast below only sees values that
    // fit.
    if (v >= kFullScale<T>) return T(kFullScale<T>);
    return T(int32_t(v));
}

template <class T>
void UnpackRf16(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    if (LumaOnly(p1, p2)) {
        // Byte offset 2 is G, the component that belongs to plane 0.
        for (int32_t i = 0; i < count; ++i, in += 8) g[i] = SampleFromHalf<T>(Load16LE(in + 2));
        return;
    }
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    for (int32_t i = 0; i < count; ++i, in += 8) {
        r[i] = SampleFromHalf<T>(Load16LE(in + 0));
        g[i] = SampleFromHalf<T>(Load16LE(in + 2));
        b[i] = SampleFromHalf<T>(Load16LE(in + 4));
    }
}

// These names fix layout, chroma step and byte order and leave T as the only parameter, which
// gives the macros below one uniform form to instantiate.
template <class T> constexpr auto PackUyvyT = PackPairs<T, kUyvy, 1>;
template <class T> constexpr auto PackUyvy444T = PackPairs<T, kUyvy, 2>;
template <class T> constexpr auto PackYuy2T = PackPairs<T, kYuy2, 1>;
template <class T> constexpr auto UnpackUyvyT = UnpackPairs<T, kUyvy>;
template <class T> constexpr auto UnpackYuy2T = UnpackPairs<T, kYuy2>;
template <class T> constexpr auto PackBgr8T = PackBytes<T, kBgr8>;
template <class T> constexpr auto UnpackBgr8T = UnpackBytes<T, kBgr8>;
template <class T> constexpr auto PackRgb8T = PackBytes<T, kRgb8>;
template <class T> constexpr auto UnpackRgb8T = UnpackBytes<T, kRgb8>;
template <class T> constexpr auto PackArgbT = PackBytes<T, kArgb>;
template <class T> constexpr auto UnpackArgbT = UnpackBytes<T, kArgb>;
template <class T> constexpr auto PackBgraT = PackBytes<T, kBgra>;
template <class T> constexpr auto UnpackBgraT = UnpackBytes<T, kBgra>;
template <class T> constexpr auto PackRgbaT = PackBytes<T, kRgba>;
template <class T> constexpr auto UnpackRgbaT = UnpackBytes<T, kRgba>;
template <class T> constexpr auto PackL64AT = PackWords<T, kL64A>;
template <class T> constexpr auto UnpackL64AT = UnpackWords<T, kL64A, false>;
template <class T> constexpr auto PackA46LT = PackWords<T, kA46L>;
template <class T> constexpr auto UnpackA46LT = UnpackWords<T, kA46L, false>;
template <class T> constexpr auto PackL48RT = PackWords<T, kL48R>;
template <class T> constexpr auto UnpackL48RT = UnpackWords<T, kL48R, false>;
// Reuses the kL48R positions with big-endian reads, since the two layouts differ only in byte
// order.
template <class T> constexpr auto UnpackB48RT = UnpackWords<T, kL48R, true>;
template <class T> constexpr auto UnpackB64AT = UnpackWords<T, kB64A, true>;

}  // namespace

// Each entry provides the pair of functions that pack_install.cpp registers, such as PackUYVY_c
// for uint8_t planes and PackUYVY16_c for uint16_t planes. Templates that already have T as their
// sole parameter are passed directly.
QV_DEFINE_PACK(PackUYVY, PackUyvyT)
QV_DEFINE_PACK(PackUYVYFrom444, PackUyvy444T)
QV_DEFINE_UNPACK(UnpackUYVY, UnpackUyvyT)
QV_DEFINE_PACK(PackYUY2, PackYuy2T)
QV_DEFINE_UNPACK(UnpackYUY2, UnpackYuy2T)
QV_DEFINE_PACK(PackBGR8, PackBgr8T)
QV_DEFINE_UNPACK(UnpackBGR8, UnpackBgr8T)
QV_DEFINE_UNPACK(UnpackUYV8To422, UnpackUyv8To422)
QV_DEFINE_PACK(PackRGB8, PackRgb8T)
QV_DEFINE_UNPACK(UnpackRGB8, UnpackRgb8T)
QV_DEFINE_PACK(PackARGB, PackArgbT)
QV_DEFINE_UNPACK(UnpackARGB, UnpackArgbT)
QV_DEFINE_PACK(PackBGRA, PackBgraT)
QV_DEFINE_UNPACK(UnpackBGRA, UnpackBgraT)
QV_DEFINE_PACK(PackRGBA, PackRgbaT)
QV_DEFINE_UNPACK(UnpackRGBA, UnpackRgbaT)
QV_DEFINE_PACK(PackL64A, PackL64AT)
QV_DEFINE_UNPACK(UnpackL64A, UnpackL64AT)
QV_DEFINE_PACK(PackA46L, PackA46LT)
QV_DEFINE_UNPACK(UnpackA46L, UnpackA46LT)
QV_DEFINE_PACK(PackL48R, PackL48RT)
QV_DEFINE_UNPACK(UnpackL48R, UnpackL48RT)
QV_DEFINE_UNPACK(UnpackB48R, UnpackB48RT)
QV_DEFINE_UNPACK(UnpackB64A, UnpackB64AT)
QV_DEFINE_PACK(PackRF16, PackRf16)
QV_DEFINE_UNPACK(UnpackRF16, UnpackRf16)

void PackRGBAPlanes_c(void* o, const void* a, const void* b, const void* c, const void* d, int32_t n) {
    // The fourth plane does not fit the signature shared by the other kernels, so these wrappers
    // are written out. a, b, c and d are the G, B, R and A planes.
    PackRgbaPlanes<uint8_t>(o, a, b, c, d, n);
}
void PackRGBAPlanes16_c(void* o, const void* a, const void* b, const void* c, const void* d,
                        int32_t n) {
    PackRgbaPlanes<uint16_t>(o, a, b, c, d, n);
}
void UnpackRGBAPlanes_c(const void* i, void* a, void* b, void* c, void* d, int32_t n) {
    UnpackRgbaPlanes<uint8_t>(i, a, b, c, d, n);
}
void UnpackRGBAPlanes16_c(const void* i, void* a, void* b, void* c, void* d, int32_t n) {
    UnpackRgbaPlanes<uint16_t>(i, a, b, c, d, n);
}
