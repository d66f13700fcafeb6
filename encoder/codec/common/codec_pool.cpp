/*
 * Hands out pieces of one caller-owned block, tracked by a used and a free table in the header at
 * its front. Allocation carves from the front of a free piece, and freeing moves the entry back to
 * the free table. Merging joins free pieces that touch, either when the free table grows long or
 * when no piece is large enough. Data starts on a 64-byte boundary and sizes are multiples of 64,
 * which keeps each piece aligned. There is no locking here, so calls on one pool must not overlap.
 */
#include "encoder/codec/common/codec_pool.h"

#include <cstring>

#include "encoder/core/log.h"

namespace {

uint8_t* AlignUp(uint8_t* p, uintptr_t alignment) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t*>((v + alignment - 1) & ~(alignment - 1));
}

void LayEmpty(CodecPool* pool) {
    uint8_t* header = reinterpret_cast<uint8_t*>(pool);
    uint8_t* tablesEnd = header + kCodecPoolHeaderBytes;
    pool->usedCount = 0;
    pool->freeCount = 1;
    pool->reserved = 0;
    std::memset(pool->used, 0, sizeof pool->used);
    std::memset(pool->free, 0, sizeof pool->free);
    pool->dataStart = AlignUp(tablesEnd, 64);
    // The alignment gap comes off too: with a 64-byte aligned header the tables end 40 bytes past
    // a boundary, so 24 bytes are skipped.
    int32_t size = pool->poolSize - kCodecPoolHeaderBytes - static_cast<int32_t>(pool->dataStart - tablesEnd);
    pool->free[0] = {pool->dataStart, size};
    pool->freeBytes = size;
    pool->failures = 0;
}

// Closes the gap and keeps the order of the rest. Entries behind index move down, so references
// and indices to them go stale.
void RemoveEntry(CodecPoolEntry* table, int32_t& count, int index) {
    std::memmove(&table[index], &table[index + 1], sizeof(CodecPoolEntry) * static_cast<size_t>(count - index - 1));
    --count;
    table[count] = {nullptr, 0};
}

// First fit; a piece of exactly the requested size is passed over, so a
// carved piece never shrinks to nothing.
void* TakeFirstFit(CodecPool* pool, int32_t size) {
    for (int i = 0; i < pool->freeCount; ++i) {
        CodecPoolEntry& piece = pool->free[i];
        if (piece.size > size) {
            uint8_t* start = piece.pointer;
            pool->used[pool->usedCount++] = {start, size};
            piece.pointer += size;
            piece.size -= size;
            pool->freeBytes -= size;
            return start;
        }
    }
    return nullptr;
}

void Overflow(CodecPool* pool, const char* text) {
    LogPrint(5, AppTimeMs(), "QVEL", "%s", text);
    ++pool->failures;
}

}  // namespace

CodecPool* CodecMemInit(void* block, int32_t size) {
    uint8_t* start = static_cast<uint8_t*>(block);
    uint8_t* header = AlignUp(start, 8);
    CodecPool* pool = reinterpret_cast<CodecPool*>(header);
    pool->self = pool;
    // Counted from the aligned header, so bytes skipped at the front of the block are not handed
    // out.
    pool->poolSize = static_cast<int32_t>(start + size - header);
    LayEmpty(pool);
    return pool;
}

// Pieces still handed out are forgotten, not cleared, and later allocations will overlap them, so
// their holders must drop them first.
void CodecMemReset(CodecPool* pool) {
    if (!pool) return;
    LayEmpty(pool);
}

void* CodecMemAlloc(CodecPool* pool, int32_t size) {
    if (!pool) return nullptr;
    // 64-bit rounding so that a size near the 32-bit limit cannot wrap; a
    // negative size would grow the piece it is carved from.
    int64_t rounded = (static_cast<int64_t>(size) + 63) & ~int64_t{63};
    // freeBytes is the total over all free pieces, so passing this test does not promise that one
    // piece is large enough.
    if (size < 0 || rounded > pool->freeBytes) {
        Overflow(pool, "CodecMemAlloc: >>>>>>>>>>>>> !!!! memory overflow !!!!");
        return nullptr;
    }
    if (pool->usedCount >= kCodecPoolTableEntries) {
        Overflow(pool, "CodecMemAlloc: used table full!!!!");
        return nullptr;
    }
    // Rounded up to 64, for example 100 to 128.
    int32_t request = static_cast<int32_t>(rounded);
    void* p = TakeFirstFit(pool, request);
    if (!p) {
        // Merging is put off until first fit fails, since it rescans the table after each join.
        CodecMemCompact(pool);
        p = TakeFirstFit(pool, request);
    }
    if (!p) Overflow(pool, "CodecMemAlloc: memory overflow!!!!");
    return p;
}

void CodecMemFree(CodecPool* pool, void* pointer) {
    if (!pool) return;
    // Searches from the newest entry back, which finds pieces freed in reverse order of allocation
    // at once.
    int index = pool->usedCount - 1;
    while (index >= 0 && pool->used[index].pointer != pointer) --index;
    if (index < 0) {
        LogPrint(5, AppTimeMs(), "QVEL", "CodecMemFree: pointer not found!!!!");
        return;
    }
    if (pool->freeCount >= kCodecPoolTableEntries) CodecMemCompact(pool);
    if (pool->freeCount >= kCodecPoolTableEntries) {
        // The piece stays handed out: losing it is better than writing past
        // the table.
        LogPrint(5, AppTimeMs(), "QVEL", "CodecMemFree: free table full!!!!");
        return;
    }
    // Copied out first because RemoveEntry overwrites this slot.
    CodecPoolEntry piece = pool->used[index];
    pool->free[pool->freeCount++] = piece;
    pool->freeBytes += piece.size;
    RemoveEntry(pool->used, pool->usedCount, index);
    if (pool->freeCount > kCodecPoolCompactAbove) CodecMemCompact(pool);
}

void CodecMemCompact(CodecPool* pool) {
    if (!pool) return;
    bool merged = true;
    while (merged) {
        merged = false;
        for (int j = 0; j < pool->freeCount && !merged; ++j) {
            for (int k = 0; k < pool->freeCount; ++k) {
                CodecPoolEntry& a = pool->free[j];
                const CodecPoolEntry& b = pool->free[k];
                // Joins only when b ends exactly where a starts: b at 0 with 128 bytes and a at
                // 128 with 64 become one piece at 0 with 192. freeBytes stays the same.
                if (k == j || b.pointer + b.size != a.pointer) continue;
                a.pointer = b.pointer;
                a.size += b.size;
                RemoveEntry(pool->free, pool->freeCount, k);
                // The removal may have shifted a itself, so both loops stop and the scan starts
                // over. Each join shortens the table, so this ends.
                merged = true;
                break;
            }
        }
    }
}

int32_t CodecMemFreeTotal(const CodecPool* pool) { return pool ? pool->freeBytes : 0; }

int32_t CodecMemFailures(const CodecPool* pool) { return pool ? pool->failures : 0; }
