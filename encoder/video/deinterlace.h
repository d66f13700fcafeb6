#pragma once
// Deinterlacing of one 8-bit plane (table 2 slots 211 and 212) and the 2 x 2
// halving and doubling plane kernels (213, 214), with their state and the
// three-plane wrappers.
#include <cstdint>
#include <vector>

// Working buffers for one picture size (pitch W bytes x H rows, N = W x H),
// carved from one heap block: frame copy (the caller writes the picture
// here before each call), two spares, the even and odd fields, the comb
// mask, the dilated mask and a mask scratch.
struct DeinterlaceState {
    void* block = nullptr;
    int pitch = 0;
    int rows = 0;
    uint8_t* frame = nullptr;
    uint8_t* spare[2] = {};
    uint8_t* evenField = nullptr;
    uint8_t* oddField = nullptr;
    uint8_t* mask = nullptr;
    uint8_t* dilated = nullptr;
    uint8_t* scratch = nullptr;
    // Search variant: (field-row offset, byte-column offset), from (0, 0)
    // outward ring by ring.
    std::vector<std::pair<int16_t, int16_t>> candidates;
};

// Plain variant: 7N + 2048 bytes, the first buffer on a 1024-byte boundary.
bool DeinterlaceStateCreate(DeinterlaceState* state, int pitch, int rows);
// Search variant: 7N bytes and the candidate list of a search window.
bool DeinterlaceStateCreateSearch(DeinterlaceState* state, int pitch, int rows, int windowWidth, int windowHeight);
// Frees the block and zeroes the record.
void DeinterlaceStateRelease(DeinterlaceState* state);

void Deinterlace_c(uint8_t* destination, int pitch, int rows, int threshold, DeinterlaceState* state);
void DeinterlaceSearch_c(uint8_t* destination, int pitch, int rows, int acceptThreshold, int matchThreshold,
                         int combThreshold, DeinterlaceState* state, int listFactor1, int listFactor2);
void HalvePlane2x2_c(const uint8_t* source, uint8_t* destination, int width, int height);
void DoublePlane2x2_c(const uint8_t* source, uint8_t* destination, int width, int height);

// Luma at full size and both 4:2:0 chroma planes at half size, through
// slots 213 and 214 (width and height of the larger picture).
void HalvePlanes420(const uint8_t* const source[3], uint8_t* const destination[3], int width, int height);
void DoublePlanes420(const uint8_t* const source[3], uint8_t* const destination[3], int width, int height);
// Each destination sample the rounded mean of the two it covers.
void HalveRowsHorizontally(const uint8_t* source, uint8_t* destination, int width, int rows, int sourceStride,
                           int destinationStride);

// Steps shared with the vector variants.
void DeinterlaceSplitFields(DeinterlaceState* state);
void DeinterlaceClampGroup(uint8_t* frame, int pitch, int row, int column, int threshold);
// Clamps every flagged group of the odd rows (the plain variant's step 3).
void DeinterlaceClampFlagged(DeinterlaceState* state, int pitch, int rows, int threshold);
// The candidate search over the flagged groups of the searching variant.
void DeinterlaceSearchGroups(DeinterlaceState* state, int pitch, int rows, int ta, int tm, int t, int f1, int f2);
// Dilated 3 x 3 filter of step 5 for one sample (the portable rule).
int DeinterlaceFinalSample(const uint8_t* p, int pitch);
