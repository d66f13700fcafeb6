/*
 * Storage, copying and use of colour look-up tables. The 1D builders run each input code through a
 * decoder and an encoder and keep the resulting codes, so that applying a curve becomes one array
 * read; two such tables can also be chained into one. A 3D cube is applied to lines of planar
 * pixels or to one 12-bit triple by interpolating between its grid points. The types own malloc or
 * calloc memory, and a failed allocation leaves an object empty, so users test the pointer or the
 * count before reading.
 */
#include "encoder/video/lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder/kernels/cube_lines.h"
#include "encoder/kernels/kernel_slots.h"

// ---- Lut1D -----------------------------------------------------------------

Lut1D::Lut1D(const Lut1D& other) { *this = other; }

// The self test has to come first, because Alloc frees the current storage before anything is
// copied. An empty source or a failed allocation leaves this table empty.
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

// Old contents are dropped even when the new request is refused. Depths round up to whole bytes:
// 1024 entries of 10 bits take 2 bytes each, 2048 in all, and start as zeros.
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

// Reads integer entries only, so callers must rule out tables deeper than 16 bits first.
int EntryAt(const Lut1D* t, int i) { return t->bits <= 8 ? t->Bytes()[i] : t->Words()[i]; }

void StoreEntry(Lut1D* t, int i, int v) {
    if (t->bits <= 8)
        t->Bytes()[i] = static_cast<uint8_t>(v);
    else
        t->Words()[i] = static_cast<uint16_t>(v);
}

}  // namespace

// Entry i of the result is b[a[i]], giving a's length and b's depth. The caller owns the new table
// and deletes it.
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
        // An index past b's end takes its last entry: with 1024 entries in b, a value of 1100 in a
        // reads entry 1023.
        StoreEntry(out, i, EntryAt(b, index < last ? index : last));
    }
    return out;
}

// Fills 2^inBits entries, 1024 for 10 bits. A given existing table is refilled and returned, and
// stays the caller's even on failure, when Alloc has already emptied it; otherwise the caller owns
// the new one. Refused arguments leave existing untouched.
Lut1D* BuildLut1D(LutDecodeFn decoder, const CurveDecoder* decoderContext, int inBits, LutEncodeFn encoder,
                  const CurveEncoder* encoderContext, int outBits, Lut1D* existing) {
    if (!decoder || !encoder || inBits < 1 || inBits > 16 || outBits < 1 || outBits > 16) return nullptr;
    Lut1D* table = existing ? existing : new (std::nothrow) Lut1D;
    if (!table) return nullptr;
    int entries = 1 << inBits;
    // The table records its storage depth, not outBits: a 10-bit output is marked as 16 bits.
    if (table->Alloc(entries, outBits > 8 ? 16 : 8) == 0) {
        if (!existing) delete table;
        return nullptr;
    }
    // Codes past the storage would wrap; the ends of the output range hold
    // instead.
    int top = outBits > 8 ? 65535 : 255;
    for (int i = 0; i < entries; ++i) {
        int v = encoder(encoderContext, decoder(decoderContext, i));
        // With 8-bit storage a code of 256 would be stored as 0, and here becomes 255. For a
        // 10-bit output the limit is 65535, so keeping to 1023 is up to the encoder.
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
    // The encoder can live on the stack because the finished table holds plain codes and no
    // pointer to it.
    CurveEncoder::Init(&encoder, outCurve, outBits, outRange);
    return BuildCurveLut1D(inCurve, inBits, inRange, EncodeLinear, &encoder, outBits, existing);
}

// Converts the three codes in place, computing each directly without building a table.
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
    // Assign leaves the title alone, so it is copied separately.
    std::memcpy(title, other.title, sizeof title);
}

Lut1DSet::Lut1DSet(const Lut1D& table) { Assign(table); }

// Clear has to run before the channel members are destroyed, since channel 0 points at the start
// of the block and would free it a second time.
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

// One block serves all three channels. For 1024 entries of 32 bits, separate channels start at
// bytes 0, 4096 and 8192 of 12288; shared ones all start at 0 of 4096, so a write through one
// shows in the others.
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
    // Only a shared layout puts the third channel at the block's start. Keeping the layout makes
    // the new size equal the source's, which the copy relies on.
    bool shared = other.channels[2].data == other.block;
    int64_t size = Alloc(other.entries, other.bits, shared);
    if (size == 0) return;
    std::memcpy(block, other.block, static_cast<size_t>(size));
    // Set after Alloc, which resets the domain to 0..1.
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

// Unlike the 1D set, an empty source leaves this cube as it was. The size is set only once the
// memory is there, so a failed allocation leaves no data and size 0.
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

using cube::Blend;

void ApplyFloat(const Lut3D& lut, const void* const in[3], int count, void* const out[3]) {
    const float* g = static_cast<const float*>(in[0]);
    const float* b = static_cast<const float*>(in[1]);
    const float* r = static_cast<const float*>(in[2]);
    float* og = static_cast<float*>(out[0]);
    float* ob = static_cast<float*>(out[1]);
    float* orr = static_cast<float*>(out[2]);
    const int n = lut.size;
    const float* const data = lut.data;
    // The factor falls just short of n - 1: for 33 points it is about 31.99997, so an input of 1.0
    // times it stays below the last grid point, 32.
    const float s = static_cast<float>((n - 1) / 1.000001);
    cube::BlockPositions at;
    float vr[cube::kBlockPixels], vg[cube::kBlockPixels], vb[cube::kBlockPixels];
    for (int x = 0; x < count; x += cube::kBlockPixels) {
        // The last block may be shorter than the local arrays.
        const int m = count - x < cube::kBlockPixels ? count - x : cube::kBlockPixels;
        // Planes arrive as green, blue, red, but the cube helpers take red first.
        cube::Positions(r + x, g + x, b + x, m, s, n, &at);
        cube::BlendBlock(data, n, at, m, vr, vg, vb);
        for (int i = 0; i < m; ++i) {
            orr[x + i] = vr[i];
            og[x + i] = vg[i];
            ob[x + i] = vb[i];
        }
    }
}

}  // namespace

// Accepts float on both sides or integers of 1 to 16 bits on both; other mixes return with the
// output unwritten. Interpolation needs two points per axis, hence the size test.
void Lut3D::ApplyLines(const void* const in[3], int inBits, int count, void* const out[3], int outBits) const {
    if (!data || size < 2 || count <= 0) return;
    if (inBits == 32 && outBits == 32) return ApplyFloat(*this, in, count, out);
    if (inBits < 1 || inBits > 16 || outBits < 1 || outBits > 16) return;
    if (inBits <= 8) {
        // The sample types follow the storage width, bytes up to 8 bits and 16-bit words above.
        // Equal widths go through the kernel table, mixed widths straight to the template.
        if (outBits <= 8)
            Kernel(line::CubeLines8)(data, size, in, inBits, count, out, outBits);
        else
            cube::IntLines<uint8_t, uint16_t>(data, size, in, inBits, count, out, outBits);
    } else {
        if (outBits <= 8)
            cube::IntLines<uint16_t, uint8_t>(data, size, in, inBits, count, out, outBits);
        else
            Kernel(line::CubeLines16)(data, size, in, inBits, count, out, outBits);
    }
}

bool Lut3D::ApplyTriple12(int green, int blue, int red, int* outGreen, int* outBlue, int* outRed) const {
    if (!data || size < 2) return false;
    // The spacing of grid points, stretched slightly so that code 4095 lands just below the last
    // one: about 31.99997 for 33 points.
    const float cell = static_cast<float>(1.000001 / (size - 1));
    auto pos = [cell](int code) { return (static_cast<float>(code) / 4095.0f) / cell; };
    Blend v = cube::Trilinear(data, size, pos(red), pos(green), pos(blue));
    auto out = [this](float value, int axis) {
        float width = domainMax[axis] - domainMin[axis];
        // A cube whose domain has no width (refused by the reader, but a
        // cube can come from elsewhere) is taken as the unit domain.
        if (!(width > 0.0f) || !std::isfinite(width)) width = 1.0f;
        float x = value * 4095.0f / width;
        // NaN is caught first because it would fail both range tests and reach the cast, which is
        // undefined for it. The limits are the largest floats inside the int range. Other values
        // are cut towards zero, 2047.5 to 2047.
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
            // Set only after the copy succeeded, so the count never promises records that were not
            // allocated.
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
