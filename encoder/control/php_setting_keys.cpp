// Control-port keys that read and write one named setting of the profile,
// and those that also change a running component or ask for a restart.
#include <cstdio>
#include <cstring>

#include "encoder/control/front_panel.h"
#include "encoder/control/php_request.h"
#include "encoder/control/php_sender.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/stream_requests.h"
#include "encoder/net/cipher_keys.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/stream_cipher.h"
#include "encoder/output/file_overlay.h"
#include "encoder/output/monitors.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/proc_block.h"

namespace {

// The decoder address answered while none is stored: the loopback address
// of the encoder's own machine.
constexpr const char* kBuiltInDecoderAddress = "127.0.0.1";
// Serves both as the get default of "codecwatermarkfile" and as the file WatermarkKey loads when
// none is stored, so the answer and the picture agree.
constexpr const char* kWatermarkFile = "/Corvastel/watermark.png";

// One row of a store-only key. The default is what a get answers while the setting is absent; it
// is not written to the profile. Two keys may share a setting, as "system" and "systemname" do.
struct PlainKey {
    const char* key;  // lower case
    const char* setting;
    const char* def;
};

// Keys that only store their argument: control key, setting, get default.
const PlainKey kPlainKeys[] = {
    {"decoderip", "DecoderIP", kBuiltInDecoderAddress},
    {"decoderip2", "DecoderIP2", kBuiltInDecoderAddress},
    {"port", "udp_port", "1770"},
    {"packetsize", "IP_PackSize", "1392"},
    {"ttl", "TTL", "175"},
    {"vbr", "BufferSuze", "3"},
    {"fec", "FEC", "0"},
    {"shuffle", "ShuffleMaxIndex", "0"},
    {"enableautostart", "EnableAutoStart", "1"},
    {"usempudp", "UseMPUDP", "1"},
    {"manualkopl", "ManualKOPL", "0"},
    {"mpudp_cwnd", "MPUDP_CWND", "200"},
    {"mpudp_cwnd_min", "MPUDP_CWND_MIN", "5"},
    {"mpudp_cwnd_max", "MPUDP_CWND_MAX", "75"},
    {"mpudp_ack_to", "MPUDP_ACK_TO", "1000"},
    {"mpudp_snd_to", "MPUDP_SND_TO", "2000"},
    {"mpudp_max_brt", "MPUDP_MAX_BRT", "120"},
    {"maxbitrate", "MaxBitrate", "3000"},
    {"jitter_rtt_x", "JITTER_RTT_X", "2"},
    {"jitter2_percent", "JITTER2_PERCENT", "10"},
    {"networktestmaxms", "NetworkTestMaxMs", "2000"},
    {"antijamming", "AntiJamming", "0"},
    {"abn_time", "ABN_TIME", "60"},
    {"abn_avg", "ABN_AVG", "5"},
    {"abn_overwriteaudio", "abn_OverwriteAudio", "0"},
    {"intskip", "intskip", ""},
    {"intskip1", "intskip1", ""},
    {"intskip2", "intskip2", ""},
    {"intskip3", "intskip3", ""},
    {"intskip4", "intskip4", ""},
    {"ipskip", "IpSkip", ""},
    {"ipskip0", "IpSkip0", ""},
    {"ipskip1", "IpSkip1", ""},
    {"ipskip2", "IpSkip2", ""},
    {"ipskip3", "IpSkip3", ""},
    {"ipskip4", "IpSkip4", ""},
    {"resolution", "resolution", "3"},
    {"video-standard", "video_rate", "0"},
    {"video-standard-hdtv", "video_type", "0"},
    {"video-bits", "video_bits", "8"},
    {"video-source", "video_source", "0"},
    {"video_3d", "video_3d", "1"},
    {"color", "ColorSpace", "0"},
    {"nativecolorspace", "nativecolorspace", "65535"},
    {"framerate", "codecHalfFrameRate", "0"},
    {"deinterlace", "codecEnableDeinterlace", "0"},
    {"recycleintra", "codecRecycleIntraBlock", "0"},
    {"odct-filter", "codecEnableOdctF", "0"},
    {"soft-filter", "codecEnableSoftF", "0"},
    {"minmax-filter", "codecEnableMinMaxF", "0"},
    {"codecpreferquality", "codecPreferQuality", "0"},
    {"codecpreferqualityi", "codecPreferQualityI", "40"},
    {"codecpreferqualityp", "codecPreferQualityP", "40"},
    {"codecdynamicres", "codecDynamicRes", "0"},
    {"codecinterlaced", "codecInterlaced", "0"},
    {"codecdynamicdemo", "codecDynamicDemo", "0"},
    {"capturevanc", "CaptureVANC", "0"},
    {"capturetimecode", "CaptureTimeCode", "0"},
    {"rtctimecodes", "RtcTimeCodes", "0"},
    {"enablelogdrop", "EnableLogDrop", "0"},
    {"channels", "SoundChannels", "2"},
    {"audio-input", "audio_input", "0"},
    {"audioonly", "codecAudioOnly", "0"},
    {"meta_slug", "Meta_Slug", ""},
    {"meta_decviagateway", "Meta_DecViaGateway", ""},
    {"meta_location", "Meta_Location", ""},
    {"meta_connectivity", "Meta_Connectivity", ""},
    {"meta_reporter", "Meta_Reporter", ""},
    {"meta_producer", "Meta_Producer", ""},
    {"meta_network1", "Meta_Network1", ""},
    {"meta_network2", "Meta_Network2", ""},
    {"meta_network3", "Meta_Network3", ""},
    {"meta_kitname", "Meta_KitName", "kit_notset"},
    {"systemname", "systemname", "UndefinedSystemName"},
    {"system", "systemname", "UndefinedSystemName"},
    {"systemlocation", "systemlocation", "UndefinedSystemLocation"},
    {"systemserial", "systemserial", "UndefinedSystemSerial"},
};

// What a set does beyond storing its argument. ApplyEffect carries these out, except kLut3d, whose
// outcome decides the answer and is therefore handled in EffectKeys. A new value needs its case in
// ApplyEffect.
enum class Effect {
    kNetworkMenu,      // the network set-up of the main loop
    kStuffing,         // the live stuffing switch, then the network set-up
    kRestart,          // the restart event with the reason and code
    // The three conditional restarts leave the stream alone when the component concerned is not in
    // use; the value is stored in any case.
    kRestartIfFileSource,
    kRestartIfCdiCapture,
    kRestartIfCdiMonitor,
    kMaxIFrame,
    kCaptureMatrix,
    kCaptureRange,
    kLut3d,
    kAudioPassThrough,
    kAudioPassLevel,
    // Shared by the downmix settings: they pass no value along, the monitor is just restarted
    // after the store.
    kAudioMonitorRestart,
    kJpegSmall,
    kJpegFull,
    kPreviewOverlay,
    kSyncLoss,
    kTransmitMetadata,
    kTransmitGps,
    kGpsCoordinate,
    kWatermarkFile,
    kAccessMode,
    kEncryptionMode,
};

// One row of a key with a side effect. The reason and code matter to the restart effects alone, so
// other rows leave them out. The code is 1 unless a row says otherwise, as "logging" does with 2.
struct EffectKey {
    const char* key;  // lower case
    const char* setting;
    const char* def;
    Effect effect;
    const char* reason = nullptr;
    int code = 1;
};

// Searched from the top, first match wins. "iframe" and "iframedist" are two names for one setting
// and must keep the same default and effect, or their answers would differ.
const EffectKey kEffectKeys[] = {
    {"iframe", "codecMAXIFrameDistance", "300", Effect::kMaxIFrame},
    {"iframedist", "codecMAXIFrameDistance", "300", Effect::kMaxIFrame},
    {"networkmultiplex", "Multiplex", "2", Effect::kNetworkMenu},
    {"useabn", "UseABN", "0", Effect::kNetworkMenu},
    {"downconvert", "downconvert", "0", Effect::kNetworkMenu},
    {"downconverthd", "downconvertHD", "0", Effect::kNetworkMenu},
    {"downconvert_progressive", "downconvert_progressive", "0", Effect::kNetworkMenu},
    {"sdonly", "SDOnly", "0", Effect::kNetworkMenu},
    {"enablestuffing", "EnableStuffing", "0", Effect::kStuffing},
    {"anyport", "anyport", "0", Effect::kRestart, "PHP: anyport"},
    {"force3d", "Force3D", "0", Effect::kRestart, "Force3D state changed"},
    {"chaincapture", "ChainCapture", "0", Effect::kRestart, "apply ChainCapture"},
    {"chainchannel", "ChainChannel", "0", Effect::kRestart, "apply ChainChannel"},
    {"capturedolbyraw", "CaptureDolbyRaw", "0", Effect::kRestart, "PHP: CaptureDolbyRaw changed"},
    {"varnockvideoblocks", "VarnockVideoBlocks", "32", Effect::kRestart, "VarnockVideoBlocks changed"},
    {"pullstream", "PullStream", "0", Effect::kRestart, "PHP PullStream command"},
    {"pullstreamport", "PullStreamPort", "7770", Effect::kRestart, "PHP PullStreamPort command"},
    {"pullstreamdrm", "PullStreamDRM", "", Effect::kRestart, "PHP PullStreamDRM command"},
    {"pullstreamtimeout", "PullStreamTimeout", "15", Effect::kRestart, "PHP PullStreamTimeout command"},
    {"logging", "LOG", "0", Effect::kRestart, "LOG state changed", 2},
    {"filesource", "FileSource", "", Effect::kRestartIfFileSource, "FileSource"},
    {"cdiport", "CdiPort", "5000", Effect::kRestartIfCdiCapture, "PHP: CDI Port"},
    {"cdidstport", "CdiDstPort", "5000", Effect::kRestartIfCdiMonitor, "PHP: CDI Dst Port"},
    {"cdidstaddr", "CdiDstAddr", "", Effect::kRestartIfCdiMonitor, "PHP: CDI Dst Addr"},
    {"capturematrix", "CaptureMatrix", "0", Effect::kCaptureMatrix},
    {"capturerange", "CaptureRange", "-1", Effect::kCaptureRange},
    {"lut_3d_file", "LUT_3d_file", "", Effect::kLut3d},
    {"audiopassthrough", "AudioPassThrough", "0", Effect::kAudioPassThrough},
    {"audiopasslevel", "AudioPassLevel", "1.0", Effect::kAudioPassLevel},
    {"disabledownmix", "DisableDownmix", "0", Effect::kAudioMonitorRestart},
    {"downmixtype", "SwapRC", "0", Effect::kAudioMonitorRestart},
    {"downmixforce", "DownmixForce", "0", Effect::kAudioMonitorRestart},
    {"jpegsdq", "JpegSmallQ", "70", Effect::kJpegSmall},
    {"jpeghdq", "JpegFullQ", "80", Effect::kJpegFull},
    {"encoderpreviewoverlay", "EncoderPreviewOverlay", "0", Effect::kPreviewOverlay},
    {"encoder_restart_sync_loss", "encoder_restart_sync_loss", "1", Effect::kSyncLoss},
    {"transmitmetadata", "TransmitMetadata", "0", Effect::kTransmitMetadata},
    {"transmitmetadatagps", "TransmitMetadataGPS", "0", Effect::kTransmitGps},
    {"meta_gps_x", "Meta_GPS_X", "", Effect::kGpsCoordinate},
    {"meta_gps_y", "Meta_GPS_Y", "", Effect::kGpsCoordinate},
    {"codecwatermarkfile", "codecWatermarkFile", kWatermarkFile, Effect::kWatermarkFile},
    // Answered "2" (other hosts may read) where the module runs 1 (other
    // hosts refused) when the setting is absent; a client writing back what
    // it read would widen access. The get default is the mode in effect.
    {"remotemodephp", "RemoteModePHP", "1", Effect::kAccessMode},
    {"encryptionmode", "EncryptionMode", "0", Effect::kEncryptionMode},
};

// Handled by PhpLateSettingKeys, which requests a video monitor restart after storing either of
// them.
const EffectKey kLateKeys[] = {
    {"hdr_hdmi", "HDR_HDMI", "0", Effect::kAudioMonitorRestart},
    {"sdilink", "SDILink", "0", Effect::kAudioMonitorRestart},
};

// May be null, so each user below tests it and falls back to a default or stores nothing.
ProfileSection* Settings() { return ProfileGlobal(); }

// Answers the stored text, or the default when the setting or the whole profile is absent. The
// default is printed through "%s", so a percent sign in it stays plain text. The local buffer
// limits an answer to 255 characters.
bool AnswerSetting(const PhpRequest& r, const char* setting, const char* def) {
    char value[256];
    value[0] = 0;
    if (ProfileSection* s = Settings())
        s->GetString(setting, value, def, sizeof value);
    else
        std::snprintf(value, sizeof value, "%s", def);
    return r.Result(value);
}

// Keeps the argument as the text it came in; conversion to a number is left to whoever reads the
// setting. Without a profile nothing is stored, and the callers still answer as done.
void Store(const char* setting, const char* value) {
    if (ProfileSection* s = Settings()) s->SetString(setting, value);
}

int StoredInt(const char* setting, int def) {
    ProfileSection* s = Settings();
    return s ? s->GetInt(setting, def) : def;
}

// Runs after Store, so a component that rereads the profile on a restart or set-up finds the new
// value there. The number n is worked out up front for every effect; those that take text or a
// fraction go back to r.argument.
void ApplyEffect(const PhpRequest& r, const EffectKey& k) {
    const int n = PhpArgInt(r.argument);
    switch (k.effect) {
        case Effect::kNetworkMenu: ScheduleSetUpNetworkMenu(); break;
        case Effect::kStuffing:
            // The live switch is set first, so it is already in place when the scheduled set-up
            // runs.
            StuffingEnabled = n;
            ScheduleSetUpNetworkMenu();
            break;
        case Effect::kRestart: RaiseRestartEvent(k.reason, k.code); break;
        case Effect::kRestartIfFileSource:
            // With another capture driver selected, the new file name waits in the profile and the
            // running capture is not interrupted.
            if (CaptureIsDriverSelected("FSRC", "")) RaiseRestartEvent(k.reason, k.code);
            break;
        case Effect::kRestartIfCdiCapture:
            if (CaptureIsDriverSelected("CDI", "")) RaiseRestartEvent(k.reason, k.code);
            break;
        case Effect::kRestartIfCdiMonitor:
            // Both tests are needed: the monitor must be enabled and must be the CDI one for its
            // destination to matter now.
            if (VideoMonitorIsEnabled() && VideoMonitorIsDriver("CDI")) RaiseRestartEvent(k.reason, k.code);
            break;
        case Effect::kMaxIFrame: SetMaxIFrameDistance(n); break;
        case Effect::kCaptureMatrix: SetCaptureMatrix(n); break;
        case Effect::kCaptureRange: SetCaptureRange(n); break;
        case Effect::kLut3d: break;  // answered by the caller
        case Effect::kAudioPassThrough: AudioMonitorEnable(n != 0); break;
        case Effect::kAudioPassLevel: AudioMonitorSetVolume(PhpArgDouble(r.argument)); break;
        case Effect::kAudioMonitorRestart: AudioMonitorRestart(); break;
        case Effect::kJpegSmall: PreviewSetQuality(1, n); break;
        case Effect::kJpegFull: PreviewSetQuality(2, n); break;
        case Effect::kPreviewOverlay: PreviewOverlayLive() = n; break;
        // Clamped to 0..2 for the running pipeline: -4 gives 0 and 7 gives 2. The profile keeps
        // the number as it was sent, so a get may answer 7.
        case Effect::kSyncLoss: PipelineInputs().formatChangePolicy = n < 0 ? 0 : n > 2 ? 2 : n; break;
        case Effect::kTransmitMetadata: MetadataSendFlags().transmit = n; break;
        case Effect::kTransmitGps:
        case Effect::kGpsCoordinate: MetadataSendFlags().gps = n; break;
        case Effect::kWatermarkFile:
            // While the watermark is off the name is just stored; WatermarkKey reads it from the
            // profile when the watermark is switched on.
            if (WatermarkLive()) FileOverlaySetFile(r.argument, 1);
            break;
        // Felt from the next connection on, because Accept reads the mode once for each peer. The
        // rights of the connection that sent this request were settled before it was read.
        case Effect::kAccessMode: r.server->SetAccessMode(n); break;
        case Effect::kEncryptionMode:
            // Compares the mode just stored with the one running, so writing the current mode
            // again causes no restart.
            if (StoredInt("EncryptionMode", 0) != CipherGetMode()) RaiseRestartEvent("Encryption Mode changed", 1);
            break;
    }
}

// Finds the key and handles it completely: a get answers and changes nothing, a set stores first
// and then applies the effect. False means that no row matched and the request is still
// unanswered.
bool EffectKeys(PhpRequest& r, const EffectKey* keys, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const EffectKey& k = keys[i];
        if (!r.Is(k.key)) continue;
        if (r.Get()) return AnswerSetting(r, k.setting, k.def);
        Store(k.setting, r.argument);
        // Answered here because SetLut3dFile reports its outcome: -1 goes back to the client as
        // the answer, any other result as done.
        if (k.effect == Effect::kLut3d) {
            if (SetLut3dFile(r.argument) == -1) return r.ResultInt(-1);
            return r.Done();
        }
        ApplyEffect(r, k);
        return r.Done();
    }
    return false;
}

// One number for an audio codec choice, over three settings: AudioCodec,
// SoundChannels, Lowbitrate (-1: not written).
struct AudioChoice {
    int codec, channels, lowRate;
};
// Indexed by the client's number 0..6, so it must keep seven rows in this order. Number 3 stores
// codec 1, one channel and low bit rate 1; number 0 stores codec 0 and low bit rate 0 and leaves
// the channels as they are.
const AudioChoice kAudioChoices[] = {{0, -1, 0}, {1, 1, 0}, {0, -1, 1}, {1, 1, 1}, {2, 1, 0}, {2, 1, 1}, {3, -1, -1}};

// Get and set are inverse mappings: kNumber turns the stored codec and low-rate flag back into the
// row number of kAudioChoices. Number 5 stores codec 2 with low rate 1, and kNumber[2][1] gives 5
// again. A change to one table needs the matching change in the other.
bool AudioCodecKey(PhpRequest& r) {
    if (r.Get()) {
        const int codec = StoredInt("AudioCodec", 0);
        const bool low = StoredInt("Lowbitrate", 0) != 0;
        static const int kNumber[4][2] = {{0, 2}, {1, 3}, {4, 5}, {6, 6}};
        // Codec 3 answers 6 with either flag, as choice 6 leaves Lowbitrate unwritten. A stored
        // codec outside 0..3 answers 0 instead of reading beyond the table.
        return r.ResultInt(codec >= 0 && codec <= 3 ? kNumber[codec][low ? 1 : 0] : 0);
    }
    const int n = PhpArgInt(r.argument);
    // Must stay ahead of the table access below; a number outside 0..6 stores nothing.
    if (n < 0 || n > 6) {
        r.Unsupported();
        return r.Done();
    }
    ProfileSection* s = Settings();
    const AudioChoice& c = kAudioChoices[n];
    if (s) {
        s->SetInt("AudioCodec", c.codec);
        if (c.channels >= 0) s->SetInt("SoundChannels", c.channels);
        if (c.lowRate >= 0) s->SetInt("Lowbitrate", c.lowRate);
    }
    return r.Done();
}

// A get works under both names, a set under "networkmodeinfo" alone. A set stores nothing itself:
// it runs the front-panel action of the chosen mode. A word outside the table is answered as
// unknown.
bool NetworkModeKey(PhpRequest& r) {
    if (r.Get()) return AnswerSetting(r, "NetworkModeInfo", "ALL");
    if (!r.Is("networkmodeinfo")) return r.Unknown();
    static const struct {
        const char* mode;
        int action;
    } kModes[] = {{"all", 7104}, {"wifi", 7103}, {"wwan", 7102}, {"lan", 7101}};
    for (const auto& m : kModes) {
        // The length includes the terminating NUL, 4 for "lan", so a longer argument such as
        // "lanes" does not pass on its first three letters.
        if (!PhpSameNoCase(r.argument, m.mode, std::strlen(m.mode) + 1)) continue;
        LcdCallAction(m.action);
        return r.Done();
    }
    return r.Unknown();
}

// Acts on a change alone: asking for the state already stored neither reloads the overlay file nor
// writes the profile.
bool WatermarkKey(PhpRequest& r) {
    if (r.Get()) return AnswerSetting(r, "codecWatermark", "0");
    const bool on = PhpArgInt(r.argument) != 0;
    // While the setting is absent the live state stands in for it. With the watermark live and
    // nothing stored, a request for 1 therefore changes nothing, and a request for 0 still
    // switches it off.
    const bool stored = StoredInt("codecWatermark", WatermarkLive() ? 1 : 0) != 0;
    if (on != stored) {
        if (on) {
            char file[320];
            if (ProfileSection* s = Settings())
                s->GetString("codecWatermarkFile", file, kWatermarkFile, sizeof file);
            else
                std::snprintf(file, sizeof file, "%s", kWatermarkFile);
            FileOverlaySetFile(file, 1);
        } else {
            FileOverlaySetFile(nullptr, 0);
        }
        // The live flag and the profile change together. The flag also decides whether a later
        // "codecwatermarkfile" is loaded at once, the profile what the next request is compared
        // with.
        WatermarkLive() = on ? 1 : 0;
        if (ProfileSection* s = Settings()) s->SetInt("codecWatermark", on ? 1 : 0);
    }
    return r.Done();
}

// A set of "encryptionstate" or "encryptionwarn" is not taken here and returns false, as any other
// key does, so the search goes on in kEffectKeys.
bool EncryptionKeys(PhpRequest& r) {
    if (r.Is("encryptionkey")) {
        // A get tells whether the default-key bit is clear; the passphrase itself is not returned.
        if (r.Get()) return r.ResultFlag((EncryptionGetState() & kEncryptionDefaultKey) == 0);
        EncryptionSetPassphrase(r.argument, "");
        // Raised after the passphrase is set, so the restart finds the new one.
        RaiseRestartEvent("PHP: Encryption Key changed", 1);
        return r.Done();
    }
    // This is the running mode, whereas a get of "encryptionmode" answers the stored one. The two
    // can differ between a set and the restart it asks for.
    if (r.Get() && r.Is("encryptionstate")) return r.ResultInt(CipherGetMode());
    if (r.Get() && r.Is("encryptionwarn")) return r.ResultInt(EncryptionGetState());
    return false;
}

}  // namespace

// Tries the store-only table first, then the keys with code of their own, then the effect table.
// True means the request has its answer; false leaves it open for another handler.
bool PhpSettingKeys(PhpRequest& r) {
    for (const PlainKey& k : kPlainKeys) {
        if (!r.Is(k.key)) continue;
        if (r.Get()) return AnswerSetting(r, k.setting, k.def);
        // Nothing running is told of the change; the value counts when its setting is next read.
        Store(k.setting, r.argument);
        return r.Done();
    }
    // Unlike the store-only keys, a set goes through SetTargetBitrate and then schedules the
    // network set-up. A get reads the profile and answers 3000 while nothing is stored.
    if (r.Is("bitrate")) {
        if (r.Get()) return r.ResultInt(StoredInt("TargetBitrate", 3000));
        SetTargetBitrate(PhpArgInt(r.argument));
        ScheduleSetUpNetworkMenu();
        return r.Done();
    }
    // The get answers the rate in use, the set writes the profile alone, so a get straight after a
    // set can still show the old rate.
    if (r.Is("samplerate")) {
        if (r.Get()) return r.ResultFormat("%i", static_cast<int>(CurrentAudioSettings().sampleRate));
        Store("AudioSamplingRate", r.argument);
        return r.Done();
    }
    if (r.Is("codecwatermark")) return WatermarkKey(r);
    if (r.Is("audiocodec")) return AudioCodecKey(r);
    if (r.Is("networkmodeinfo") || r.Is("networkmode")) return NetworkModeKey(r);
    if (EncryptionKeys(r)) return true;
    return EffectKeys(r, kEffectKeys, sizeof kEffectKeys / sizeof kEffectKeys[0]);
}

bool PhpLateSettingKeys(PhpRequest& r) {
    (void)kLateKeys;
    for (const EffectKey& k : kLateKeys) {
        if (!r.Is(k.key)) continue;
        if (r.Get()) return AnswerSetting(r, k.setting, k.def);
        Store(k.setting, r.argument);
        VideoMonitorRequestRestart();
        return r.Done();
    }
    return false;
}
