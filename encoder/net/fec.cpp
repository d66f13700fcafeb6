/*
 * Turns the FEC settings into a group layout and computes parity for outgoing packets.
 * NET_ReadFecSettings keeps one layout for the process, which FecSettingsInUse hands out and an
 * encoder copies in Init. Packets then pass through Add until it reports a full group,
 * ParityPayload is called for each parity packet, and Reset starts the next group. XOR parity is
 * accumulated as packets arrive; erasure parity is computed at the end from stored records, using
 * the GF(2^8) tables that Gf builds once.
 */
#include "encoder/net/fec.h"

#include <algorithm>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/net/packet_header.h"
#include "encoder/net/send_layer_state.h"

namespace {

#define NETW_LOG(level, ...) LogPrint(level, AppTimeMs(), "NETW", __VA_ARGS__)

// The row index is the setting value; row 11, with one data packet and one parity packet, is plain
// duplication.
struct TableRow {
    int mode, data, parity;
};
// "FEC" values 0..30; 31 takes its counts from the settings.
constexpr TableRow kTable[31] = {
    {kFecOff, 0, 0},      {kFecXor, 99, 1},     {kFecXor, 49, 1},     {kFecXor, 39, 1},     {kFecXor, 19, 1},
    {kFecXor, 9, 1},      {kFecXor, 7, 1},      {kFecXor, 5, 1},      {kFecXor, 4, 1},      {kFecXor, 3, 1},
    {kFecXor, 2, 1},      {kFecXor, 1, 1},      {kFecErasure, 64, 2}, {kFecErasure, 32, 2}, {kFecErasure, 24, 2},
    {kFecErasure, 16, 2}, {kFecErasure, 8, 2},  {kFecErasure, 6, 2},  {kFecErasure, 4, 2},  {kFecErasure, 64, 5},
    {kFecErasure, 48, 5}, {kFecErasure, 32, 5}, {kFecErasure, 8, 5},  {kFecErasure, 6, 5},  {kFecErasure, 64, 10},
    {kFecErasure, 48, 10}, {kFecErasure, 32, 10}, {kFecErasure, 16, 10}, {kFecErasure, 64, 32},
    {kFecErasure, 48, 32}, {kFecErasure, 64, 48},
};

FecLayout fecInUse;

GfTables BuildTables() {
    GfTables t{};
    const char* bits = "101110001";  // coefficient of x^0 first
    unsigned poly = 0;
    for (int i = 0; i < 9; ++i)
        if (bits[i] == '1') poly |= 1u << i;
    unsigned x = 1;
    for (int e = 0; e < 255; ++e) {
        t.exp[e] = static_cast<uint8_t>(x);
        t.log[x] = static_cast<uint8_t>(e);
        x <<= 1;
        // Shifting multiplies by alpha; a carry into bit 8 is reduced by the polynomial, so 0x80
        // becomes 0x100 ^ 0x11D = 0x1D.
        if (x & 0x100) x ^= poly;
    }
    // The second copy lets log[a] + log[b], at most 508, index exp without a modulo.
    for (int e = 255; e < 512; ++e) t.exp[e] = t.exp[e % 255];
    t.log[0] = 255;
    t.inv[0] = 0;
    // An element times its inverse must have exponent 0 modulo 255: a = 2 has log 1 and takes
    // exp[254], while a = 1 needs the outer modulo to turn 255 into 0.
    for (int a = 1; a < 256; ++a) t.inv[a] = t.exp[(255 - t.log[a]) % 255];
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            t.mul[a][b] = a && b ? t.exp[t.log[a] + t.log[b]] : 0;
    return t;
}

void XorInto(uint8_t* out, const uint8_t* in, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, in + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i) out[i] ^= in[i];
}

}  // namespace

const GfTables& Gf() {
    static const GfTables* tables = new GfTables(BuildTables());  // used until the process ends
    return *tables;
}

FecLayout FecLayoutFromSetting(int value, int distance, int packets) {
    FecLayout f;
    if (value <= 0) return f;
    int d, p;
    bool numeric = value > 31;
    if (value < 31) {
        f.mode = kTable[value].mode;
        f.data = kTable[value].data;
        f.parity = kTable[value].parity;
        return f;
    }
    if (numeric) {
        // 1064010 reads as 64 data and 10 parity packets; the leading million only marks the form
        // and is dropped by the modulo.
        d = (value / 1000) % 1000;
        p = value % 1000;
    } else {
        d = distance;
        p = packets;
    }
    // The form from the two settings gets the numeric form's bounds: the
    // group state has room for 256 records.
    d = std::clamp(d, 2, 255);
    p = std::clamp(p, 2, 255);
    // Each count can pass the clamp and the sum still be too large, as with 200 + 100. A rejected
    // value returns the untouched layout, which means FEC off.
    if ((numeric && value <= 1000000) || d + p > kFecMaxGroup) {
        NETW_LOG(5, "ERROR: FEC size is limited to 256 packets: v=%d (data packets=%d) (fec packets=%d)", value, d, p);
        return f;
    }
    if (numeric)
        NETW_LOG(4, "NON-standard FEC was detected v=%d (data packets=%d) (fec packets=%d) overhead=%d%%", value, d, p,
                 p * 100 / (d + p));
    f.mode = kFecErasure;
    f.data = d;
    f.parity = p;
    return f;
}

void NET_ReadFecSettings() {
    ProfileSection* s = ProfileGlobal();
    auto get = [s](const char* key, int def) { return s ? s->GetInt(key, def) : def; };
    FecLayout f = FecLayoutFromSetting(get("FEC", 0), get("FEC_Distance", 64), get("FEC_Packets", 128));
    f.depth = f.mode != kFecOff && !netl::KoplInUse() ? std::max(0, get("ShuffleMaxIndex", 0)) : 0;
    fecInUse = f;
    NETW_LOG(3, "FEC settings: FEC_P_Enable=%d,FEC_Packets=%d,FEC_Distance=%d,ShuffleMaxIndex=%d", f.mode, f.parity,
             f.data, f.depth);
}

const FecLayout& FecSettingsInUse() { return fecInUse; }
void NET_SetFecLayoutForTest(const FecLayout& layout) { fecInUse = layout; }

// Buffers are allocated on first need and kept by later calls, so an encoder can be initialised
// again with another layout; the erasure store takes 256 x 4096 bytes, 1 MiB.
void FecEncoder::Init(const FecLayout& layout) {
    Gf();
    layout_ = layout;
    count_ = 0;
    if (layout_.mode == kFecXor) layout_.parity = 1;
    if (xor_.empty()) xor_.assign(kFecRecordBytes, 0);
    if (layout_.mode == kFecErasure && records_.empty()) {
        records_.assign(static_cast<size_t>(kFecMaxGroup) * kFecRecordBytes, 0);
        recordLength_.assign(kFecMaxGroup, 0);
    }
}

uint8_t FecEncoder::ParityKind() const { return layout_.mode == kFecXor ? kKindFecXor : kKindFecErasure; }

bool FecEncoder::Add(const uint8_t* packet, int length, uint16_t sequence) {
    if (layout_.mode == kFecOff || layout_.data <= 0) return false;
    // Two bytes of each record are reserved for the length word, so at most 4094 packet bytes are
    // covered by parity.
    if (length > kFecRecordBytes - 2) length = kFecRecordBytes - 2;
    // The first packet of a group clears the state of the last one, which is why Reset only has to
    // zero the count.
    if (count_ == 0) {
        firstSequence_ = sequence;
        longest_ = 0;
        lengthXor_ = 0;
        if (layout_.mode == kFecXor) std::memset(xor_.data(), 0, xor_.size());
    }
    if (layout_.mode == kFecXor) {
        longest_ = std::max(longest_, length);
        XorInto(xor_.data(), packet, length);
        // The XOR of the lengths lets a receiver restore the length of one lost packet: 100 and 60
        // give 88, and 88 ^ 60 is 100 again.
        lengthXor_ ^= static_cast<uint16_t>(length);
    } else {
        uint8_t* r = &records_[static_cast<size_t>(count_) * kFecRecordBytes];
        PutLe16(r, static_cast<uint32_t>(length));
        std::memcpy(r + 2, packet, static_cast<size_t>(length));
        // Only the record's own bytes are kept; parity treats the rest as zeros.
        recordLength_[count_] = length + 2;
        // Here the longest length includes the length word, unlike in the XOR branch: a 1300-byte
        // packet counts as 1302.
        longest_ = std::max(longest_, length + 2);
    }
    return ++count_ >= layout_.data;
}

int FecEncoder::ParityPayload(int j, uint8_t* out) const {
    if (layout_.mode == kFecXor) {
        PutLe16(out, firstSequence_);
        out[2] = static_cast<uint8_t>(count_);
        PutLe16(out + 3, lengthXor_);
        std::memcpy(out + kFecXorHeaderBytes, xor_.data(), static_cast<size_t>(longest_));
        return kFecXorHeaderBytes + longest_;
    }
    PutLe16(out, firstSequence_);
    out[2] = static_cast<uint8_t>(count_);
    out[3] = static_cast<uint8_t>(j);
    PutLe16(out + 4, static_cast<uint32_t>(longest_));
    const uint8_t* records[kFecMaxGroup];
    for (int i = 0; i < count_; ++i) records[i] = &records_[static_cast<size_t>(i) * kFecRecordBytes];
    FecErasureParity(records, recordLength_.data(), count_, j, longest_, out + kFecErasureHeaderBytes);
    return kFecErasureHeaderBytes + longest_;
}

void FecErasureParity(const uint8_t* const* records, const int* lengths, int data, int j, int length, uint8_t* out) {
    const GfTables& gf = Gf();
    std::memset(out, 0, static_cast<size_t>(length));
    for (int i = 0; i < data; ++i) {
        const int n = std::min(lengths[i], length);
        // For j = 0 the coefficient is 1 for every record, so the first parity is a plain XOR;
        // record 3 in parity 2 gets alpha^6 = 64.
        const uint8_t c = gf.Power(i * j % 255);
        if (c == 1) {
            XorInto(out, records[i], n);
            continue;
        }
        const uint8_t* row = gf.mul[c];
        const uint8_t* r = records[i];
        for (int k = 0; k < n; ++k) out[k] ^= row[r[k]];
    }
}
