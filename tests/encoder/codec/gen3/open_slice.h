/*
 * Opens and initialises a slice context on an aligned block that it owns, and lets a test use it
 * like a pointer to the slice.
 */
#pragma once
// An opened generation-3 slice context over its own memory block.
#include <memory>

#include "encoder/codec/gen3/slice.h"
#include "encoder/core/sysutil.h"

namespace qvel3test {

struct OpenSlice {
    struct Free {
        void operator()(void* p) const { AlignedFree(p); }
    };
    // Declared before slice, so it is freed after the context that works over it.
    std::unique_ptr<void, Free> block;
    std::unique_ptr<qvel3::CSlice> slice;

    OpenSlice(int width, int height, int chromaFormat = 0) {
        qvel3::CodecInitOnce();
        block.reset(AlignedAlloc(static_cast<size_t>(qvel3::CodecEncMemSize()), 64));
        slice = std::make_unique<qvel3::CSlice>();
        // Initialising is skipped if opening fails; test ok before using the slice.
        ok = qvel3::CodecEncOpen(slice.get(), block.get(), qvel3::CodecEncMemSize()) == 0 &&
             qvel3::CodecEncInitSlice(slice.get(), width, height, chromaFormat, 0, 8, 0, nullptr) == 0;
    }
    qvel3::CSlice* operator->() { return slice.get(); }
    qvel3::CSlice* get() { return slice.get(); }
    bool ok = false;
};

}  // namespace qvel3test
