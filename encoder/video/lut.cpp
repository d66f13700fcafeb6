#include "encoder/video/lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- Lut1D -----------------------------------------------------------------

Lut1D::Lut1D(const Lut1D& other) { *this = other; }

Lut1D& Lut1D::operator=(const Lut1D& other) {
    if (this == &other) return *this;
    int64_t n = Alloc(other.entries, other.bits);
    if (n > 0 && other.data) std::memcpy(data, other.data, static_cast<size_t>(n));
    return *this;
}

Lut1D::~Lut1D() { std::free(data); }

void Lut1D::Clear() {
    std::free(data);
    data = nullptr;
    entries = 0;
    bits = 0;
}

int64_t Lut1D::Alloc(int n, int b) {
    Clear();
    if (n <= 0 || b <= 0) return 0;
    int64_t size = static_cast<int64_t>(n) * ((b + 7) / 8);
    data = std::calloc(static_cast<size_t>(size), 1);
    if (!data) return 0;
    entries = n;
    bits = b;
    return size;
}

namespace {

int EntryAt(const Lut1D* t, int i) { return t->bits <= 8 ? t->Bytes()[i] : t->Words()[i]; }

void StoreEntry(Lut1D* t, int i, int v) {
    if (t->bits <= 8)
        t->Bytes()[i] = static_cast<uint8_t>(v);
    else
        t->Words()[i] = static_cast<uint16_t>(v);
}

}  // namespace

Lut1D* ComposeLut1D(const Lut1D* a, const Lut1D* b) {
    if (!a || !b || !a->data || !b->data || a->entries <= 0 || b->entries <= 0) return nullptr;
    if (a->bits > 16 || b->bits > 16) return nullptr;  // float tables do not index
    Lut1D* out = new (std::nothrow) Lut1D;
    if (!out) return nullptr;
    if (out->Alloc(a->entries, b->bits) == 0) {
        delete out;
        return nullptr;
    }
    int last = b->entries - 1;
    for (int i = 0; i < a->entries; ++i) {
        int index = EntryAt(a, i);
        StoreEntry(out, i, EntryAt(b, index < last ? index : last));
    }
    return out;
}

Lut1D* BuildLut1D(LutDecodeFn decoder, const CurveDecoder* decoderContext, int inBits, LutEncodeFn encoder,
                  const CurveEncoder* encoderContext, int outBits, Lut1D* existing) {
    if (!decoder || !encoder || inBits < 1 || inBits > 16 || outBits < 1 || outBits > 16) return nullptr;
    Lut1D* table = existing ? existing : new (std::nothrow) Lut1D;
    if (!table) return nullptr;
    int entries = 1 << inBits;
    if (table->Alloc(entries, outBits > 8 ? 16 : 8) == 0) {
        if (!existing) delete table;
        return nullptr;
    }
    // Codes past the storage would wrap; the ends of the output range hold
    // instead.
    int top = outBits > 8 ? 65535 : 255;
    for (int i = 0; i < entries; ++i) {
        int v = encoder(encoderContext, decoder(decoderContext, i));
        StoreEntry(table, i, v < 0 ? 0 : v > top ? top : v);
    }
    return table;
}

Lut1D* BuildCurveLut1D(int inCurve, int inBits, int inRange, LutEncodeFn encoder, const CurveEncoder* encoderContext,
                       int outBits, Lut1D* existing) {
    CurveDecoder decoder;
    CurveDecoder::Init(&decoder, inCurve, inBits, inRange);
    return BuildLut1D(DecodeCode, &decoder, inBits, encoder, encoderContext, outBits, existing);
}

Lut1D* BuildCurveToCurveLut1D(int inCurve, int inBits, int inRange, int outCurve, int outBits, int outRange,
                              Lut1D* existing) {
    CurveEncoder encoder;
    CurveEncoder::Init(&encoder, outCurve, outBits, outRange);
    return BuildCurveLut1D(inCurve, inBits, inRange, EncodeLinear, &encoder, outBits, existing);
}

void ConvertCodeTriple(uint16_t codes[3], int inCurve, int inBits, int inRange, int outCurve, int outBits,
                       int outRange) {
    CurveDecoder decoder;
    CurveEncoder encoder;
    CurveDecoder::Init(&decoder, inCurve, inBits, inRange);
    CurveEncoder::Init(&encoder, outCurve, outBits, outRange);
    for (int i = 0; i < 3; ++i) {
        int v = EncodeLinear(&encoder, DecodeCode(&decoder, codes[i]));
        codes[i] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
}

// ---- Lut1DSet --------------------------------------------------------------

Lut1DSet::Lut1DSet(const Lut1DSet& other) {
    Assign(other);
    std::memcpy(title, other.title, sizeof title);
}

Lut1DSet::Lut1DSet(const Lut1D& table) { Assign(table); }

Lut1DSet::~Lut1DSet() { Clear(); }

void Lut1DSet::Clear() {
    std::free(block);
    block = nullptr;
    // The channels only point into the block: detach them so that their
    // own destructors free nothing.
    for (Lut1D& c : channels) {
        c.data = nullptr;
        c.entries = 0;
        c.bits = 0;
    }
    entries = 0;
    bits = 0;
    domainMin = 0.0f;
    domainMax = 1.0f;
}

int64_t Lut1DSet::Alloc(int n, int b, bool shared) {
    Clear();
    if (n <= 0 || b <= 0) return 0;
    int64_t one = static_cast<int64_t>(n) * ((b + 7) / 8);
    int64_t size = shared ? one : 3 * one;
    block = std::calloc(static_cast<size_t>(size), 1);
    if (!block) return 0;
    for (int i = 0; i < 3; ++i) {
        channels[i].data = static_cast<uint8_t*>(block) + (shared ? 0 : i * one);
        channels[i].entries = n;
        channels[i].bits = b;
    }
    entries = n;
    bits = b;
    return size;
}

void Lut1DSet::Assign(const Lut1DSet& other) {
    if (this == &other) return;
    Clear();
    if (other.entries <= 0 || !other.block) return;
    bool shared = other.channels[2].data == other.block;
    int64_t size = Alloc(other.entries, other.bits, shared);
    if (size == 0) return;
    std::memcpy(block, other.block, static_cast<size_t>(size));
    domainMin = other.domainMin;
    domainMax = other.domainMax;
}

void Lut1DSet::Assign(const Lut1D& table) {
    Clear();
    if (table.entries <= 0 || !table.data) return;
    int64_t size = Alloc(table.entries, table.bits, true);
    if (size > 0) std::memcpy(block, table.data, static_cast<size_t>(size));
}

// ---- Lut3D -----------------------------------------------------------------

Lut3D::Lut3D(const Lut3D& other) { Assign(other); }

Lut3D::~Lut3D() { std::free(data); }

void Lut3D::Clear() {
    std::free(data);
    data = nullptr;
    for (int i = 0; i < 3; ++i) {
        domainMin[i] = 0.0f;
        domainMax[i] = 1.0f;
    }
    size = 0;
}

void Lut3D::Assign(const Lut3D& other) {
    if (this == &other || !other.data || other.size <= 0) return;
    Clear();
    size_t bytes = static_cast<size_t>(other.size) * other.size * other.size * 3 * sizeof(float);
    data = static_cast<float*>(std::malloc(bytes));
    if (!data) return;
    std::memcpy(data, other.data, bytes);
    size = other.size;
    for (int i = 0; i < 3; ++i) {
        domainMin[i] = other.domainMin[i];
        domainMax[i] = other.domainMax[i];
    }
    std::memcpy(title, other.title, sizeof title);
}

namespace {

// Position on one axis as a cell and the fraction inside it. Positions are
// pinned to the cube, so samples above the nominal depth and float samples
// outside 0..1 (or NaN) never index outside the data.
inline int CellOf(float p, int last, float* fraction) {
    if (!(p > 0.0f)) p = 0.0f;
    if (p > static_cast<float>(last)) p = static_cast<float>(last);
    int c = static_cast<int>(p);
    if (c > last - 1) c = last - 1;
    *fraction = p - static_cast<float>(c);
    return c;
}

struct Blend {
    float r, g, b;
};

// The blend of the eight corners of the cell at c; the products and sums
// run in one fixed order so that every caller rounds alike.
inline Blend BlendCell(const float* c, int n, float fr, float fg, float fb) {
    const int dn = n * 3;
    const int dn2 = n * n * 3;
    float gr = 1.0f - fr, gg = 1.0f - fg, gb = 1.0f - fb;
    float w000 = gb * gg * gr, w100 = gb * gg * fr, w010 = gb * fg * gr, w110 = gb * fg * fr;
    float w001 = fb * gg * gr, w101 = fb * gg * fr, w011 = fb * fg * gr, w111 = fb * fg * fr;
    Blend out;
    float* o = &out.r;
    for (int k = 0; k < 3; ++k) {
        o[k] = c[k] * w000 + c[3 + k] * w100 + c[dn + k] * w010 + c[dn + 3 + k] * w110 + c[dn2 + k] * w001 +
               c[dn2 + 3 + k] * w101 + c[dn2 + dn + k] * w011 + c[dn2 + dn + 3 + k] * w111;
    }
    return out;
}

inline Blend Trilinear(const float* data, int n, float pr, float pg, float pb) {
    float fr, fg, fb;
    int last = n - 1;
    int ir = CellOf(pr, last, &fr);
    int ig = CellOf(pg, last, &fg);
    int ib = CellOf(pb, last, &fb);
    return BlendCell(data + 3 * (ir + n * (ig + n * ib)), n, fr, fg, fb);
}

// Truncation as the cube's results are stored; results outside the code
// range are held at its ends rather than wrapping.
inline int ToCode(float v, int top) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(top)) return top;
    return static_cast<int>(v);
}

// Lines are mapped in blocks: first the positions of a block on each axis
// (plain loops the compiler vectorises), then the blends from those, then
// the stores. A block reads all its input before it writes, so lines mapped
// in place read what the pixel-by-pixel order would have read.
constexpr int kBlockPixels = 256;

struct BlockPositions {
    int32_t offset[kBlockPixels];  // the cell's first float in the cube
    float fr[kBlockPixels], fg[kBlockPixels], fb[kBlockPixels];
};

// The same steps as CellOf, written without branches.
template <typename In>
void AxisPositions(const In* x, int m, float s, int last, int32_t* cell, float* fraction) {
    const float top = static_cast<float>(last);
    for (int i = 0; i < m; ++i) {
        float p = static_cast<float>(x[i]) * s;
        p = p > 0.0f ? p : 0.0f;
        p = p > top ? top : p;
        int c = static_cast<int>(p);
        c = c > last - 1 ? last - 1 : c;
        fraction[i] = p - static_cast<float>(c);
        cell[i] = c;
    }
}

template <typename In>
void Positions(const In* r, const In* g, const In* b, int m, float s, int n, BlockPositions* out) {
    int32_t ig[kBlockPixels], ib[kBlockPixels];
    AxisPositions(r, m, s, n - 1, out->offset, out->fr);
    AxisPositions(g, m, s, n - 1, ig, out->fg);
    AxisPositions(b, m, s, n - 1, ib, out->fb);
    for (int i = 0; i < m; ++i) out->offset[i] = 3 * (out->offset[i] + n * (ig[i] + n * ib[i]));
}

void BlendBlock(const float* data, int n, const BlockPositions& at, int m, float* vr, float* vg, float* vb) {
    for (int i = 0; i < m; ++i) {
        Blend v = BlendCell(data + at.offset[i], n, at.fr[i], at.fg[i], at.fb[i]);
        vr[i] = v.r;
        vg[i] = v.g;
        vb[i] = v.b;
    }
}

template <typename In, typename Out>
void ApplyInt(const Lut3D& cube, const void* const in[3], int inBits, int count, void* const out[3], int outBits) {
    const In* g = static_cast<const In*>(in[0]);
    const In* b = static_cast<const In*>(in[1]);
    const In* r = static_cast<const In*>(in[2]);
    Out* og = static_cast<Out*>(out[0]);
    Out* ob = static_cast<Out*>(out[1]);
    Out* orr = static_cast<Out*>(out[2]);
    const int n = cube.size;
    const float* const data = cube.data;
    const float s = static_cast<float>((n - 1) / (((1 << inBits) - 1) * 1.000001));
    const int top = (1 << outBits) - 1;
    const float scale = static_cast<float>(top);
    BlockPositions at;
    float vr[kBlockPixels], vg[kBlockPixels], vb[kBlockPixels];
    for (int x = 0; x < count; x += kBlockPixels) {
        const int m = count - x < kBlockPixels ? count - x : kBlockPixels;
        Positions(r + x, g + x, b + x, m, s, n, &at);
        BlendBlock(data, n, at, m, vr, vg, vb);
        for (int i = 0; i < m; ++i) {
            orr[x + i] = static_cast<Out>(ToCode(vr[i] * scale, top));
            og[x + i] = static_cast<Out>(ToCode(vg[i] * scale, top));
            ob[x + i] = static_cast<Out>(ToCode(vb[i] * scale, top));
        }
    }
}

void ApplyFloat(const Lut3D& cube, const void* const in[3], int count, void* const out[3]) {
    const float* g = static_cast<const float*>(in[0]);
    const float* b = static_cast<const float*>(in[1]);
    const float* r = static_cast<const float*>(in[2]);
    float* og = static_cast<float*>(out[0]);
    float* ob = static_cast<float*>(out[1]);
    float* orr = static_cast<float*>(out[2]);
    const int n = cube.size;
    const float* const data = cube.data;
    const float s = static_cast<float>((n - 1) / 1.000001);
    BlockPositions at;
    float vr[kBlockPixels], vg[kBlockPixels], vb[kBlockPixels];
    for (int x = 0; x < count; x += kBlockPixels) {
        const int m = count - x < kBlockPixels ? count - x : kBlockPixels;
        Positions(r + x, g + x, b + x, m, s, n, &at);
        BlendBlock(data, n, at, m, vr, vg, vb);
        for (int i = 0; i < m; ++i) {
            orr[x + i] = vr[i];
            og[x + i] = vg[i];
            ob[x + i] = vb[i];
        }
    }
}

}  // namespace

void Lut3D::ApplyLines(const void* const in[3], int inBits, int count, void* const out[3], int outBits) const {
    if (!data || size < 2 || count <= 0) return;
    if (inBits == 32 && outBits == 32) return ApplyFloat(*this, in, count, out);
    if (inBits < 1 || inBits > 16 || outBits < 1 || outBits > 16) return;
    if (inBits <= 8) {
        if (outBits <= 8)
            ApplyInt<uint8_t, uint8_t>(*this, in, inBits, count, out, outBits);
        else
            ApplyInt<uint8_t, uint16_t>(*this, in, inBits, count, out, outBits);
    } else {
        if (outBits <= 8)
            ApplyInt<uint16_t, uint8_t>(*this, in, inBits, count, out, outBits);
        else
            ApplyInt<uint16_t, uint16_t>(*this, in, inBits, count, out, outBits);
    }
}

bool Lut3D::ApplyTriple12(int green, int blue, int red, int* outGreen, int* outBlue, int* outRed) const {
    if (!data || size < 2) return false;
    const float cell = static_cast<float>(1.000001 / (size - 1));
    auto pos = [cell](int code) { return (static_cast<float>(code) / 4095.0f) / cell; };
    Blend v = Trilinear(data, size, pos(red), pos(green), pos(blue));
    auto out = [this](float value, int axis) {
        float width = domainMax[axis] - domainMin[axis];
        // A cube whose domain has no width (refused by the reader, but a
        // cube can come from elsewhere) is taken as the unit domain.
        if (!(width > 0.0f) || !std::isfinite(width)) width = 1.0f;
        float x = value * 4095.0f / width;
        if (!(x == x)) return 0;
        if (x >= 2147483520.0f) return 2147483647;
        if (x <= -2147483520.0f) return -2147483647;
        return static_cast<int>(x);
    };
    if (outRed) *outRed = out(v.r, 0);
    if (outGreen) *outGreen = out(v.g, 1);
    if (outBlue) *outBlue = out(v.b, 2);
    return true;
}

// ---- ColourRecordFile ------------------------------------------------------

ColourRecordFile::ColourRecordFile(const ColourRecordFile& other) {
    if (other.count > 0 && other.records) {
        records = static_cast<float(*)[6]>(std::malloc(sizeof(float[6]) * static_cast<size_t>(other.count)));
        if (records) {
            std::memcpy(records, other.records, sizeof(float[6]) * static_cast<size_t>(other.count));
            count = other.count;
        }
    }
}

ColourRecordFile::~ColourRecordFile() { std::free(records); }

void ColourRecordFile::Clear() {
    std::free(records);
    records = nullptr;
    count = 0;
}
