#pragma once
// The program's icon pictures as PNG files built into the program
// (icon_pixels.cpp is written by scripts/make_icons.py).
#include <cstddef>

struct EmbeddedPng {
    const unsigned char* bytes;
    size_t size;
};

// 16 x 16 status lamps: 0 blue (running), 1 grey (no encoder), 2 red
// (streaming).
extern const EmbeddedPng kStatusLampPng[3];
// The 48 x 48 program icon.
extern const EmbeddedPng kProgramIconPng;
