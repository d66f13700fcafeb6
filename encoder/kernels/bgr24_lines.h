#pragma once
// Packing three planar lines into 24-bit pixels stored blue, green, red (the
// byte order of a BMP row). Planar RGB keeps green, blue and red in planes 0,
// 1 and 2, so the bytes come from planes 1, 0, 2. Callers reach them through
// table 1 (line::PackBgr24Line8, line::PackBgr24Line16).
#include <cstdint>

void PackBgr24Line8_c(uint8_t* destination, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                      int count);
// 12-bit samples in 16-bit words: the upper 8 of the 12 bits.
void PackBgr24Line16_c(uint8_t* destination, const uint16_t* plane0, const uint16_t* plane1, const uint16_t* plane2,
                       int count);

// 32 pixels per step.
void PackBgr24Line8_avx2(uint8_t* destination, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                         int count);
