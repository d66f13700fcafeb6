// The status texts of the front-panel items.
#include <cstdio>
#include <cstring>

#include "encoder/control/front_panel.h"
#include "encoder/control/front_panel_menu.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/core/version.h"
#include "encoder/net/fec.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_state.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/video_encoder.h"

namespace {

// Turns a numeric item id into the short status text for that item, gathered afresh on each call
// from the profile, the stream and encoder state and the network layer. LcdMenuItemText is the
// entry point; the helpers before it either write into the buffer it passes on or return a
// literal. Stored values are read through Setting, which gives the caller's default when there is
// no global profile section. Callers must use the returned pointer and not their own buffer: when
// a literal is returned, the buffer holds only an empty string.
int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

const char* OnOff(int on) { return on ? "ON" : "OFF"; }

// "BROAD", "MULT" or "SINGLE" by the IP sub-mode.
int SubMode() { return Setting("Multiplex", 2); }
// Values other than 0 and 1, the default 2 included, read as SINGLE.
const char* SubModeWord(int m) { return m == 0 ? "BROAD" : m == 1 ? "MULT" : "SINGLE"; }
const char* LineKind() { return Setting("E1", 1) ? "E1" : "T1"; }

// The rate matters only for index 0: 25000 gives PAL and 30000 gives D1. An index without a case,
// a negative one included, gives PC.
const char* ClassName(int index, int rate) {
    switch (index) {
        case 0: return rate > 26000 ? "D1" : "PAL";
        case 1: case 2: return "HD";
        case 3: return "2K";
        case 4: return "UHD";
        case 5: return "4K";
        default: return "PC";
    }
}

// The FEC setting is the position in this table, so the order is fixed: 0 is OFF and 12 is "3%
// RS-64/2". An entry put in the middle would shift the text of every later value.
const char* FecText(int fec) {
    static const char* const kTexts[] = {
        "OFF",          "1%,100p",      "2%,50p",       "2.5%,40p",     "5%,20p",       "10%,10p",
        "12.5%,8p",     "16%,6p",       "20%,5p",       "25%,4p",       "33%,3p",       "50%,2p",
        "3% RS-64/2",   "6% RS-32/2",   "8% RS-24/2",   "11% RS-16/2",  "20% RS-8/2",   "25% RS-6/2",
        "33% RS-4/2",   "7% RS-64/5",   "10% RS-48/5",  "14% RS-32/5",  "38% RS-8/5",   "45% RS-6/5",
        "14% RS-64/10", "18% RS-48/10", "23% RS-32/10", "38% RS-16/10", "34% RS-64/32", "40% RS-48/32",
        "42% RS-64/48",
    };
    // The limit follows the table's size, so an entry appended at the end is picked up by itself.
    // With 31 entries, -1 and 31 both give CUSTOM.
    return fec >= 0 && fec < static_cast<int>(sizeof kTexts / sizeof kTexts[0]) ? kTexts[fec] : "CUSTOM";
}

// Values 1 to 4 and 9 show one picture in value + 1, so 4 reads 1/5. The value 34 stands apart and
// reads 3/4.
const char* FrameRateText(int divisor) {
    switch (divisor) {
        case 0: return "FULL FPS";
        case 1: return "1/2 FPS";
        case 2: return "1/3 FPS";
        case 3: return "1/4 FPS";
        case 4: return "1/5 FPS";
        case 9: return "1/10 FPS";
        case 34: return "3/4 FPS";
        default: return "UKN FSP";
    }
}

// Joins the resolution mode with the class of the stream's format, not of the input's. Mode 0 with
// index 1 gives "(1/2-HD)", and mode 3 joins without a dash as "(FULLHD)". Modes 5 and 7 leave the
// class out.
void ResolutionText(char* b, int size) {
    const VideoFormat& f = StreamVideoFormat();
    const int index = ResolutionIndex(f.width, f.height);
    const char* c = ClassName(index, f.rate);
    const size_t n = static_cast<size_t>(size);
    switch (GetResolutionMode()) {
        case 0: splprintf(b, n, "(1/2-%s)", c); break;
        case 1: splprintf(b, n, "(2/3-%s)", c); break;
        case 2: splprintf(b, n, "(3/4-%s)", c); break;
        case 3: splprintf(b, n, "(FULL%s)", c); break;
        case 4: splprintf(b, n, "(%s-%s)", index == 0 ? "SIF" : "1/4", c); break;
        case 5: splprintf(b, n, "(QVGA)"); break;
        case 6: splprintf(b, n, "(SF -%s)", c); break;
        case 7: splprintf(b, n, "1/8"); break;
        default: splprintf(b, n, "(?? -%s)", c); break;
    }
}

// The codec text has to be written first, because the sample rate is appended to what the buffer
// holds. Two channels of low-rate AAC at 48000 give "AAC-LB 2-CH/48k"; PCM never shows "-LB".
void AudioText(char* b, int size) {
    const AudioFormat a = CurrentAudioSettings();
    const size_t n = static_cast<size_t>(size);
    const char* lb = a.lowRate ? "-LB" : "";
    switch (a.codecKind) {
        case 0: splprintf(b, n, "AAC%s %d-CH", lb, a.channels); break;
        case 1: splprintf(b, n, "GSM%s %d-CH", lb, a.channels); break;
        case 2: splprintf(b, n, "CELP%s %d-CH", lb, a.channels); break;
        default: splprintf(b, n, "PCM %d-CH", a.channels); break;
    }
    // Other sample rates add nothing, so the text then ends after the channel count.
    if (a.sampleRate == 44100) splcatprintf(b, n, "/44.1k");
    else if (a.sampleRate == 48000) splcatprintf(b, n, "/48k");
}

// One routine serves four ids: 9 is the connector, 10 the audio source, 12 the format name, and 11
// falls through to the combined text.
void InputText(char* b, int size, int id) {
    const size_t n = static_cast<size_t>(size);
    static const char* const kConnectors[] = {"S-VID", "COMP", "SDI", "DV"};
    static const char* const kAudio[] = {"RCA", "XLR", "AES", "SDI-1/2", "DV-AUD", "SDI-2/3"};
    // No capture source here has an analogue connector or an input kind:
    // every input is a digital one of kind 0, shown as SDI.
    const int connector = 2;
    const int kind = 0;
    const char* connectorText = connector >= 0 && connector < 4 ? kConnectors[connector] : "N/A";
    const int audio = Setting("audio_input", 0);
    // With kind 0, an audio_input of 3 takes "SDI-1/2" from the table. Values outside 0 to 5 give
    // an empty text instead of an index past the table's end.
    const char* audioText = audio == 3 && kind != 0 ? "SDI-EMB" : audio >= 0 && audio < 6 ? kAudio[audio] : "";
    const VideoFormat input = CurrentInputFormat();
    char name[64] = "";
    PrintVideoFormatName(name, sizeof name, input);
    // For id 11, an input of resolution index 0 shows connector and audio, such as "SDI RCA".
    // Larger classes show "SDI-" and at most eight characters of the format name.
    if (id == 9) splprintf(b, n, "%s", connectorText);
    else if (id == 10) splprintf(b, n, "%s", audioText);
    else if (id == 12) splprintf(b, n, "%.16s", name);
    else if (ResolutionIndex(input.width, input.height) == 0) splprintf(b, n, "%s %s", connectorText, audioText);
    else splprintf(b, n, "%s%.8s", connector == 2 ? "SDI-" : kind == 4 ? "COM-" : "", name);
}

// An unlisted network mode writes nothing, so the text stays empty only because LcdMenuItemText
// has cleared the buffer before.
void NetText(char* b, int size) {
    const size_t n = static_cast<size_t>(size);
    const int m = SubMode();
    switch (NetworkMode.load()) {
        case 0:
            // The sub-mode shows only with two or more Ethernet addresses; with fewer the text is
            // "IP-mode" whatever the setting says.
            if (CountEthernetIP4() < 2) splprintf(b, n, "IP-mode");
            else splprintf(b, n, "%s", m == 0 ? "IP-BROAD" : m == 1 ? "IP-MULT" : "IP-1 DISABL");
            break;
        case 1:
            // The single sub-mode shows the line kind alone here, while item 1 adds the word and
            // reads "E1 SINGLE".
            if (m == 0 || m == 1) splprintf(b, n, "%s %s", LineKind(), SubModeWord(m));
            else splprintf(b, n, "%s", LineKind());
            break;
        case 2: splprintf(b, n, "ASI-mode"); break;
        default: break;
    }
}

void BuildDate(char* b, int size) {
    // __DATE__ is "Mmm dd yyyy", a blank before a one-digit day.
    static const char kDate[] = __DATE__;
    // A writable copy, since StrToUpper changes its argument in place and kDate is constant.
    char month[4] = {kDate[0], kDate[1], kDate[2], 0};
    StrToUpper(month);
    // A blank counts as a tens digit of 0: " 5" gives 5 and "17" gives 1 * 10 + 7.
    const int day = (kDate[4] == ' ' ? 0 : kDate[4] - '0') * 10 + (kDate[5] - '0');
    splprintf(b, static_cast<size_t>(size), "%s-%d-%.4s", month, day, kDate + 7);
}

}  // namespace

// Without a usable buffer the text goes into one static buffer, so it lasts only until the next
// such call, from whichever thread.
const char* LcdMenuItemText(int id, char* buffer, int size) {
    static char shared[1024];
    if (!buffer || size <= 0) {
        buffer = shared;
        size = sizeof shared;
    }
    // Cleared first so that unknown ids and cases that write nothing return an empty text, which
    // the control port answers as "NONE".
    buffer[0] = 0;
    char* b = buffer;
    const size_t n = static_cast<size_t>(size);
    const EncoderSettings& e = EncoderSettingsInEffect();
    switch (id) {
        case 1:
            switch (NetworkMode.load()) {
                case 0: return "IP-mode";
                case 1: splprintf(b, n, "%s %s", LineKind(), SubModeWord(SubMode())); return b;
                case 2: return "ASI-mode";
                default: return b;
            }
        case 2: ResolutionText(b, size); return b;
        case 3: AudioText(b, size); return b;
        case 4: return OnOff(DownconvertActive());
        case 6: return OnOff(e.sdOnly);
        case 7: return OnOff(e.softF);
        case 8: return OnOff(e.minMaxF);
        case 9: case 10: case 11: case 12: InputText(b, size, id); return b;
        case 13: return Setting("Telco", 0) == 0 ? "ON" : "OFF";
        case 14: {
            // The precision shrinks as the value grows: 20480 reads "20 Mbps", 5120 reads "5.0
            // Mbps" and 512 reads "0.50 Mbps".
            const double mbps = GetTargetBitrate() / 1024.0;
            splprintf(b, n, mbps >= 10 ? "%.0f Mbps" : mbps >= 1 ? "%.1f Mbps" : "%.2f Mbps", mbps);
            return b;
        }
        case 15: case 38: {
            splprintf(b, n, "%s", NET_GetTargetIP(0).text);
            return b;
        }
        case 16: splprintf(b, n, "%2.1f SEC", GetEncoderBufferTime()); return b;
        // Scales 0 to 255 into percent, multiplying before the integer division; 128 gives 12800 /
        // 255 = 50.
        case 17: splprintf(b, n, "%d%%", Setting("aud_vol", 0) * 100 / 255); return b;
        case 21: {
            const VideoFormat& p = Formats().process;
            splprintf(b, n, "%dx%d%c%s", static_cast<int>(p.width), static_cast<int>(p.height),
                      p.interlaced ? 'i' : 'p', p.views ? " 3D" : "");
            return b;
        }
        case 22: splprintf(b, n, "%d", 0); return b;  // no capture device here reports a frame delay
        case 23: {
            char unit[32];
            // Widened before the multiplication, as a rate of 3000000 times 1024 no longer fits 32
            // bits.
            FormatWithUnit(static_cast<int64_t>(NET_GetCurrentBitrate()) * 1024, unit, sizeof unit);
            splprintf(b, n, "%sbps", unit);
            return b;
        }
        // Divides by 1000 where item 14 divides by 1024, so 5120 reads "5.12 Mbps" here.
        case 24: splprintf(b, n, "%2.2f Mbps", GetTargetBitrate() / 1000.0); return b;
        case 25: {
            int first = 0, second = 0;
            VideoEncoderQuality(&first, &second);
            splprintf(b, n, "%d-%d", first, second);
            return b;
        }
        case 26: splprintf(b, n, "%d", CaptureDroppedFrames()); return b;
        case 27: splprintf(b, n, "%d", DroppedPictures.load()); return b;
        case 28: NetText(b, size); return b;
        // Shows the used share, cut to a whole number: 62.5 percent free gives 37%.
        case 29: splprintf(b, n, "%d%%", static_cast<int>(100.0 - BufferFreePercent.load())); return b;
        case 30: splprintf(b, n, "%dK", NET_GetBytesInBuffer() / 1024); return b;
        case 31: splprintf(b, n, "%d", NET_GetMainQueueCount()); return b;
        case 32: return "OFF";
        case 33: splprintf(b, n, "%s%s", GetVersionText(), ""); return b;
        case 34: splprintf(b, n, "%d", GetMaxIFrameDistance()); return b;
        case 35: return FecText(Setting("FEC", 0));
        case 36: case 37: {
            char address[22];
            GetAdapterIP4(id - 36, address, nullptr);
            splprintf(b, n, "%s", address);
            return b;
        }
        case 39: {
            if (SubMode() != 2 && CountEthernetIP4() >= 2) splprintf(b, n, "%s", NET_GetTargetIP(1).text);
            else splprintf(b, n, "N/A");
            return b;
        }
        case 40: splprintf(b, n, "%d", NET_GetMaxPayload() + 8); return b;
        case 41: splprintf(b, n, "%d", FecSettingsInUse().depth); return b;
        case 42: {
            const VideoFormat& f = StreamVideoFormat();
            // 0xFFFF means no colour space is set in the profile; the stream format's own is then
            // shown.
            const int native = Setting("nativecolorspace", 0xFFFF);
            const char* space = native != 0xFFFF ? NativeColorSpaceName(native) : VideoSpaceName(static_cast<int>(f.space));
            splprintf(b, n, "%s %db %s", VideoSamplingName(static_cast<int>(f.sampling)), static_cast<int>(f.bits), space);
            return b;
        }
        case 44: return OnOff(e.deinterlace);
        case 45: return OnOff(e.swapFields);
        case 46: return OnOff(e.line21);
        case 47: return OnOff(e.odctF);
        case 48: return OnOff(CodecSettingsInEffect().preferQuality);
        case 49: return OnOff(e.monitorCpu);
        case 50: return OnOff(e.recycleIntra);
        case 146: return OnOff(e.captureVanc);
        case 745: return OnOff(e.sd169);
        case 1133: BuildDate(b, size); return b;
        // Reading one of these ids has a side effect: it calls PresetMenuRebuild with 0, 1 or 2,
        // and the text stays empty.
        case 1500: case 1501: case 1502: PresetMenuRebuild(id - 1500); return b;
        case 1800: return FrameRateText(Setting("codecHalfFrameRate", 0));
        case 1900: case 1901: return OnOff(MetadataSendFlags().transmit.load());
        case 3141: case 3142: return OnOff(Setting("UseMPUDP", 1));
        case 3150: {
            const int m = SubMode();
            return m == 0 ? "BROADCAST" : m == 1 ? "MULTIPLEX" : "SINGLE";
        }
        // Exactly one of 5212, 5213 and 5214 reads ON: router with 3G, router without 3G, or no
        // router.
        case 5212: return OnOff(Setting("EnableAJARouter", 1) && Setting("3G", 0));
        case 5213: return OnOff(Setting("EnableAJARouter", 1) && !Setting("3G", 0));
        case 5214: return OnOff(!Setting("EnableAJARouter", 1));
        case 6004: splprintf(b, n, "%d", NET_GetTargetPort(0)); return b;
        case 7001: {
            // Asks for adapter after adapter until one gives no address, with 64 as the upper
            // bound. The address text itself is not used.
            int count = 0;
            char address[22];
            while (count < 64 && GetAdapterIP4(count, address, nullptr)) ++count;
            splprintf(b, n, "%d", count);
            return b;
        }
        case 7002: case 7003: case 7004: {
            const unsigned a = LcdStoredAddress(id - 7002);
            // The address is one number with its first part in the top byte. The shifts bind
            // tighter than the masks, so no parentheses are needed.
            splprintf(b, n, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
            return b;
        }
        case 7009: {
            char status[256] = "";
            FormatInputStatus(status, sizeof status);
            splprintf(b, n, "%.8s", status);
            return b;
        }
        default: return b;
    }
}
