/*
 * Turns video formats into text, checks and maps their field codes, compares them and packs them
 * for the wire. The Print functions build their text in the caller's buffer through a TextOut and
 * return its length. The functions that return a text for a format run the same printers, or the
 * formatter directly, on per-thread buffers. Size, scan and rate, and views come from shared
 * helpers, so the short, brief and full texts spell them mostly alike.
 */
#include "encoder/video/video_format.h"

#include <cstdarg>

#include "encoder/core/text.h"

namespace {

// Appends piece after piece through the bounded formatter; once a piece does
// not fit, nothing more is added, so a short buffer ends in a whole piece.
class TextOut {
public:
    // A null or empty buffer counts as full from the start, so it is never written and the length
    // stays 0.
    TextOut(char* buffer, size_t size) : buffer_(buffer), size_(size), full_(!buffer || size == 0) {}
    void Add(const char* format, ...) QV_PRINTF(2, 3) {
        if (full_) return;
        // Only the terminator's place is left, so the formatter need not be called.
        if (static_cast<size_t>(length_) + 1 >= size_) {
            full_ = true;
            return;
        }
        va_list args;
        va_start(args, format);
        const int n = vsplprintf(buffer_, size_, static_cast<size_t>(length_), format, args);
        va_end(args);
        // A return of 0 is read as "did not fit", so a piece that formats to empty text would also
        // end the output; callers pass pieces that print something.
        if (n == 0) full_ = true;
        length_ += n;
    }
    int Length() const { return length_; }

private:
    char* buffer_;
    size_t size_;
    int length_ = 0;
    bool full_;
};

// Hundredths of a frame per second.
// In 64 bits: a rate from outside may be as large as the field holds.
int RateHundredths(const VideoFormat& f) { return static_cast<int>((static_cast<int64_t>(f.rate) + 5) / 10); }

// Scan and rate: "i50", "psf24", "p25", "pXX".
void AddScanRate(TextOut& out, const VideoFormat& f, bool scan) {
    int r = RateHundredths(f);
    if (scan) out.Add("%s", f.interlaced ? (r <= 2400 ? "psf" : "i") : "p");
    // Has to follow the psf test, which looks at the frame rate. A rate of 25000 gives r = 2500,
    // so "i" and then 50; 24000 gives 2400 and stays "psf24".
    if (f.interlaced && r > 2400) r *= 2;  // interlaced signals show the field rate
    if (r == 0) {
        out.Add("XX");
        return;
    }
    out.Add("%i", r / 100);
    // Whole rates show no decimals, and two digits are kept otherwise: 5994 prints 59.94 and 1205
    // prints 12.05.
    if (r % 100) out.Add(".%02i", r % 100);
}

// The field counts the views beyond the first: 0 prints nothing, 1 is "-3D" and 2 is "-X3".
void AddViews(TextOut& out, const VideoFormat& f) {
    if (f.views == 1) out.Add("-3D");
    if (f.views > 1) out.Add("-X%i", f.views + 1);
}

void AddSize(TextOut& out, const VideoFormat& f) {
    out.Add("%ix%i", static_cast<int>(f.width), static_cast<int>(f.height));
}

bool Undefined(const VideoFormat& f) { return f.width == 0 || f.height == 0; }

// Each thread has its own buffers, so threads do not disturb each other, but a returned pointer
// holds its text only until the next call on that thread that uses the same buffer. The name, full
// and brief texts share this one, so two of them cannot be used in one expression.
thread_local char t_formatText[256];
thread_local char t_sizeText[64];
thread_local char t_ratioText[64];

}  // namespace

const char* VideoSamplingName(int sampling) {
    switch (sampling) {
    case 0: return "4:2:0";
    case 1: return "4:2:2";
    case 2: return "4:4:4";
    default: return "UNKNOWN";
    }
}

const char* VideoModeName(int mode) {
    switch (mode) {
    case 0: return "YCC";
    case 1: return "RGB";
    default: return "N/A";
    }
}

const char* VideoSpaceName(int space) {
    // The position in the table is the code, so a new name goes at the end and the bound below
    // moves with it.
    static const char* const kNames[] = {"Unknown",    "Rec.709",    "Rec.601",    "Rec.2020", "Rec.2100",
                                         "DCI P3 D65", "DCI P3 D63", "Native XYZ", "sRGB D65", "Dolby IPT"};
    return space >= 0 && space <= 9 ? kNames[space] : "N/A";
}

const char* VideoRangeName(int range) {
    switch (range) {
    case 0: return "FULL";
    case 1: return "NARR";
    default: return "N/A ";
    }
}

const char* VideoOtfName(int otf) {
    static const char* const kNames[] = {"SDR", "CRT", "PQ", "HLG", "2.2", "2.4", "2.6"};
    // The unknown transfer, -1, fails the lower bound and gives "UNKN".
    return otf >= 0 && otf <= 6 ? kNames[otf] : "UNKN";
}

const char* NativeColorSpaceName(int mode) {
    static const char* const kNames[] = {
        "DCI ITC RGB", "Native RGB",     "Native XYZ",    "Rec.709F",          "Rec.709L",
        "Rec.601F",    "Rec.601L",       "DCI P3 D65",    "DCI P3 D63",        "Rec.2020",
        "Rec.2020 PQ", "Rec.2020 HGL",   "P3D65PQ Full",  "P3D65PQ Legal",     "Rec.2020 PQ Legal",
        "Rec.2020 HLG Legal", "UNDEFINED"};
    return mode >= 0 && mode <= 16 ? kNames[mode] : "UNDEFINED";
}

const char* ResolutionName(int index) {
    static const char* const kNames[] = {"SD", "HD720", "HD1080", "DCI2K", "UHD4K", "DCI4K", "UHD8K", "DCI8K"};
    return index >= 0 && index <= 7 ? kNames[index] : "TV-N/A";
}

// The results are the positions in ResolutionName's table, and 8 lies just past its end, where
// that function answers "TV-N/A". Sizes must match exactly: 1920x1088 gives 8.
int ResolutionIndex(uint32_t width, uint32_t height) {
    if (width == 720 && (height == 480 || height == 483 || height == 486 || height == 487 || height == 576))
        return 0;
    if (width == 1280 && height == 720) return 1;
    if (width == 1920 && height == 1080) return 2;
    if (width == 2048 && height == 1080) return 3;
    if (width == 3840 && height == 2160) return 4;
    if (width == 4096 && height == 2160) return 5;
    if (width == 7680 && height == 4320) return 6;
    if (width == 8192 && height == 4320) return 7;
    return 8;
}

int PrintVideoFormatName(char* buffer, size_t size, const VideoFormat& f) {
    TextOut out(buffer, size);
    if (Undefined(f)) {
        out.Add("Undefined");
        return out.Length();
    }
    const int cls = ResolutionIndex(f.width, f.height);
    const int r = RateHundredths(f);
    // SD formats get fixed names by height and scan. Only the progressive ones that are not 576
    // lines high look at the rate: 2997 gives "480p29.97" and 3000 gives "480p30".
    if (cls == 0) {
        if (f.height == 576)
            out.Add("%s", f.interlaced ? "PAL-576i" : "576p50");
        else
            out.Add("%s", f.interlaced ? "NTSC-480i" : (r < 3000 ? "480p29.97" : "480p30"));
    } else {
        if (cls == 8) {
            AddSize(out, f);
        } else {
            // The height is enough to pick the family, because only the listed sizes get here; the
            // width then separates the DCI form from the other.
            switch (f.height) {
            case 720: out.Add("720"); break;
            case 1080: out.Add("%s", f.width == 2048 ? "2K" : "1080"); break;
            case 2160: out.Add("%s", f.width == 4096 ? "4KDCI" : "4KUHD"); break;
            default: out.Add("%s", f.width == 8192 ? "8KDCI" : "8KUHD"); break;
            }
        }
        // Large progressive formats read 4KUHD50, not 4KUHDp50.
        AddScanRate(out, f, f.interlaced || cls == 8 || f.height <= 1080);
    }
    AddViews(out, f);
    if (f.mode == 1) out.Add(" RGB");
    return out.Length();
}

namespace {

// Size, scan with rate, and views form one unbroken first field; the separator goes before each
// later one. With a space this reads like "1920x1080p25 4:2:2 YCC Rec.709 10b NARR SDR".
void AddFields(TextOut& out, const VideoFormat& f, const char* s) {
    AddSize(out, f);
    AddScanRate(out, f, true);
    AddViews(out, f);
    out.Add("%s%s", s, VideoSamplingName(static_cast<int>(f.sampling)));
    out.Add("%s%s", s, VideoModeName(static_cast<int>(f.mode)));
    out.Add("%s%s", s, VideoSpaceName(static_cast<int>(f.space)));
    out.Add("%s%ub", s, f.bits);
    out.Add("%s%s", s, VideoRangeName(f.range));
    out.Add("%s%s", s, VideoOtfName(f.otf));
}

}  // namespace

int PrintVideoFormatFull(char* buffer, size_t size, const VideoFormat& f) {
    TextOut out(buffer, size);
    if (Undefined(f))
        out.Add("Undefined");
    else
        AddFields(out, f, " ");
    return out.Length();
}

int PrintVideoFormatBrief(char* buffer, size_t size, const VideoFormat& f) {
    TextOut out(buffer, size);
    if (Undefined(f)) {
        out.Add("Undefined");
        return out.Length();
    }
    AddSize(out, f);
    AddScanRate(out, f, true);
    // Added as one piece, so a short buffer gets all four of these fields or none.
    out.Add(" %s %s %ub %s", VideoSamplingName(static_cast<int>(f.sampling)), VideoModeName(static_cast<int>(f.mode)),
            f.bits, VideoOtfName(f.otf));
    if (f.views == 1) out.Add(" 3D");
    if (f.views >= 2) out.Add(" X%i", f.views + 1);
    return out.Length();
}

int PrintVideoFormatFields(char* buffer, size_t size, const VideoFormat& f, const char* separator) {
    TextOut out(buffer, size);
    // There is no check for an undefined format here, so a zero size prints as 0x0. A null
    // separator runs the fields together.
    AddFields(out, f, separator ? separator : "");
    return out.Length();
}

int PrintVideoSize(char* buffer, size_t size, const VideoFormat& f) {
    TextOut out(buffer, size);
    AddSize(out, f);
    return out.Length();
}

int VideoFormat::PrintName(char* buffer, size_t size) const { return PrintVideoFormatName(buffer, size, *this); }
int VideoFormat::PrintFull(char* buffer, size_t size) const { return PrintVideoFormatFull(buffer, size, *this); }
int VideoFormat::PrintBrief(char* buffer, size_t size) const { return PrintVideoFormatBrief(buffer, size, *this); }

const char* VideoFormatName(const VideoFormat& f) {
    PrintVideoFormatName(t_formatText, sizeof t_formatText, f);
    return t_formatText;
}

const char* VideoFormatFullText(const VideoFormat& f) {
    PrintVideoFormatFull(t_formatText, sizeof t_formatText, f);
    return t_formatText;
}

const char* VideoFormatBriefText(const VideoFormat& f) {
    PrintVideoFormatBrief(t_formatText, sizeof t_formatText, f);
    return t_formatText;
}

const char* VideoSizeText(const VideoFormat& f) {
    PrintVideoSize(t_sizeText, sizeof t_sizeText, f);
    return t_sizeText;
}

const char* VideoRatioText(const VideoFormat& f) {
    splprintf(t_ratioText, sizeof t_ratioText, "%i:%i", static_cast<int>(f.width), static_cast<int>(f.height));
    return t_ratioText;
}

// These turn a number from outside into a code the format can hold. Sampling, mode and space fall
// back to 0, range and transfer to -1, their unknown value.
uint32_t ValidVideoSampling(int32_t v) { return v >= 0 && v <= 2 ? static_cast<uint32_t>(v) : 0; }
uint32_t ValidVideoMode(int32_t v) { return v == 1 ? 1 : 0; }
uint32_t ValidVideoSpace(int32_t v) { return v >= 0 && v <= 9 ? static_cast<uint32_t>(v) : 0; }
// Narrower than ValidVideoSpace: only Rec.709, Rec.601 and Rec.2020 pass, and other codes become
// 0.
uint32_t ValidBasicVideoSpace(int32_t v) { return v >= 1 && v <= 3 ? static_cast<uint32_t>(v) : 0; }
int32_t ValidVideoRange(int32_t v) { return v >= -1 && v <= 1 ? v : -1; }
int32_t ValidVideoOtf(int32_t v) { return v >= -1 && v <= 6 ? v : -1; }

uint32_t MapVideoSpaceCode(int32_t code) {
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    // From here the codes part from the space numbers, which have Rec.2100 at 4: codes 4 and 5 are
    // the two DCI P3 spaces, 5 and 6.
    case 4: return 5;
    case 5: return 6;
    default: return 0;
    }
}

bool VideoFormatEqual(const VideoFormat& a, const VideoFormat& b) {
    return a.width == b.width && a.height == b.height && a.rate == b.rate && VideoFormatSameKind(a, b);
}

// Leaves out size and rate, which VideoFormatEqual adds. A new field that matters to equality
// belongs here so that both see it.
bool VideoFormatSameKind(const VideoFormat& a, const VideoFormat& b) {
    return a.interlaced == b.interlaced && a.views == b.views && a.bits == b.bits && a.sampling == b.sampling &&
           a.mode == b.mode && a.space == b.space && a.range == b.range && a.otf == b.otf;
}

// Writes ten bytes, lowest byte first, with no check of the room: width, height, a 32-bit word and
// a 16-bit extra. The sizes travel less one, so 1920 goes out as 1919, bytes 7F 07, and 65536
// still fits in 16 bits.
int PackVideoFormatWire(const VideoFormat& f, uint8_t* out) {
    const uint32_t width = f.width - 1, height = f.height - 1;
    // Signed fields travel as their low bits: a range of -1 (unknown) is all
    // ones in its three bits, a transfer of -1 all ones in its four.
    const uint32_t range = static_cast<uint32_t>(f.range) & 7;
    const uint32_t views = static_cast<uint32_t>(f.views) & 7;
    const uint32_t space = f.space & 0x3F;
    // From bit 0 up: 20 bits of rate, 4 of depth less one, 1 of interlace, the low bit of views, 2
    // each of sampling and mode, and the low 2 of range. The masks keep an oversized value out of
    // its neighbour's bits; a rate above 1048575 loses its high bits.
    const uint32_t word = (static_cast<uint32_t>(f.rate) & 0xFFFFF) | ((f.bits - 1) & 0xF) << 20 |
                          (f.interlaced ? 1u : 0u) << 24 | (views & 1) << 25 | (f.sampling & 3) << 26 |
                          (f.mode & 3) << 28 | (range & 3) << 30;
    // Carries what the word has no room for: views above bit 0, range above bit 1 and space above
    // bit 3. Bits 8, 14 and 15 stay 0. Space 9 with transfer 2 and range 1 gives 0x29.
    const uint32_t extra = (space & 0xF) | (static_cast<uint32_t>(f.otf) & 0xF) << 4 | (views >> 1) << 9 |
                           (range >> 2) << 11 | (space >> 4) << 12;
    out[0] = static_cast<uint8_t>(width);
    out[1] = static_cast<uint8_t>(width >> 8);
    out[2] = static_cast<uint8_t>(height);
    out[3] = static_cast<uint8_t>(height >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(word >> (8 * i));
    out[8] = static_cast<uint8_t>(extra);
    out[9] = static_cast<uint8_t>(extra >> 8);
    return kVideoFormatWireBytes;
}

// The native format follows the stream format without a gap, so the buffer needs room for two wire
// forms.
int VideoFormat::PackPair(const VideoFormat& stream, const VideoFormat& native, uint8_t* out) {
    const int n = PackVideoFormatWire(stream, out);
    return n + PackVideoFormatWire(native, out + n);
}
