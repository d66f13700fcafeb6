#pragma once
// Opening files named from outside (settings, the control port, file lists):
// only regular files are read, and the open never blocks, so a FIFO, a
// device or a folder named as a picture, sound, LUT or watermark file is
// refused at once with its error number instead of stalling the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// A platform file number open for reading (plat::FileRead, FileSeek,
// FileClose), or plat::kNoFile with the system's error number in *error.
int OpenRegularFile(const char* path, int64_t* size = nullptr, int* error = nullptr);

// A byte stream open for writing on a regular file, created or emptied
// (after the check, so a refused path keeps its contents); null with the
// system's error number in *error.
std::FILE* OpenRegularFileForWrite(const char* path, int* error = nullptr);

// The whole file into bytes; false when it cannot be opened as a regular
// file, is larger than limit bytes or cannot be read completely.
bool ReadRegularFile(const char* path, std::vector<uint8_t>& bytes, uint64_t limit, int* error = nullptr);
