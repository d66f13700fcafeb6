#include <atomic>
#include <cstring>
#include <string>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/net.h"
#include "platform/socket.h"

namespace {

// Any public address serves: the route toward it is looked up locally and no
// packet is sent. A documentation address keeps every real host out of it.
constexpr const char* kDefaultRoutePeer = "192.0.2.1";

std::atomic<AdapterSource> adapterSource{nullptr};

bool UsableAddress(const std::string& text) {
    uint32_t v = 0;
    // An unparsable address counts as the broadcast address.
    if (!plat::ParseIPv4(text.c_str(), v)) return false;
    return v != plat::kAnyAddress && v != plat::kLoopbackAddress && v != plat::kBroadcastAddress;
}

bool WalkedKind(uint32_t kind) {
    return kind == plat::kAdapterEthernet || kind == plat::kAdapterPpp || kind == plat::kAdapterWireless ||
           kind == plat::kAdapterMobile || kind == 259;
}

// The two-call protocol of the adapter query: the size query must find
// something, the list query must succeed.
bool LoadAdapters(std::vector<plat::NetAdapter>& list) {
    AdapterSource source = adapterSource.load();
    int rc = source ? source(list) : plat::ListNetworkAdapters(list);
    if (rc != 0) {
        LogPrint(5, AppTimeMs(), "FRWK", "Error code 2 #%u", static_cast<unsigned>(rc));
        return false;
    }
    if (list.empty()) {
        LogPrint(5, AppTimeMs(), "FRWK", "Error code 1 #%u", 232u);  // no data
        return false;
    }
    return true;
}

}  // namespace

void SetAdapterSource(AdapterSource source) { adapterSource.store(source); }

bool GetHostIP4(const char* host, char* out, size_t size) {
    if (!host || !out || size == 0) return false;
    std::vector<uint32_t> ips;
    // Each call gets its own message, so concurrent failures stay apart.
    std::string message;
    if (!plat::ResolveHostIPv4(host, ips, &message)) {
        LogPrint(5, AppTimeMs(), "FRWK", "AddrInfo err: %i - %s", plat::LastSocketSystemError(), message.c_str());
        return false;
    }
    strlcpy(out, plat::IPv4Text(ips.front()).c_str(), size);
    return true;
}

bool LocalIPForPeer(const char* peer, char* out, size_t size) {
    if (!peer || !out || size == 0) return false;
    plat::SocketAddress to{0, 53};
    if (!plat::ParseIPv4(peer, to.ip)) return false;
    plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
    if (!s.Valid()) return false;
    bool ok = false;
    plat::SocketAddress local;
    // A UDP connect only picks the route and the source address.
    if (plat::SocketConnect(s, to, 0) && plat::SocketLocalAddress(s, local)) {
        strlcpy(out, plat::IPv4Text(local.ip).c_str(), size);
        ok = true;
    }
    plat::SocketClose(s);
    return ok;
}

bool LocalIPForHost(const char* host, char* out, size_t size) {
    char peer[64];
    return GetHostIP4(host, peer, sizeof peer) && LocalIPForPeer(peer, out, size);
}

bool LocalIPDefault(char* out, size_t size) { return LocalIPForPeer(kDefaultRoutePeer, out, size); }

int CountEthernetIP4() {
    std::vector<plat::NetAdapter> list;
    if (!LoadAdapters(list)) return 0;
    int n = 0;
    for (const auto& a : list) {
        if (a.kind != plat::kAdapterEthernet || !UsableAddress(a.gateway)) continue;
        for (const auto& addr : a.addresses)
            if (UsableAddress(addr)) ++n;
    }
    return n;
}

bool GetAdapterIP4(int index, char* address, char* description) {
    if (address) strlcpy(address, "N/A", 22);
    if (description) description[0] = 0;
    std::vector<plat::NetAdapter> list;
    if (!LoadAdapters(list)) return false;
    // Adapters with a usable gateway first, then the rest, each in the
    // system's order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& a : list) {
            if (!WalkedKind(a.kind) || UsableAddress(a.gateway) != (pass == 0)) continue;
            for (const auto& addr : a.addresses) {
                if (!UsableAddress(addr)) continue;
                if (index-- != 0) continue;
                if (address) strlcpy(address, addr.c_str(), 22);
                if (description) strlcpy(description, a.description.c_str(), 260);
                return true;
            }
        }
    }
    return false;
}

int GetPrimaryAddressText(int, char* out, int* flag) {
    if (out) strlcpy(out, "N/A", 4);
    if (flag) *flag = 0;
    return 0;
}
