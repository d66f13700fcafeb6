#pragma once
// An output frame that is also a DeckLink video frame: its picture lies in
// frames the DeckLink output device made (one per eye), and it answers the
// frame, HDR metadata, 3D and ancillary interfaces through one query.
// Nothing in the encoder creates one; it is there for a DeckLink output.
#include <atomic>
#include <cstdint>

#include "encoder/output/decklink_api.h"
#include "encoder/output/output_frame.h"
#include "encoder/video/pixel_format.h"

class DeckLinkOutputFrame : public OutputFrame,
                            public DlVideoFrame,
                            public DlMetadataExtensions,
                            public Dl3DExtensions {
public:
    DeckLinkOutputFrame(DlOutputDevice* device, const VideoFormat& format, bool vitc2Always, bool ntscOffset);
    ~DeckLinkOutputFrame() override;

    // The encoder's packed layout and the device's pixel format for a
    // format; false (logged) when it has none.
    static bool PixelFormatFor(const VideoFormat& format, PixelFormat* fourcc, uint32_t* sdkFormat);
    // Row bytes of a device pixel format, 0 (logged) for an unknown one.
    static long RowBytesFor(uint32_t sdkFormat, long width);

    // Copies the views' ancillary packets and timecodes onto the device frames.
    void PrepareForOutput();
    void Reset() override;

    DlResult QueryInterface(const DlGuid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    long GetWidth() override;
    long GetHeight() override;
    long GetRowBytes() override;
    uint32_t GetPixelFormat() override;
    uint32_t GetFlags() override;
    DlResult GetBytes(void** buffer) override;

    DlResult GetInt(uint32_t id, int64_t* value) override;
    DlResult GetFloat(uint32_t id, double* value) override;
    DlResult GetFlag(uint32_t id, bool* value) override;
    DlResult GetString(uint32_t id, const char** value) override;

    uint32_t Get3DPackingFormat() override { return kDlPacking3DLeft; }
    DlResult GetFrameForRightEye(DlVideoFrame** frame) override;

    bool hdr = false;  // HDR metadata present (cleared at construction)
    bool HasPicture() const { return main_.sdk != nullptr; }

private:
    struct Wrapped {
        DlMutableVideoFrame* sdk = nullptr;
        bool set[3] = {};  // VITC1, VITC2, LTC
        void Clear();
    };
    bool MakeView(DlOutputDevice* device, int view, Wrapped& wrapped);
    void SetTimecodes(FrameView& view, Wrapped& wrapped);
    void SetTimecode(Wrapped& wrapped, int slot, uint32_t kind, const Timecode& tc, bool field);

    Wrapped main_, right_;
    std::atomic<uint32_t> refs_{1};
    bool vitc2Always_;
    bool ntscOffset_;
    bool stereo_ = false;
    int otf_ = 0;
    uint32_t colourSpace_ = kDlColorspaceRec709;
    VideoFormat format_;
    PixelFormat fourcc_ = 0;
    uint32_t sdkFormat_ = 0;
    long rowBytes_ = 0;
    long sdkHeight_ = 0;
};
