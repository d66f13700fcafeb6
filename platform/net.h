#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace plat {

// Socket start-up for the process: ignores SIGPIPE so a send on a closed
// connection returns an error instead of ending the process. Counted: each
// successful call needs one SocketCleanup.
bool SocketStartup();
void SocketCleanup();

// Adapter kinds, numbered as the encoder's adapter rules know them.
enum AdapterKind : uint32_t {
    kAdapterOther = 1,
    kAdapterEthernet = 6,
    kAdapterPpp = 23,
    kAdapterLoopback = 24,
    kAdapterWireless = 71,
    kAdapterMobile = 237,
};

// One network interface with its IPv4 addresses, in the system's order.
struct NetAdapter {
    uint32_t kind = kAdapterOther;
    std::string name;
    std::string description;
    std::string gateway = "0.0.0.0";     // first default gateway, "0.0.0.0" when none
    std::vector<std::string> addresses;  // dotted IPv4 texts
};

// Lists the interfaces (getifaddrs, sysfs kinds, default routes). 0 on
// success, else the system's error number.
int ListNetworkAdapters(std::vector<NetAdapter>& out);

}  // namespace plat
