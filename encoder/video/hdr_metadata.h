#pragma once
// HDR description of a picture (mastering display and content light levels).
#include <cstddef>
#include <cstdint>

struct HdrMetadata {
    double whiteX = 0, whiteY = 0;
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
    double maxMasteringLuminance = 0;  // cd/m2
    double minMasteringLuminance = 0;  // cd/m2
    double maxCll = 0;
    double maxFall = 0;
    double extra[3] = {0, 0, 0};  // carried along, read by nothing here
    int32_t otf = -1;
    int32_t space = 0;
    int32_t extraWord = 0;

    void Reset() { *this = HdrMetadata{}; }
};

int PrintHdrMetadata(char* buffer, size_t size, const HdrMetadata& metadata);
