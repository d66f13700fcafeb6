#pragma once
// What the slice decoders of every generation share: the decoder object's
// slots that only move placement, threading and refresh state, the motion
// part's two jobs (field decoding and reference padding) that run while the
// coefficient sections are read, and the measure of the five motion
// sections. Each generation supplies its own context and decoding.
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/byte_order.h"
#include "encoder/codec/common/codec_limits.h"
#include "encoder/codec/common/decompress.h"
#include "encoder/codec/common/slice_core.h"
#include "encoder/codec/common/motion_field.h"
#include "encoder/core/log.h"
#include "encoder/core/smp.h"

namespace qvcodec {

// Derived supplies Context() and the generation's slots; Slice has the
// placement and refresh fields of SliceCore and sliceAbove/sliceBelow of
// its own type.
template <class Derived, class Slice>
class SliceDecompress : public QvelDecompress {
public:
    bool IsOpen() override { return slice_.pool != nullptr; }

    void SetSlicePosition(int sliceIndex, int firstLine, int viewIndex, QvelDecompress* above,
                          QvelDecompress* below) override {
        slice_.sliceIndex = sliceIndex;
        slice_.firstLine = firstLine;
        slice_.viewIndex = viewIndex;
        auto* a = dynamic_cast<Derived*>(above);
        auto* b = dynamic_cast<Derived*>(below);
        slice_.sliceAbove = a ? a->Context() : nullptr;
        slice_.sliceBelow = b ? b->Context() : nullptr;
    }

    int SetThreading(int mode, int workers) override {
        slice_.threadMode = static_cast<uint8_t>(mode);
        slice_.workerCount = workers;
        return mode;
    }

    int Decode(const uint8_t* frame) override {
        if (!IsOpen() || !frame) return 0;
        const int r = Derived::DecompressFrame(&slice_, frame);
        if (r == 0) slice_.refreshState = 0;
        return r;
    }

    void GetSize(int32_t* size) override {
        size[0] = slice_.width;
        size[1] = slice_.height;
    }

    bool IsPictureIncomplete(bool restart) override {
        if (restart) {
            slice_.refreshState = 0;
            return true;
        }
        return slice_.refreshState != 2;
    }

    int SetPictureIncomplete(bool incomplete) override {
        slice_.refreshState = incomplete ? 0 : 2;
        return slice_.refreshState;
    }

    Slice* Context() { return &slice_; }
    const Slice* Context() const { return &slice_; }

protected:
    Slice slice_;
};

inline int DecodeFail(const char* message) {
    LogPrint(5, AppTimeMs(), "QVEL", "%s", message);
    return 0;
}

// Bytes of the five motion sections at data, 0 when one cannot be measured
// within the bytes left.
template <class SectionSize>
int32_t MotionPartSize(const uint8_t* data, int32_t available, SectionSize sectionSize) {
    int32_t total = 0;
    for (int k = 0; k < kMotionSections; ++k) {
        const int32_t n = sectionSize(data + total, available - total);
        if (n == 0) return 0;
        total += n;
    }
    return total;
}

// The motion part of an inter frame: Ops::DecodeField (slice, data, size)
// -> bytes the field used, 0 when refused; Ops::PadReferences (slice). As
// two pool jobs with threading, else one after the other in Start. Every
// way out of the frame waits for them: they read the frame and write the
// field and the references.
template <class Slice, class Ops>
class MotionPartJobs {
public:
    MotionPartJobs(Slice* s, const uint8_t* data, int32_t size) : s_(s), data_(data), size_(size) {}
    ~MotionPartJobs() { Wait(); }
    MotionPartJobs(const MotionPartJobs&) = delete;
    MotionPartJobs& operator=(const MotionPartJobs&) = delete;

    void Start() {
        if (!s_->threadMode) {
            used_ = Ops::DecodeField(s_, data_, size_);
            Ops::PadReferences(s_);
            return;
        }
        SmpFunction fns[2] = {&Field, &Pad};
        for (int i = 0; i < 2; ++i) {
            tasks_[i] = SmpTask{};
            tasks_[i].cls = kSmpNormal;
            tasks_[i].function = fns[i];
            tasks_[i].args[0] = reinterpret_cast<intptr_t>(this);
        }
        SmpSetTaskSemaphore(tasks_, 2, &done_);
        SmpPutTasksByClass(tasks_, 2);
        started_ = true;
    }
    // The field decoder's byte count, once both jobs ended.
    int32_t Wait() {
        if (started_) {
            SmpWaitTasks(tasks_, 2);
            started_ = false;
        }
        return used_;
    }

private:
    static int Field(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        auto* j = reinterpret_cast<MotionPartJobs*>(self);
        j->used_ = Ops::DecodeField(j->s_, j->data_, j->size_);
        return 0;
    }
    static int Pad(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        Ops::PadReferences(reinterpret_cast<MotionPartJobs*>(self)->s_);
        return 0;
    }

    Slice* s_;
    const uint8_t* data_;
    int32_t size_;
    int32_t used_ = 0;
    bool started_ = false;
    SmpTask tasks_[2];
    plat::Semaphore done_{0, 2};
};

// One coded slice frame into the slice's picture, the steps every
// generation takes in the same order. Ops (all static, s the slice):
//   PrepareHeader (s, frame) -> header bytes with the size word, 0 refused;
//   ReadRefresh (s, data, left) -> refresh section bytes (0: none or bad);
//   SectionSize (data, left) -> bytes of one section, 0 when unmeasurable;
//   DecodeField (s, data, size) -> bytes the field used, 0 unreadable, -1
//     a field that would read outside the reference planes;
//   PadReferences (s);
//   ReadQuant (s, data, left) -> section bytes (0 bad), stores the extent;
//   Extent (s); ClearBlockInfo (s) for a frame without coefficients;
//   DecodeBase (s, data, left) -> bytes, 0 bad;
//   OpenAc (s, data, left, coder) -> bytes, 0 bad;
//   Reconstruct (s, coders) -> false when the coefficients broke a bound.
// Every section is measured against the bytes left in the frame. Bytes
// consumed (length word + 4), the header bytes for a skip frame, 0 on
// failure; a frame whose sections do not fill its length returns the bytes
// read with refreshState 0, and its picture is left unreconstructed.
template <class Ops, class Slice>
int DecompressSliceFrame(Slice* s, const uint8_t* frame) {
    struct Field {
        static int32_t DecodeField(Slice* c, const uint8_t* d, int32_t n) { return Ops::DecodeField(c, d, n); }
        static void PadReferences(Slice* c) { Ops::PadReferences(c); }
    };
    const int32_t header = Ops::PrepareHeader(s, frame);
    if (header == 0) return 0;
    if (s->frameType == kFrameS) return header;
    const int32_t length = static_cast<int32_t>(ReadLe32(frame));
    if (length < 3 || length > kFrameSizeLimit) return DecodeFail("Bad frame length");
    const int32_t total = length + 4;
    int32_t used = header;
    int32_t motionSize = 0;
    if (s->frameType != kFrameI) {
        const int32_t r = Ops::ReadRefresh(s, frame + used, total - used);
        if (s->frameType == kFrameR) {
            if (r == 0) return DecodeFail("Bad Recycle data");
            used += r;
        }
        motionSize = MotionPartSize(frame + used, total - used, &Ops::SectionSize);
        if (motionSize == 0) return DecodeFail("Bad MV part");
    }
    MotionPartJobs<Slice, Field> motion(s, frame + used, motionSize);
    if (motionSize != 0) {
        s->secondRefInUse = 1;
        motion.Start();
        used += motionSize;
    }
    const int32_t q = Ops::ReadQuant(s, frame + used, total - used);
    if (q == 0) return DecodeFail("Bad Quant section");
    used += q;
    ArithCoder coders[3];
    if (Ops::Extent(s) == 0) {
        Ops::ClearBlockInfo(s);
    } else {
        const int32_t base = Ops::DecodeBase(s, frame + used, total - used);
        if (base == 0) return DecodeFail("Bad Base part");
        used += base;
        static const char* const kBad[3] = {"Bad AC[0] part", "Bad AC[1] part", "Bad AC[2] part"};
        for (int c : {2, 1, 0}) {
            const int32_t n = Ops::OpenAc(s, frame + used, total - used, &coders[c]);
            if (n == 0) return DecodeFail(kBad[c]);
            used += n;
        }
    }
    if (motionSize != 0) {
        // A field the decoder could not read, one pointing outside the
        // reference, or one that ends elsewhere than its sections.
        const int32_t mv = motion.Wait();
        if (mv < 0) return DecodeFail("Bad MV part");
        if (mv != motionSize) {
            LogPrint(5, AppTimeMs(), "QVEL", "MV part: used MVsz %i != %i real", mv, motionSize);
            return 0;
        }
    }
    if (used != total) {
        LogPrint(5, AppTimeMs(), "QVEL", "NotFull processed %d != %d", total, used);
        // The picture is not rebuilt: report it as incomplete.
        s->refreshState = 0;
        return used;
    }
    if (!Ops::Reconstruct(s, coders)) return DecodeFail("Bad AC data");
    return total;
}

}  // namespace qvcodec
