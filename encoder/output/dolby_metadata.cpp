/*
 * Gathers metadata blocks from single bits of 10- or 12-bit picture samples and keeps their values
 * in one shared record; it also joins HDMI packets into a longer record. On the picture path
 * DolbyProbeMetadataHeader reads a block's size from the first line, DolbyParseMetadataBlock
 * extracts and checks that many bytes, and DolbyHandleMetadata stores the values and may send a
 * probe. The shared DolbyInfo sits behind a lock in a single State, which also owns the two TCP
 * listeners. DolbyPacketAssembler works on its own members and touches none of this.
 */
#include "encoder/output/dolby_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/net/hashes.h"
#include "encoder/output/dolby_emulation.h"
#include "encoder/output/dolby_print.h"
#include "encoder/video/frame_buffer.h"

#define DLBY_LOG(level, ...) LogPrint(level, AppTimeMs(), "DLBY", __VA_ARGS__)

namespace {

// The low byte is left zero because a block carries its version there; the header check masks it
// off.
constexpr uint32_t kMagic = 0xD01B4C00u;
constexpr size_t kHeaderBytes = 12;

// The lock guards info only. DolbyInfoReset replaces the listeners without it, so calls to that
// function must not overlap each other or DolbyListenerForTest.
struct State {
    std::mutex lock;
    DolbyInfo info;
    std::unique_ptr<CCMUSender> listener1205;
    std::unique_ptr<CCMUSender> listener81;
};

State& S() {
    static State* s = new State;  // kept to the end of the process
    return *s;
}

DolbyConsoleWriter consoleWriter = nullptr;
DolbyProbeSender probeSender = nullptr;

uint32_t Le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Versions 0, 2 and 3 keep a 2-byte size; the others 4 bytes.
bool ShortSize(uint32_t version) { return version == 0 || version == 2 || version == 3; }

struct CrcRanges {
    size_t headEnd;     // bytes 8 .. headEnd - 1 after bytes 0..3
    size_t trimsStart;  // n + 1 blocks of 40 bytes from here
    int64_t sizeBase;   // n = (size field - sizeBase) / 40
};

// Checks the stored CRC at bytes 4 to 7 against one computed over the rest of the block, leaving
// out those four bytes themselves. The extent comes from the size field: 148 in version 4 gives n
// = 2 / 40 = 0, so one block of trims, ending at 108 + 40 = 148.
bool CheckBlock(const uint8_t* b, size_t size) {
    if (size < kHeaderBytes) return false;
    const uint32_t version = b[0];
    CrcRanges r{};
    int64_t field = 0;
    switch (version) {
        case 2: r = {60, 60, 100}; field = Le16(b + 8); break;
        case 3: r = {106, 106, 146}; field = Le16(b + 8); break;
        case 4: r = {108, 108, 146}; field = Le32(b + 8); break;
        default: return false;
    }
    if (version >= 3 && size < 146) return false;
    // Truncating division, as the block's writer counts: a size field just
    // below the base still covers one block of trims.
    const int64_t n = (field - r.sizeBase) / 40;
    // A size field far below the base would turn into a huge unsigned end: version 4 with field 0
    // gives n = -3. With n = -1 there are no trims, and only the head is covered.
    if (n + 1 < 0) return false;
    const uint64_t end = r.trimsStart + 40 * static_cast<uint64_t>(n + 1);
    // A block whose ranges reach past the bytes held (version 4 of 146 + 40k
    // or 147 + 40k bytes) is discarded rather than read beyond its end.
    if (end > size || r.headEnd > size) return false;
    uint32_t crc = Crc32Update(0, b, 4);
    crc = Crc32Update(crc, b + 8, r.headEnd - 8);
    crc = Crc32Update(crc, b + r.trimsStart, end - r.trimsStart);
    return crc == Le32(b + 4);
}

}  // namespace

// Scales 0..1 to 0..4095 and cuts off the fraction: 0.5 gives 2047.5 and so 2047. NaN becomes 0
// and values beyond int are held at its limits, since converting those directly would be
// undefined.
int DolbyPqCode(float value) {
    const double v = 4095.0 * static_cast<double>(value);
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

DolbyInfo DolbyInfoSnapshot() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    return s.info;
}

// Mode 2 keeps listeners that already run and makes the ones that are absent; other modes destroy
// both. That happens before the lock is taken, because destroying a listener waits for its thread
// to end.
void DolbyInfoReset(int mode) {
    State& s = S();
    if (mode == 2) {
        if (!s.listener1205) s.listener1205.reset(new CCMUSender(1205));
        if (!s.listener81) s.listener81.reset(new CCMUSender(81));
    } else {
        s.listener1205.reset();
        s.listener81.reset();
    }
    const ProfileSection* settings = ProfileGlobal();
    const bool print = settings && settings->GetInt("DolbyPrint", 0) != 0;
    {
        std::lock_guard<std::mutex> g(s.lock);
        DolbyInfo cleared;
        // The last grading host's address and port outlive the reset; the other members return to
        // their defaults, apart from print, which is read from the settings again.
        std::memcpy(cleared.SourceIP, s.info.SourceIP, sizeof cleared.SourceIP);
        std::memcpy(cleared.SourcePort, s.info.SourcePort, sizeof cleared.SourcePort);
        cleared.print = print;
        s.info = cleared;
    }
    if (print) DLBY_LOG(3, "DolbyInfoReset");
}

// Returns without locking: the caller must take the lock before using the reference and hold it
// while doing so.
DolbyInfo& DolbyInfoForWriter(std::mutex*& lock) {
    lock = &S().lock;
    return S().info;
}

CCMUSender* DolbyListenerForTest(int port) {
    State& s = S();
    return port == 1205 ? s.listener1205.get() : port == 81 ? s.listener81.get() : nullptr;
}

void DolbyClearPresent() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.info.Present = 0;
}

void DolbySetPrintForTest(bool on) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.info.print = on;
}

// Takes one bit from each sample and packs them with the earliest in a byte's top bit. Only whole
// bytes are made, so samples left over at the end of a line are dropped and the next line starts a
// new byte. Twelve bytes need 96 samples: 32 words or 128 line bytes at 10 bits, 48 groups or 144
// line bytes at 12. Other depths give 0.
size_t DolbyExtractBits(uint8_t* out, size_t count, const uint8_t* line, size_t lineBytes, int bits) {
    if (!out || !line || count == 0) return 0;
    size_t samples = 0;
    if (bits == 10) samples = lineBytes / 4 * 3;
    else if (bits == 12) samples = lineBytes / 3 * 2;
    else return 0;
    samples = std::min(samples, count * 8);
    const size_t bytes = samples / 8;
    for (size_t i = 0; i < bytes; ++i) {
        uint32_t v = 0;
        for (size_t s = 8 * i; s < 8 * i + 8; ++s) {
            uint32_t bit;
            if (bits == 10) {
                static constexpr int kShift[3] = {22, 12, 2};
                // Three samples share a little-endian word, their bits 10 apart. Sample 8 is in
                // word 2 at shift 2.
                bit = (Le32(line + 4 * (s / 3)) >> kShift[s % 3]) & 1;
            } else {
                const uint8_t* g = line + 3 * (s / 2);
                const uint32_t word = g[0] | (uint32_t{g[1]} << 8) | (uint32_t{g[2]} << 16);
                // Two 12-bit samples share 3 bytes, and bit 2 of each is taken, which is bit 14 of
                // the group for the second one.
                bit = (word >> (s % 2 ? 14 : 2)) & 1;
            }
            v = (v << 1) | bit;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return bytes;
}

// Looks at the first line only and checks no CRC, so the result is merely a claimed size. It can
// be very large with a 4-byte size field, and the caller must limit it before allocating.
size_t DolbyProbeMetadataHeader(const FramePlanes& frame) {
    if (frame.format.bits < 10 || !frame.planes.plane0 || frame.planes.rows == 0) return 0;
    uint8_t h[kHeaderBytes];
    if (DolbyExtractBits(h, sizeof h, frame.planes.plane0, frame.planes.lineBytes,
                         static_cast<int>(frame.format.bits)) < sizeof h)
        return 0;
    const uint32_t word = Le32(h);
    if ((word & 0xFFFFFF00u) != kMagic) return 0;
    const uint32_t version = word & 0xFF;
    if (ShortSize(version)) {
        const uint32_t size = Le16(h + 8);
        // A block cannot be shorter than its own header, which ends at byte 10 with a 2-byte size
        // and at 12 with a 4-byte one.
        return size >= 10 ? size : 0;
    }
    const uint32_t size = Le32(h + 8);
    return size >= 12 ? size : 0;
}

// Collects the block line by line, each line continuing where the last one stopped. Returns size
// on success; on a failed check the buffer is zeroed and 0 returned, so no partial block is left
// behind.
size_t DolbyParseMetadataBlock(const FramePlanes& frame, size_t size, uint8_t* buffer, size_t room) {
    if (!buffer || size == 0 || room < size || !frame.planes.plane0) return 0;
    const int bits = static_cast<int>(frame.format.bits);
    size_t held = 0;
    for (uint64_t y = 0; y < frame.planes.rows && held < size; ++y)
        held += DolbyExtractBits(buffer + held, size - held, frame.planes.plane0 + y * frame.planes.pitch,
                                 frame.planes.lineBytes, bits);
    // A block longer than the picture stops at its last line and is
    // discarded like one that fails its checks.
    if (held < size || !CheckBlock(buffer, size)) {
        std::memset(buffer, 0, size);
        return 0;
    }
    return held;
}

void DolbyHandleMetadata(const uint8_t* block, size_t size) {
    if (!block || size <= 145) return;
    State& s = S();
    const uint32_t version = block[0];
    const BlockFields f = ReadBlockFields(block, size);
    bool print = false;
    bool probe = false;
    char ip[22] = {}, port[22] = {};
    {
        std::lock_guard<std::mutex> g(s.lock);
        DolbyInfo& d = s.info;
        print = d.print;
        d.Present = static_cast<int>(version);
        // Version 0 only records that nothing is present; the values of the previous block stay.
        if (version == 0) return;
        d.size = static_cast<int>(std::min<size_t>(size, 2147483647));
        d.trims = f.trims;
        d.pq_min = DolbyPqCode(f.crush);
        d.pq_max = DolbyPqCode(f.clip);
        d.pq_avg = DolbyPqCode(f.mid);
        // Version 2 has no probe target, and a zero port or address means none was given.
        if (version >= 3 && f.port != 0 && f.ip != 0) {
            std::snprintf(port, sizeof port, "%d", static_cast<int>(f.port));
            std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", f.ip >> 24, (f.ip >> 16) & 0xFF, (f.ip >> 8) & 0xFF,
                          f.ip & 0xFF);
            // The whole zero-filled arrays are copied, so no tail of a longer earlier text
            // remains.
            std::memcpy(d.SourcePort, port, sizeof port);
            std::memcpy(d.SourceIP, ip, sizeof ip);
            probe = true;
        }
    }
    if (print) DolbyConsole(" Dolby size packet OF:%d RC:%lld %lld\n", version == 3 ? 146 : 148,
                            static_cast<long long>(f.sizeField), static_cast<long long>(f.trimBytes));
    if (version >= 3 && print) DLBY_LOG(3, "Dolby v.3 port=%d", static_cast<int>(f.port));
    // Sending and dumping happen after the lock is released, from local copies, since the probe
    // can wait on the network and would hold up the other users of the record.
    if (probe) {
        if (print) DLBY_LOG(3, "Sending probe to Dolby Color Grading IP: %s Port: %s", ip, port);
        (probeSender ? probeSender : &DolbySendProbe)(ip, port);
    }
    if (print) DolbyDumpMetadata(block, size, f);
}

// Text beyond 1023 characters is cut off. The writer pointer is read without a lock, so it should
// be set before other threads print.
void DolbyConsole(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (consoleWriter) consoleWriter(text);
    else std::fputs(text, stdout);
}

// Null brings back the output to stdout.
void DolbySetConsoleWriter(DolbyConsoleWriter writer) { consoleWriter = writer; }
void DolbySetProbeSenderForTest(DolbyProbeSender sender) { probeSender = sender; }

// ---- HDMI packets ---------------------------------------------------------------

uint32_t DolbyCrc32Mpeg2(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= uint32_t{bytes[i]} << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void DolbyPacketAssembler::Reset() {
    state_ = 0;
    total_ = 0;
    held_ = 0;
    length_ = 0;
    std::memset(packets_, 0, sizeof packets_);
    std::memset(record_, 0, sizeof record_);
}

// What does not fit into record_ is dropped; length_ stays at or below kBufferBytes, so the
// subtraction cannot wrap.
void DolbyPacketAssembler::Append(const uint8_t* bytes, size_t count) {
    const size_t n = std::min(count, kBufferBytes - length_);
    std::memcpy(record_ + length_, bytes, n);
    length_ += n;
}

// Returns true while more bytes are wanted and false once the record is finished or given up;
// after that, only Reset makes it accept input again. state_ is 0 before the first packet, 1
// between packets and 2 at the end. Input may be cut anywhere, since packets_ is filled up before
// it is examined.
bool DolbyPacketAssembler::Push(const uint8_t* bytes, size_t count) {
    if (state_ == 2) return false;
    if (!bytes || count == 0) return true;
    while (count > 0) {
        // held_ is below kBufferBytes here, as a full buffer is either emptied or ends the work,
        // so each round takes at least one byte.
        const size_t take = std::min(count, kBufferBytes - held_);
        std::memcpy(packets_ + held_, bytes, take);
        held_ += take;
        bytes += take;
        count -= take;
        if (held_ < kBufferBytes) {
            DolbyConsole("small size %zu\n", kBufferBytes - held_);
            return true;
        }
        const uint8_t* packet = nullptr;
        // The buffer is searched in steps of kPacketBytes, and the first packet whose CRC over 124
        // bytes equals the big-endian value in its last four is used; the others are ignored.
        for (size_t at = 0; at < kBufferBytes && !packet; at += kPacketBytes) {
            const uint8_t* p = packets_ + at;
            const uint32_t stored = (uint32_t{p[124]} << 24) | (uint32_t{p[125]} << 16) | (uint32_t{p[126]} << 8) | p[127];
            if (DolbyCrc32Mpeg2(p, 124) == stored) packet = p;
        }
        const uint8_t kind = packet ? packet[0] : 0;
        if (state_ == 0) {
            if (!packet) {
                DolbyConsole("no valid CRC\n");
                state_ = 2;
                return false;
            }
            if (kind != 0x00 && kind != 0x40) {
                DolbyConsole("pack is ok but unknown id %hhX\n", kind);
                state_ = 2;
                return false;
            }
            // The first packet carries the total length, and its payload fills bytes 5 to 123,
            // which is 119 bytes. Later ones have a 3-byte head and 121 bytes. A total of 300
            // arrives as 119 in kind 0x40, 121 in kind 0x80 and the last 60 in kind 0xC0; kind
            // 0x00 is a record in a single packet.
            total_ = (size_t{packet[3]} << 8) | packet[4];
            if (kind == 0x00) {
                Append(packet + 5, std::min<size_t>(total_, 119));
                state_ = 2;
                return false;
            }
            Append(packet + 5, 119);
            state_ = 1;
            held_ = 0;
            std::memset(packets_, 0, sizeof packets_);
        } else {
            // A damaged or unexpected packet in the middle discards what was gathered, so a record
            // with a gap is not handed on.
            if (!packet || (kind != 0x80 && kind != 0xC0)) {
                length_ = 0;
                std::memset(record_, 0, sizeof record_);
                state_ = 2;
                return false;
            }
            if (kind == 0x80) {
                Append(packet + 3, 121);
                held_ = 0;
                std::memset(packets_, 0, sizeof packets_);
            } else {
                // A total below the bytes already held appends nothing.
                const size_t rest = total_ > length_ ? total_ - length_ : 0;
                Append(packet + 3, std::min<size_t>(rest, 121));
                state_ = 2;
                return false;
            }
        }
    }
    return state_ != 2;
}
