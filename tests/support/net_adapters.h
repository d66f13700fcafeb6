#pragma once
// Two Ethernet adapters with a gateway (127.0.0.2 "eth0" and 127.0.0.3
// "eth1", both routed to lo) in place of the machine's own list, for the
// lifetime of the object: a container has only lo, which the send layer
// never takes as a local address.
#include <vector>

#include "encoder/core/sysutil.h"
#include "platform/net.h"

class ScopedTestAdapters {
public:
    ScopedTestAdapters() { SetAdapterSource(&List); }
    ~ScopedTestAdapters() { SetAdapterSource(nullptr); }
    ScopedTestAdapters(const ScopedTestAdapters&) = delete;
    ScopedTestAdapters& operator=(const ScopedTestAdapters&) = delete;

    static int List(std::vector<plat::NetAdapter>& out) {
        plat::NetAdapter a;
        a.kind = plat::kAdapterEthernet;
        a.name = a.description = "eth0";
        a.gateway = "127.0.0.254";
        a.addresses = {"127.0.0.2"};
        plat::NetAdapter b = a;
        b.name = b.description = "eth1";
        b.addresses = {"127.0.0.3"};
        out = {a, b};
        return 0;
    }
};
