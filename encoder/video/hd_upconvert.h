#pragma once
// 8-bit line and row routines for converting 720-line and SD pictures up to
// 1920-wide HD, and vertical cubic resampling with motion limiting. Q15
// terms round half away from zero; every result is limited to 0..255.
#include <cstdint>

// Horizontal up-converters: (destination, source, source samples).
void Up960To1920(uint8_t* destination, const uint8_t* source, int count);   // 1:2
void Up1280To1920(uint8_t* destination, const uint8_t* source, int count);  // 2:3, count even
void Up3To4(uint8_t* destination, const uint8_t* source, int count);        // count a multiple of 3
void Up5To8(uint8_t* destination, const uint8_t* source, int count);        // count a multiple of 5

// 720 progressive rows to 1080 interlaced rows of 1920: each field's rows
// from 4 source rows per 3, widened from 960 or 1280; other widths are not
// served (false, nothing written).
bool Up720To1080Interlaced(uint8_t* destination, int destinationPitch, const uint8_t* source, int sourceWidth,
                           int sourcePitch);

// Output row j at source position start + j x sourceRows (in 1/outputRows).
void VerticalCubic(uint8_t* destination, const uint8_t* source, int width, int pitch, int outputRows, int sourceRows,
                   int start);
// The same, each result limited to the range of the given lines at the
// same place (the smallest and largest of two or three).
void VerticalCubicLimited2(uint8_t* destination, const uint8_t* source, int width, int pitch, int outputRows,
                           int sourceRows, int start, const uint8_t* limitA, const uint8_t* limitB);
void VerticalCubicLimited3(uint8_t* destination, const uint8_t* source, int width, int pitch, int outputRows,
                           int sourceRows, int start, const uint8_t* limitA, const uint8_t* limitB,
                           const uint8_t* limitC);

void MedianOf3Lines(uint8_t* line, const uint8_t* a, const uint8_t* b, int count);
// The history line read `shift` samples further on.
void MedianOf3LinesShifted(uint8_t* line, const uint8_t* a, const uint8_t* history, int shift, int count);
void AverageLinesInPlace(uint8_t* line, const uint8_t* other, int count);
void WriteLineToColumn(uint8_t* picture, int pitch, int column, const uint8_t* line, int count);

// 4:2:0 frame scaler with a position table; widths 16 .. 4096 (others: false).
// Destinations of 240 and 288 lines take one field.
bool ScaleFrame420Table(const uint8_t* const source[3], int sourceWidth, int sourceRows, int sourcePitch,
                        uint8_t* const destination[3], int destinationWidth, int destinationRows, bool debug);
