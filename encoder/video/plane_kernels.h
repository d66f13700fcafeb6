#pragma once
// The fill and copy kernels frame buffers clear and copy planes with.
//
// They are the kernel table's fill and copy slots (table 1, slots 0 to 3),
// read at each call. The picture model builds below the kernel tables, so it
// cannot name them: the tables, when they are built before main, point these
// hooks at their slots (encoder/kernels/pixel_kernels.cpp). Until then, or
// in a program without the tables, they are the portable byte and word
// loops the slots start with, so a frame buffer fills and copies the same
// either way.
struct FramePlaneKernels {
    void* (*fillBytes)(void* destination, int value, int count);
    void (*fillWords)(void* destination, int value, int count);
    void* (*copyBytes)(void* destination, const void* source, int count);
    void* (*copyWords)(void* destination, const void* source, int count);
};

void SetFramePlaneKernels(const FramePlaneKernels& kernels);
