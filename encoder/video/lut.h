#pragma once
// Look-up tables of the video path: 1D tables between code values of two
// depths and transfer curves, the three tables of a 1D LUT file, 3D colour
// cubes applied by trilinear interpolation, and colour files of numeric
// records.
#include <cstdint>
#include <cstdio>

#include "encoder/video/colour_science.h"

struct Lut1D {
    void* data = nullptr;  // bytes (bits <= 8), u16 (9..16) or float (32)
    int32_t entries = 0;
    int32_t bits = 0;

    Lut1D() = default;
    Lut1D(const Lut1D& other);
    Lut1D& operator=(const Lut1D& other);
    ~Lut1D();
    // Storage in bytes (0 for no entries or a failed allocation).
    int64_t Alloc(int entries, int bits);
    void Clear();
    int BytesPerEntry() const { return (bits + 7) / 8; }
    uint8_t* Bytes() const { return static_cast<uint8_t*>(data); }
    uint16_t* Words() const { return static_cast<uint16_t*>(data); }
    float* Floats() const { return static_cast<float*>(data); }
};

struct Lut1DSet {
    Lut1D channels[3];
    int32_t entries = 0;
    int32_t bits = 0;
    char title[200] = {};
    float domainMin = 0.0f;
    float domainMax = 1.0f;
    void* block = nullptr;

    Lut1DSet() = default;
    Lut1DSet(const Lut1DSet& other);
    explicit Lut1DSet(const Lut1D& table);
    Lut1DSet& operator=(const Lut1DSet& other) = delete;
    ~Lut1DSet();
    int64_t Alloc(int entries, int bits, bool shared);
    void Clear();
    void Assign(const Lut1DSet& other);
    void Assign(const Lut1D& table);
};

struct Lut3D {
    float* data = nullptr;  // size^3 RGB triples, red fastest
    float domainMin[3] = {0.0f, 0.0f, 0.0f};
    float domainMax[3] = {1.0f, 1.0f, 1.0f};
    int32_t size = 0;
    char title[200] = {};

    Lut3D() = default;
    Lut3D(const Lut3D& other);
    Lut3D& operator=(const Lut3D& other) = delete;
    ~Lut3D();
    void Clear();
    void Assign(const Lut3D& other);
    // Planes in the system's planar RGB order: 0 green, 1 blue, 2 red.
    void ApplyLines(const void* const in[3], int inBits, int count, void* const out[3], int outBits) const;
    bool ApplyTriple12(int green, int blue, int red, int* outGreen, int* outBlue, int* outRed) const;
};

struct ColourRecordFile {
    float (*records)[6] = nullptr;
    int32_t count = 0;

    ColourRecordFile() = default;
    ColourRecordFile(const ColourRecordFile& other);
    ColourRecordFile& operator=(const ColourRecordFile& other) = delete;
    ~ColourRecordFile();
    void Clear();
};

// Limits on what a LUT file may ask for: a 1D table of more entries or a
// cube of more points per axis is refused before anything is allocated.
constexpr int kLut1DMaxEntries = 1048576;
constexpr int kLut3DMaxSize = 256;

// A decoder turns a code into light, an encoder light into a code; each
// gets its own record as context (DecodeCode and EncodeLinear fit).
using LutDecodeFn = double (*)(const CurveDecoder* context, int code);
using LutEncodeFn = int (*)(const CurveEncoder* context, double x);

Lut1D* ComposeLut1D(const Lut1D* a, const Lut1D* b);
Lut1D* BuildLut1D(LutDecodeFn decoder, const CurveDecoder* decoderContext, int inBits, LutEncodeFn encoder,
                  const CurveEncoder* encoderContext, int outBits, Lut1D* existing);
Lut1D* BuildCurveLut1D(int inCurve, int inBits, int inRange, LutEncodeFn encoder, const CurveEncoder* encoderContext,
                       int outBits, Lut1D* existing);
Lut1D* BuildCurveToCurveLut1D(int inCurve, int inBits, int inRange, int outCurve, int outBits, int outRange,
                              Lut1D* existing);
void ConvertCodeTriple(uint16_t codes[3], int inCurve, int inBits, int inRange, int outCurve, int outBits,
                       int outRange);

int ReadDataLine(FILE* file, char* buffer, int size);
bool ReadLut1DFile(Lut1DSet* set, const char* path, bool verbose);
bool ReadLut3DFile(Lut3D* cube, const char* path, bool verbose);
bool ReadColourFile(ColourRecordFile* file, const char* path, bool verbose);
bool CheckLut1DFile(const char* path);
bool CheckLut3DFile(const char* path);
bool CheckColourFile(const char* path);
