/*
 * Turns destination texts into IPv4 addresses. A destination is tried as dotted text, then as a
 * loopback word, and then goes to the system resolver if it has a dot or is "localhost", else to
 * the server table and the domain suffix. The table and suffix are shared by the whole file and
 * kept as pointers, so SetServerTable must come before the look-ups that need them, and its caller
 * must keep the rows and strings alive.
 */
#include "encoder/net/dest_address.h"

#include <cctype>
#include <cstring>

#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/socket.h"

namespace {

const ServerTableRow* serverRows = nullptr;
size_t serverCount = 0;
const char* domainSuffix = "";

bool SameTextIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The casts matter because tolower is undefined for negative char values.
        const int x = std::tolower(static_cast<unsigned char>(*a)), y = std::tolower(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

bool IsLoopbackWord(const char* text) {
    return std::strcmp(text, "loop") == 0 || std::strcmp(text, "self") == 0 || std::strcmp(text, "this") == 0;
}

int ServerRowOf(const char* address) {
    // Compares spelling, not numeric value; the first matching row wins.
    for (size_t i = 0; i < serverCount; ++i)
        if (std::strcmp(serverRows[i].address, address) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

void SetServerTable(const ServerTableRow* rows, size_t count, const char* suffix) {
    serverRows = rows;
    // A null table counts as empty, so the loops over the rows never touch it.
    serverCount = rows ? count : 0;
    domainSuffix = suffix ? suffix : "";
}

bool ParseDottedIPv4(const char* text, uint32_t* ip) {
    uint32_t value = 0;
    if (!text || !plat::ParseIPv4(text, value)) return false;
    if (ip) *ip = value;
    return true;
}

int ResolveServerName(const char* name, char* out, size_t size) {
    if (!name || !*name || !out || size == 0) return 0;
    int found = 0;
    for (size_t i = 0; i < serverCount; ++i) {
        if (SameTextIgnoringCase(serverRows[i].name, name)) {
            strlcpy(out, serverRows[i].address, size);
            found = 1;
            break;
        }
    }
    // Without a suffix the bare name would go to whatever resolver the
    // machine has, which is not the deployment's own service.
    if (*domainSuffix) {
        char full[260];
        strlcpy_260(full, name);
        strlcat_260(full, domainSuffix);
        // A row found above does not end the search: the suffixed name is still resolved into the
        // same out, and either success counts.
        if (GetHostIP4(full, out, size)) found = 1;
    }
    return found;
}

int ResolveDestAddress(const char* text, char* out, size_t size) {
    if (!text || !out || size == 0) return -1;
    if (ParseDottedIPv4(text, nullptr)) {
        strlcpy(out, text, size);
        return ServerRowOf(out);
    }
    if (IsLoopbackWord(text)) {
        strlcpy(out, "127.0.0.1", size);
        return -1;
    }
    // Resolving into a local buffer keeps out unchanged until the result has parsed as an address.
    char address[64];
    bool resolved = std::strchr(text, '.') || SameTextIgnoringCase(text, "localhost")
                        ? GetHostIP4(text, address, sizeof address)
                        : ResolveServerName(text, address, sizeof address) != 0;
    if (!resolved || !ParseDottedIPv4(address, nullptr)) return -1;
    strlcpy(out, address, size);
    return ServerRowOf(out);
}

uint32_t ResolveHostAddress(NetDestination* record, const char* name) {
    if (!name || !*name) return 0;
    char address[64];
    uint32_t ip = 0;
    if (!(GetHostIP4(name, address, sizeof address) && ParseDottedIPv4(address, &ip)) && !ParseDottedIPv4(name, &ip))
        return 0;
    if (record) record->ip = ip;
    return ip;
}
