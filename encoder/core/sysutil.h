#pragma once
// Clocks, sleeps, aligned memory, file access tests, version texts,
// emergency exits and at-exit hooks.
#include <cstddef>
#include <cstdint>

int64_t MonotonicMs();
int64_t MonotonicUs();

void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* block);
size_t GetPageSize();

// 0 absent; else 1 + 2 readable + 4 writable.
int FileAccessFlags(const char* path);

void AtExit(void (*function)());
