#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/net.h"

namespace {

// Any public address serves: the route toward it is looked up locally and no
// packet is sent. A documentation address keeps every real host out of it.
constexpr const char* kDefaultRoutePeer = "192.0.2.1";

std::atomic<AdapterSource> adapterSource{nullptr};

bool UsableAddress(const std::string& text) {
    in_addr a{};
    // An unparsable address counts as the broadcast address.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    const uint32_t v = ntohl(a.s_addr);
    return v != 0 && v != 0x7F000001u && v != 0xFFFFFFFFu;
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
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        // Each call formats its own message, so concurrent failures stay apart.
        char message[1024];
        if (rc == EAI_SYSTEM) {
            char system[256];
            strlcpy(message, strerror_r(errno, system, sizeof system), sizeof message);
        } else
            strlcpy(message, gai_strerror(rc), sizeof message);
        LogPrint(5, AppTimeMs(), "FRWK", "AddrInfo err: %i - %s", rc, message);
        if (res) freeaddrinfo(res);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(res);
    if (ok) strlcpy(out, text, size);
    return ok;
}

bool LocalIPForPeer(const char* peer, char* out, size_t size) {
    if (!peer || !out || size == 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    if (inet_pton(AF_INET, peer, &to.sin_addr) != 1) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN];
    // A UDP connect only picks the route and the source address.
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
        strlcpy(out, text, size);
        ok = true;
    }
    close(fd);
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
