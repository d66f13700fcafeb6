#pragma once
// What the generation-independent motion code needs of a generation's slice
// context beyond SliceCore: its kernel table and half-sample arrays, the
// reference, prediction and source planes, the refresh limits and the
// penalty base. Each generation specialises MotionTraits next to its motion
// entry points; the routines are templates over the context.
#include <cstdint>

#include "encoder/codec/common/block_kernel_types.h"
#include "encoder/core/smp.h"

namespace qvcodec {

template <class Slice>
struct MotionTraits;
// Expected members (all static):
//   const auto& K();                           kernel table
//   PredKernel Pred8x8(i), Pred8x4(i), Pred16x16(i), Pred4x4(i)  by 3 - (hx + 2 hy)
//   SadKernel Sad16x16(i), Sad16x8(i) by 3 - (hx + 2 hy); Sad8x8(i) by hx + 2 hy
//   optional: PackedPredKernel PackedPred16x16(), SadHalfCrossKernel SadHalfCross16x16(),
//             SadCrossKernel SadCross16x16(), SadPairKernel SadHVPair16x16(),
//             SadAverageCrossKernel SadAverageCross16x16(), SadCrossBarKernel SadCrossBar16x16()
//   uint8_t* Ref(s, ref, plane)                ref 0 first, 1 second; plane 0 Y
//   uint8_t* Pred(s, plane)                    prediction view
//   const uint8_t* Input(s, plane); int InputPitch(s, plane)
//   uint8_t* SourceCopy(s); uint8_t* PreviousSourceCopy(s)
//   const int32_t* Limits(s, ref)              full-column edge, right limit, partial rows
//   int PenaltyBase(s)
//   Slice* Above(s); Slice* Below(s)
//   uint8_t* CoderWork(s)                      kMvCoderWorkBytes
//   MotionRecord* Snapshot16(s)                room for one 16x16 field
//   uint8_t* SaveBuffer(s); int32_t* SaveSizes(s)
//   constexpr int32_t kSaveLimit

// Runs jobs of task class 1 on the task pool and waits for all of them;
// the calling slice thread runs those no pool thread has taken.
template <class Arg>
void RunMotionJobs(Arg* args, int n, int (*fn)(Arg*)) {
    SmpTask tasks[8];
    for (int i = 0; i < n; ++i) {
        tasks[i] = SmpTask{};
        tasks[i].cls = kSmpNormal;
        tasks[i].function = [](intptr_t f, intptr_t a, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                               intptr_t) -> int { return reinterpret_cast<int (*)(Arg*)>(f)(reinterpret_cast<Arg*>(a)); };
        tasks[i].args[0] = reinterpret_cast<intptr_t>(fn);
        tasks[i].args[1] = reinterpret_cast<intptr_t>(&args[i]);
    }
    SmpRunTasksSharing(tasks, n);
}

// A job's rectangle of grid positions.
struct MotionRect {
    int firstRow, endRow, firstColumn, endColumn;
    bool Contains(int r, int c) const { return r >= firstRow && r < endRow && c >= firstColumn && c < endColumn; }
};

inline int ClampInt(long v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : static_cast<int>(v)); }

}  // namespace qvcodec
