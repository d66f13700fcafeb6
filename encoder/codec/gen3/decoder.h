#pragma once
// The generation-3 decoder: reads a compressed slice frame and rebuilds the
// slice picture into the context's current slot, the same picture the
// encoder's local decoding made.
#include <cstdint>

#include "encoder/codec/common/slice_decompress.h"
#include "encoder/codec/gen3/slice.h"

namespace qvel3 {

class Qvel3Decompress : public qvcodec::SliceDecompress<Qvel3Decompress, CSlice> {
public:
    Qvel3Decompress();
    int32_t MemSize() override;
    int Open(void* block, int32_t size) override;
    int Reset() override;
    bool CheckFrame(const uint8_t* frame) override;
    bool IsCompatible(const uint8_t* frame, int chromaFormat) override;
    int Setup(const uint8_t* frame, int chromaFormat, int rgbMode, int keepState) override;
    void SwapReferences() override;
    void* GetPicture(void* record, int index) override;
    void GetQuantFigures(int16_t* w, int16_t* x, int16_t* y, int16_t* z) override;
    ~Qvel3Decompress() override = default;

    static int DecompressFrame(CSlice* s, const uint8_t* frame);
};

qvcodec::QvelDecompress* CodecCreateDecompress();
// Bytes consumed (length word + 4), 7 for a skip frame, 0 on failure. A
// frame whose sections do not fill its length returns the bytes read with
// refreshState 0, and the picture is left unreconstructed.
int DecompressSlice(CSlice* s, const uint8_t* frame);

}  // namespace qvel3
