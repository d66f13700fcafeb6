/*
 * Wraps one or two device-made frames so that the picture is written straight into device memory,
 * and offers the result as a video frame with HDR, 3D and ancillary extensions. The constructor
 * chooses the pixel format and makes a frame per view; PrepareForOutput adds the packets and
 * timecodes of the current picture, and Reset takes the packets off before the next one. Questions
 * about size and layout go to the main device frame, while HDR values come from the picture's own
 * fields. Lifetime is by reference count: the last Release deletes the object, whose destructor
 * gives up the device frames.
 */
#include "encoder/output/decklink_frame.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/kernels/convert_kernels.h"
#include "encoder/video/vanc_packet.h"
#include "encoder/video/video_format.h"

namespace {

#define DLNK_LOG(level, ...) LogPrint(level, AppTimeMs(), "DLNK", __VA_ARGS__)

// 480-line formats travel in 486-line frames.
constexpr long kNtscLines = 480, kNtscFrameLines = 486;

// A reference-counted copy of one ancillary packet for a device frame.
class PacketObject : public DlAncillaryPacket {
public:
    // The packet is copied by value, so this object does not refer back to the VancPacket it was
    // made from.
    explicit PacketObject(const VancPacket& p) : packet_(p) {}
    // No interface is offered, not even the base one. The output pointer is still cleared, so a
    // caller that overlooks the result does not use a stale value.
    DlResult QueryInterface(const DlGuid&, void** out) override {
        if (out) *out = nullptr;
        return kDlNoInterface;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The decision uses the value this decrement returned, not a second read, so of several
        // threads releasing at once only one sees 0. After the delete only the local copy may be
        // touched.
        const uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    DlResult GetBytes(uint32_t format, const void** data, uint32_t* size) override {
        const bool bytes = packet_.IsBytes();
        // The payload is handed out only in the width it is stored in, with no conversion. A
        // mismatch leaves both outputs unwritten.
        if (format != (bytes ? kDlAncFormat8 : kDlAncFormat10)) return kDlInvalidArg;
        if (data) *data = bytes ? static_cast<const void*>(packet_.payload.bytes) : packet_.payload.words;
        // The size is in bytes: 10 stored words are reported as 20.
        if (size) *size = packet_.count * (bytes ? 1u : 2u);
        return kDlOk;
    }
    uint8_t GetDID() override { return packet_.did; }
    uint8_t GetSDID() override { return packet_.sdid; }
    uint32_t GetLineNumber() override { return packet_.line; }
    uint8_t GetDataStreamIndex() override { return 0; }

private:
    // Private, so that outside code can end the object only through Release.
    virtual ~PacketObject() = default;
    VancPacket packet_;
    // The creator holds the first reference and must release it.
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

// Known codes return a fixed string and leave the buffer alone. Only an unknown code is printed
// into the buffer, so the returned pointer may be no longer valid than the caller's buffer.
const char* DlResultName(DlResult r, char* buffer, size_t size) {
    static const char* const kBm[] = {"BM_NOTIMPL", "BM_OUTOFMEMORY", "BM_INVALIDARG", "BM_NOINTERFACE", "BM_POINTER",
                                      "BM_HANDLE",  "BM_ABORT",       "BM_FAIL",       "BM_ACCESSDENIED"};
    const uint32_t u = static_cast<uint32_t>(r);
    if (r == kDlOk) return "S_OK";
    // The offset from the first code is the index: 0x80000003 gives 2, "BM_INVALIDARG".
    if (u >= 0x80000001u && u <= 0x80000009u) return kBm[u - 0x80000001u];
    if (r == kDlEFail) return "E_FAIL";
    if (r == kDlEAccessDenied) return "E_ACCESSDENIED";
    if (r == kDlEOutOfMemory) return "E_OUTOFMEMORY";
    if (r == kDlEInvalidArg) return "E_INVALIDARG";
    std::snprintf(buffer, size, "0x%08X", u);
    return buffer;
}

const char* DlMetadataName(uint32_t id) {
    switch (id) {
        case kDlMetaColorspace: return "bmdDeckLinkFrameMetadataColorspace";
        case kDlMetaEotf: return "bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc";
        case kDlMetaMaxFall: return "bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel";
        case kDlMetaBlueX: return "bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX";
        case kDlMetaBlueY: return "bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY";
        case kDlMetaGreenX: return "bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX";
        case kDlMetaGreenY: return "bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY";
        case kDlMetaMaxMastering: return "bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance";
        case kDlMetaRedX: return "bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX";
        case kDlMetaRedY: return "bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY";
        case kDlMetaWhiteX: return "bmdDeckLinkFrameMetadataHDRWhitePointX";
        case kDlMetaWhiteY: return "bmdDeckLinkFrameMetadataHDRWhitePointY";
        case kDlMetaMinMastering: return "bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance";
        case kDlMetaMaxCll: return "bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel";
        default: return "UNKNOWN!";
    }
}

const char* DlTimecodeName(uint32_t kind) {
    switch (kind) {
        case kDlTimecodeRP188VITC2: return "bmdTimecodeRP188VITC2";
        case kDlTimecodeRP188Any: return "bmdTimecodeRP188Any";
        case kDlTimecodeRP188LTC: return "bmdTimecodeRP188LTC";
        case kDlTimecodeRP188VITC1: return "bmdTimecodeRP188VITC1";
        case kDlTimecodeSerial: return "bmdTimecodeSerial";
        case kDlTimecodeVITCField2: return "bmdTimecodeVITCField2";
        case kDlTimecodeVITC: return "bmdTimecodeVITC";
        default: return "UNKNOWN";
    }
}

// Chooses a pair that must describe the same memory layout: the encoder's fourcc, used to write
// the picture, and the device's code, used to create the frame. On false neither output is
// written.
bool DeckLinkOutputFrame::PixelFormatFor(const VideoFormat& f, PixelFormat* fourcc, uint32_t* sdk) {
    if (f.mode == 0) {
        // The comma expression sets both outputs and then returns true. A depth of 9 matches
        // neither test and is refused, while anything from 10 up is carried as 10 bits.
        if (f.bits < 9) return *fourcc = MakeFourcc("UYVY"), *sdk = kDlFormat8BitYUV, true;
        if (f.bits >= 10) return *fourcc = MakeFourcc("V210"), *sdk = kDlFormat10BitYUV, true;
        return false;
    }
    if (f.mode == 1) {
        if (f.bits < 9) return *fourcc = MakeFourcc("BGRA"), *sdk = kDlFormat8BitBGRA, true;
        // Here 10 must match exactly, so depths 9 and 11 are both refused, and 12 or more is
        // carried as 12 bits.
        if (f.bits == 10) return *fourcc = MakeFourcc("R10L"), *sdk = kDlFormat10BitRGBXLE, true;
        if (f.bits >= 12) return *fourcc = MakeFourcc("R12L"), *sdk = kDlFormat12BitRGBLE, true;
        return false;
    }
    DLNK_LOG(5, "Unsupported Fmt.Encoding #%i - %s", static_cast<int>(f.mode), VideoModeName(static_cast<int>(f.mode)));
    return false;
}

// Gives the row length in bytes, with the padding each format needs. The constructor takes 0 as a
// reason not to make any frame.
long DeckLinkOutputFrame::RowBytesFor(uint32_t sdk, long w) {
    switch (sdk) {
        case kDlFormat8BitYUV: return w * 2;
        // Rows are rounded up to groups of 48 pixels in 128 bytes: a width of 1920 is 40 groups,
        // 5120 bytes, and 1280 rounds up to 27 groups, 3456 bytes.
        case kDlFormat10BitYUV: return (w + 47) / 48 * 128;
        case kDlFormat8BitARGB:
        case kDlFormat8BitBGRA: return w * 4;
        case kDlFormat10BitRGB:
        case kDlFormat10BitRGBXLE:
        // Groups of 64 pixels at 4 bytes each: 1920 is 30 groups, 7680 bytes.
        case kDlFormat10BitRGBX: return (w + 63) / 64 * 256;
        case kDlFormat12BitRGB:
        // Three 12-bit components make 36 bits a pixel, so 1920 pixels take 8640 bytes.
        case kDlFormat12BitRGBLE: return w * 36 / 8;
        default: DLNK_LOG(5, "Unknown Pixel Format requested %0X", sdk); return 0;
    }
}

void DeckLinkOutputFrame::Wrapped::Clear() {
    for (bool& s : set) s = false;
    // The right view has no device frame unless the format is stereo and its creation succeeded.
    if (sdk) sdk->Ancillary()->DetachAllPackets();
}

// A failure cannot be returned from here. It shows as main_.sdk staying null, which the other
// methods test before they use the device frame.
DeckLinkOutputFrame::DeckLinkOutputFrame(DlOutputDevice* device, const VideoFormat& format, bool vitc2Always,
                                         bool ntscOffset)
    : vitc2Always_(vitc2Always), ntscOffset_(ntscOffset), format_(format) {
    hdr = false;
    stereo_ = format.views > 0;
    otf_ = format.otf;
    if (!PixelFormatFor(format, &fourcc_, &sdkFormat_)) {
        DLNK_LOG(5, "Incompatible Fmt %s with %ib", VideoModeName(static_cast<int>(format.mode)),
                 static_cast<int>(format.bits));
        return;
    }
    rowBytes_ = RowBytesFor(sdkFormat_, format.width);
    // Only a height of exactly 480 grows to 486; other heights are passed on unchanged.
    sdkHeight_ = format.height == kNtscLines ? kNtscFrameLines : format.height;
    if (!device || rowBytes_ == 0 || !MakeView(device, 0, main_)) return;
    // Losing the right view is not fatal: right_.sdk stays null, and QueryInterface then refuses
    // the 3D extension.
    if (stereo_) MakeView(device, 1, right_);
    SaveLayout();
}

// Makes one device frame and points the picture view at its memory, so that writing the view fills
// the device frame without a copy. On a failed creation the wrapper keeps its null pointer.
bool DeckLinkOutputFrame::MakeView(DlOutputDevice* device, int view, Wrapped& wrapped) {
    DlMutableVideoFrame* sdk = nullptr;
    if (device->CreateVideoFrame(static_cast<int32_t>(format_.width), static_cast<int32_t>(sdkHeight_),
                                 static_cast<int32_t>(rowBytes_), sdkFormat_, 0, &sdk) != kDlOk ||
        !sdk)
        return false;
    wrapped.sdk = sdk;
    void* bytes = nullptr;
    sdk->GetBytes(&bytes);
    auto* base = static_cast<uint8_t*>(bytes);
    // The first picture line inside the taller frame. With 486 lines around 480, an offset of 4
    // leaves 4 lines above and 2 below, and 3 leaves 3 on each side.
    const long top = sdkHeight_ == static_cast<long>(format_.height) ? 0 : (ntscOffset_ ? 4 : 3);
    // Each buffer is described as a single view, even when the whole format is stereo, because
    // every view has a device frame of its own.
    VideoFormat one = format_;
    one.views = 0;
    // No block: the memory stays the device frame's, never the picture's to free.
    frame.frameViews[view].buffer.AttachPacked(one, fourcc_, base + top * rowBytes_, static_cast<uint64_t>(rowBytes_),
                                               static_cast<uint64_t>(rowBytes_), nullptr, 0);
    if (top == 0) return true;
    // Black on the lines around the picture.
    std::vector<uint8_t> line(static_cast<size_t>(rowBytes_), 0);
    // A row of zero bytes is black for RGB only. In YUV the neutral chroma is 128, and zero there
    // would tint the lines green, so the row is packed from separate luma and chroma.
    if (format_.mode == 0) {
        std::vector<uint8_t> luma(format_.width, 0), chroma(format_.width, 128);
        if (PackLineFn pack = PackLineKernel(fourcc_, 8, 1))
            pack(line.data(), luma.data(), chroma.data(), chroma.data(), static_cast<int>(format_.width));
    }
    for (long y = 0; y < sdkHeight_; ++y)
        if (y < top || y >= top + static_cast<long>(format_.height))
            std::memcpy(base + y * rowBytes_, line.data(), line.size());
    return true;
}

DeckLinkOutputFrame::~DeckLinkOutputFrame() {
    for (Wrapped* w : {&main_, &right_}) {
        if (!w->sdk) continue;
        // Packets come off before the reference is dropped: Release need not destroy the frame if
        // something else still holds it, and the packets would then stay attached.
        w->sdk->Ancillary()->DetachAllPackets();
        w->sdk->Release();
        w->sdk = nullptr;
    }
}

// Makes the object ready for another picture. The device frames themselves are kept and reused;
// only their packets and the timecode marks are cleared.
void DeckLinkOutputFrame::Reset() {
    OutputFrame::Reset();
    main_.Clear();
    right_.Clear();
}

// Writes one timecode to a device frame. An invalid timecode or an absent frame is skipped
// silently, and a refusal by the device is only logged, so the picture still goes out.
void DeckLinkOutputFrame::SetTimecode(Wrapped& w, int slot, uint32_t kind, const Timecode& tc, bool field) {
    if (!tc.Valid() || !w.sdk) return;
    uint32_t flags = 0;
    if (tc.flags & Timecode::kDropFrame) flags |= kDlTimecodeFlagDrop;
    // The field bit comes either from the caller or from the timecode itself, so a copy made for
    // the second field is marked even if its source was not.
    if (field || (tc.flags & Timecode::kSecondField)) flags |= kDlTimecodeFlagField;
    char name[16];
    DlResult r = w.sdk->SetTimecodeFromComponents(kind, tc.hours, tc.minutes, tc.seconds, tc.frames, flags);
    if (r != kDlOk) {
        DLNK_LOG(5, "VITC2 set ERR = %s\n", DlResultName(r, name, sizeof name));
        return;
    }
    // Marked only once the device has accepted the time. A later failure of the user bits does not
    // undo it.
    w.set[slot] = true;
    if (tc.flags & Timecode::kUserBits) {
        r = w.sdk->SetTimecodeUserBits(kind, tc.userBits);
        if (r != kDlOk) DLNK_LOG(5, "VITC UserData set ERR = %s\n", DlResultName(r, name, sizeof name));
    }
}

void DeckLinkOutputFrame::SetTimecodes(FrameView& view, Wrapped& w) {
    // True when a second-field timecode is needed but the view brings none. It is worked out
    // before the loop, so the result does not depend on the order of the timecodes.
    const bool secondWanted = (format_.interlaced || vitc2Always_) && !view.HasTimecode(Timecode::kVitc2);
    for (const Timecode& tc : view.timecodes) {
        switch (tc.Kind()) {
            case Timecode::kVitc1:
                SetTimecode(w, 0, kDlTimecodeRP188VITC1, tc, false);
                // The first field's timecode is sent again as the second field's, with the same
                // time and the field bit set.
                if (secondWanted) SetTimecode(w, 1, kDlTimecodeRP188VITC2, tc, true);
                break;
            case Timecode::kVitc2:
                // In a progressive format without the option, a second-field timecode that the
                // view carries is dropped.
                if (format_.interlaced || vitc2Always_) SetTimecode(w, 1, kDlTimecodeRP188VITC2, tc, true);
                break;
            case Timecode::kLtc: SetTimecode(w, 2, kDlTimecodeRP188LTC, tc, false); break;
            default: break;
        }
    }
}

// Moves the picture's packets and timecodes onto the device frames. It has to follow the filling
// of the views, and a Reset must come between two pictures, since this method attaches new packets
// without detaching the old ones.
void DeckLinkOutputFrame::PrepareForOutput() {
    Wrapped* wrapped[2] = {&main_, &right_};
    for (int v = 0; v < 2; ++v) {
        Wrapped& w = *wrapped[v];
        if (!w.sdk) continue;
        FrameView& view = frame.frameViews[v];
        for (AncPacket* p : view.packets) {
            // The new object starts with one reference, held here. Once it is released below, the
            // object lives exactly as long as the device's own references to it.
            auto* object = new PacketObject(p->packet);
            w.sdk->Ancillary()->AttachPacket(object);
            object->Release();  // the device frame keeps its own reference
        }
        SetTimecodes(view, w);
    }
}

// Offers only what this frame can really answer: metadata when hdr is set, 3D when a right view
// exists, packets when a main device frame exists. A refusal leaves the output null.
DlResult DeckLinkOutputFrame::QueryInterface(const DlGuid& iid, void** out) {
    if (!out) return kDlPointer;
    *out = nullptr;
    // The casts matter because the result travels as a void pointer: it has to hold the address of
    // the very interface asked for, which can differ between the bases of one object.
    if (iid == kDlIidUnknown || iid == kDlIidVideoFrame) *out = static_cast<DlVideoFrame*>(this);
    else if (iid == kDlIidMetadataExtensions && hdr) *out = static_cast<DlMetadataExtensions*>(this);
    else if (iid == kDlIid3DExtensions && right_.sdk) *out = static_cast<Dl3DExtensions*>(this);
    else if (iid == kDlIidAncillaryPackets && main_.sdk) {
        *out = main_.sdk->Ancillary();
        main_.sdk->AddRef();  // the packets interface lives in the device frame
        // Returns early so that this object is not counted as well: the reference just taken
        // belongs to the device frame.
        return kDlOk;
    }
    if (!*out) return kDlNoInterface;
    AddRef();
    return kDlOk;
}

uint32_t DeckLinkOutputFrame::AddRef() { return ++refs_; }

// The last release destroys the wrapper, and its destructor drops the references to both device
// frames.
uint32_t DeckLinkOutputFrame::Release() {
    const uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Size and layout are those of the device frame, so a 480-line picture reports 486 lines. Without
// a device frame the answer is 0.
long DeckLinkOutputFrame::GetWidth() { return main_.sdk ? main_.sdk->GetWidth() : 0; }
long DeckLinkOutputFrame::GetHeight() { return main_.sdk ? main_.sdk->GetHeight() : 0; }
long DeckLinkOutputFrame::GetRowBytes() { return main_.sdk ? main_.sdk->GetRowBytes() : 0; }
uint32_t DeckLinkOutputFrame::GetPixelFormat() { return main_.sdk ? main_.sdk->GetPixelFormat() : 0; }
uint32_t DeckLinkOutputFrame::GetFlags() {
    const uint32_t flags = main_.sdk ? main_.sdk->GetFlags() : 0;
    // The flag tells the reader that metadata can be asked for, so it follows the same hdr switch
    // as QueryInterface.
    return hdr ? flags | kDlFrameFlagHdrMetadata : flags;
}
DlResult DeckLinkOutputFrame::GetBytes(void** buffer) { return main_.sdk ? main_.sdk->GetBytes(buffer) : kDlFail; }

DlResult DeckLinkOutputFrame::GetInt(uint32_t id, int64_t* value) {
    if (!value) return kDlPointer;
    if (id == kDlMetaColorspace) return *value = colourSpace_, kDlOk;
    // Only the values 2 and 3 are passed on; any other transfer function is reported as 0.
    if (id == kDlMetaEotf) return *value = (otf_ == 2 || otf_ == 3) ? otf_ : 0, kDlOk;
    DLNK_LOG(4, "VideoHDR::GetInt unknown meta ID 0x%X", id);
    return kDlEFail;
}

// Reads the values from the current picture at the time of the call, so they can change from
// picture to picture. An unknown id fails and leaves the output unwritten.
DlResult DeckLinkOutputFrame::GetFloat(uint32_t id, double* value) {
    if (!value) return kDlPointer;
    const HdrMetadata& m = frame.hdr;
    switch (id) {
        case kDlMetaRedX: *value = m.redX; break;
        case kDlMetaRedY: *value = m.redY; break;
        case kDlMetaGreenX: *value = m.greenX; break;
        case kDlMetaGreenY: *value = m.greenY; break;
        case kDlMetaBlueX: *value = m.blueX; break;
        case kDlMetaBlueY: *value = m.blueY; break;
        case kDlMetaWhiteX: *value = m.whiteX; break;
        case kDlMetaWhiteY: *value = m.whiteY; break;
        case kDlMetaMaxMastering: *value = m.maxMasteringLuminance; break;
        case kDlMetaMinMastering: *value = m.minMasteringLuminance; break;
        case kDlMetaMaxCll: *value = m.maxCll; break;
        case kDlMetaMaxFall: *value = m.maxFall; break;
        default: return kDlEFail;
    }
    return kDlOk;
}

// Neither kind of value is provided, so both methods fail for every id and do not touch the
// output.
DlResult DeckLinkOutputFrame::GetFlag(uint32_t, bool*) { return kDlEFail; }
DlResult DeckLinkOutputFrame::GetString(uint32_t, const char**) { return kDlEFail; }

// Returns the right view's device frame itself, not a wrapper like this one, so the result carries
// none of the HDR answers given here.
DlResult DeckLinkOutputFrame::GetFrameForRightEye(DlVideoFrame** out) {
    if (!out) return kDlPointer;
    *out = right_.sdk;
    if (!right_.sdk) return kDlFail;
    // This reference belongs to the caller, who has to release it; the wrapper keeps its own until
    // it is destroyed.
    right_.sdk->AddRef();
    return kDlOk;
}
