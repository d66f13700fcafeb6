// The visual-settings preset search: the preset of the requested delay and
// motion classes nearest the negotiated bitrate (then buffer time), written
// into the settings and the codec values in effect.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/xml.h"
#include "encoder/net/negotiation/abn.h"
#include "encoder/net/negotiation/abn_internal.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/video/video_format.h"

namespace {

// One preset as read from the file. vbr and bitrate are what the search compares; the rest are
// values to apply once the preset is chosen.
struct Preset {
    float vbr = 0;
    int bitrate = 0;
    int resolution = 0, frameRate = 0, keyFrame = 0, deinterlace = 0, audioCodec = 0, audioChannels = 0;
    int sampleRate = 0, odct = 0, recycle = 0, preferQuality = 0, preferQualityI = 0, preferQualityP = 0;
};

// A missing child element reads as "0", so it cannot be told from a stored zero.
int ChildInt(const XmlElement* e, const char* name) { return AbnTextToInt(PresetChildText(e, name)); }

// vbr and bitrate are passed in because the search has already parsed them to measure the
// distance.
Preset ReadPreset(const XmlElement* e, float vbr, int bitrate) {
    Preset p;
    p.vbr = vbr;
    p.bitrate = bitrate;
    p.resolution = ChildInt(e, "Resolution");
    p.frameRate = ChildInt(e, "FrameRate");
    p.keyFrame = ChildInt(e, "KeyFrame");
    p.deinterlace = ChildInt(e, "Deinterlace");
    p.audioCodec = ChildInt(e, "AudioCodec");
    p.audioChannels = ChildInt(e, "AudioChannels");
    p.sampleRate = ChildInt(e, "SampleRate");
    p.odct = ChildInt(e, "ODCT");
    p.recycle = ChildInt(e, "RecycleIntra");
    p.preferQuality = ChildInt(e, "PreferQuality");
    p.preferQualityI = ChildInt(e, "PreferQualityI");
    p.preferQualityP = ChildInt(e, "PreferQualityP");
    return p;
}

// Whether the name is one of the standard-definition files.
bool IsSdName(const std::string& name) { return name == "auto576i" || name == "auto480i"; }

// The nearest preset of the classes in the file for sdRequested; false when
// none is.
bool FindPreset(bool sdRequested, int delay, int motion, int target, double v, Preset* best, bool* sdFile) {
    // The file name depends on the input format as well as on sdRequested, so *sdFile reports
    // which kind was really chosen. It is set before loading and holds even when the search fails.
    const std::string name = VisualSettingsName(sdRequested);
    *sdFile = IsSdName(name);
    std::string path;
    const std::unique_ptr<XmlDocument> doc = LoadDataDocument(name.c_str(), "xml", &path);
    ABN_LOG(3, "Visual settings file: %s", path.c_str());
    const XmlElement* root = doc ? doc->GetRoot() : nullptr;
    // A file that could not be loaded counts as having no presets, so the loop is skipped and the
    // result is false.
    const unsigned total = root ? root->ChildCount() : 0;
    ABN_LOG(3, "TotalPreset: %d", static_cast<int>(total));
    // These starting distances also act as a cut-off: a preset whose bitrate is more than 100000
    // from the target has a square above 1e10 and is not taken.
    float best1 = 1e10f, best2 = 1e10f;
    bool found = false;
    for (unsigned i = 0; i < total; ++i) {
        const XmlElement* e = root->Child(i);
        if (!e) break;
        const int d = AbnTextToInt(PresetAttribute(e, "delay"));
        const int m = AbnTextToInt(PresetAttribute(e, "motion"));
        const int b = AbnTextToInt(PresetAttribute(e, "bitrate"));
        const float x = static_cast<float>(std::atof(PresetChildText(e, "VBR").c_str()));
        // The difference is taken in double because its square can pass the int range: 50000
        // squared is 2500000000.
        const double db = static_cast<double>(target) - b;
        const float distance1 = static_cast<float>(db * db);
        const float distance2 = static_cast<float>((v - x) * (v - x));
        if (d != delay || m != motion) continue;
        // Bitrate decides first and buffer time only breaks ties. For target 1000, presets of 800
        // and 1200 both score 40000, so the one with VBR nearer v wins; if that ties too, the
        // earlier one in the file stays.
        if (distance1 < best1 || (distance1 == best1 && distance2 < best2)) {
            best1 = distance1;
            best2 = distance2;
            *best = ReadPreset(e, x, b);
            found = true;
            ABN_LOG(3, "new vbr=%2.2f new bitrate=%d", x, b);
        }
    }
    return found;
}

// Maps a preset's resolution choice to the "resolution" setting: 0 gives 3, 3 gives 0, and 4 to 6
// stay as they are. Choices above 6 give 0. r must not be negative, as it indexes the table;
// PresetSearch checks this before the call.
int ResolutionSetting(int r) {
    static const int kByChoice[] = {3, 2, 1, 0, 4, 5, 6};
    return r > 6 ? 0 : kByChoice[r];
}

// "codecHalfFrameRate" of a frame-rate choice; -1 leaves it.
int HalfRateSetting(int choice) {
    // The position is the preset's choice and the entry is the value stored, so choice 1 stores 34
    // and choice 6 stores 9.
    static const int kByChoice[] = {0, 34, 1, 2, 3, 4, 9};
    return choice >= 0 && choice <= 6 ? kByChoice[choice] : -1;
}

// Splits one preset code into a codec and a low-rate switch: code 3 stores AudioCodec 1 with
// Lowbitrate 1. A code outside 0 to 5 returns before any of these settings is written.
void ApplyAudio(int codec) {
    static const struct {
        const char* line;
        int codec, lowRate;
    } kAudio[] = {{"AAC Audio is selected", 0, 0}, {"GSM Audio is selected", 1, 0},
                  {"AAC LB Audio is selected", 0, 1}, {"GSM LB Audio is selected", 1, 1},
                  {"SPX Audio is selected", 2, 0}, {"SPX Audio is selected", 2, 1}};
    if (codec < 0 || codec > 5) return;
    if (codec == 1 || codec >= 3) AbnSet("SoundChannels", 1);
    ABN_LOG(3, "%s", kAudio[codec].line);
    AbnSet("AudioCodec", kAudio[codec].codec);
    AbnSet("Lowbitrate", kAudio[codec].lowRate);
}

}  // namespace

// Falls back to the text "0" for a null element, one not named "Preset" or a missing attribute, so
// callers can convert the result without a check.
std::string PresetAttribute(const XmlElement* element, const char* name) {
    if (!element || element->GetName() != "Preset") return "0";
    XmlAttribute* a = const_cast<XmlElement*>(element)->FindAttribute(name, false);
    return a ? a->GetValue() : "0";
}

std::string PresetChildText(const XmlElement* element, const char* name) {
    XmlElement* child = element ? const_cast<XmlElement*>(element)->FindElement(name, false) : nullptr;
    if (!child) return "0";
    const auto& contents = child->Contents();
    // Only the first content node is read; an empty element counts as "0".
    return contents.empty() || !contents[0] ? "0" : contents[0]->GetText();
}

// Picks the file from the resolution class and the frame rate of the current input. The answer
// changes with Options().downconvertSD, so a call made after PresetSearch has set that option may
// name another file.
std::string VisualSettingsName(bool sdRequested) {
    const VideoFormat input = CurrentInputFormat();
    const int cls = ResolutionIndex(input.width, input.height);
    // The rate is in thousandths and is rounded up, so that 29970 counts as 30 and 23976 as 24 in
    // the comparisons below.
    const int fps = static_cast<int>((static_cast<int64_t>(input.rate) + 999) / 1000);
    // Class 0 is standard definition whatever was asked. Classes 1 and 2 become so on request or
    // with downconvertSD on; class 3 keeps its high-definition file even then.
    const bool sd = cls == 0 || ((sdRequested || Options().downconvertSD) && (cls == 1 || cls == 2));
    if (sd) return fps == 25 || fps == 50 ? "auto576i" : "auto480i";
    if (cls == 2 || cls == 3) {
        if (fps == 24) return "auto1080psf";
        if (fps == 25) return "auto1080i50";
        if (fps == 30) return "auto1080i60";
        return "auto480i";
    }
    if (cls == 1) {
        if (fps == 50) return "auto720p50";
        if (fps == 60) return "auto720p60";
        return "auto1080psf";
    }
    return "auto480i";
}

// Finds the nearest preset, then applies it to the stream, the saved settings and the live codec
// values. The result is 0 whether or not a preset was found, so it tells the caller nothing about
// success.
int PresetSearch(int delay, int motion, int bitrateKbps, double v) {
    // Requests below 64 are raised to 64, both for the search and for the bitrate that is set.
    const int target = std::max(bitrateKbps, 64);
    const bool sdSettings = AbnSetting("SDOnly", 0) || AbnSetting("SDSignal", 0);
    bool sdRequested = sdSettings;
    bool forced = false;
    Preset p;
    int r = 0;
    // Runs at most twice. The second pass happens when the chosen preset calls for standard
    // definition but came from another file.
    for (;;) {
        bool sdFile = false;
        if (!FindPreset(sdRequested, delay, motion, target, v, &p, &sdFile)) {
            ABN_LOG(5, " Preset search ERROR !!!!! Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d", target, v, motion,
                    delay);
            // When the first pass fails, nothing has been paused or written yet.
            return 0;
        }
        ABN_LOG(3, "Preset search Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d", target, v, motion, delay);
        ABN_LOG(3, "-------");
        ABN_LOG(3, "BITRATE=%d (%d)", p.bitrate, target);
        ABN_LOG(3, "VBR=%2.2f(%2.2f)", p.vbr, v);
        ABN_LOG(3, "Resolution=%d", p.resolution);
        ABN_LOG(3, "Frame-Rate=%d", p.frameRate);
        ABN_LOG(3, "Key Frame=%d", p.keyFrame);
        ABN_LOG(3, "Deinterlace=%d", p.deinterlace);
        // The override changes the preset itself, so the later writes use two channels and codec 0
        // whatever the file said.
        if (AbnSetting("abn_OverwriteAudio", 0)) {
            p.audioChannels = 2;
            p.audioCodec = 0;
            ABN_LOG(3, "Overwriting ABN AudioChannels=%d", p.audioChannels);
            ABN_LOG(3, "AudioCoder=%d", p.audioCodec);
        }
        ABN_LOG(3, "AudioCoder=%d", p.audioCodec);
        ABN_LOG(3, "AudioChannels=%d", p.audioChannels);
        ABN_LOG(3, "SampleRate=%d", p.sampleRate);
        ABN_LOG(3, "ODCT=%d", p.odct);
        ABN_LOG(3, "AdvancedProfile=%d", p.recycle);
        ABN_LOG(3, "PreferQuality=%d", p.preferQuality);
        ABN_LOG(3, "PreferQualityI=%d", p.preferQualityI);
        ABN_LOG(3, "PreferQualityP=%d", p.preferQualityP);

        // The pause is requested before the bitrate, buffer time and codec values change beneath
        // the encoder.
        AbnStream("SafePauseEncoding");
        SetTargetBitrate(target);
        // A v of 0 means no buffer time was asked for, so the preset's own is used.
        SetBufferTime(v != 0 ? v : p.vbr);

        r = p.resolution;
        bool sdRequired;
        // 200 added to the resolution marks a preset that needs standard definition: 203 becomes
        // choice 3 with sdRequired set.
        if (r >= 200) {
            r -= 200;
            sdRequired = true;
        } else {
            sdRequired = sdRequested || sdSettings;
        }
        // This must be set before a repeat, because VisualSettingsName reads the option when it
        // chooses the file for the second pass.
        Options().downconvertSD = sdRequired ? 1 : 0;
        AbnSet("downconvert", sdRequired ? 1 : 0);
        // forced is what ends the loop: a class 3 input gets a high-definition file again on the
        // second pass, and without the flag the search would repeat endlessly.
        if (sdRequired && !sdFile && !forced) {
            ABN_LOG(3, "Forcing SD and repeating with SD");
            forced = true;
            sdRequested = true;
            continue;
        }
        break;
    }
    // A negative resolution in the preset leaves the setting as it is.
    if (r >= 0) AbnSet("resolution", ResolutionSetting(r));
    const VideoFormat input = CurrentInputFormat();
    ABN_LOG(3, "Resolution: wasfound=%d is=%d VideoInpType=%d downconvert=%d", r, AbnSetting("resolution", 3),
            ResolutionIndex(input.width, input.height), Options().downconvertSD);
    const int half = HalfRateSetting(p.frameRate);
    if (half >= 0) AbnSet("codecHalfFrameRate", half);
    ApplyAudio(p.audioCodec);

    AbnSet("codecMAXIFrameDistance", p.keyFrame);
    AbnSet("codecEnableDeinterlace", p.deinterlace);
    AbnSet("SoundChannels", p.audioChannels);
    AbnSet("AudioSamplingRate", p.sampleRate);
    AbnSet("codecEnableOdctF", p.odct);
    AbnSet("codecRecycleIntraBlock", p.recycle);
    AbnSet("codecPreferQuality", p.preferQuality);
    // The codec values just saved are repeated in the set in effect, so a codec setting added to
    // one list belongs in the other as well.
    CodecSettings& live = CodecSettingsInEffect();
    live.maxIFrameDistance = p.keyFrame;
    live.deinterlace = p.deinterlace;
    live.odctF = p.odct;
    live.recycleIntra = p.recycle;
    live.preferQuality = p.preferQuality;
    if (p.preferQuality) {
        AbnSet("codecPreferQualityI", p.preferQualityI);
        AbnSet("codecPreferQualityP", p.preferQualityP);
        live.qualityI = p.preferQualityI;
        live.qualityP = p.preferQualityP;
    }
    AbnSet("codecAudioOnly", 0);
    // These actions come last, so that they run with all the new values in place.
    AbnStream("StopEncoderAndCheckInput");
    AbnStream("ScheduleSetUpNetworkMenu");
    return 0;
}
