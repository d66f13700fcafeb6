// The one current capture device: opening it through the capture system's
// selection, starting and stopping its delivery into the capture sink,
// closing it, the one-line queries of the control port, and the status
// pictures the preview shows while no picture can be had.
#include <cstring>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/chain_capture.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/text.h"
#include "encoder/output/frame_canvas.h"
#include "encoder/output/monitors.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/capture_system.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/video/video_frame.h"

namespace {

#define CAPT_LOG(level, ...) LogPrint(level, AppTimeMs(), "CAPT", __VA_ARGS__)

constexpr uint32_t kStatusWidth = 960, kStatusHeight = 540;
const CanvasColour kStatusBackground{0, 0, 224};
const CanvasColour kStatusText{224, 224, 0};

PipelineInputState& S() { return PipelineInputs(); }

// Returns the full length of text, as strlcpy does, and not the length stored: a 10-character name
// with size 8 leaves 7 characters and returns 10. Null text counts as empty.
int CopyText(char* out, size_t size, const char* text) {
    if (!out || !size) return 0;
    return static_cast<int>(strlcpy(out, text ? text : "", size));
}

// A 960 x 540 RGB 4:4:4 picture in the background colour.
bool MakeStatusPicture(VideoFrame& frame) {
    VideoFormat f;
    f.width = kStatusWidth;
    f.height = kStatusHeight;
    f.sampling = 2;
    f.bits = 8;
    f.mode = 1;
    if (!frame.Alloc(f, MakeFourcc("PLAN"), false)) return false;
    frame.state = kFrameReady;
    FrameCanvas::FillRect(frame.frameViews[0].buffer, 0, 0, static_cast<int>(kStatusWidth),
                          static_cast<int>(kStatusHeight), kStatusBackground, 1);
    return true;
}

// Null or empty text draws nothing, so a caller can pass "" for a row it does not use.
void DrawCentred(VideoFrame& frame, int line, int lines, const char* text) {
    if (!text || !*text) return;
    FrameCanvas::DrawText(frame.frameViews[0].buffer, FrameCanvas::kCentre, line, lines, text, kStatusText, nullptr, 1);
}

void ResetCaptureCounters() {
    S().callbackFrames.store(0);
    // Starts at -1, while a reset through CaptureSdiErrors stores 0, so a reading of -1 means
    // neither a reset nor a count has come since the device was opened.
    S().inputErrors.store(-1);
    S().signalLost.store(false);
    S().formatDiffers.store(false);
    S().captureFailures.store(0);
    AudioLevelsClear();
}

// Turns the options into start flags. rtcTimecodes wins over timecodes: with both set,
// kStartTimecode stays off and kStartEpochTime is set instead. Field swapping is requested just
// from a device that says it supports it.
int StartFlags(CaptureDevice* device) {
    const CaptureOptions& o = Options();
    int flags = 0;
    if (o.line21) flags |= kStartLine21;
    if (o.vanc) flags |= kStartVanc;
    if (o.timecodes && !o.rtcTimecodes) flags |= kStartTimecode;
    if (o.swapFields && device->SupportsStartFlag(kStartSwapFields)) flags |= kStartSwapFields;
    if (CodecSettingsInEffect().epochTs || o.rtcTimecodes) flags |= kStartEpochTime;
    return flags;
}

}  // namespace

// Does not return null: with nothing open the caller gets the placeholder device and can call it
// unchecked. Code that must tell the two cases apart loads S().device itself.
CaptureDevice* CurrentDevice() {
    CaptureDevice* d = S().device.load();
    return d ? d : &PlaceholderCaptureDevice();
}

bool CurrentDeviceIsOpen() { return S().device.load() != nullptr; }

// Returns 1 with the selected device stored as the current one, or 0 with none. Each failing path
// detaches the video monitor and then calls CaptureClose, so a device left from an earlier
// selection does not stay current.
int CaptureOpen() {
    CaptureDriver* driver = nullptr;
    CaptureDevice* device = nullptr;
    SelectStreamDevice("", &driver, &device);
    if (!driver) {
        ShowCaptureStatus(-1, "", "");
        CAPT_LOG(5, "No StreamVideoDevice and no Driver found");
        VideoMonitorSetCaptureDevice(nullptr);
        CaptureClose();
        return 0;
    }
    if (!device) {
        char word2[96];
        splprintf(word2, sizeof word2, "device %s", driver->DriverName());
        ShowStatusPicture("Selected capture", word2, "not found", "", driver->DriverName());
        CAPT_LOG(5, "No StreamVideoDevice found for Driver:%s", driver->DriverTag());
        VideoMonitorSetCaptureDevice(nullptr);
        CaptureClose();
        return 0;
    }
    CAPT_LOG(3, "Selected StreamVideoDevice Driver:%s Device:%s", driver->DriverTag(), device->GetName());
    CaptureDevice* current = S().device.load();
    // The same device stays open unless it asks to be reopened. In the other cases the old one is
    // closed before the new one is opened below.
    if (current && (current != device || device->NeedsReopen())) {
        current->CloseDevice();
        S().device.store(nullptr);
        current = nullptr;
    }
    ResetCaptureCounters();
    // Must be taken after the block above: a device closed for NeedsReopen has current null by
    // now, so it counts as not kept and goes through OpenDevice again.
    const bool kept = current == device;
    bool detected = false;
    if (kept) {
        VideoFormat f;
        const int state = device->GetDetectedFormat(nullptr, &f, nullptr);
        detected = state == kCaptureValid || state == kCaptureChanged;
    }
    // A kept device that already reports a valid or changed signal skips this picture; a newly
    // opened one has detected false and shows it.
    if (!detected) ShowCaptureStatus(kCaptureDetecting, device->GetDescription(), driver->DriverName());
    // The test of kept comes first so that OpenDevice is not called on a device that is already
    // open.
    if (kept || device->OpenDevice(-1)) {
        CAPT_LOG(3, "Device opened");
        S().device.store(device);
        const int input = GetSelectedInput(device);
        // Used for the name in the log line alone. With 4 inputs and a selection of 7, the log
        // names input 0, but SelectInput below still gets 7.
        const int shown = input >= 0 && input < device->InputCount() ? input : 0;
        CAPT_LOG(3, "Capture %s #%i (%s) Video Input #%i (%s) selected", driver->DriverTag(), device->GetIndex(),
                 device->GetName(), input, device->InputName(shown));
        // A refused input does not fail the opening: the device falls back to -1, automatic
        // selection, and the function still returns 1.
        if (!device->SelectInput(input)) {
            CAPT_LOG(5, "Unsuccessful setting of Video Input %i, switch to AUTO", input);
            device->SelectInput(-1);
        }
        VideoMonitorSetCaptureDevice(device);
        return 1;
    }
    CAPT_LOG(5, "Opening of device %s FAILED", device->GetName());
    VideoMonitorSetCaptureDevice(nullptr);
    CaptureClose();
    return 0;
}

int CaptureStart() {
    CAPT_LOG(4, "%s", "CaptureStart");
    CaptureDevice* device = CurrentDevice();
    RunFormats& F = Formats();
    // StartCapture gets local copies it can change. They are written back after a success, so a
    // failed start leaves the run formats as they were.
    VideoFormat video = F.capture;
    AudioFormat audio = F.captureAudio;
    const int status = device->StartCapture(PipelineCaptureSink(), &video, &audio, StartFlags(device));
    if (status != 0) {
        // The start status doubles as the picture code: a status of 4, for example, shows "No
        // signal".
        ShowCaptureStatus(status, device->GetDescription(), device->GetDriver()->DriverName());
    } else {
        F.capture = video;
        F.captureAudio = audio;
        ChainCaptureSetAudioFormat(audio);
        VideoMonitorSetSoundFormat(audio);
        ChainCaptureStart(video);
        VideoMonitorOnCaptureStart(video);
        ProfileSection* p = EncoderProfile();
        AudioMonitorEnable(EncoderSettingInt("AudioPassThrough", 0) != 0);
        AudioMonitorSetVolume(p ? p->GetDouble("AudioPassLevel", 1.0) : 1.0);
    }
    CAPT_LOG(3, "%s - %s", "CaptureStart", status == 0 ? "SUCCESS" : "FAIL");
    return status == 0 ? 1 : 0;
}

// Stops the encoder first, then the device that delivers to it, then the previews and monitors.
// S().device is not cleared here, so closing remains a separate step. The result is 1 in every
// case.
int CaptureStop() {
    CAPT_LOG(4, "CaptureStop-1");
    Encoder_Stop();
    CAPT_LOG(3, "CaptureStop-2");
    CurrentDevice()->StopCapture();
    AudioLevelsClear();
    // CaptureLastTimecode casts this to unsigned, so after a stop it returns 4294967295.
    lastCapturedTimecode.store(-1);
    CAPT_LOG(3, "CaptureStop-3");
    PreviewStopAll();
    AudioMonitorEnable(false);
    ChainCaptureStop();
    VideoMonitorOnCaptureStop();
    CAPT_LOG(3, "CaptureStop completed");
    return 1;
}

void CaptureClose() {
    CAPT_LOG(3, "%s start", "CaptureClose");
    // Taking the pointer and clearing it is one atomic step: two overlapping calls cannot both
    // close the same device, and CurrentDevice already gives the placeholder while CloseDevice
    // runs. With nothing open the call does nothing but log.
    CaptureDevice* previous = S().device.exchange(nullptr);
    if (previous) previous->CloseDevice();
    CAPT_LOG(3, "%s end", "CaptureClose");
}

// Reads S().device directly, so the text is empty when nothing is open, instead of the
// placeholder's description.
const char* CaptureDeviceDescription() {
    CaptureDevice* d = S().device.load();
    return d ? d->GetDescription() : "";
}

const char* CaptureDriverDisplayName() {
    CaptureDevice* d = S().device.load();
    return d && d->GetDriver() ? d->GetDriver()->DriverName() : "";
}

int CaptureGetName(char* out, size_t size) { return CopyText(out, size, CurrentDevice()->GetName()); }
int CaptureGetFwVersion(char* out, size_t size) { return CopyText(out, size, CurrentDevice()->GetFwVersion()); }
int CaptureGetHwVersion(char* out, size_t size) { return CopyText(out, size, CurrentDevice()->GetHwVersion()); }
int CaptureGetSwVersion(char* out, size_t size) { return CopyText(out, size, CurrentDevice()->GetSwVersion()); }

int CaptureGetStatus(char* out, size_t size) {
    if (!out || !size) return 0;
    // Ending the buffer before the call gives an empty string if the device writes nothing; the
    // terminator set after it keeps strlen inside the buffer. Unlike CopyText, the result is the
    // length actually held.
    out[0] = 0;
    CurrentDevice()->GetStatus(out, size);
    out[size - 1] = 0;
    return static_cast<int>(std::strlen(out));
}

int CaptureGetInputName(char* out, size_t size) {
    CaptureDevice* d = CurrentDevice();
    const int input = d->GetInput();
    // An input outside 0 to InputCount() - 1, such as -1, gives an empty name and InputName is not
    // called.
    return CopyText(out, size, input >= 0 && input < d->InputCount() ? d->InputName(input) : "");
}

void CaptureResetMipi() { CurrentDevice()->Reset(); }

// Without an open device the format is reset and the state is "detecting". Otherwise the format is
// filled in whatever the state, so callers must check the state before using it.
int CaptureGetInputFormat(VideoFormat* format) {
    CaptureDevice* d = S().device.load();
    VideoFormat f;
    if (!d) {
        if (format) format->Reset();
        return kCaptureDetecting;
    }
    int state = d->GetDetectedFormat(nullptr, &f, nullptr);
    if (format) *format = f;
    // A valid signal is reported as changed when the policy is 0 and formatDiffers is set. Other
    // states pass through untouched.
    if (state == kCaptureValid && S().formatChangePolicy.load() == 0 && S().formatDiffers.load()) state = kCaptureChanged;
    return state;
}

// Returns the count from before the reset.
int CaptureSdiErrors(int reset) {
    const int errors = S().inputErrors.load();
    if (reset) S().inputErrors.store(0);
    return errors;
}

// The device argument is ignored: there is one counter, for the current device.
int CaptureSdiErrors(CaptureDevice*, bool reset) { return CaptureSdiErrors(reset ? 1 : 0); }

int CaptureFrameCount() { return static_cast<int>(S().callbackFrames.load()); }
uint32_t CaptureLastTimecode() { return static_cast<uint32_t>(lastCapturedTimecode.load()); }

// A code without a case, such as 2, keeps the default "Capture error". Words left empty are
// skipped when drawn.
void ShowCaptureStatus(int code, const char* device, const char* driver) {
    const char* w1 = "";
    const char* w2 = "Capture error";
    const char* w3 = "";
    switch (code) {
        case 1: w2 = "Unsupported signal"; break;
        case 3: w2 = "Detecting video"; break;
        case 4: w2 = "No signal"; break;
        case 5: w2 = "Signal changed"; break;
        case -1:
            w1 = "Selected";
            w2 = "capture device";
            w3 = "not found";
            break;
        default: break;
    }
    ShowStatusPicture(w1, w2, w3, device, driver);
}

// Does nothing unless the live preview is on. The names are placed on a 16-line grid and the words
// on an 8-line grid, so device at 2 of 16 and word1 at 2 of 8 do not share a row.
void ShowStatusPicture(const char* word1, const char* word2, const char* word3, const char* device,
                       const char* driver) {
    if (!CodecSettingsInEffect().livePreview) return;
    VideoFrame frame;
    if (!MakeStatusPicture(frame)) return;
    DrawCentred(frame, 1, 16, driver);
    DrawCentred(frame, 2, 16, device);
    DrawCentred(frame, 2, 8, word1);
    DrawCentred(frame, 3, 8, word2);
    DrawCentred(frame, 4, 8, word3);
    // The cast makes this 960.0 / 540 = 1.778; an integer division would give 1.
    PreviewGrabFrame(frame, static_cast<double>(kStatusWidth) / kStatusHeight);
    frame.Free();
}

void ShowPreviewText(const char* text, int lines) {
    if (!CodecSettingsInEffect().livePreview) return;
    VideoFrame frame;
    if (!MakeStatusPicture(frame)) return;
    // Zero or negative counts become 1 before they reach DrawText. Null text still shows the plain
    // background picture.
    if (lines < 1) lines = 1;
    FrameCanvas::DrawText(frame.frameViews[0].buffer, FrameCanvas::kCentre, FrameCanvas::kCentre, lines, text ? text : "",
                          kStatusText, nullptr, 1);
    PreviewGrabFrame(frame, static_cast<double>(kStatusWidth) / kStatusHeight);
    frame.Free();
}
