// Reading the fields of a metadata block and of an HDMI metadata record,
// and their console dumps ("DolbyPrint"). Every read is bounded by the
// bytes given.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "encoder/output/dolby_metadata.h"
#include "encoder/output/dolby_print.h"

namespace {

// Built from single bytes, so the result depends neither on the pointer's alignment nor on the
// host's byte order.
uint32_t Le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
// The bits are moved with memcpy because reading the integer through a float pointer would break
// the aliasing rules.
float LeFloat(const uint8_t* p) {
    const uint32_t v = Le32(p);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// Version 3 keeps its size in 2 bytes: every field from offset 10 on lies 2
// bytes earlier than in versions 2 and 4.
size_t At(uint32_t version, size_t offset) { return version == 3 && offset >= 10 ? offset - 2 : offset; }

const char* Pick(const char* const* names, size_t count, unsigned i) { return i < count ? names[i] : "unknown"; }

// An unlisted id still gets a name, with known set to false, so the dump can report it and go on
// printing the trim.
const char* TargetName(unsigned id, bool* known) {
    *known = true;
    switch (id) {
        case 1: return "100 nits (BT.709, BT.1866)";
        case 27: return "600 nits P3 D65";
        case 28: return "600 nits BT.2020";
        case 37: return "2000 nits P3 D65";
        case 38: return "2000 nits BT.2020";
        case 48: return "1000 nits P3 D65";
        case 49: return "1000 nits BT.2020";
        default: *known = false; return "1000 nits";
    }
}

}  // namespace

// Fewer than 146 bytes give default fields; this also keeps the fixed offsets in bounds, the
// furthest read being the two bytes at 108. The trim count comes from the block's own size field,
// not from size, so code that walks the trims must still check each one against the bytes it
// holds.
BlockFields ReadBlockFields(const uint8_t* b, size_t size) {
    BlockFields f;
    if (!b || size < 146) return f;
    const uint32_t v = b[0];
    const size_t ip = At(v, 12);
    // The address has its first byte highest, unlike the little-endian port after it: bytes 1, 2,
    // 3, 4 give 0x01020304.
    f.ip = (uint32_t{b[ip]} << 24) | (uint32_t{b[ip + 1]} << 16) | (uint32_t{b[ip + 2]} << 8) | b[ip + 3];
    f.port = Le16(b + At(v, 16));
    f.crush = LeFloat(b + At(v, 96));
    f.mid = LeFloat(b + At(v, 100));
    f.clip = LeFloat(b + At(v, 104));
    f.sizeField = v == 3 ? Le16(b + 8) : Le32(b + 8);
    // What lies beyond the start of the trims, 108 or 106 in version 3, is counted in units of 40
    // bytes. A version 3 size field of 146 gives 146 + 2 - 108 = 40 and a version 4 field of 148
    // gives 148 - 108 = 40, one trim each. A negative result counts as no trims.
    f.trimBytes = v == 3 ? f.sizeField + 2 - 108 : f.sizeField - 108;
    int64_t trims = std::max<int64_t>(f.trimBytes, 0) / 40;
    // A first trim with target id 0 takes one off the count, so a block holding just that trim
    // reports none.
    if (trims > 0 && Le16(b + At(v, 108)) == 0) --trims;
    f.trims = static_cast<int>(std::min<int64_t>(trims, 2147483647));
    return f;
}

// Expects f to be what ReadBlockFields gave for the same block, since the size and the trim count
// are taken from it and not worked out again.
void DolbyDumpMetadata(const uint8_t* b, size_t size, const BlockFields& f) {
    if (!b || size < 146) return;
    static const char* const kSpaces[] = {"RGB", "YCbCr (709 equation)", "YCbCr (2020 equation)", "XYZ"};
    static const char* const kEncodings[] = {"PQ (ST.2084)", "Rec. 709", "Rec. 2020", "DCI gamma 2.6"};
    static const char* const kRanges[] = {"full", "SDI full scaled", "legal", "legal bottom / SDI top"};
    const uint32_t v = b[0];
    // Offsets are written as in versions 2 and 4 and shifted here for version 3, where at(68) is
    // byte 66.
    auto at = [&](size_t offset) { return b + At(v, offset); };
    DolbyConsole("Magic: 0x%x csum: 0x%x emb.size: %d  packet.size: %d \n", 0xD01C0004u, Le32(b + 4),
                 static_cast<int>(f.sizeField), static_cast<int>(size));
    DolbyConsole("color space: %u %s\n", *at(76), Pick(kSpaces, 4, *at(76)));
    DolbyConsole("encoding: %u %s\n", *at(77), Pick(kEncodings, 4, *at(77)));
    DolbyConsole("signal range: %u %s\n", *at(78), Pick(kRanges, 4, *at(78)));
    DolbyConsole("min luma: %1.4f  peak luma:  %1.4f\n", LeFloat(at(68)), LeFloat(at(72)));
    static const char* const kPrimaries[] = {"red", "green", "blue", "white"};
    // Each colour is a pair of floats, 8 bytes from one pair to the next: white, with i = 3, has x
    // at 60 and y at 64.
    for (int i = 0; i < 4; ++i)
        DolbyConsole("%s x: %1.4f y: %1.4f\n", kPrimaries[i], LeFloat(at(36 + 8 * i)), LeFloat(at(40 + 8 * i)));
    DolbyConsole("L0 source id: %u frame: %u letterbox: %u %u %u %u\n", Le16(at(84)), Le32(at(80)), Le16(at(86)),
                 Le16(at(88)), Le16(at(90)), Le16(at(92)));
    DolbyConsole("L1 algorithm: %u crush: %1.4f mid: %1.4f clip: %1.4f\n", Le16(at(94)), LeFloat(at(96)),
                 LeFloat(at(100)), LeFloat(at(104)));
    DolbyConsole("#TRIMS: %d\n", f.trims);
    for (int t = 0; t < f.trims; ++t) {
        const size_t start = At(v, 108) + 40 * static_cast<size_t>(t);
        // f.trims may promise more than size holds. With 148 bytes of version 4, trim 0 ends at
        // 148 and is printed, while trim 1 would end at 188 and stops the loop.
        if (start + 40 > size) break;
        const uint8_t* p = b + start;
        bool known = false;
        const unsigned id = Le16(p);
        const char* name = TargetName(id, &known);
        DolbyConsole("======== TRIM: %d/%d =======\n", t + 1, f.trims);
        if (!known) DolbyConsole("ERROR: Uknown target ID %d\n", static_cast<int>(id));
        DolbyConsole("target: %u (%s) level: %u version: %u\n", id, name, p[2], p[3]);
        DolbyConsole("lift: %1.4f gain: %1.4f gamma: %1.4f\n", LeFloat(p + 16), LeFloat(p + 20), LeFloat(p + 24));
        DolbyConsole("chroma weight: %1.4f saturation gain: %1.4f tone-detail weight: %1.4f\n", LeFloat(p + 28),
                     LeFloat(p + 32), LeFloat(p + 36));
    }
}

// ---- HDMI record ------------------------------------------------------------------

namespace {

// Walks a record of big-endian fields from front to back. at_ must not pass n_, or the subtraction
// in Has would wrap to a huge count. Take does not check this itself, so its callers ask Has
// first.
class RecordReader {
public:
    RecordReader(const uint8_t* p, size_t n, bool print) : p_(p), n_(n), print_(print) {}
    bool Has(size_t bytes) const { return n_ - at_ >= bytes; }
    uint32_t Take(size_t bytes) {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = (v << 8) | p_[at_++];
        return v;
    }
    // One big-endian field; false (nothing read) when too few bytes remain.
    bool Field(const char* name, size_t bytes, uint32_t* out = nullptr) {
        if (!Has(bytes)) return false;
        const uint32_t v = Take(bytes);
        if (out) *out = v;
        if (print_) DolbyConsole("%12s[%zuH]: %u\n", name, bytes * 8, v);
        return true;
    }
    // The values are signed, so 0xFFFF prints as -1. They are printed at most; nothing keeps them.
    bool Matrix(const char* name) {
        if (!Has(19)) return false;
        if (print_) DolbyConsole("%12s[16H]:", name);
        for (int i = 0; i < 9; ++i) {
            const int16_t v = static_cast<int16_t>(Take(2));
            if (print_) DolbyConsole(" %d", v);
        }
        if (print_) DolbyConsole("\n");
        return true;
    }
    // Limited to the bytes left, so an oversized length leads to the end of the record, where the
    // next Field fails and ends the reading.
    void Skip(size_t bytes) { at_ += std::min(bytes, n_ - at_); }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool print_;
};

// Reads the record in order and stops at the first field that does not fit.
void ReadRecord(RecordReader& r, DolbyInfo& d) {
    uint32_t minPq = 0, maxPq = 0, diagonal = 0, trims = 0;
    if (!r.Field("header", 2) || !r.Matrix("ycc_to_rgb")) return;
    if (!r.Field("offset_y", 4) || !r.Field("offset_cb", 4) || !r.Field("offset_cr", 4)) return;
    if (!r.Matrix("rgb_to_lms")) return;
    if (!r.Field("gamma0", 2) || !r.Field("gamma1", 2) || !r.Field("gamma2", 2) || !r.Field("gamma3", 4)) return;
    if (!r.Field("bit_depth", 1) || !r.Field("color_space", 1) || !r.Field("chroma_fmt", 1) ||
        !r.Field("full_range", 1))
        return;
    // From here on each value is stored as soon as it is read. A record that ends early therefore
    // keeps the values before the break, and the members after it stay as they were.
    if (!r.Field("src_min_pq", 2, &minPq)) return;
    d.pq_min = static_cast<int>(minPq);
    if (!r.Field("src_max_pq", 2, &maxPq)) return;
    d.pq_max = static_cast<int>(maxPq);
    if (!r.Field("src_diagonal", 2, &diagonal)) return;
    d.pq_avg = static_cast<int>(diagonal);
    if (!r.Field("num_trims", 1, &trims)) return;
    d.trims = static_cast<int>(trims);
    for (uint32_t t = 0; t < trims; ++t) {
        uint32_t length = 0, level = 0;
        if (d.print) DolbyConsole("Trim #%u:\n", t);
        if (!r.Field("length", 4, &length) || !r.Field("level", 1, &level)) return;
        static const char* const kLevel1[] = {"min_pq", "max_pq", "avg_pq"};
        static const char* const kLevel2[] = {"max", "slope", "offset", "power", "chroma_w", "saturation", "ms_w"};
        static const char* const kLevel4[] = {"anchor_pq", "anchor_pow"};
        static const char* const kLevel5[] = {"left", "right", "top", "bottom"};
        const char* const* names = nullptr;
        size_t count = 0;
        // A listed level has a fixed number of 2-byte fields, for level 1 three of them or 6
        // bytes. The length is used only to step over a level that is not listed, so that the next
        // trim is still found.
        switch (level) {
            case 1: names = kLevel1; count = 3; break;
            case 2: names = kLevel2; count = 7; break;
            case 4: names = kLevel4; count = 2; break;
            case 5: names = kLevel5; count = 4; break;
            default: r.Skip(length); break;
        }
        for (size_t i = 0; i < count; ++i)
            if (!r.Field(names[i], 2)) return;
    }
}

}  // namespace

void DolbyHandleHdmiMetadata(const uint8_t* record, size_t size) {
    std::mutex* lock = nullptr;
    DolbyInfo& d = DolbyInfoForWriter(lock);
    // DolbyInfoForWriter hands out the record unlocked, so nothing in d may be touched before this
    // line. The lock stays held through the console output below, so a console writer must not
    // call back into functions that take it, such as DolbyInfoSnapshot.
    std::lock_guard<std::mutex> g(*lock);
    d.Present = 1;
    d.size = static_cast<int>(std::min<size_t>(size, 2147483647));
    // A null record still counts as present and has its size noted; the other values are left
    // alone.
    if (!record) return;
    if (d.print) DolbyConsole("DOLBY HDMI METADATA size: %d\n", d.size);
    RecordReader r(record, size, d.print);
    ReadRecord(r, d);
    if (d.print) DolbyConsole("-------------\n");
}
