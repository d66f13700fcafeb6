// Control-port keys that answer questions about the running encoder, pick
// the capture driver, device and input, handle user presets and start and
// stop the record file.
#include <cstdio>
#include <cstring>

#include "encoder/control/front_panel.h"
#include "encoder/control/php_request.h"
#include "encoder/control/php_sender.h"
#include "encoder/core/log.h"
#include "encoder/core/presets.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/output/file_overlay.h"
#include "encoder/output/monitors.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/video_encoder.h"
#include "encoder/video/video_format.h"

#define PHP_LOG(level, ...) LogPrint(level, AppTimeMs(), "PHPP", __VA_ARGS__)

namespace {

// Reached through PhpStartRecord and PhpCloseRecord, so a test hook takes effect for every caller
// of those two.
PhpStartRecordFn startRecord = StartRecordToFile;
PhpCloseRecordFn closeRecord = CloseRecordFile;

// Keys tested without Get() or Set() answer a set just as they answer a get, with no change made.
bool StatusKeys(PhpRequest& r) {
    char* a = r.answer;
    const size_t size = sizeof r.answer;
    if (r.Is("inputsignal") && r.Get()) {
        FormatInputStatus(a, size);
        return r.Result(a);
    }
    if (r.Is("encoder_status")) {
        FormatStatusHtml(a, size);
        return r.Result(a);
    }
    if (r.Is("formatstream") || r.Is("formatinput")) {
        const VideoFormat f = r.Is("formatstream") ? StreamVideoFormat() : CurrentInputFormat();
        PrintVideoFormatFields(a, size, f, ":");
        return r.Result(a);
    }
    if (r.Is("is3d")) return r.ResultFlag(StreamVideoFormat().views != 0);
    if (r.Is("ishdtv")) {
        const VideoFormat f = StreamVideoFormat();
        return r.ResultFlag(ResolutionIndex(f.width, f.height) != 0);
    }
    if (r.Is("isstreaming")) return r.ResultFlag(NET_IsStreaming());
    if (r.Is("isrecording")) return r.ResultFlag(NET_IsRecording());
    if (r.Is("downconvert_active")) return r.ResultFlag(DownconvertActive() != 0);
    if (r.Is("jpegisactive")) return r.ResultInt(PreviewRecentRequests());
    if (r.Is("stats_int_num")) return r.ResultInt(NET_CountActiveLinks());
    if (r.Is("stats_int")) {
        const int n = PhpArgInt(r.argument);
        // The range test guards the link lookup below; a number outside it leaves the request
        // unanswered.
        if (n < 0 || n >= kNetLinkStats) return false;
        NetLinkStat::Format(NET_LinkStat(n), a, size);
        return r.Result(a);
    }
    if (r.Is("dropreason")) {
        if (r.Set()) {
            // A set clears all counters, whatever its argument says.
            for (auto& c : dropCounts) c = 0;
            return r.Done();
        }
        // The answer is "9" followed by one ":count" for each counter, for example "9:0:2" and so
        // on. The offset grows by the length each piece needs, so r.answer must be large enough
        // for the whole list.
        int at = std::snprintf(a, size, "%d", 9);
        for (auto& c : dropCounts) at += std::snprintf(a + at, size - static_cast<size_t>(at), ":%d", c.load());
        return r.Result(a);
    }
    if (r.Is("timecode") || r.Is("timecodetext")) {
        // Argument 0 means the latest timecode. For other numbers "timecode" is not taken, while
        // "timecodetext" answers an empty text.
        const bool current = PhpArgInt(r.argument) == 0;
        if (r.Is("timecode")) return current ? r.ResultInt(static_cast<int32_t>(CaptureLastTimecode())) : false;
        const uint32_t t = current ? CaptureLastTimecode() : 0xFFFFFFFFu;
        // All bits set marks the absence of a timecode. "timecode" shows the same value as -1
        // through its signed cast.
        if (t == 0xFFFFFFFFu) return r.Result("");
        // The bytes are printed in hexadecimal, so packed digits read as they stand: 0x10203015
        // becomes "10:20:30:15".
        return r.ResultFormat("%02X:%02X:%02X:%02X", t >> 24, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF);
    }
    if (r.Get() && r.Is("audiolevels")) {
        uint8_t levels[32];
        // The count leads the answer and bounds the loop: two levels 10 and 12 give "2:10:12".
        const int count = AudioLevelsGet(levels, 32);
        int at = std::snprintf(a, size, "%d", count);
        for (int i = 0; i < count; ++i) at += std::snprintf(a + at, size - static_cast<size_t>(at), ":%d", levels[i]);
        return r.Result(a);
    }
    // A prefix match, so the exact test for "audiolevels" has to come before it or a get of that
    // key would be answered with the peak.
    if (r.Get() && r.Starts("audiolevel")) return r.ResultInt(AudioLevelPeak());
    return false;
}

bool DolbyKeys(PhpRequest& r) {
    if (!r.Starts("dolbyinfo")) return false;
    const DolbyInfo d = DolbyInfoSnapshot();
    // While Present is 0, any key that starts with "dolbyinfo" answers "None", even one not listed
    // below. Present and the field answered come from the same snapshot.
    if (d.Present == 0) return r.Result("None");
    if (r.Is("dolbyinfo_present")) return r.ResultInt(d.Present);
    if (r.Is("dolbyinfo_size")) return r.ResultInt(d.size);
    if (r.Is("dolbyinfo_trims")) return r.ResultInt(d.trims);
    if (r.Is("dolbyinfo_pq_min")) return r.ResultInt(d.pq_min);
    if (r.Is("dolbyinfo_pq_max")) return r.ResultInt(d.pq_max);
    if (r.Is("dolbyinfo_pq_avg")) return r.ResultInt(d.pq_avg);
    if (r.Is("dolbyinfo_sourceip")) return r.Result(d.SourceIP);
    if (r.Is("dolbyinfo_sourceport")) return r.Result(d.SourcePort);
    return false;
}

// "encoder" keys: the sub-resolution by its front-panel name, and its label.
bool EncoderKeys(PhpRequest& r) {
    // The prefix also covers setting keys such as "encoderpreviewoverlay"; they match nothing
    // below and leave with false for another handler.
    if (!r.Starts("encoder") || r.Is("encoder_status")) return false;
    if (r.Set() && !std::strncmp(r.argument, "VIDEO::SET", 10)) {
        static const struct {
            const char* name;
            int value;
        } kNames[] = {{"SET FULL HDTV", 3}, {"SET D1", 3},     {"SET 3/4  HDTV", 2},  {"SET 3/4 D1", 2},
                      {"SET 2/3  HDTV", 1}, {"SET 2/3 D1", 1}, {"SET 1/2  HDTV", 0},  {"SET 1/2 D1", 0},
                      {"SET S.Fld HDTV", 6}, {"SET S.Fld", 6},  {"SET CIF", 4},       {"SET QVGA", 5}};
        // Skips the 7 characters of "VIDEO::", so "VIDEO::SET D1" is looked up as "SET D1" and
        // stores resolution 3. The comparison is exact, including the double spaces in some names.
        const char* name = r.argument + 7;
        for (const auto& n : kNames) {
            if (std::strcmp(name, n.name) != 0) continue;
            if (ProfileSection* s = ProfileGlobal()) s->SetInt("resolution", n.value);
            return r.Result("NONE");
        }
    }
    if (r.Get() && (!std::strcmp(r.argument, "VIDEO") || !std::strcmp(r.argument, "VIDEO::RESOLUTION")))
        return r.Result(EncSubResolutionLabel());
    return false;
}

// Splits "a:b" (empty tokens skipped) into its first two tokens.
void TwoTokens(const char* text, char* first, char* second, size_t size) {
    // Both start empty, so a missing token reads as "". "a::b" splits like "a:b", and anything
    // after the second token is ignored. The size applies to each of the two buffers.
    first[0] = second[0] = 0;
    char* out[2] = {first, second};
    int token = 0;
    while (*text && token < 2) {
        const size_t n = std::strcspn(text, ":");
        if (n > 0) {
            std::snprintf(out[token++], size, "%.*s", static_cast<int>(n), text);
        }
        text += n;
        while (*text == ':') ++text;
    }
}

// The argument is "driver:device"; a get uses the driver part alone. A set answers whether
// CaptureSetDevice succeeded, not whether a restart followed.
bool CaptureDeviceKey(PhpRequest& r) {
    char driver[256], device[256];
    TwoTokens(r.argument, driver, device, sizeof driver);
    if (r.Get()) {
        CaptureGetDevice(r.answer, sizeof r.answer, driver, "");
        return r.Result(r.answer);
    }
    const char* before = CaptureDeviceName(driver, "");
    char current[256];
    // Copied before the set, so the old name is still there to compare with afterwards.
    std::snprintf(current, sizeof current, "%s", before ? before : "");
    PHP_LOG(6, "Current Device %s Required %s  %s", current, driver, device);
    const bool ok = CaptureSetDevice(driver, device, "");
    // A restart needs a successful set, a device that is empty or differs from the old one, and a
    // driver that is empty or the selected one. Naming the current device again therefore does not
    // interrupt the stream.
    if (ok && !(device[0] && std::strcmp(device, current) == 0) && (!driver[0] || CaptureIsDriverSelected(driver, "")))
        RaiseRestartEvent("CaptureDevice changed", 1);
    return r.ResultFlag(ok);
}

// The argument is "driver::device::input". For "A::B::C" the driver is "A" and rest is "B::C";
// without any "::" the whole argument is the driver and rest is null.
bool CaptureInputKey(PhpRequest& r) {
    char driver[256];
    const char* split = std::strstr(r.argument, "::");
    const char* rest = split ? split + 2 : nullptr;
    std::snprintf(driver, sizeof driver, "%.*s",
                  static_cast<int>(split ? split - r.argument : static_cast<long>(std::strlen(r.argument))), r.argument);
    PHP_LOG(6, "Req1 %s %s", driver, rest ? rest : "n/a");
    if (r.Get()) {
        CaptureGetInput(r.answer, sizeof r.answer, driver, rest ? rest : "");
        return r.Result(r.answer);
    }
    PHP_LOG(6, "Req %s %s %s", driver, rest ? rest : "n/a", "");
    const char* inner = rest ? std::strstr(rest, "::") : nullptr;
    // A set needs all three parts; with fewer it answers "0" and selects nothing.
    if (!inner) return r.Result("0");
    char device[256];
    std::snprintf(device, sizeof device, "%.*s", static_cast<int>(inner - rest), rest);
    const char* input = inner + 2;
    PHP_LOG(6, "Req %s %s %s", driver, device, input);
    const int ok = CaptureSetInput(driver, device, input);
    PHP_LOG(6, "Was set %s", ok ? "OK" : "FAIL");
    // "AUTO" names no particular device to compare with, so it is answered before the restart
    // checks.
    if (!std::strcmp(device, "AUTO")) return r.ResultFlag(ok != 0);
    const char* selected = CaptureDriverName("");
    PHP_LOG(6, "Drv is %s", selected ? selected : "");
    // A restart is raised only if the driver is the selected one and the device is that driver's
    // current one; a new input on an idle device leaves the stream running.
    if (ok && selected && !std::strcmp(selected, driver)) {
        const char* dev = CaptureDeviceName(driver, "");
        PHP_LOG(6, "Dev is %s", dev ? dev : "not selected");
        if (dev && !std::strcmp(dev, device)) RaiseRestartEvent("CaptureInput changed", 1);
    }
    return r.ResultFlag(ok != 0);
}

bool CaptureKeys(PhpRequest& r) {
    if (r.Is("capturedriverlist")) {
        if (r.Get()) {
            CaptureListDrivers(r.answer, sizeof r.answer, ":");
            return r.Result(r.answer);
        }
        // A set refreshes the device list instead of storing anything; its argument is not looked
        // at.
        CaptureUpdateDevices();
        return r.Result("1");
    }
    if (r.Is("capturedevicelist") && r.Get()) {
        CaptureListDevices(r.answer, sizeof r.answer, ":", r.argument);
        return r.Result(r.answer);
    }
    if (r.Is("capturedriver")) {
        if (r.Get()) {
            CaptureGetDriver(r.answer, sizeof r.answer, "");
            return r.Result(r.answer);
        }
        const char* old = CaptureDriverName("");
        char before[256];
        // Copied before CaptureSetDriver changes the selection, so choosing the driver already in
        // use can be told from a real change.
        std::snprintf(before, sizeof before, "%s", old ? old : "");
        const bool ok = CaptureSetDriver(r.argument, "");
        if (ok && std::strcmp(r.argument, before) != 0) RaiseRestartEvent("CaptureDriver changed", 1);
        return r.ResultFlag(ok);
    }
    if (r.Is("capturedevice")) return CaptureDeviceKey(r);
    if (r.Is("captureinputlist") && r.Get()) {
        // Splits "driver::device" at the first "::"; without one the device part is empty.
        const char* split = std::strstr(r.argument, "::");
        char driver[256];
        std::snprintf(driver, sizeof driver, "%.*s",
                      static_cast<int>(split ? split - r.argument : static_cast<long>(std::strlen(r.argument))),
                      r.argument);
        CaptureListInputs(r.answer, sizeof r.answer, ":", driver, split ? split + 2 : "");
        return r.Result(r.answer);
    }
    if (r.Is("captureinputname")) return CaptureInputKey(r);
    return false;
}

bool PresetKeys(PhpRequest& r) {
    ProfileSection* s = ProfileGlobal();
    if (r.Is("preset_load")) {
        if (r.Get()) return r.Result("N/A");
        ApplyPreset(PhpArgInt(r.argument));
        return r.Done();
    }
    if (r.Is("preset_save")) {
        if (r.Get()) return r.Result(PendingPresetName);
        StorePreset(PhpArgInt(r.argument), 0);
        return r.Done();
    }
    if (r.Is("presetshortname")) {
        if (r.Get()) return r.Result(PendingPresetName);
        // A name too long for the buffer is cut here, and the profile is given the cut copy, so
        // both hold the same text.
        strlcpy(PendingPresetName, r.argument, sizeof PendingPresetName);
        if (s) s->SetString("Name", PendingPresetName);
        return r.Done();
    }
    if (r.Is("presetpresent")) {
        if (r.Get()) return r.ResultInt(static_cast<int32_t>(static_cast<uint32_t>(PendingPresetFlags.load())));
        PendingPresetFlags = PhpArgInt(r.argument);
        if (s) s->SetInt("Present", PendingPresetFlags.load());
        return r.Done();
    }
    if (r.Is("presetname") && r.Get()) {
        // Preset 3 is looked up as "_Preset_3_Present" and "_Preset_3_Name". Without a profile, or
        // with the first one absent or 0, the answer is empty; a present preset without a name
        // answers "Preset#3".
        const int n = PhpArgInt(r.argument);
        char key[64], def[32];
        std::snprintf(key, sizeof key, "_Preset_%d_Present", n);
        if (!s || s->GetInt(key, 0) == 0) return r.Result("");
        std::snprintf(key, sizeof key, "_Preset_%d_Name", n);
        std::snprintf(def, sizeof def, "Preset#%d", n);
        char name[256];
        s->GetString(key, name, def, sizeof name);
        return r.Result(name);
    }
    return false;
}

bool RecordKeys(PhpRequest& r) {
    const bool record = r.Is("record"), recordStream = r.Is("recordstream"), stop = r.Is("stoprecord");
    if (record || recordStream || stop) {
        // These keys act without testing Get or Set, so a read-only peer has to be turned away
        // here, before anything starts or stops.
        if (r.readOnly) return r.Unsupported();
        if (stop) {
            PhpCloseRecord();
            return r.Result("stopped");
        }
        // The second argument is all that separates "recordstream" from "record". The answer is
        // the path as it was received.
        PhpStartRecord(r.argument, recordStream ? 1 : 0);
        return r.Result(r.argument);
    }
    if (r.Is("superimpose")) {
        // A get answers "1" as well, but leaves the overlay file alone.
        if (r.Set()) FileOverlaySetFile(r.argument, 0);
        return r.Result("1");
    }
    return false;
}

}  // namespace

// Null for either hook puts the real function back, so a test can undo its change by passing two
// nulls.
void PhpSetRecordHooksForTest(PhpStartRecordFn start, PhpCloseRecordFn close) {
    startRecord = start ? start : StartRecordToFile;
    closeRecord = close ? close : CloseRecordFile;
}
int PhpStartRecord(const char* path, int send) { return startRecord(path, send); }
void PhpCloseRecord() { closeRecord(); }

int PhpKoplLatencyMs() { return KoplLatencyEstimateMs(); }

bool PhpStatusKeys(PhpRequest& r) {
    return StatusKeys(r) || DolbyKeys(r) || EncoderKeys(r) || CaptureKeys(r) || PresetKeys(r) || RecordKeys(r);
}
