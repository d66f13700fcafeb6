// Plain IP transport: one or two UDP sockets, or one TCP connection, toward
// the decoder destinations; per-link statistics and the pull-request poll.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/send_layer_state.h"
#include "platform/clock.h"
#include "platform/socket.h"

using namespace netl;

namespace {

#define IPIF_LOG(level, ...) LogPrint(level, AppTimeMs(), "IPIF", __VA_ARGS__)

constexpr int kSingle = 2, kBroadcast = 0, kMultiplex = 1;
constexpr int kSendTimeoutMs = 1000;
// A lost TCP connection is made again at this interval (no retry constant
// is given for it); each attempt waits at most half of it for the decoder,
// so that a close of the layer is not held up long.
constexpr int kReconnectIntervalMs = 1000;
constexpr int kReconnectWaitMs = 500;
// What one send call waits while the connection is down and the next
// attempt is not due, as a full KOPL machine makes its caller wait.
constexpr int kDownWaitMs = 16;

// A TCP connection that broke, per socket: the send calls connect again.
struct TcpRedial {
    // While set, the socket of this link is invalid but the link still counts as present, so sends
    // keep reaching the redial code.
    bool down = false;
    int64_t since = 0, next = 0;
    int attempts = 0;
    char destText[24] = {};
};

// State of the one open transport, shared by opening, sending, statistics and closing. Index 0 is
// the first decoder and index 1 the optional second.
struct IpState {
    plat::Socket socket[2];
    plat::SocketAddress dest[2];
    char localText[2][22] = {};
    bool tcp = false;
    bool alternate = false;
    uint64_t secondBytes[2] = {};
    uint32_t secondPackets[2] = {};
    uint32_t secondStart = 0;
    // Base of the automatic UDP source ports; it keeps its advanced value over a close and the
    // next open.
    int portCounter = 7770;
    TcpRedial redial[2];
    uint32_t localIp[2] = {};  // the multicast interface a socket was given
};
IpState ip;

int Setting(const char* key, int def) {
    ProfileSection* s = ProfileGlobal();
    return s ? s->GetInt(key, def) : def;
}

int InfoText(char* buffer, size_t size) {
    return splprintf(buffer, size, "%s Mode:%s", ip.tcp ? "TCP" : "UDP", NET_GetModeName());
}

// Local address prefixes that the host-name walk passes over.
std::vector<std::string> SkipList() {
    std::vector<std::string> list{"127.0.0.1"};
    auto add = [&list](const char* entry) {
        if (*entry && list.size() < 20) {
            list.emplace_back(std::string(entry).substr(0, 19));
            IPIF_LOG(3, "Add IP Skip ='%s'", list.back().c_str());
        }
    };
    char text[260] = "";
    if (ProfileSection* s = ProfileGlobal()) s->GetString("IpSkip", text, "", sizeof text);
    IPIF_LOG(3, "IP Skip List ='%s'", text);
    for (char* p = text; *p;) {
        size_t n = std::strcspn(p, ":,;");
        // The separator is overwritten to end the entry, so it is remembered: after a real
        // separator p steps past it, at the end of the text it stays on the zero and the loop
        // stops. Two separators in a row give an empty entry, which add ignores.
        const char keep = p[n];
        p[n] = 0;
        add(p);
        p += n + (keep ? 1 : 0);
    }
    for (int i = 0; i < 5; ++i) {
        char key[16], value[64] = "";
        splprintf(key, sizeof key, "IpSkip%d", i);
        if (ProfileSection* s = ProfileGlobal()) s->GetString(key, value, "", sizeof value);
        if (*value) {
            IPIF_LOG(6, "Add IP Skip '%s'='%s'", key, value);
            add(value);
        }
    }
    return list;
}

// Plain text comparison from the start of the address: the prefix 10.1 also covers addresses that
// begin with 10.100, while 10.1. with the final dot does not.
bool Skipped(const std::string& address, const std::vector<std::string>& skip) {
    for (const auto& prefix : skip)
        if (address.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Fills the two local addresses from the adapters first, then walks the addresses of the host
// name. If that name cannot be resolved, the adapters' addresses stand.
void LocalAddresses(const char* dest2) {
    char description[260];
    for (int i = 0; i < 2; ++i) {
        if (GetAdapterIP4(i, ip.localText[i], description)) {
            NetLinkStat& r = NET_LinkStat(i);
            strlcpy(r.address, ip.localText[i], sizeof r.address);
            strlcpy(r.name, description, sizeof r.name);
        } else {
            ip.localText[i][0] = 0;
        }
    }
    IPIF_LOG(3, "Encoder IP #1 is set to %s", ip.localText[0]);
    IPIF_LOG(3, "Encoder IP #2 is set to %s", ip.localText[1]);
    const std::string host = plat::LocalHostName();
    IPIF_LOG(3, "Host name is %s", host.c_str());
    const std::vector<std::string> skip = SkipList();
    std::vector<uint32_t> addresses;
    if (!plat::ResolveHostIPv4(host.c_str(), addresses, nullptr)) return;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const std::string text = plat::IPv4Text(addresses[i]);
        const bool skipped = Skipped(text, skip);
        IPIF_LOG(3, "m_host->h_addr_list[%d]=%s%s", static_cast<int>(i), text.c_str(),
                 skipped ? " - SKIPPED" : " - ACCEPTED");
        if (skipped) continue;
        // With a first address known, the first accepted one goes to the second slot and ends the
        // walk. Otherwise it becomes the first address, and the walk goes on for a second only
        // when there is a second decoder.
        if (ip.localText[0][0]) {
            strlcpy(ip.localText[1], text.c_str(), sizeof ip.localText[1]);
            break;
        }
        strlcpy(ip.localText[0], text.c_str(), sizeof ip.localText[0]);
        IPIF_LOG(3, "Encoder IP  #1 is set to %s", ip.localText[0]);
        if (!dest2 || !*dest2) break;
    }
}

void LogTos(int tos, bool ok) {
    IPIF_LOG(3, "IP Socket TOS is set to %d, %s (result=%d)", tos, ok ? "SUCCESS" : plat::SocketErrorText(plat::LastSocketError()),
             ok ? 0 : -1);
    // Bits 1 to 4 are the old type-of-service flags: a value of 16 gives 8, minimum delay, and 30
    // gives 15, which is reported as one case.
    const int t = (tos >> 1) & 15;
    if (t == 0) IPIF_LOG(3, "IP TOS: Default [Obsoleted by RFC2474]");
    else if (t == 15) IPIF_LOG(3, "IP TOS: Maximize Security [Obsoleted by RFC2474]");
    else {
        if (t & 1) IPIF_LOG(3, "IP TOS: Minimize Monetary Cost [Obsoleted by RFC2474]");
        if (t & 2) IPIF_LOG(3, "IP TOS: Maximize Reliability [Obsoleted by RFC2474]");
        if (t & 4) IPIF_LOG(3, "IP TOS: Maximize Throughput [Obsoleted by RFC2474]");
        if (t & 8) IPIF_LOG(3, "IP TOS: Minimize Delay [Obsoleted by RFC2474]");
    }
}

// Tries the given port and, for automatic ports only, one more. For socket 1 with the counter at
// 7770 the caller passes 7771; if that is taken, the counter moves to 7771 and 7772 is tried. A
// port fixed by the caller is not replaced, so its failure is final.
bool BindUdp(plat::Socket s, int index, plat::SocketAddress local, bool automatic) {
    if (plat::SocketBind(s, local)) return true;
    if (!automatic) return false;
    if (++ip.portCounter > 32000) ip.portCounter = 7770;
    local.port = static_cast<uint16_t>(index + ip.portCounter);
    return plat::SocketBind(s, local);
}

}  // namespace

bool UdpSendPacket(const uint8_t* packet, int length);

// Needs ip.tcp to be set beforehand, as it selects the kind of socket. On failure a socket made
// here is closed and an invalid one is returned; the link state is set only on success.
plat::Socket IP_Open_Socket(int index, const char* localText, int localPort, const char* destText, int destPort,
                            plat::SocketAddress* destOut, plat::SocketAddress* localOut) {
    IPIF_LOG(3, "IP_Open_Socket #%d(%s). Decoder IP: %s, port %d", index, localText, destText, destPort);
    SendLayer& L = Layer();
    L.send = &UdpSendPacket;
    L.info = &InfoText;
    plat::SocketAddress dest;
    uint32_t a = 0;
    const bool parsed = plat::ParseIPv4(destText, a);
    dest.ip = a;
    dest.port = static_cast<uint16_t>(destPort);
    IPIF_LOG(3, "%s: dest %s:%hu", "IP_Open_Socket", destText, dest.port);
    if (!parsed || a == 0 || a == plat::kBroadcastAddress) {
        IPIF_LOG(4, "IP_Open_Socket #%d: incorrect destination address '%s'", index, destText);
        return plat::Socket{};
    }
    if (destOut) *destOut = dest;
    plat::Socket s = plat::SocketCreate(ip.tcp ? plat::kSocketTcp : plat::kSocketUdp);
    if (!s.Valid()) return s;
    if (ip.tcp) plat::SocketSetOption(s, plat::kSocketLinger, 0);
    if (!plat::SocketSetOption(s, plat::kSocketReuseAddress, 1)) {
        plat::SocketClose(s);
        return plat::Socket{};
    }
    plat::SocketAddress local;
    uint32_t localIp = 0;
    if (a != plat::kLoopbackAddress && (Setting("BIND_TO_LOCAL", 0) || localPort) &&
        plat::ParseIPv4(localText, localIp))
        local.ip = localIp;
    const bool automatic = localPort == 0 && !Setting("anyport", 0);
    // A given port wins; otherwise anyport leaves 0, which lets the system choose, and the
    // automatic form gives 7770 for socket 0 and 7771 for socket 1 while the counter is at its
    // start.
    local.port = static_cast<uint16_t>(localPort ? localPort : automatic ? index + ip.portCounter : 0);
    if (ip.tcp) {
        IPIF_LOG(3, "Establishing TCP connection to decoder %s", destText);
        if (!plat::SocketConnect(s, dest, 3000)) {
            IPIF_LOG(5, "ERROR: connect failed err=%d - %s", plat::LastSocketSystemError(),
                     plat::SocketErrorText(plat::LastSocketError()));
            plat::SocketClose(s);
            return plat::Socket{};
        }
        IPIF_LOG(3, "TCP connectionion established");
        // A fresh record drops the down mark and counts of an earlier connection; the destination
        // text is kept for the log lines of a later loss.
        ip.redial[index] = TcpRedial{};
        strlcpy(ip.redial[index].destText, destText, sizeof ip.redial[index].destText);
    } else {
        if (!BindUdp(s, index, local, automatic)) {
            plat::SocketClose(s);
            IPIF_LOG(4, "Interface#%d, UDP source port bind FAILED", index);
            return plat::Socket{};
        }
        plat::SocketAddress bound;
        plat::SocketLocalAddress(s, bound);
        IPIF_LOG(3, "Interface#%d, UDP source port %d (host=%d)", index, bound.port, bound.port);
    }
    if (localOut) plat::SocketLocalAddress(s, *localOut);
    if (!plat::SocketSetOption(s, plat::kSocketSendBuffer, 2000)) IPIF_LOG(5, "ERROR setsockopt, buffer size, ignored!");
    plat::SocketSetOption(s, plat::kSocketMulticastTimeToLive, NET_GetTtl());
    if (localIp) plat::SocketSetMulticastInterface(s, localIp);
    const int tos = Setting("TOS", 0);
    LogTos(tos, plat::SocketSetOption(s, plat::kSocketTypeOfService, tos & 255));
    ip.localIp[index] = localIp;
    IPIF_LOG(3, "IP Socket #%d(%s) is ready. Decoder IP: %s, port %d", index, localText, destText, destPort);
    // 1 is open, 2 sending, 3 idle or lost; the later values come from SecondStatistics and
    // TcpConnectionLost.
    NET_LinkStat(index).state = 1;
    return s;
}

namespace {

// The connection of socket i broke: it is closed, logged once, and made
// again by the send calls that follow (TcpRedialDue). The packet that
// failed stays with the send thread's retry and drop rules.
void TcpConnectionLost(int i, plat::SocketError why) {
    TcpRedial& r = ip.redial[i];
    IPIF_LOG(5, "TCP connection to decoder %s lost (%s): connecting again every %d ms", r.destText,
             plat::SocketErrorText(why), kReconnectIntervalMs);
    plat::SocketClose(ip.socket[i]);
    ip.socket[i] = plat::Socket{};
    r.down = true;
    // The first attempt is due at once, so the next send call tries it without waiting.
    r.since = r.next = MonotonicMs();
    r.attempts = 0;
    NET_LinkStat(i).state = 3;
}

// True once socket i is connected again. Between attempts a call waits a
// little and fails, so the send thread neither spins nor stalls.
bool TcpRedialDue(int i) {
    TcpRedial& r = ip.redial[i];
    const int64_t now = MonotonicMs();
    if (now < r.next) {
        plat::SleepMs(static_cast<uint32_t>(std::min<int64_t>(kDownWaitMs, r.next - now)));
        return false;
    }
    // Checked before connecting, so a stopping layer does not wait out another attempt of up to
    // 500 ms.
    if (Layer().stop.load()) return false;
    // Set before the attempt, so the interval runs from start to start: an attempt that times out
    // after 500 ms leaves about 500 ms of short waits.
    r.next = now + kReconnectIntervalMs;
    ++r.attempts;
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    if (!s.Valid()) return false;
    plat::SocketSetOption(s, plat::kSocketLinger, 0);
    plat::SocketSetOption(s, plat::kSocketReuseAddress, 1);
    if (!plat::SocketConnect(s, ip.dest[i], kReconnectWaitMs)) {
        plat::SocketClose(s);
        return false;
    }
    // A new socket has none of the options IP_Open_Socket set, so they are repeated here; a change
    // to one list belongs in the other too.
    plat::SocketSetOption(s, plat::kSocketSendBuffer, 2000);
    plat::SocketSetOption(s, plat::kSocketMulticastTimeToLive, NET_GetTtl());
    if (ip.localIp[i]) plat::SocketSetMulticastInterface(s, ip.localIp[i]);
    plat::SocketSetOption(s, plat::kSocketTypeOfService, Setting("TOS", 0) & 255);
    ip.socket[i] = s;
    r.down = false;
    IPIF_LOG(3, "TCP connection to decoder %s established again after %d ms (%d attempts)", r.destText,
             static_cast<int>(MonotonicMs() - r.since), r.attempts);
    NET_LinkStat(i).state = 1;
    return true;
}

// One framed send. TCP: the length word and the packet go as one buffer and
// a short send is finished; a connection that took part of a frame, or
// failed, is closed and made again, since the decoder can no longer find the
// frame boundaries. A send that only timed out (the decoder reads slowly)
// keeps the connection.
long SendOn(int i, const uint8_t* packet, int length) {
    if (ip.tcp && ip.redial[i].down && !TcpRedialDue(i)) return 0;
    const plat::Socket s = ip.socket[i];
    if (!s.Valid()) return 0;
    long n;
    if (ip.tcp) {
        // Room for the length word and a packet of up to 2048 bytes; the word is little-endian, so
        // 1300 goes out as 0x14, 0x05.
        uint8_t frame[2 + 2048];
        frame[0] = static_cast<uint8_t>(length);
        frame[1] = static_cast<uint8_t>(length >> 8);
        std::memcpy(frame + 2, packet, static_cast<size_t>(length));
        const long total = length + 2;
        n = plat::SocketSendAll(s, frame, static_cast<size_t>(total), kSendTimeoutMs);
        if (n != total) {
            // Read before logging and closing, since those may replace the last error.
            const plat::SocketError why = plat::LastSocketError();
            if (n > 0) IPIF_LOG(5, "TCP send broke off inside a packet (%ld of %ld bytes): connection closed", n, total);
            // A timeout with nothing sent leaves the stream at a frame boundary, so the packet can
            // be tried again. With 700 of 1302 bytes gone, the decoder would take the next frame's
            // start as the rest of this one.
            if (n > 0 || why != plat::kSocketTimedOut) TcpConnectionLost(i, why);
            return 0;
        }
        n = length;
    } else {
        n = plat::SocketSendTo(s, packet, static_cast<size_t>(length), ip.dest[i], kSendTimeoutMs);
        if (n < 0) return 0;
    }
    ip.secondBytes[i] += static_cast<uint64_t>(n);
    ++ip.secondPackets[i];
    return n;
}

void SecondStatistics() {
    const uint32_t now = plat::MultimediaTimeMs();
    const uint32_t elapsed = now - ip.secondStart;
    if (elapsed <= 1000) return;
    for (int i = 0; i < 2; ++i) {
        if (!ip.socket[i].Valid()) continue;
        NetLinkStat& r = NET_LinkStat(i);
        r.packetsSent += ip.secondPackets[i];
        r.bytesSent += ip.secondBytes[i];
        // Units of 1024 bits per second: 125000 bytes in 1001 ms are about 999000 bits per second
        // and give a rate of 975. The byte count is 64 bits wide, so the product has room.
        r.rate = static_cast<uint32_t>(ip.secondBytes[i] * 8000 / elapsed / 1024);
        r.state = ip.secondPackets[i] ? 2 : 3;
        ip.secondBytes[i] = 0;
        ip.secondPackets[i] = 0;
    }
    ip.secondStart = now;
}

// Requests arrive on the first socket, the one packets are sent from, and are read until a receive
// fails. An empty datagram returns 0 and does not end the loop.
void PollPullRequests() {
    if (!PullStreamIsActive() || !ip.socket[0].Valid() || ip.tcp) return;
    uint8_t data[2048];
    plat::SocketAddress from;
    for (;;) {
        const long n = plat::SocketReceiveFrom(ip.socket[0], data, sizeof data, &from, 0);
        if (n < 0) break;
        PullStreamHandleRequest(data, static_cast<int>(n), from.ip, from.port);
    }
}

}  // namespace

bool UdpSendPacket(const uint8_t* packet, int length) {
    const int kind = Layer().multiplex.load();
    long sent = 0;
    // A broken second TCP connection has an invalid socket, yet must count here: only a call of
    // SendOn for link 1 makes it again.
    const bool two = ip.socket[1].Valid() || (ip.tcp && ip.redial[1].down);
    if (!two || kind == kSingle) {
        sent = SendOn(0, packet, length);
    } else if (kind == kMultiplex) {
        ip.alternate = !ip.alternate;
        // Packets alternate, beginning with link 1 after an open. One that link 1 could not take
        // goes out on link 0; a failure on link 0 is not passed the other way.
        if (ip.alternate) sent = SendOn(1, packet, length);
        if (!ip.alternate || sent == 0) sent = SendOn(0, packet, length);
    } else if (kind == kBroadcast) {
        sent = std::max(SendOn(0, packet, length), SendOn(1, packet, length));
    }
    // MONITOR with two sockets sends nothing: what it is meant to do is open.
    SecondStatistics();
    PollPullRequests();
    return sent == length;
}

namespace netl {

// Opens the link to the first decoder, which must succeed, and a second one when possible. The TCP
// setting and the local addresses must be settled before IP_Open_Socket is called, as it depends
// on both.
bool IpTransportOpen(const char* dest1, int port1, const char* dest2, int port2, const char* local, int localPort) {
    SendLayer& L = Layer();
    ip.localText[0][0] = ip.localText[1][0] = 0;
    IpTransportClose();
    IPIF_LOG(3, "Decoder IP1 is set to %s", *dest1 ? dest1 : "NOT-ASSIGNED");
    IPIF_LOG(3, "Decoder IP2 is set to %s", dest2 && *dest2 ? dest2 : "NOT-ASSIGNED");
    std::memset(ip.secondBytes, 0, sizeof ip.secondBytes);
    std::memset(ip.secondPackets, 0, sizeof ip.secondPackets);
    ip.secondStart = plat::MultimediaTimeMs();
    ip.alternate = false;
    IPIF_LOG(3, "===== Initializing IP transport sockets =============");
    ip.tcp = Setting("TCP", 0) != 0;
    IPIF_LOG(3, ip.tcp ? ">>>>>>>>>>>> reliable TCP/IP mode<<<<<<<<<<<<<" : ">>>>>>>>>>>> UDP/IP mode<<<<<<<<<<<<<");
    // A given local address fills only the first slot; the second was cleared above, so no second
    // socket is opened in this case.
    if (local && *local) {
        strlcpy(ip.localText[0], local, sizeof ip.localText[0]);
        NetLinkStat& r = NET_LinkStat(0);
        r.Reset();
        strlcpy(r.address, local, sizeof r.address);
        strlcpy(r.name, "base", sizeof r.name);
    } else {
        LocalAddresses(dest2);
    }
    if (!ip.localText[0][0]) {
        IPIF_LOG(3, "IP network is down!");
        plat::SleepMs(1000);
        return false;
    }
    const char* mode = NET_GetModeName();
    IPIF_LOG(3, "#0: TargetIP(decoder)=%s Local_IP =%s NetworkMultiplex=%s", dest1, ip.localText[0], mode);
    IPIF_LOG(3, "Opening Network interface #0");
    ip.socket[0] = IP_Open_Socket(0, ip.localText[0], localPort, dest1, port1, &ip.dest[0], nullptr);
    IPIF_LOG(3, "IP_Socket=%d", ip.socket[0].id);
    if (!ip.socket[0].Valid()) return false;
    IPIF_LOG(3, "#1: SecondIP(decoder)=%s Local_IP2=%s NetworkMultiplex=%s", dest2 ? dest2 : "", ip.localText[1], mode);
    // The second link needs its own destination and a local address other than loopback, and is
    // not used in single mode. Its failure is logged and the open still succeeds.
    if (dest2 && *dest2 && ip.localText[1][0] && L.multiplex.load() != kSingle &&
        std::strcmp(ip.localText[1], "127.0.0.1") != 0) {
        IPIF_LOG(3, "Opening Network interface #1");
        ip.socket[1] = IP_Open_Socket(1, ip.localText[1], 0, dest2, port2, &ip.dest[1], nullptr);
        IPIF_LOG(3, "IP_Socket2=%d", ip.socket[1].id);
        if (!ip.socket[1].Valid()) IPIF_LOG(3, "IP_Socket2 is down, ignoring!");
    }
    // 28 bytes are the IPv4 header without options, 20, and the UDP header, 8: a pack size of 1500
    // leaves 1472 for the payload.
    L.transportOverhead = 28;
    L.transportPayload = NET_GetIpPackSize() - 28;
    IPIF_LOG(3, "MaxPayload size....... %dB", L.transportPayload.load());
    return true;
}

void IpTransportWake() {
    // The sockets are shut down but stay open, so a thread still using them keeps a valid handle
    // until IpTransportClose.
    for (const plat::Socket& s : ip.socket)
        if (s.Valid()) plat::SocketShutdown(s, plat::kShutdownBoth);
}

void IpTransportClose() {
    // Cleared before the early return: after lost TCP connections both sockets are already
    // invalid, and a mark left here would outlive the transport.
    ip.redial[0].down = ip.redial[1].down = false;
    if (!ip.socket[0].Valid() && !ip.socket[1].Valid()) return;
    IPIF_LOG(3, "Closing IP sockets");
    for (int i = 0; i < 2; ++i) {
        plat::Socket& s = ip.socket[i];
        if (!s.Valid()) continue;
        plat::SocketSetOption(s, plat::kSocketLinger, i == 0 ? 2 : 0);
        plat::SocketShutdown(s, plat::kShutdownBoth);
        plat::SocketClose(s);
        s = plat::Socket{};
    }
    IPIF_LOG(3, "IP sockets are closed");
}

}  // namespace netl
