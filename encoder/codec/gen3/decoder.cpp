#include "encoder/codec/gen3/decoder.h"

#include <cstring>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/gen3/block_coding.h"
#include "encoder/codec/gen3/frame_control.h"
#include "encoder/codec/gen3/frame_format.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/reconstruct.h"
#include "encoder/codec/gen3/residual.h"
#include "encoder/codec/gen3/section.h"
#include "encoder/core/log.h"
#include "encoder/core/smp.h"

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameS;

namespace {

int Fail(const char* message) {
    LogPrint(5, AppTimeMs(), "QVEL", "%s", message);
    return 0;
}

// Whether every vector of the decoded field stays where the encoder's
// searches keep it: at most 16 samples past the sides, 30 rows above and 29
// below the picture. Reference rows have no side margin, so a block past a
// side reads the end of the row above or the start of the row below; within
// these bounds every such read stays in the reference's extension rows. A
// vector further out cannot come from the encoder and would make
// compensation read outside the reference.
bool FieldInReference(const CSlice* s) {
    const int cols = s->width / 8, rows = s->height / 8;
    auto inside = [&](int bx, int by, int vx, int vy, bool fieldPair) {
        const int px = bx + ((vx - (kVectorBias - 1)) >> 1), py = by + ((vy - (kVectorBias - 1)) >> 1);
        const int hx = vx & 1, hy = vy & 1;
        // A field's vertical half position lies between its own lines, two
        // frame rows apart.
        const int top = py - (fieldPair ? 2 : 1) * hy;
        return px - hx >= -16 && px + 7 <= s->width + 16 && top >= -30 && py + 7 <= s->height + 29;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const MotionRecord& m = s->motionField[r * cols + c];
            const bool fieldPair = m.bi && !m.ref2;
            if (!inside(8 * c, 8 * r, m.x0, m.y0, fieldPair)) return false;
            if (m.bi && !inside(8 * c, 8 * r, m.x1, m.y1, fieldPair)) return false;
        }
    return true;
}

// The motion part of an inter frame: the field decoder and the reference
// extension, as two pool jobs that run while the coefficient sections are
// read (or here, one after the other, without threadMode). Every way out
// of the frame waits for them: they read the frame and write the field and
// the references.
class MotionPartJobs {
public:
    MotionPartJobs(CSlice* s, const uint8_t* data, int32_t size) : s_(s), data_(data), size_(size) {}
    ~MotionPartJobs() { Wait(); }
    void Start() {
        s_->secondRefInUse = 1;
        if (!s_->threadMode) {
            DecodeField(reinterpret_cast<intptr_t>(this), 0, 0, 0, 0, 0, 0, 0);
            PadReferences(reinterpret_cast<intptr_t>(this), 0, 0, 0, 0, 0, 0, 0);
            return;
        }
        SmpFunction fns[2] = {&DecodeField, &PadReferences};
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
    static int DecodeField(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        auto* j = reinterpret_cast<MotionPartJobs*>(self);
        CSlice* s = j->s_;
        j->used_ = qvcodec::DecodeMvField(j->data_, j->size_, s->refreshMap, s->motionField, s->width, s->height,
                                          kVectorBias);
        if (j->used_ != 0 && !FieldInReference(s)) j->used_ = 0;
        return 0;
    }
    static int PadReferences(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        CSlice* s = reinterpret_cast<MotionPartJobs*>(self)->s_;
        PadReferenceLuma(s);
        PadReferenceChroma(s, s->pictures[kSlotReference].u, s->pictures[kSlotReference].v);
        return 0;
    }

    CSlice* s_;
    const uint8_t* data_;
    int32_t size_;
    int32_t used_ = 0;
    bool started_ = false;
    SmpTask tasks_[2];
    plat::Semaphore done_{0, 2};
};

// Bytes of the five motion sections at data, 0 when one cannot be measured
// within the frame.
int32_t MotionPartSize(const uint8_t* data, int32_t available) {
    int32_t total = 0;
    for (int k = 0; k < qvcodec::kMotionSections; ++k) {
        const int32_t n = GetSectionSize(data + total, available - total);
        if (n == 0) return 0;
        total += n;
    }
    return total;
}

}  // namespace

int DecompressSlice(CSlice* s, const uint8_t* frame) {
    if (!PrepareDecode(s, frame, s->chromaFormat, s->rgbMode)) return 0;
    if (s->frameType == kFrameS) return kFrameHeaderBytes;
    const int32_t length = ReadLe32(frame);
    if (length < 3 || length > kFrameSizeLimit) return Fail("Bad frame length");
    const int32_t total = length + 4;
    int32_t used = kFrameHeaderBytes;
    int32_t motionSize = 0;
    if (s->frameType != kFrameI) {
        const int32_t r = ReadRefreshHeader(frame + used, total - used, s);
        if (s->frameType == qvcodec::kFrameR) {
            if (r == 0) return Fail("Bad Recycle data");
            used += r;
        }
        motionSize = MotionPartSize(frame + used, total - used);
        if (motionSize == 0) return Fail("Bad MV part");
    }
    MotionPartJobs motion(s, frame + used, motionSize);
    if (motionSize != 0) {
        motion.Start();
        used += motionSize;
    }
    int extent = 0;
    const int32_t q = ReadCoefficientMaskSection(frame + used, total - used, s, s->coefficientMask, &extent);
    if (q == 0) return Fail("Bad Quant section");
    used += q;
    s->coeffExtent = extent;
    qvcodec::ArithCoder coders[3];
    if (extent == 0) {
        FillUncodedBlockInfo(s, s->planeBlockInfo[0]);
    } else {
        const int32_t base = DecodeBlockInfoAndDc(s, frame + used, total - used, s->planeBlockInfo[0]);
        if (base == 0) return Fail("Bad Base part");
        used += base;
        static const char* const kBad[3] = {"Bad AC[0] part", "Bad AC[1] part", "Bad AC[2] part"};
        for (int c : {2, 1, 0}) {
            const int32_t left = total - used;
            const uint16_t h = left >= 2 ? SectionHeaderAt(frame + used) : 0;
            const int32_t n = 2 * (h & 0x7FFF);
            if (left < 2 || !(h & kSectionStored) || n > left - 2) return Fail(kBad[c]);
            qvcodec::ArithDecoderInit(&coders[c], frame + used + 2, n, true);
            used += n + 2;
        }
    }
    if (motionSize != 0) {
        // A field the decoder could not read, one pointing outside the
        // reference, or one that ends elsewhere than its sections: refused
        // inline too.
        const int32_t mv = motion.Wait();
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
    if (!ReconstructPicture(s, coders)) return Fail("Bad AC data");
    return total;
}

Qvel3Decompress::Qvel3Decompress() { std::memset(static_cast<void*>(&slice_), 0, sizeof slice_); }

int32_t Qvel3Decompress::MemSize() { return kDecoderMemSize; }

bool Qvel3Decompress::IsOpen() { return slice_.pool != nullptr; }

int Qvel3Decompress::Open(void* block, int32_t size) {
    if (!block || size < kDecoderMemSize) return -1;
    return CodecDecOpen(&slice_, block, size);
}

int Qvel3Decompress::Reset() {
    if (!IsOpen()) return kErrNullContext;
    return SetSliceGeometry(&slice_, 0, 0, 0, 0, 0);
}

bool Qvel3Decompress::CheckFrame(const uint8_t* frame) { return CheckFrameHeader(frame); }

bool Qvel3Decompress::IsCompatible(const uint8_t* frame, int chromaFormat) {
    return IsFrameCompatible(&slice_, frame, chromaFormat);
}

int Qvel3Decompress::Setup(const uint8_t* frame, int chromaFormat, int rgbMode, int keepState) {
    if (!IsOpen()) return kErrNullContext;
    return SetupFromFrameHeader(&slice_, frame, chromaFormat, rgbMode, keepState);
}

void Qvel3Decompress::SetSlicePosition(int sliceIndex, int firstLine, int viewIndex, QvelDecompress* above,
                                       QvelDecompress* below) {
    slice_.sliceIndex = sliceIndex;
    slice_.firstLine = firstLine;
    slice_.viewIndex = viewIndex;
    auto* a = dynamic_cast<Qvel3Decompress*>(above);
    auto* b = dynamic_cast<Qvel3Decompress*>(below);
    slice_.sliceAbove = a ? a->Context() : nullptr;
    slice_.sliceBelow = b ? b->Context() : nullptr;
}

int Qvel3Decompress::SetThreading(int mode, int workers) {
    slice_.threadMode = static_cast<uint8_t>(mode);
    slice_.workerCount = workers;
    return mode;
}

int Qvel3Decompress::Decode(const uint8_t* frame) {
    if (!IsOpen() || !frame) return 0;
    const int r = DecompressSlice(&slice_, frame);
    if (r == 0) slice_.refreshState = 0;
    return r;
}

void Qvel3Decompress::SwapReferences() {
    if (IsOpen()) SwapReferencePictures(&slice_);
}

void Qvel3Decompress::GetSize(int32_t* size) {
    size[0] = slice_.width;
    size[1] = slice_.height;
}

void* Qvel3Decompress::GetPicture(void* record, int index) {
    return CodecEncGetPicture(record, &slice_, index & 255);
}

bool Qvel3Decompress::IsPictureIncomplete(bool restart) {
    if (restart) {
        slice_.refreshState = 0;
        return true;
    }
    return slice_.refreshState != 2;
}

int Qvel3Decompress::SetPictureIncomplete(bool incomplete) {
    slice_.refreshState = incomplete ? 0 : 2;
    return slice_.refreshState;
}

void Qvel3Decompress::GetQuantFigures(int16_t* w, int16_t* x, int16_t* y, int16_t* z) {
    // The fourth and second bytes of the last QMATRIX payload.
    const int m = slice_.dcSteps[0] & 0xFF, n = slice_.dcSteps[2] & 0xFF;
    const int16_t a = static_cast<int16_t>(15 * m / 11), b = static_cast<int16_t>(3 * n);
    if (w) *w = a;
    if (x) *x = a;
    if (y) *y = b;
    if (z) *z = b;
}

qvcodec::QvelDecompress* CodecCreateDecompress() {
    CodecInitOnce();
    return new Qvel3Decompress();
}

}  // namespace qvel3
