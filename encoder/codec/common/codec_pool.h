#pragma once
// The working-memory pool of one codec context, laid over a block the caller
// owns. It never calls the system allocator: every context takes all of its
// buffers once when it opens, so the frame path allocates nothing.
#include <cstdint>

struct CodecPoolEntry {
    uint8_t* pointer;
    int32_t size;
};

constexpr int kCodecPoolTableEntries = 2048;
// Header with both tables, and what a caller adds to its block size for the
// header and the two alignment steps.
constexpr int kCodecPoolHeaderBytes = 65576;
constexpr int kCodecPoolOverhead = 65664;
// Free pieces beyond this count trigger a merge after a free.
constexpr int kCodecPoolCompactAbove = 1024;

struct CodecPool {
    int32_t usedCount;
    int32_t freeCount;
    int32_t poolSize;
    int32_t reserved;
    CodecPool* self;
    uint8_t* dataStart;
    int32_t freeBytes;
    int32_t failures;
    CodecPoolEntry used[kCodecPoolTableEntries];
    CodecPoolEntry free[kCodecPoolTableEntries];
};
static_assert(sizeof(CodecPool) == kCodecPoolHeaderBytes, "pool header layout");

// Lays a pool over size bytes at block (the caller checks that the block is
// large enough).
CodecPool* CodecMemInit(void* block, int32_t size);
// Empties the pool in place; failures back to 0.
void CodecMemReset(CodecPool* pool);
// 64-byte aligned piece of size rounded up to 64, or null (logged, counted).
void* CodecMemAlloc(CodecPool* pool, int32_t size);
void CodecMemFree(CodecPool* pool, void* pointer);
// Merges free pieces that touch.
void CodecMemCompact(CodecPool* pool);
int32_t CodecMemFreeTotal(const CodecPool* pool);
int32_t CodecMemFailures(const CodecPool* pool);
