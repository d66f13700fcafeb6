#pragma once
// Destination names to IPv4 addresses: dotted texts, the loopback words,
// names through the system resolver and the built-in server table.
#include <cstddef>
#include <cstdint>

// IPv4 address and port of a peer, both in host order (127.0.0.1 is
// 0x7F000001).
struct NetDestination {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// Destination text to a dotted IPv4 text in out: a dotted address as it
// stands; "loop", "self" and "this" give "127.0.0.1"; a name with a dot, or
// "localhost", through the system resolver; any other name through
// ResolveServerName. Unresolved: out unchanged. Returns the row of the server
// table whose address equals the result, -1 when none (always -1 for the
// loopback words and for a null text).
int ResolveDestAddress(const char* text, char* out, size_t size);
// 1 when the name is a row of the server table (out = its address) or the
// name joined with the deployment's domain suffix resolved; else 0.
int ResolveServerName(const char* name, char* out, size_t size);
// The name's IPv4 address (resolver first, else the dotted text parsed),
// also stored into the record; 0 when neither gives one (record unchanged).
uint32_t ResolveHostAddress(NetDestination* record, const char* name);

// True for a dotted IPv4 text ("a.b.c.d", each part 0..255); ip then holds
// the address in host order (ip may be null).
bool ParseDottedIPv4(const char* text, uint32_t* ip);

// The deployment's server table and domain suffix (empty in these builds).
struct ServerTableRow {
    const char* name;
    const char* address;
};
void SetServerTable(const ServerTableRow* rows, size_t count, const char* domainSuffix);
