#pragma once
// The JPEG preview writer: an own 8-bit 4:2:0 full-range YCbCr picture built
// from the frame's stripes, compressed through TurboJPEG.
#include "encoder/output/grab_writer.h"
#include "encoder/video/colour_kernel_select.h"

class JpegGrabWriter : public GrabWriter {
public:
    JpegGrabWriter() : GrabWriter("JPEG") {}
    ~JpegGrabWriter() override;
    void SetQuality(int quality) override;
    int GetQuality() const override { return quality_.load(); }
    int Init() override;
    int Configure() override;
    void FillBlack() override;
    void FillStatus() override;
    int GrabStripe(int index, const FramePlanes& window, const StripePlace& place) override;
    int GrabRows(const FramePlanes& window, const StripePlace& place, uint32_t from, uint32_t to) override;
    int Encode() override;
    void Publish() override;

    // The own picture (tests look at the planes before compression).
    const FrameBuffer& Picture() const { return picture_; }

private:
    void Fill(uint8_t y, uint8_t cb, uint8_t cr);
    void GrabYuvRows(const FramePlanes& window, uint64_t k, uint64_t k2, uint64_t r, bool second);
    void GrabRgbRows(const FramePlanes& window, uint64_t k, uint64_t k2, uint64_t r, bool second);

    void* compressor_ = nullptr;  // tjhandle
    unsigned char* compressed_ = nullptr;  // TurboJPEG's, reused and grown by it
    unsigned long compressedSize_ = 0;
    uint8_t* copy_ = nullptr;
    uint32_t copyCapacity_ = 0;
    const uint8_t* result_ = nullptr;
    uint32_t resultSize_ = 0;
    NearestLineScaler luma_;
    NearestLineScaler chroma_;
    FrameBuffer picture_;
    PreparedColourConverter rgbConverter_;
    bool kernelInUse_ = false;
    std::atomic<int> quality_{70};
};
