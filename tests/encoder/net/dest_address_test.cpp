/*
 * Checks how destination text becomes an IPv4 address, by dotted parsing, by local names and by a
 * server table. The table is shared by the whole process, so the test that fills it empties it
 * again.
 */
#include "encoder/net/dest_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The return value is a server table row, so -1 does not mean failure; only the output buffer
// tells whether an address was found.
TEST(DestAddress, ResolveDestAddressCases) {
    // Only names the hosts file answers: no look-up leaves the machine.
    struct Case {
        const char* text;
        const char* out;  // "-" when out stays unchanged
        int row;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3", -1},   {"loop", "127.0.0.1", -1},  {"self", "127.0.0.1", -1},
        {"this", "127.0.0.1", -1},      {"localhost", "127.0.0.1", -1}, {"decoder", "-", -1},
        {"", "-", -1},
    };
    for (const auto& c : cases) {
        char out[22] = "unchanged";
        EXPECT_EQ(ResolveDestAddress(c.text, out, sizeof out), c.row) << c.text;
        EXPECT_EQ(std::string(out), std::string(c.out[0] == '-' ? "unchanged" : c.out)) << c.text;
    }
    char out[22] = "unchanged";
    EXPECT_EQ(ResolveDestAddress(nullptr, out, sizeof out), -1);
}

// Names match without regard to case. ResolveServerName returns 1 for a hit and 0 for a miss,
// whereas ResolveDestAddress returns the row, so its 0 for relay is a hit.
TEST(DestAddress, ServerTableRowsAreFoundByNameAndByAddress) {
    const ServerTableRow rows[] = {{"relay", "127.0.0.9"}, {"Studio", "127.0.0.7"}};
    SetServerTable(rows, 2, "");
    char out[22] = "";
    EXPECT_EQ(ResolveServerName("STUDIO", out, sizeof out), 1);
    EXPECT_STREQ(out, "127.0.0.7");
    EXPECT_EQ(ResolveServerName("", out, sizeof out), 0);
    EXPECT_EQ(ResolveServerName("nowhere", out, sizeof out), 0);
    EXPECT_EQ(ResolveDestAddress("relay", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.9");
    EXPECT_EQ(ResolveDestAddress("127.0.0.7", out, sizeof out), 1);
    SetServerTable(nullptr, 0, nullptr);
    EXPECT_EQ(ResolveServerName("relay", out, sizeof out), 0);
}

// Addresses are held with the first octet in the top byte. A failed look-up returns 0 but keeps
// the earlier address in the record.
TEST(DestAddress, ResolveHostAddressStoresIntoTheRecord) {
    NetDestination d;
    d.port = 1770;
    EXPECT_EQ(ResolveHostAddress(&d, "127.0.0.5"), 0x7F000005u);
    EXPECT_EQ(d.ip, 0x7F000005u);
    EXPECT_EQ(d.port, 1770);
    EXPECT_EQ(ResolveHostAddress(&d, "localhost"), 0x7F000001u);
    EXPECT_EQ(ResolveHostAddress(&d, ""), 0u);
    EXPECT_EQ(d.ip, 0x7F000001u);
}

// Exactly four parts of one to three digits, each at most 255, with nothing after them; the output
// pointer may be null.
TEST(DestAddress, DottedTextParse) {
    uint32_t ip = 0;
    EXPECT_TRUE(ParseDottedIPv4("255.255.255.255", &ip));
    EXPECT_EQ(ip, 0xFFFFFFFFu);
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4"})
        EXPECT_FALSE(ParseDottedIPv4(bad, nullptr)) << bad;
}

}  // namespace
