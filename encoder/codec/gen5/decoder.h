#pragma once
// The generation-5 decoder: reads a coded slice frame and rebuilds the
// slice picture into picture set A of its context, the same picture the
// encoder's own reconstruction made. The decoder object is what the codec
// descriptor's factory creates; DecompressSlice and its sequential form are
// the same decoding on a bare context (benchmarks and tests call them).
#include <cstdint>

#include "encoder/codec/common/arith_coder.h"
#include "encoder/codec/common/slice_decompress.h"
#include "encoder/codec/gen5/slice.h"

namespace qvel5 {

class Qvel5Decompress : public qvcodec::SliceDecompress<Qvel5Decompress, CSlice> {
public:
    Qvel5Decompress();
    int32_t MemSize() override;
    int Open(void* block, int32_t size) override;
    int Reset() override;
    bool CheckFrame(const uint8_t* frame) override;
    bool IsCompatible(const uint8_t* frame, int chromaFormat) override;
    int Setup(const uint8_t* frame, int chromaFormat, int formatFlag, int keepReference) override;
    void SwapReferences() override;
    void* GetPicture(void* record, int index) override;
    // The motion level, the luma quantiser, the quantiser offset and the
    // chroma quantiser of the last frame; null outs are skipped.
    void GetQuantFigures(int16_t* level, int16_t* luma, int16_t* offset, int16_t* chroma) override;
    ~Qvel5Decompress() override = default;

    static int DecompressFrame(CSlice* s, const uint8_t* frame);
};

// CodecInitOnce unless it ran, then a decoder with a cleared context.
qvcodec::QvelDecompress* CodecCreateDecompress();

// Bytes consumed (size word included), the header bytes for a skip frame,
// 0 on failure (a level-5 line says why). A frame whose sections do not
// fill its length returns the bytes read with refreshState 0 and leaves the
// picture unreconstructed. With the context's threading on, the motion
// part and each plane's bands run as task-pool jobs.
int DecompressSlice(CSlice* s, const uint8_t* frame);
// The same, every step on the calling thread whatever the threading.
int DecompressSliceSequential(CSlice* s, const uint8_t* frame);

// One plane's bands of two block rows, top to bottom: the prediction (when
// withMotion) one band ahead, the coefficients of the band (when the scan
// extent is not 0) from the plane's AC part, then its reconstruction into
// picture set A. false when the coefficients broke a bound.
bool DecodeBandJob(CSlice* s, int plane, int withMotion, qvcodec::ArithCoder* coder);

}  // namespace qvel5
