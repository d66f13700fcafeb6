/*
 * Turns a slice's vector search into coded motion bytes and a compensated prediction.
 * EncodeMotionSection fixes motionFlags first, since both encoding paths read them, and flag 0x200
 * selects the path. Each path extends the references, runs the 16x16 search, and may then replace
 * the field with a finer or coarser one, judged by its coded size. The slice context carries the
 * state between steps, so coded bytes, section sizes and prediction must all end up describing the
 * same field.
 */
#pragma once
// The motion stage of an inter slice: which search tools run, estimation,
// field coding, and the trade of motion detail against the bitrate (the
// finer 8x8 field while motion is cheap, 32x32 clusters while it is dear).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encoder/codec/common/motion_cluster32.h"
#include "encoder/codec/common/motion_comp.h"
#include "encoder/codec/common/motion_estimate16.h"
#include "encoder/codec/common/motion_field.h"
#include "encoder/codec/common/motion_search.h"
#include "encoder/core/log.h"

namespace qvcodec {

template <class Slice>
int32_t EncodeCurrentMvField(Slice* s, uint8_t* destination) {
    using T = MotionTraits<Slice>;
    // The mode is read on every call, so a re-encode follows whatever the preceding motion step
    // left current.
    if (s->motionFieldMode >= 1)
        return EncodeMvField16x16(s, destination, s->motionField16, T::CoderWork(s), T::kBias);
    return EncodeMvField8x8(s, destination, s->motionField, T::CoderWork(s), T::kBias);
}

template <class Slice>
struct CodeJobArg {
    Slice* s;
    int planeBits;          // 0: the field coder
    uint8_t* destination;
    int32_t result;
};

// planeBits is a mask: 1, 2 and 4 each select one plane, 6 the last two together, and 7 takes the
// whole-row routine.
template <class Slice>
int CodeOrCompensateJob(CodeJobArg<Slice>* a) {
    Slice* s = a->s;
    if (a->planeBits == 0) a->result = EncodeCurrentMvField(s, a->destination);
    else if (a->planeBits == 7) a->result = MotionTraits<Slice>::CompensateRows(s, 0, s->height / 8);
    else a->result = MotionTraits<Slice>::CompensatePlanes(s, 0, s->height / 8, a->planeBits);
    return 0;
}

template <class Slice>
int32_t CompensateAndEncodeMvs(Slice* s, uint8_t* destination) {
    if (s->workerCount <= 0) {
        MotionTraits<Slice>::CompensateRows(s, 0, s->height / 8);
        return EncodeCurrentMvField(s, destination);
    }
    // The array can live on the stack because RunMotionJobs waits for every job before returning.
    CodeJobArg<Slice> args[4];
    int n = 0;
    args[n++] = {s, 0, destination, 0};
    if (s->workerCount == 1) {
        args[n++] = {s, 7, nullptr, 0};
    } else if (s->workerCount == 2 && s->chromaFormat != 2) {
        // Two workers get one job for plane 0 and one for both chroma planes. 4:4:4 is excluded
        // and splits into three plane jobs instead.
        args[n++] = {s, 1, nullptr, 0};
        args[n++] = {s, 6, nullptr, 0};
    } else {
        args[n++] = {s, 1, nullptr, 0};
        args[n++] = {s, 2, nullptr, 0};
        args[n++] = {s, 4, nullptr, 0};
    }
    RunMotionJobs(args, n, &CodeOrCompensateJob<Slice>);
    // Slot 0 is the field coder, so its result is the coded size.
    return args[0].result;
}

// kbit/s (of 1024 bits) that size bytes per frame make.
inline long MotionRate(const SliceCore* s, int32_t size) { return std::lround(size * 8.0 * s->fps / 1024.0); }

template <class Slice>
int32_t EncodeMotionVectors(Slice* s, uint8_t* destination) {
    using T = MotionTraits<Slice>;
    const long target = s->bitrate;
    T::ExtendReferences(s);
    EstimateMotion16x16(s, T::Pred(s, 0), 0);
    int32_t size = EncodeCurrentMvField(s, destination);
    if (!s->staticMotion) {
        long r = MotionRate(s, size);
        // The finer field is tried only below a tenth of the bitrate unless forced: with a target
        // of 4000, a rate of 399 qualifies and 400 does not.
        if ((s->motionFlags & 0x200) && (s->forceMv8x8 || 10 * r < target)) {
            EstimateMotion8x8(s);
            bool saved = false;
            const int32_t savedSize = size;
            // The 16x16 result is kept only if it fits the save buffer and did not overflow.
            // Without a copy there is no way back, and a dear 8x8 field goes on to the clustering
            // test.
            if (size < T::kSaveLimit + 1 && size < kSectionOverflow) {
                std::memcpy(T::SaveBuffer(s), destination, static_cast<size_t>(size));
                if (s->sectionSizes)
                    for (int k = 0; k < kMotionSections; ++k)
                        T::SaveSizes(s)[k] = s->sectionSizes[kMotionSectionIdBase + k];
                saved = true;
            }
            size = EncodeCurrentMvField(s, destination);
            r = MotionRate(s, size);
            // With a target of 4000 the limit is 880 kbit/s; an 8x8 field at 900 is dropped for
            // the saved one.
            if (100 * r > 22 * target && saved) {
                std::memcpy(destination, T::SaveBuffer(s), static_cast<size_t>(savedSize));
                // The packetizer takes these as payload lengths, so they must go back together
                // with the bytes.
                if (s->sectionSizes)
                    for (int k = 0; k < kMotionSections; ++k)
                        s->sectionSizes[kMotionSectionIdBase + k] = T::SaveSizes(s)[k];
                // The field has to match the restored bytes before compensation, or the prediction
                // would follow vectors that are not sent.
                ExpandMotionField16x16(s);
                T::CompensatePicture(s);
                return savedSize;
            }
        }
        if ((s->motionFlags & 0x100) && (s->forceMv32x32 || 100 * r > 22 * target)) {
            ClusterMotion32x32(s, 0);
            // r is still the rate before clustering. Up to 36% of the target, one clustering pass
            // is accepted without measuring again.
            if (100 * r <= 36 * target || s->singlePassMode) return CompensateAndEncodeMvs(s, destination);
            int k = 1;
            size = EncodeCurrentMvField(s, destination);
            r = MotionRate(s, size);
            bool unmerged = true;
            // Merging repeats until the rate fits or MergeMotionClusters returns 0. Compensation
            // waits until after the loop, as each merge can change the vectors.
            while (100 * r > 36 * target && unmerged) {
                unmerged = MergeMotionClusters(s, k) != 0;
                size = EncodeCurrentMvField(s, destination);
                r = MotionRate(s, size);
                LogPrint(2, AppTimeMs(), "QVEL", "32x32 clustered !! kbps=%d, percent =%d (id=%i)", static_cast<int>(r),
                         static_cast<int>(100 * r / (target > 1 ? target : 1)), k);
                ++k;
            }
        }
    }
    T::CompensatePicture(s);
    return size;
}

template <class Slice>
int32_t EncodeMotionVectorsPlain(Slice* s, uint8_t* destination) {
    using T = MotionTraits<Slice>;
    // Bytes per frame: 1024 bits are 128 bytes, so 4000 kbit/s at 30 fps gives 17067. A zero frame
    // rate gives 0 instead of dividing by it.
    const long frameBudget = s->fps > 0 ? std::lround((s->bitrate * 128.0) / s->fps) : 0;
    const bool cluster = (s->motionFlags & 0x100) && (s->bufferRoom < 2 * frameBudget || s->forceMv32x32);
    // Compensating during the search smooths 4:4:4 chroma edges in another
    // order than a decoder's whole-picture pass does: 4:4:4 keeps the switch
    // off, so its prediction is always the decoder's.
    const bool inline_ = s->compensateDuringSearch && s->workerCount <= 1 && !cluster && s->chromaFormat != 2;
    T::ExtendReferences(s);
    EstimateMotion16x16(s, T::Pred(s, 0), inline_ ? 1 : 0);
    if (cluster && !s->staticMotion) {
        int32_t size = EncodeCurrentMvField(s, destination);
        // Clustering starts above 30% of the frame budget; with 17067 bytes, that is from 5121
        // bytes on.
        if (100L * size > 30 * frameBudget || s->forceMv32x32) {
            ClusterMotion32x32(s, 1);
            size = CompensateAndEncodeMvs(s, destination);
            LogPrint(2, AppTimeMs(), "QVEL", "Sl#%i MV32 size %i", s->sliceIndex, size);
            return size;
        }
        T::CompensatePicture(s);
        return size;
    }
    // The search has already written the prediction here, so only the field is left to code.
    if (inline_) return EncodeCurrentMvField(s, destination);
    return CompensateAndEncodeMvs(s, destination);
}

// secondRefUseless: both references hold the same picture (generation 3:
// the last reference is an intra picture; generation 5: the decoder kept
// its reference), so the second-reference tools have nothing to gain.
inline int ChooseMotionFlags(const SliceCore* s, bool secondRefUseless) {
    // Levels are cumulative, and a negative level counts as 0 and yields no flags. Level 9 with
    // every tool allowed, no refresh and no interlacing gives 0x377.
    const int L = s->motionModeLevel > 0 ? s->motionModeLevel : 0;
    int f = 0;
    if (L >= 10 && s->allowSecondRef && !s->refreshActive) f |= 0x400;
    if (L >= 9 && s->allowMv8x8) f |= 0x200;
    if (L >= 8 && s->allowMv32x32) f |= 0x100;
    if (L >= 7 && s->allowBiPred && !s->refreshActive) f |= 0x40;
    if (L >= 6 && s->allowSecondRef) f |= 0x20;
    if (L >= 5) f |= 0x4;
    if (L >= 4 && s->allowDcSearch) f |= 0x10;
    if (L >= 3 && s->interlaced && s->allowFieldSearch) f |= 0x8;
    if (L >= 2) f |= 0x2;
    if (L >= 1) {
        f |= 0x1;
        // Depends on 0x8, which must therefore be decided earlier.
        if ((f & 0x8) && s->alwaysTestField) f |= 0x80;
    }
    // Clears 0x400, 0x40 and 0x20 together, turning 0x377 into 0x317.
    if (secondRefUseless) f &= ~0x460;
    return f;
}

template <class Slice>
int32_t EncodeMotionSection(Slice* s, uint8_t* destination) {
    s->motionFlags = ChooseMotionFlags(s, MotionTraits<Slice>::SecondRefUseless(s));
    s->secondRefInUse = (s->motionFlags & 0x460) ? 1 : 0;
    const int32_t size =
        (s->motionFlags & 0x200) ? EncodeMotionVectors(s, destination) : EncodeMotionVectorsPlain(s, destination);
    s->motionSectionSize = size;
    return size;
}

}  // namespace qvcodec
