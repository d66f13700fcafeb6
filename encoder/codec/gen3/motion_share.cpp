#include "encoder/codec/gen3/motion_share.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "encoder/codec/common/motion_cluster32.h"
#include "encoder/codec/common/motion_stage.h"
#include "encoder/codec/gen3/motion.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

using qvcodec::kFrameI;
using qvcodec::kFrameS;
using qvcodec::MotionRecord;

namespace {

using Traits = qvcodec::MotionTraits<CSlice>;
constexpr int Z = Traits::kBias;

// The share of the rate the motion part may take: the motion stage's own
// aim for its cluster merges.
constexpr int kSharePercent = 36;
// The part is chosen again only from this many shares: below it the part
// is mostly the sections' fixed cost, and smoother vectors cost the
// residual more than they save.
constexpr int kFitFromShares = 2;
// Prices per coded bit, in units of the cluster's luma SAD: the first one,
// and the last one tried. At the last a bit is worth an error of 1 on 32 of
// the cluster's 1,024 samples: the choice moves to vectors nearly as good,
// not to a worse prediction, whose residual would cost more than the
// vectors save.
constexpr int kFirstPrice = 4;
constexpr int kLastPrice = 32;
// Candidates a cluster may remember with their SADs: the stage's up to four,
// then prediction, the neighbours and no motion as the price rises.
constexpr int kMostCandidates = 16;

struct Candidate {
    uint32_t packed;  // x in the low half
    int32_t sad;      // -1: outside the search window
};

struct ClusterEntry {
    int count;  // the stage's own vectors first
    Candidate c[kMostCandidates];
};

// Room for one entry per cluster of the largest slice (4096 x 576), behind
// the field coder's storage and the clustering's snapshot in the work
// buffer the transform stage uses only later.
constexpr int kMostClusters = (4096 / 32) * ((576 + 31) / 32);
constexpr size_t kEntryOffset = qvcodec::kMvCoderWorkBytes + sizeof(MotionRecord) * (4096 / 16) * (576 / 16);
constexpr size_t kWorkBufferBytes = 4718592;
static_assert(kEntryOffset + sizeof(ClusterEntry) * kMostClusters <= kWorkBufferBytes,
              "the cluster entries fit the work buffer");

uint32_t Pack(int x, int y) { return static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16); }
int PackedX(uint32_t v) { return static_cast<int>(v & 0xFFFF); }
int PackedY(uint32_t v) { return static_cast<int>(v >> 16); }

// One component's cost: a prefix of len zeros and a one, len value bits and
// a sign, with len the bit length of |d| + 1 less one. An adaptive coder
// codes a difference of 0 below a bit once it is the rule; it counts one.
int ComponentBits(int d) {
    if (d == 0) return 1;
    const int len = std::bit_width(static_cast<unsigned>(std::abs(d) + 1)) - 1;
    return 2 * len + 2;
}

bool OverShare(const CSlice* s, int32_t size, int times = 1) {
    return 100 * qvcodec::MotionRate(s, size) > static_cast<long>(times) * kSharePercent * s->bitrate;
}

class ShareFit {
public:
    ShareFit(CSlice* s, ClusterEntry* entries) : s_(s), entries_(entries) {
        cols16_ = s->width / 16;
        cols_ = (s->width + 31) / 32;
        rows_ = (s->height + 31) / 32;
        cs_.width = s->width;
        cs_.height = s->height;
        cs_.ref = Traits::Ref(s, 0, 0);
        cs_.limits = Traits::Limits(s, 0);
    }

    // The vectors the stage left in each cluster's quadrants.
    void TakeStageVectors() {
        const MotionRecord* f = s_->motionField16;
        for (int i = 0; i < cols_; ++i) {
            for (int j = 0; j < rows_; ++j) {
                ClusterEntry& e = Entry(j, i);
                e.count = 0;
                bool right, bottom;
                if (!Shape(j, i, &right, &bottom)) continue;
                const bool present[4] = {true, right, bottom, right && bottom};
                for (int q = 0; q < 4; ++q)
                    if (present[q]) Remember(e, Vector(f[(2 * j + (q >> 1)) * cols16_ + 2 * i + (q & 1)]));
            }
        }
    }

    // Every cluster, in the coder's walk (by columns), takes the vector of
    // least SAD + price x bits against the neighbours chosen before it.
    void Choose(int price) {
        MotionRecord* f = s_->motionField16;
        for (int i = 0; i < cols_; ++i) {
            for (int j = 0; j < rows_; ++j) {
                bool right, bottom;
                if (!Shape(j, i, &right, &bottom)) continue;
                ClusterEntry& e = Entry(j, i);
                const int r = 2 * j, c = 2 * i;
                const MotionRecord* above = r > 0 ? &f[(r - 1) * cols16_ + c] : nullptr;
                const MotionRecord* left = c > 0 ? &f[r * cols16_ + c - 1] : nullptr;
                const uint32_t zero = Pack(Z, Z);
                const uint32_t a = above ? Vector(*above) : left ? Vector(*left) : zero;
                const uint32_t l = left ? Vector(*left) : above ? Vector(*above) : zero;
                const uint32_t prediction =
                    Pack(qvcodec::AverageBiased(PackedX(a), PackedX(l), Z), qvcodec::AverageBiased(PackedY(a), PackedY(l), Z));
                const uint32_t extra[4] = {prediction, a, l, zero};
                for (uint32_t v : extra) Remember(e, v);
                int64_t best = INT64_MAX;
                uint32_t chosen = e.c[0].packed;
                for (int k = 0; k < e.count; ++k) {
                    const int32_t sad = Sad(e, k, j, i, right, bottom);
                    if (sad < 0) continue;
                    const uint32_t v = e.c[k].packed;
                    const int bits = MotionVectorBits(PackedX(v), PackedY(v), PackedX(a), PackedY(a), PackedX(l), PackedY(l));
                    const int64_t cost = sad + static_cast<int64_t>(price) * bits;
                    if (cost < best) {
                        best = cost;
                        chosen = v;
                    }
                }
                qvcodec::MergeClusterInto(s_, j, i, static_cast<int32_t>(chosen), right, bottom);
            }
        }
    }

private:
    ClusterEntry& Entry(int j, int i) { return entries_[j * cols_ + i]; }

    // False for the corner cluster of a picture whose sides are not
    // multiples of 32, which is never merged.
    bool Shape(int j, int i, bool* right, bool* bottom) const {
        *right = 32 * i + 32 <= s_->width;
        *bottom = 32 * j + 32 <= s_->height;
        return *right || *bottom;
    }

    static uint32_t Vector(const MotionRecord& m) { return Pack(m.x0, m.y0); }

    static void Remember(ClusterEntry& e, uint32_t v) {
        for (int k = 0; k < e.count; ++k)
            if (e.c[k].packed == v) return;
        if (e.count < kMostCandidates) e.c[e.count++] = {v, INT32_MIN};
    }

    int32_t Sad(ClusterEntry& e, int k, int j, int i, bool right, bool bottom) {
        Candidate& cand = e.c[k];
        if (cand.sad != INT32_MIN) return cand.sad;
        if (loadedCluster_ != &e) {
            const bool present[4] = {true, right, bottom, right && bottom};
            for (int q = 0; q < 4; ++q)
                if (present[q]) Traits::LoadSource16x16(s_, 32 * i + 16 * (q & 1), 32 * j + 16 * (q >> 1), cs_.packed[q]);
            cs_.hasRight = right;
            cs_.hasBottom = bottom;
            cs_.x = 32 * i;
            cs_.y = 32 * j;
            loadedCluster_ = &e;
        }
        MotionRecord r{};
        r.cost = qvcodec::kNoCost;
        r.refresh = s_->motionField16[2 * j * cols16_ + 2 * i].refresh;
        cand.sad = cs_.Eval(&r, PackedX(cand.packed), PackedY(cand.packed), 0) ? r.cost : -1;
        return cand.sad;
    }

    CSlice* s_;
    ClusterEntry* entries_;
    const ClusterEntry* loadedCluster_ = nullptr;
    int cols16_, cols_, rows_;
    qvcodec::ClusterSearch<CSlice> cs_{};
};

}  // namespace

int MotionVectorBits(int x, int y, int ax, int ay, int lx, int ly) {
    int px = qvcodec::AverageBiased(ax, lx, Z), py = qvcodec::AverageBiased(ay, ly, Z);
    if (qvcodec::CodedAgainstNoMotion(x, y, px, py, Z)) px = py = Z;
    return 1 + ComponentBits(x - px) + ComponentBits(y - py);
}

int32_t FitMotionToShare(CSlice* s, uint8_t* destination, int32_t size) {
    if (s->frameType == kFrameI || s->frameType == kFrameS || s->bitrate < 1 || s->fps <= 0) return size;
    if (s->motionFieldMode < 1 || s->staticMotion || size >= qvcodec::kSectionOverflow ||
        !OverShare(s, size, kFitFromShares))
        return size;
    if (((s->width + 31) / 32) * ((s->height + 31) / 32) > kMostClusters) return size;
    auto* entries = reinterpret_cast<ClusterEntry*>(s->work4718592[0] + kEntryOffset);
    ShareFit fit(s, entries);
    fit.TakeStageVectors();
    for (int price = kFirstPrice; price <= kLastPrice; price *= 2) {
        fit.Choose(price);
        if (qvcodec::SliceAbortRequested(s)) break;
        size = EncodeCurrentMvField(s, destination);
        if (size >= qvcodec::kSectionOverflow || !OverShare(s, size)) break;
    }
    MotionCompensatePicture(s);
    s->motionSectionSize = size;
    return size;
}

}  // namespace qvel3
