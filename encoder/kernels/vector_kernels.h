#pragma once
// Vector variants of the UYVY and YUY2 packers and unpackers for 8-bit
// planes. Each takes the arguments of its slot's portable kernel and gives the
// same bytes. Reach them only through an installed slot.
void PackUYVY_sse2(void* packed, const void* y, const void* cb, const void* cr, int count);
void PackYUY2_sse2(void* packed, const void* y, const void* cb, const void* cr, int count);
void UnpackUYVY_sse2(const void* packed, void* y, void* cb, void* cr, int count);
void UnpackYUY2_sse2(const void* packed, void* y, void* cb, void* cr, int count);
