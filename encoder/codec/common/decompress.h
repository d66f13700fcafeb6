#pragma once
// The decoder interface every codec generation offers through its codec
// descriptor. The caller supplies the decoder's memory (MemSize bytes) to
// Open and frees it after the object.
#include <cstdint>

namespace qvcodec {

class QvelDecompress {
public:
    virtual int32_t MemSize() = 0;
    virtual bool IsOpen() = 0;
    virtual int Open(void* block, int32_t size) = 0;
    virtual int Reset() = 0;
    virtual bool CheckFrame(const uint8_t* frame) = 0;
    virtual bool IsCompatible(const uint8_t* frame, int chromaFormat) = 0;
    virtual int Setup(const uint8_t* frame, int chromaFormat, int rgbMode, int keepState) = 0;
    virtual void SetSlicePosition(int sliceIndex, int firstLine, int viewIndex, QvelDecompress* above,
                                  QvelDecompress* below) = 0;
    virtual int SetThreading(int mode, int workers) = 0;
    // Bytes of the frame consumed; 7 for a skip frame; 0 on failure.
    virtual int Decode(const uint8_t* frame) = 0;
    virtual void SwapReferences() = 0;
    virtual void GetSize(int32_t* size) = 0;
    // Fills a 144-byte picture record of slot index; returns record.
    virtual void* GetPicture(void* record, int index) = 0;
    virtual bool IsPictureIncomplete(bool restart) = 0;
    virtual int SetPictureIncomplete(bool incomplete) = 0;
    virtual void GetQuantFigures(int16_t* w, int16_t* x, int16_t* y, int16_t* z) = 0;
    virtual ~QvelDecompress();
};

inline QvelDecompress::~QvelDecompress() = default;

}  // namespace qvcodec
