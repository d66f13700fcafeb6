// The META packet: what a decoder needs to receive the stream, stored once
// per build and sent in front of every stream.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/core/audio_format.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/version.h"
#include "encoder/net/dest_address.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "encoder/net/send_layer_state.h"
#include "encoder/net/tlv_buffer.h"
#include "platform/socket.h"

using namespace netl;

namespace {

#define NETW_LOG(level, ...) LogPrint(level, AppTimeMs(), "NETW", __VA_ARGS__)

constexpr int kMetaBytes = 4096;
// The bytes and their length are replaced together under the send layer's lock, and storedFlag is
// set after them.
uint8_t stored[kMetaBytes];
int storedLength = 0;
std::atomic<int> storedFlag{0};
std::atomic<int> koplFloor1{0}, koplFloor2{0}, koplAckTimeout{0};

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

// Gives the position of the highest bit set in the rate's mask: a mask of 8 gives 3. A rate
// without a mask gives 0, the same as a mask of 1.
int RateIndex(unsigned rate) {
    const unsigned mask = SampleRateToMask(rate);
    if (!mask) return 0;
    int i = 0;
    while (mask >> (i + 1)) ++i;
    return i;
}

uint16_t Clamp16(long v) { return static_cast<uint16_t>(std::clamp<long>(v, 0, 65535)); }
uint16_t OrFfff(int v) { return v == -1 ? 0xFFFF : static_cast<uint16_t>(v); }

int EncoderPacketSize(const NetStreamState& s) { return s.packetSize > 0 ? s.packetSize : NET_GetMaxPayload(); }

void FixedPart(uint8_t* out, const SendLayer& L, const NetStreamState& s) {
    const int target = GetTargetBitrate();
    const double buffer = GetEncoderBufferTime();
    // The size is in kilobytes: a target of 4000 with a 2 s buffer gives 1000. While a negotiation
    // runs, a fixed 5120 stands in for it.
    long size = AbnState().running.load() ? 5120 : static_cast<long>(target * buffer * 0.125);
    const FecLayout& f = L.fec;
    if (f.mode != kFecOff && f.data > 0) {
        // The size must also cover the FEC groups: 80 packets of 1280 bytes make 100 KB, and a
        // depth of 20 raises that to 2000.
        long fec = static_cast<long>(f.GroupSize()) * EncoderPacketSize(s) / 1024;
        if (f.depth) fec *= f.depth;
        size = std::max(size, fec);
    }
    PutLe16(out, Clamp16(size));
    // Hundredths of a second, rounded up. The small subtraction keeps floating-point noise from
    // adding a step: 0.07 * 100 comes out just above 7 and would otherwise become 8.
    PutLe16(out + 2, Clamp16(static_cast<long>(std::ceil(buffer * 100 - 1e-9))));
    PutLe16(out + 4, Clamp16(target));
    out[6] = static_cast<uint8_t>(f.mode);
    out[7] = static_cast<uint8_t>(f.data);
    out[8] = static_cast<uint8_t>(f.parity);
    out[9] = static_cast<uint8_t>(f.depth);
    const uint8_t signature[6] = {0x12, 0x34, 0x20, 0x71, 0x01, 0x02};
    std::memcpy(out + 10, signature, sizeof signature);
}

// With transmission on, the texts go out from their settings, and the GPS pair if that is on too.
// With it off, Meta_Network1 alone is still sent, and just when it begins with '$'.
void TextRecords(TlvBuffer& b) {
    const MetadataFlags& m = MetadataSendFlags();
    if (m.transmit.load()) {
        static const struct {
            uint8_t tag;
            const char* key;
        } keys[] = {{0x91, "Meta_Slug"},     {0x92, "Meta_Location"},    {0x93, "Meta_Connectivity"},
                    {0x94, "Meta_Reporter"}, {0x95, "Meta_Producer"},    {0x9B, "Meta_DRM"},
                    {0x96, "Meta_Network1"}, {0x97, "Meta_Network2"},    {0x98, "Meta_Network3"},
                    {0x73, "Meta_LiveVersion"}, {0x9C, "Meta_KitName"}};
        for (const auto& k : keys) b.AppendSetting(k.tag, k.key);
        if (m.gps.load()) {
            b.AppendSetting(0x99, "Meta_GPS_X");
            b.AppendSetting(0x9A, "Meta_GPS_Y");
        }
        return;
    }
    char text[256];
    if (TlvBuffer::ReadSetting("Meta_Network1", text) && text[0] == '$') b.AppendText(0x96, text);
}

// The jitter floors only grow while the stream runs: the decoder keeps at
// least this many packets before it plays.
void RaiseJitterFloors(const NetStreamState& s) {
    const SendLayer& L = Layer();
    const int r = GetTargetBitrate();
    const int a = koplAckTimeout.load();
    const int size = EncoderPacketSize(s);
    // Both floors divide by the packet size, so there is nothing to work out without one.
    if (size <= 0) return;
    const int x = L.jitterRttX.load(), j = L.jitter2Percent.load();
    const int w = Setting("MPUDP_CWND", 200);
    // Bytes sent during one ack time-out: rate 4000 and 1000 ms give 512,000, or 400 packets of
    // 1280. With a jitter factor of 1 the first floor is 1.6 * 400 plus a window of 200, so 840; a
    // factor of 0 leaves the window alone.
    const long bytes = static_cast<long>(static_cast<double>(r) * 128 * a / 1000);
    const long packets = bytes / size;
    const int first = static_cast<int>(((x == 0 ? 0 : 0.6) + x) * packets) + w;
    if (first > koplFloor1.load()) {
        koplFloor1 = first;
        NETW_LOG(3, "------------------------------------");
        NETW_LOG(3, "New decoder_MIN_JITTER1=%d ACK_TO ms=%d bitrate=%d delay_bytes=%d packet_for_rtt=%d JITTER_RTT_X=%d",
                 first, a, r, static_cast<int>(bytes), static_cast<int>(packets), x);
    }
    const double buffer = GetEncoderBufferTime();
    // The second floor is a percentage of the buffered stream: rate 4000, 2 s and 10 % give
    // 102,400 bytes, or 80 packets of 1280.
    const long var = static_cast<long>(static_cast<double>(r) * buffer * 1024 * 0.125 * j / 100);
    const int second = static_cast<int>(var / size);
    if (second > koplFloor2.load()) {
        koplFloor2 = second;
        NETW_LOG(3, "------------------------------------");
        NETW_LOG(3, "New decoder_MIN_JITTER2=%d delay_ms=%d bitrate=%d var_bytes=%d JITTER2_PERCENT=%d", second,
                 static_cast<int>(std::ceil(buffer * 1000 - 1e-9)), r, static_cast<int>(var), j);
    }
}

void KoplRecords(TlvBuffer& b, const NetStreamState& s, int capacity) {
    // The floors are raised first so that the records below carry the new values.
    RaiseJitterFloors(s);
    const SendLayer& L = Layer();
    const int floor1 = koplFloor1.load(), floor2 = koplFloor2.load();
    // Five bytes of value and two in front of them must fit; without the room this record is left
    // out and the later ones are still tried.
    if (floor1 > 0 && b.Position() + 7 < capacity) {
        uint8_t v[5];
        PutLe16(v, Clamp16(floor1));
        PutLe16(v + 2, Clamp16(koplAckTimeout.load()));
        v[4] = static_cast<uint8_t>(L.jitterRttX.load());
        b.Append(0xA4, v, 5);
    }
    if (floor2 > 0) b.Put16(0xA5, Clamp16(floor2));
    char gateway[64] = "";
    if (ProfileSection* p = ProfileGlobal()) p->GetString("Meta_DecViaGateway", gateway, "", sizeof gateway);
    // The remaining records describe the route through a gateway and are left out when none is
    // set.
    if (!*gateway) return;
    uint32_t ip = 0;
    plat::ParseIPv4(gateway, ip);
    // The address goes highest byte first, unlike the 16-bit values written with PutLe16.
    const uint8_t wire[4] = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                             static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
    b.Append(0x31, wire, 4);
    b.Put16(0x34, 1770);
    b.Put16(0x3A, 1392);
    // These come from the profile, where IP_E_MPUDP_InitSocket has stored the window and both
    // time-outs it settled.
    b.Put16(0x35, Clamp16(Setting("MPUDP_CWND", 0)));
    b.Put16(0x36, Clamp16(Setting("MPUDP_CWND_MIN", 0)));
    b.Put16(0x37, Clamp16(Setting("MPUDP_CWND_MAX", 0)));
    b.Put16(0x38, Clamp16(Setting("MPUDP_ACK_TO", 0)));
    b.Put16(0x39, Clamp16(Setting("MPUDP_SND_TO", 0)));
}

}  // namespace

namespace netl {

// Clearing storedFlag makes the next NET_SendMetaPacket build a new packet. This must run before
// IP_E_MPUDP_InitSocket, since it would wipe the first floor set there; the ack time-out is kept.
void MetaResetForOpen() {
    Layer().metaSent = 0;
    storedFlag = 0;
    koplFloor1 = 0;
    koplFloor2 = 0;
}

// A number other than 1 or 2 gives 0.
int MetaKoplFloor(int which) { return which == 1 ? koplFloor1.load() : which == 2 ? koplFloor2.load() : 0; }
void MetaSetKoplFloor1(int packets) { koplFloor1 = packets; }
void MetaSetKoplAckTimeout(int ms) { koplAckTimeout = ms; }

bool MetaStored() { return storedFlag.load() != 0; }

int MetaCopy(uint8_t* out, int capacity) {
    const int n = std::min(storedLength, capacity);
    std::memcpy(out, stored, static_cast<size_t>(n));
    return n;
}

}  // namespace netl

// Writes the 16-byte fixed part, then appends tagged records behind it, and returns the total
// length. The buffer needs room for the fixed part at least. Under KOPL four bytes of the capacity
// are held back. Records with a room check are dropped when they do not fit, and the rest follow.
int NET_BuildMetaPayload(uint8_t* buffer, int capacity) {
    SendLayer& L = Layer();
    if (L.kopl.load()) capacity -= 4;
    if (!buffer || capacity <= 0) return 0;
    NetStreamState s;
    PipelineState(&s);
    FixedPart(buffer, L, s);
    TlvBuffer b(buffer, capacity, 16);
    const VideoFormat& v = s.stream;
    b.Put16(0x72, static_cast<uint32_t>(std::lround(GetVersionNumber() * 1000.0)));
    b.Put16(0x26, v.width);
    b.Put16(0x25, static_cast<uint32_t>(s.codedHeight));
    // Rounds to the nearest ten before dividing: 23976 gives 2398.
    b.Put16(0x70, static_cast<uint32_t>((v.rate + 5) / 10));
    if (ResolutionIndex(v.width, v.height) == 0) b.Put8(0x27, s.sd169 ? 1 : 0);
    b.Put8(0x21, static_cast<uint32_t>(Setting("video_source", 0)));
    b.Put8(0x22, s.swapFields ? 1 : 0);
    b.Put8(0x23, Setting("codecEnableDeinterlace", 0) ? 1 : 0);
    b.Put32(0x30, L.streamInstance);
    if (b.Position() + 9 < capacity) {
        const int target = GetTargetBitrate();
        uint8_t v7[7];
        PutLe16(v7, Clamp16(static_cast<long>(std::ceil(GetEncoderBufferTime() * 1000 - 1e-9))));
        // The target takes three bytes here, lowest first, because the fixed part clamps it to
        // 65535: 70000 goes out as 0x70, 0x11, 0x01.
        PutLe16(v7 + 2, static_cast<uint32_t>(target) & 0xFFFF);
        v7[4] = static_cast<uint8_t>(target >> 16);
        PutLe16(v7 + 5, static_cast<uint32_t>(EncoderPacketSize(s) - 1));
        b.Append(0xA8, v7, 7);
    }
    // The stream's format and the native one share a record, which is left out while the stream's
    // width or height is unknown.
    if (v.width && v.height && b.Position() + 2 * kVideoFormatWireBytes + 2 < capacity) {
        uint8_t pair[2 * kVideoFormatWireBytes];
        b.Append(0xB4, pair, VideoFormat::PackPair(v, s.native, pair));
    }
    if (s.nativeColourSpace != 0xFFFF) b.Put8(0xB2, static_cast<uint32_t>(s.nativeColourSpace));
    const bool sound = s.audioRate > 0 && s.audioChannels > 0;
    if (sound && b.Position() + 4 < capacity) {
        // The first byte packs the rate index in the low four bits, the codec in the next three
        // and the low-rate flag on top: index 3, codec 2 and low rate give 0xA3. The second holds
        // the channel count less one, so stereo is 1.
        uint8_t d[2] = {static_cast<uint8_t>(RateIndex(static_cast<unsigned>(s.audioRate)) | (s.audioCodec & 7) << 4 |
                                             (s.audioLowRate ? 1 : 0) << 7),
                        static_cast<uint8_t>((s.audioChannels - 1) & 0x3F)};
        b.Append(0xB5, d, 2);
    }
    if (sound && Setting("codecAudioOnly", 0)) b.Put8(0xA6, 1);
    // The flags take as few bytes as they need, lowest first: 0x0102 becomes 02 01. With no flag
    // set there is no record.
    if (s.streamFlags) {
        uint8_t f[4];
        int k = 0;
        for (uint32_t x = s.streamFlags; x; x >>= 8) f[k++] = static_cast<uint8_t>(x);
        b.Append(0xB6, f, k);
    }
    const int cipher = CipherGetMode();
    if (cipher >= 2 && cipher <= 4) b.Put8(0xB1, static_cast<uint32_t>(cipher));
    AbnStateData& abn = AbnState();
    if (abn.running.load()) {
        b.Put8(0xA0, 1);
        // A limit of -1 is sent as 0xFFFF.
        b.Put16(0xA1, OrFfff(abn.maxLatency.load()));
        b.Put16(0xA2, OrFfff(abn.lowestBitrate.load()));
        b.Put16(0xA3, static_cast<uint32_t>(abn.secondsLeft.load()));
    }
    // The KOPL records wait for a running stream, because building them also raises the jitter
    // floors.
    if (L.kopl.load() && NET_IsStreaming()) KoplRecords(b, s, capacity);
    TextRecords(b);
    const int length = b.Finish();
    // An oversize packet is logged and its length still returned; NET_StoreMetaPacket applies its
    // own limits.
    if (length > capacity) NETW_LOG(5, "Too big META Buffer %i > %i", length, capacity);
    return length;
}

// An empty or oversize packet is refused and the one stored before stays in use.
void NET_StoreMetaPacket(const uint8_t* bytes, int length) {
    if (length <= 0) return;
    SendLayer& L = Layer();
    if (length < kMetaBytes && length <= L.maxPayload.load()) {
        plat::LockGuard lk(L.lock);
        std::memcpy(stored, bytes, static_cast<size_t>(length));
        storedLength = length;
        storedFlag = 1;
        return;
    }
    NETW_LOG(5, "Bad size of META packet %iB", length);
}

void NET_UpdateMetaPacket() {
    SendLayer& L = Layer();
    if (!L.open.load()) return;
    // One buffer per thread keeps 4 KB off the stack and lets two threads build at the same time;
    // the copy into the shared packet is made under the lock.
    static thread_local uint8_t buffer[kMetaBytes];
    const int n = NET_BuildMetaPayload(buffer, std::min(L.maxPayload.load(), kMetaBytes));
    NET_StoreMetaPacket(buffer, n);
}

void NET_SendMetaPacket(uint32_t timeStamp) {
    SendLayer& L = Layer();
    // The lock is held while NET_UpdateMetaPacket may run, and storing takes it again, so it must
    // be one that the same thread can enter twice.
    plat::LockGuard lk(L.lock);
    if (!L.open.load() || !StreamOn()) return;
    if (!storedFlag.load()) NET_UpdateMetaPacket();
    // The first META packet of a stream sets both ends of the time range to its own time stamp;
    // later ones leave the range alone.
    if (!L.metaSent) {
        L.newestTime = timeStamp;
        L.oldestTime = timeStamp;
        L.oldestSet = 1;
    }
    // Building may have failed to store a packet. In that case metaSent stays clear and the next
    // call tries again.
    if (!storedFlag.load()) return;
    L.metaSent = 1;
    SendPack(timeStamp, kKindMeta, stored, storedLength);
}
