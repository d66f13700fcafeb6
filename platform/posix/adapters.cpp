/*
 * Builds the adapter list from three sources: getifaddrs supplies names, flags and addresses,
 * sysfs mostly decides the kind, and the kernel's route table gives the gateway. Kind and gateway
 * are looked up once, at an interface's first entry; later entries for the same name only add
 * addresses. Unreadable sysfs or route files lead to default values, not to a failed listing.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/net.h"

namespace plat {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string ReadLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

bool IsWwan(const std::string& base) {
    std::ifstream f(base + "/uevent");
    std::string line;
    while (std::getline(f, line))
        if (line == "DEVTYPE=wwan") return true;
    return false;
}

// Linux link types (ARPHRD_*) and sysfs markers onto the adapter kinds.
uint32_t KindOf(const std::string& ifname, unsigned flags) {
    if (flags & IFF_LOOPBACK) return kAdapterLoopback;
    const std::string base = "/sys/class/net/" + ifname;
    const std::string type = ReadLine(base + "/type");
    // Tested before the type, because a mobile modem can present itself with the Ethernet type 1.
    if (IsWwan(base)) return kAdapterMobile;
    if (type == "1") {
        if (Exists(base + "/wireless") || Exists(base + "/phy80211")) return kAdapterWireless;
        return kAdapterEthernet;
    }
    if (type == "512") return kAdapterPpp;
    if (type == "772") return kAdapterLoopback;
    return kAdapterOther;
}

// First default route's gateway per interface from /proc/net/route.
std::string DefaultGateway(const std::string& ifname) {
    std::ifstream f("/proc/net/route");
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string iface, dest, gw, flagsText;
        if (!(in >> iface >> dest >> gw >> flagsText)) continue;
        // Destination 00000000 is the default route.
        if (iface != ifname || dest != "00000000") continue;
        unsigned long flags = std::strtoul(flagsText.c_str(), nullptr, 16);
        if (!(flags & 0x2)) continue;  // RTF_GATEWAY
        in_addr a{};
        // The table prints the address as a host-order number of its network-order bytes, so no
        // htonl is needed: on a little-endian machine 0101A8C0 is stored as C0 A8 01 01 and reads
        // 192.168.1.1.
        a.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &a, text, sizeof text)) return text;
    }
    return "0.0.0.0";
}

}  // namespace

int ListNetworkAdapters(std::vector<NetAdapter>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return errno ? errno : EIO;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_name) continue;
        NetAdapter* a = nullptr;
        // getifaddrs returns one entry per address, so a name can recur. The pointer is looked up
        // afresh each round because emplace_back may move the elements.
        for (auto& e : out)
            if (e.name == p->ifa_name) a = &e;
        if (!a) {
            out.emplace_back();
            a = &out.back();
            a->name = p->ifa_name;
            a->description = p->ifa_name;
            a->kind = KindOf(a->name, p->ifa_flags);
            a->gateway = DefaultGateway(a->name);
        }
        // ifa_addr may be null; an interface without IPv4 stays listed with no addresses.
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) a->addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return 0;
}

}  // namespace plat
