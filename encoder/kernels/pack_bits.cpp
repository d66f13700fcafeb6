// Packers and unpackers of the layouts with 10- and 12-bit fields: V210, the
// MSB-first bit streams (P210, P212, PR10, R12B and the P410/P412 forms that
// reuse them), the LSB-first R12L stream and the one-word RGB layouts.
#include "encoder/kernels/convert_kernels.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/sample_io.h"

namespace {

// Converts between planar samples and packed pixel layouts with 10- or 12-bit fields. Stream
// layouts go through small bit writers and readers, started afresh for each group of pixels that
// fills whole bytes; word layouts place three fields in a 32-bit word by a table of shifts; V210
// has its own code for six-pixel groups and their remainder. Field values pass through the depth
// conversions of the sample type, so one template serves each sample width. Unpackers fill just
// the first plane when a chroma pointer is null. Thin wrappers turn pixel counts into group
// counts.
template <class T> using D = PlanarDepth<T>;

// One missing chroma plane is enough to skip both, so the unpackers never write a single chroma
// plane.
bool LumaOnly(const void* plane1, const void* plane2) { return !plane1 || !plane2; }

// ---- Bit streams --------------------------------------------------------------

// Writes fields from the most significant bit of the first byte on.
class MsbWriter {
public:
    explicit MsbWriter(uint8_t* out) : out_(out) {}
    // The field is not masked, so it has to fit in its bits. Fields 0xABC and 0x123 of 12 bits
    // give the bytes AB C1 23. Bits short of a whole byte stay in the accumulator and there is no
    // flush, so the fields of one writer have to add up to whole bytes.
    void Put(uint32_t field, int bits) {
        // Bits already written stay above count_ and drift out at the top; the cast to a byte
        // below discards them.
        acc_ = acc_ << bits | field;
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            *out_++ = uint8_t(acc_ >> count_);
        }
    }

private:
    uint8_t* out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

class MsbReader {
public:
    explicit MsbReader(const uint8_t* in) : in_(in) {}
    // Fetches a byte only when the field needs it, so four 10-bit fields read exactly 5 bytes and
    // nothing after the group.
    uint32_t Get(int bits) {
        while (count_ < bits) {
            acc_ = acc_ << 8 | *in_++;
            count_ += 8;
        }
        count_ -= bits;
        // The accumulator still holds earlier fields above this one, and the mask removes them.
        return uint32_t(acc_ >> count_) & ((1u << bits) - 1);
    }

private:
    const uint8_t* in_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// Writes fields from bit 0 of the first byte on.
class LsbWriter {
public:
    explicit LsbWriter(uint8_t* out) : out_(out) {}
    // New fields go above the bits still waiting. Fields 0xABC and 0x123 of 12 bits give the bytes
    // BC 3A 12: the left-over A becomes the low half of the second byte.
    void Put(uint32_t field, int bits) {
        acc_ |= uint64_t(field) << count_;
        count_ += bits;
        while (count_ >= 8) {
            *out_++ = uint8_t(acc_);
            // Written bits have to leave the accumulator, because the next field is ORed in at
            // count_ and would otherwise mix with them.
            acc_ >>= 8;
            count_ -= 8;
        }
    }

private:
    uint8_t* out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

class LsbReader {
public:
    explicit LsbReader(const uint8_t* in) : in_(in) {}
    // The mirror of LsbWriter::Put: new bytes enter above the bits left over, and the field is
    // taken from the bottom and shifted out.
    uint32_t Get(int bits) {
        while (count_ < bits) {
            acc_ |= uint64_t(*in_++) << count_;
            count_ += 8;
        }
        const uint32_t field = uint32_t(acc_) & ((1u << bits) - 1);
        acc_ >>= bits;
        count_ -= bits;
        return field;
    }

private:
    const uint8_t* in_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// Any Bits other than 10 is handled as 12, so a further depth needs its own branch here and in
// FromField.
template <class T, int Bits> uint32_t ToField(T v) {
    if constexpr (Bits == 10) return D<T>::To10(v);
    else return D<T>::To12(v);
}
template <class T, int Bits> T FromField(uint32_t f) {
    if constexpr (Bits == 10) return D<T>::From10(f);
    else return D<T>::From12(f);
}

// ---- 4:2:2 pairs as MSB-first streams: Cb, Y0, Cr, Y1 (P210, P212) ------------

template <class T, int Bits>
void PackPairStream(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    // 5 bytes for 10-bit fields and 6 for 12-bit ones. Both are whole, so a new writer for each
    // group loses no bits.
    constexpr int kGroupBytes = Bits * 4 / 8;
    auto* out = static_cast<uint8_t*>(packed);
    auto* y = static_cast<const T*>(p0);
    auto* cb = static_cast<const T*>(p1);
    auto* cr = static_cast<const T*>(p2);
    // Works in pairs of pixels, so an odd last pixel is not packed: a count of 7 writes 3 groups.
    for (int32_t k = 0; k < count / 2; ++k, out += kGroupBytes) {
        MsbWriter w(out);
        w.Put(ToField<T, Bits>(cb[k]), Bits);
        w.Put(ToField<T, Bits>(y[2 * k]), Bits);
        w.Put(ToField<T, Bits>(cr[k]), Bits);
        w.Put(ToField<T, Bits>(y[2 * k + 1]), Bits);
    }
}

template <class T, int Bits>
void UnpackPairStream(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    constexpr int kGroupBytes = Bits * 4 / 8;
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    const bool lumaOnly = LumaOnly(p1, p2);
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    for (int32_t k = 0; k < count / 2; ++k, in += kGroupBytes) {
        MsbReader r(in);
        // All four fields are read even for luma only, since the reader reaches Y1 only by passing
        // over the chroma. The declarators run from left to right, which keeps the stream order.
        const uint32_t fcb = r.Get(Bits), fy0 = r.Get(Bits), fcr = r.Get(Bits), fy1 = r.Get(Bits);
        y[2 * k] = FromField<T, Bits>(fy0);
        y[2 * k + 1] = FromField<T, Bits>(fy1);
        if (!lumaOnly) {
            cb[k] = FromField<T, Bits>(fcb);
            cr[k] = FromField<T, Bits>(fcr);
        }
    }
}

// ---- 4:4:4 triples as bit streams (PR10, R12B, R12L) ---------------------------
// The stream order is plane 2, plane 0, plane 1 (R, G, B); P410 and P412 pass
// their chroma planes exchanged to get Cb, Y, Cr.

template <class T, int Bits, int Pixels, class Writer>
void PackTriples(void* packed, const void* p0, const void* p1, const void* p2, int32_t groups) {
    // 15 bytes for four 10-bit pixels, 9 for two 12-bit ones. Bits and Pixels have to be chosen so
    // that the division leaves no remainder.
    constexpr int kGroupBytes = Bits * 3 * Pixels / 8;
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    // The count is in groups and each one reads Pixels samples from all three planes, so a caller
    // that rounds up needs planes that reach to the end of the last group.
    for (int32_t n = 0; n < groups; ++n, out += kGroupBytes) {
        Writer w(out);
        for (int i = n * Pixels; i < (n + 1) * Pixels; ++i) {
            w.Put(ToField<T, Bits>(r[i]), Bits);
            w.Put(ToField<T, Bits>(g[i]), Bits);
            w.Put(ToField<T, Bits>(b[i]), Bits);
        }
    }
}

template <class T, int Bits, int Pixels, class Reader>
void UnpackTriples(const void* packed, void* p0, void* p1, void* p2, int32_t groups) {
    constexpr int kGroupBytes = Bits * 3 * Pixels / 8;
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    const bool lumaOnly = LumaOnly(p1, p2);
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    for (int32_t n = 0; n < groups; ++n, in += kGroupBytes) {
        Reader rd(in);
        for (int i = n * Pixels; i < (n + 1) * Pixels; ++i) {
            // The red field comes first in the stream, so it is read even when only g is stored.
            const uint32_t fr = rd.Get(Bits), fg = rd.Get(Bits), fb = rd.Get(Bits);
            g[i] = FromField<T, Bits>(fg);
            if (!lumaOnly) {
                b[i] = FromField<T, Bits>(fb);
                r[i] = FromField<T, Bits>(fr);
            }
        }
    }
}

// 4:4:4 groups of P410 and P412 read into 4:2:2 planes: all luma, the chroma of
// the even pixels.
template <class T, int Bits, int Pixels>
void UnpackTriplesTo422(const void* packed, void* p0, void* p1, void* p2, int32_t groups) {
    constexpr int kGroupBytes = Bits * 3 * Pixels / 8;
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    const bool lumaOnly = LumaOnly(p1, p2);
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    for (int32_t n = 0; n < groups; ++n, in += kGroupBytes) {
        MsbReader rd(in);
        for (int i = n * Pixels; i < (n + 1) * Pixels; ++i) {
            // The fields are named in stream order here, so the callers pass the chroma planes
            // unexchanged, unlike those of UnpackTriples.
            const uint32_t fcb = rd.Get(Bits), fy = rd.Get(Bits), fcr = rd.Get(Bits);
            y[i] = FromField<T, Bits>(fy);
            // Pixels 0 and 1 share chroma sample 0, taken from pixel 0; the chroma of pixel 1 is
            // read and dropped. Pixels is even in the instantiations here, so each group starts on
            // an even pixel.
            if (!lumaOnly && (i & 1) == 0) {
                cb[i / 2] = FromField<T, Bits>(fcb);
                cr[i / 2] = FromField<T, Bits>(fcr);
            }
        }
    }
}

// Packs 4:2:2 planes as 4:4:4 by repeating chroma sample k for pixels 2k and 2k + 1. Each pair
// fills 9 bytes, and an odd last pixel is left out.
template <class T>
void PackR12BFrom422T(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    for (int32_t k = 0; k < count / 2; ++k, out += 9) {
        MsbWriter w(out);
        for (int i = 2 * k; i < 2 * k + 2; ++i) {
            w.Put(ToField<T, 12>(r[k]), 12);
            w.Put(ToField<T, 12>(g[i]), 12);
            w.Put(ToField<T, 12>(b[k]), 12);
        }
    }
}

// ---- One 32-bit word per pixel ------------------------------------------------

struct WordLayout {
    // Position of the lowest bit of each 10-bit field, counted in the word before its byte order
    // is applied.
    int rShift, gShift, bShift;
    // ORed into each packed word; the unpacker masks its fields and so ignores these bits.
    uint32_t fixedBits;
    bool bigEndian;
};
// Fields fill bits 31 to 22, 21 to 12 and 11 to 2, leaving the two lowest bits zero. The next
// layout differs in byte order alone.
constexpr WordLayout kR10L{22, 12, 2, 0, false};
constexpr WordLayout kR10B{22, 12, 2, 0, true};
// Fields start at bit 0, so here the two highest bits stay zero.
constexpr WordLayout kR210{20, 10, 0, 0, true};
constexpr WordLayout kAR30{20, 10, 0, 0, false};
// The first and last fields change places against the layout above, and the two highest bits are
// set.
constexpr WordLayout kAB30{0, 10, 20, 3u << 30, false};

template <class T, WordLayout L>
void PackWordPixels(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* g = static_cast<const T*>(p0);
    auto* b = static_cast<const T*>(p1);
    auto* r = static_cast<const T*>(p2);
    for (int32_t i = 0; i < count; ++i, out += 4) {
        // With kR10L, a red field of 1023 and the others 0, the word is 0xFFC00000, stored as 00
        // 00 C0 FF; kR10B stores the same word as FF C0 00 00.
        const uint32_t word = D<T>::To10(r[i]) << L.rShift | D<T>::To10(g[i]) << L.gShift |
                              D<T>::To10(b[i]) << L.bShift | L.fixedBits;
        if constexpr (L.bigEndian) Store32BE(out, word);
        else Store32LE(out, word);
    }
}

template <class T, WordLayout L>
void UnpackWordPixels(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* g = static_cast<T*>(p0);
    const bool lumaOnly = LumaOnly(p1, p2);
    auto* b = static_cast<T*>(p1);
    auto* r = static_cast<T*>(p2);
    for (int32_t i = 0; i < count; ++i, in += 4) {
        const uint32_t word = L.bigEndian ? Load32BE(in) : Load32LE(in);
        // The shift binds before the mask, which cuts off the fields and fixed bits lying above
        // this one.
        g[i] = D<T>::From10(word >> L.gShift & 0x3FF);
        if (!lumaOnly) {
            b[i] = D<T>::From10(word >> L.bShift & 0x3FF);
            r[i] = D<T>::From10(word >> L.rShift & 0x3FF);
        }
    }
}

// ---- V210: six pixels in four little-endian words -----------------------------

inline uint32_t V210Word(uint32_t a, uint32_t b, uint32_t c) { return a | b << 10 | c << 20; }

template <class T>
void PackV210T(void* packed, const void* p0, const void* p1, const void* p2, int32_t count) {
    auto* out = static_cast<uint8_t*>(packed);
    auto* y = static_cast<const T*>(p0);
    auto* cb = static_cast<const T*>(p1);
    auto* cr = static_cast<const T*>(p2);
    auto f = [](T v) { return D<T>::To10(v); };
    // A count of 16 gives 2 full groups and 2 pairs; a count of 9 gives 1 group and 1 pair, and
    // the ninth pixel is dropped.
    const int32_t groups = count / 6;
    const int32_t pairs = (count - 6 * groups) / 2;
    for (int32_t n = 0; n < groups; ++n, y += 6, cb += 3, cr += 3, out += 16) {
        // The twelve fields run Cb, Y, Cr, Y across the four words, three to a word from the low
        // bits up, so chroma falls in a different place in each word.
        Store32LE(out + 0, V210Word(f(cb[0]), f(y[0]), f(cr[0])));
        Store32LE(out + 4, V210Word(f(y[1]), f(cb[1]), f(y[2])));
        Store32LE(out + 8, V210Word(f(cr[1]), f(y[3]), f(cb[2])));
        Store32LE(out + 12, V210Word(f(y[4]), f(cr[2]), f(y[5])));
    }
    // The plane pointers have moved past the full groups, so indices start at 0 again. One pair
    // writes 8 bytes and two write 12, with unused fields zero; the rest of the 16-byte group is
    // left untouched.
    if (pairs == 1) {
        Store32LE(out + 0, V210Word(f(cb[0]), f(y[0]), f(cr[0])));
        Store32LE(out + 4, V210Word(f(y[1]), 0, 0));
    } else if (pairs == 2) {
        Store32LE(out + 0, V210Word(f(cb[0]), f(y[0]), f(cr[0])));
        Store32LE(out + 4, V210Word(f(y[1]), f(cb[1]), f(y[2])));
        Store32LE(out + 8, V210Word(f(cr[1]), f(y[3]), 0));
    }
}

template <class T> T V210Luma(uint32_t field) {
    if constexpr (sizeof(T) == 1) {
        // Rounds so that studio white (940) and the top codes land on 235..255
        // rather than one code low.
        const uint32_t v = (field + 2) >> 2;
        // Without the limit, field 1022 would give (1022 + 2) >> 2 = 256, which wraps to 0 in a
        // byte.
        return T(v > 255 ? 255 : v);
    } else {
        return D<T>::From10(field);
    }
}

template <class T>
void UnpackV210T(const void* packed, void* p0, void* p1, void* p2, int32_t count) {
    auto* in = static_cast<const uint8_t*>(packed);
    auto* y = static_cast<T*>(p0);
    const bool lumaOnly = LumaOnly(p1, p2);
    auto* cb = static_cast<T*>(p1);
    auto* cr = static_cast<T*>(p2);
    // Index 0 is the lowest field of the word: index 1 takes bits 10 to 19.
    auto field = [](uint32_t word, int index) { return word >> (10 * index) & 0x3FF; };
    auto luma = [&](int i, uint32_t word, int index) { y[i] = V210Luma<T>(field(word, index)); };
    // Chroma goes through the general depth conversion, not the rounding that V210Luma applies to
    // bytes.
    auto chroma = [&](T* plane, int k, uint32_t word, int index) {
        if (!lumaOnly) plane[k] = D<T>::From10(field(word, index));
    };
    const int32_t groups = count / 6;
    const int32_t pairs = (count - 6 * groups) / 2;
    // Runs one pass more than there are full groups, to take the remaining pairs with the same
    // code.
    for (int32_t n = 0; n <= groups; ++n, in += 16) {
        const int32_t pairsHere = n < groups ? 3 : pairs;
        // Leaves before any load, so a count that is a multiple of six reads nothing after its
        // last group.
        if (pairsHere == 0) break;
        const int i = 6 * n, k = 3 * n;
        const uint32_t w0 = Load32LE(in), w1 = Load32LE(in + 4);
        chroma(cb, k, w0, 0);
        luma(i, w0, 1);
        chroma(cr, k, w0, 2);
        luma(i + 1, w1, 0);
        // The next word is loaded only when a second pair exists, so a remainder reads no more
        // bytes than PackV210T writes for it: 8 for one pair, 12 for two.
        if (pairsHere == 1) break;
        const uint32_t w2 = Load32LE(in + 8);
        chroma(cb, k + 1, w1, 1);
        luma(i + 2, w1, 2);
        chroma(cr, k + 1, w2, 0);
        luma(i + 3, w2, 1);
        if (pairsHere == 2) break;
        const uint32_t w3 = Load32LE(in + 12);
        chroma(cb, k + 2, w2, 2);
        luma(i + 4, w3, 0);
        chroma(cr, k + 2, w3, 1);
        luma(i + 5, w3, 2);
    }
}

// Group counts: whole groups, except where a kernel rounds up to a pair.
int32_t Whole(int32_t count, int32_t pixels) { return count > 0 ? count / pixels : 0; }
// For 5 pixels in pairs this gives 3 groups where Whole gives 2; a zero or negative count gives
// none in both.
int32_t RoundedUp(int32_t count, int32_t pixels) { return count > 0 ? (count + pixels - 1) / pixels : 0; }

// Whole groups of four only: 7 pixels pack as one group and the last three are not written.
template <class T>
void PackPR10T(void* o, const void* a, const void* b, const void* c, int32_t n) {
    PackTriples<T, 10, 4, MsbWriter>(o, a, b, c, Whole(n, 4));
}
template <class T>
void UnpackPR10T(const void* i, void* a, void* b, void* c, int32_t n) {
    UnpackTriples<T, 10, 4, MsbReader>(i, a, b, c, Whole(n, 4));
}
// An odd last pixel is not packed, unlike in PackR12LT.
template <class T>
void PackR12BT(void* o, const void* a, const void* b, const void* c, int32_t n) {
    PackTriples<T, 12, 2, MsbWriter>(o, a, b, c, Whole(n, 2));
}
// In luma-only mode an odd last pixel is still read.
template <class T>
void UnpackR12BT(const void* i, void* a, void* b, void* c, int32_t n) {
    UnpackTriples<T, 12, 2, MsbReader>(i, a, b, c, LumaOnly(b, c) ? RoundedUp(n, 2) : Whole(n, 2));
}
// An odd count is rounded up to a full pair: 5 pixels read 6 samples from each plane and write 27
// bytes, so the buffers need room for the even count.
template <class T>
void PackR12LT(void* o, const void* a, const void* b, const void* c, int32_t n) {
    PackTriples<T, 12, 2, LsbWriter>(o, a, b, c, RoundedUp(n, 2));
}
// Rounds up as the packer does, so an odd count also writes one sample more than n to each plane
// it fills.
template <class T>
void UnpackR12LT(const void* i, void* a, void* b, void* c, int32_t n) {
    UnpackTriples<T, 12, 2, LsbReader>(i, a, b, c, RoundedUp(n, 2));
}
template <class T>
void UnpackP410To422T(const void* i, void* a, void* b, void* c, int32_t n) {
    UnpackTriplesTo422<T, 10, 4>(i, a, b, c, Whole(n, 4));
}
template <class T>
void UnpackP412To422T(const void* i, void* a, void* b, void* c, int32_t n) {
    // With n = 5, luma only reads 3 groups and writes 6 luma samples, while with chroma 2 groups
    // are read and 4 luma samples written.
    UnpackTriplesTo422<T, 12, 2>(i, a, b, c, LumaOnly(b, c) ? RoundedUp(n, 2) : Whole(n, 2));
}

// These aliases fix the depth or the word layout and leave the sample type as the one parameter,
// the same form as the function templates above.
template <class T> constexpr auto PackP210T = PackPairStream<T, 10>;
template <class T> constexpr auto UnpackP210T = UnpackPairStream<T, 10>;
template <class T> constexpr auto PackP212T = PackPairStream<T, 12>;
template <class T> constexpr auto UnpackP212T = UnpackPairStream<T, 12>;
template <class T> constexpr auto PackR10LT = PackWordPixels<T, kR10L>;
template <class T> constexpr auto UnpackR10LT = UnpackWordPixels<T, kR10L>;
template <class T> constexpr auto PackR10BT = PackWordPixels<T, kR10B>;
template <class T> constexpr auto UnpackR10BT = UnpackWordPixels<T, kR10B>;
template <class T> constexpr auto PackR210T = PackWordPixels<T, kR210>;
template <class T> constexpr auto UnpackR210T = UnpackWordPixels<T, kR210>;
template <class T> constexpr auto PackAR30T = PackWordPixels<T, kAR30>;
template <class T> constexpr auto UnpackAR30T = UnpackWordPixels<T, kAR30>;
template <class T> constexpr auto PackAB30T = PackWordPixels<T, kAB30>;
template <class T> constexpr auto UnpackAB30T = UnpackWordPixels<T, kAB30>;

}  // namespace

QV_DEFINE_PACK(PackR12BFrom422, PackR12BFrom422T)
QV_DEFINE_PACK(PackV210, PackV210T)
QV_DEFINE_UNPACK(UnpackV210, UnpackV210T)
QV_DEFINE_PACK(PackP210, PackP210T)
QV_DEFINE_UNPACK(UnpackP210, UnpackP210T)
QV_DEFINE_PACK(PackP212, PackP212T)
QV_DEFINE_UNPACK(UnpackP212, UnpackP212T)
QV_DEFINE_UNPACK(UnpackP410To422, UnpackP410To422T)
QV_DEFINE_UNPACK(UnpackP412To422, UnpackP412To422T)
QV_DEFINE_PACK(PackR10L, PackR10LT)
QV_DEFINE_UNPACK(UnpackR10L, UnpackR10LT)
QV_DEFINE_PACK(PackR10B, PackR10BT)
QV_DEFINE_UNPACK(UnpackR10B, UnpackR10BT)
QV_DEFINE_PACK(PackR210, PackR210T)
QV_DEFINE_UNPACK(UnpackR210, UnpackR210T)
QV_DEFINE_PACK(PackAR30, PackAR30T)
QV_DEFINE_UNPACK(UnpackAR30, UnpackAR30T)
QV_DEFINE_PACK(PackAB30, PackAB30T)
QV_DEFINE_UNPACK(UnpackAB30, UnpackAB30T)
QV_DEFINE_PACK(PackPR10, PackPR10T)
QV_DEFINE_UNPACK(UnpackPR10, UnpackPR10T)
QV_DEFINE_PACK(PackR12L, PackR12LT)
QV_DEFINE_UNPACK(UnpackR12L, UnpackR12LT)
QV_DEFINE_PACK(PackR12B, PackR12BT)
QV_DEFINE_UNPACK(UnpackR12B, UnpackR12BT)

// P410 and P412 are PR10 and R12B with Cb in the place of R and Cr in that of
// B. Portable kernels call portable kernels, never a slot, so the checker
// can name the slot at fault.
void PackP410_c(void* o, const void* y, const void* cb, const void* cr, int32_t n) {
    // The callee takes its planes in the order G, B, R and streams the last one first, so cb goes
    // last to lead the stream. Its group rule applies too: pixels beyond a multiple of four are
    // not packed.
    PackPR10_c(o, y, cr, cb, n);
}
void PackP41016_c(void* o, const void* y, const void* cb, const void* cr, int32_t n) {
    PackPR1016_c(o, y, cr, cb, n);
}
void UnpackP410_c(const void* i, void* y, void* cb, void* cr, int32_t n) {
    // The same exchange as in packing, so a packed line unpacks to the planes it came from.
    UnpackPR10_c(i, y, cr, cb, n);
}
void UnpackP41016_c(const void* i, void* y, void* cb, void* cr, int32_t n) {
    UnpackPR1016_c(i, y, cr, cb, n);
}
void PackP412_c(void* o, const void* y, const void* cb, const void* cr, int32_t n) {
    // Follows the pair rule of R12B, so an odd last pixel is not packed.
    PackR12B_c(o, y, cr, cb, n);
}
void PackP41216_c(void* o, const void* y, const void* cb, const void* cr, int32_t n) {
    PackR12B16_c(o, y, cr, cb, n);
}
void UnpackP412_c(const void* i, void* y, void* cb, void* cr, int32_t n) {
    // The exchange does not disturb luma-only mode, as either null chroma pointer selects it; an
    // odd last pixel is then still read.
    UnpackR12B_c(i, y, cr, cb, n);
}
void UnpackP41216_c(const void* i, void* y, void* cb, void* cr, int32_t n) {
    UnpackR12B16_c(i, y, cr, cb, n);
}
