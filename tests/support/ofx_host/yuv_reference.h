#pragma once
// The test host's pictures: a raw 4:2:0 clip turned into float RGB, a
// pattern when there is none, and the reference the encoder should produce
// from the plug-in's 8-bit pack.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct YuvClip {
    int width = 0, height = 0, rate = 0;
    std::vector<std::vector<uint8_t>> frames;  // Y, then Cb, Cr (4:2:0)
    bool Load(const std::string& path);
    // Frame f as float RGB (Rec. 601, full range), image row 0 = the
    // picture's bottom row.
    void ToRgb(size_t f, float* rgba, int64_t rowFloats) const;
};

void FillPattern(double time, float* rgba, int width, int height, int64_t rowFloats);

class YuvReferenceWriter {
public:
    bool Open(const std::string& path, int width, int height, uint32_t rate);
    bool IsOpen() const { return out_.is_open(); }
    // Packs as the plug-in does (rint of 255 v) and converts with the
    // encoder's converter into 4:2:0.
    void Add(const float* rgba, int width, int height, int64_t rowFloats);

private:
    std::ofstream out_;
};
