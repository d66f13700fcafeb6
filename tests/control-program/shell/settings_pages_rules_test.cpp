// The settings pages' decisions without windows: the congestion-window
// guess, unit letters in the bitrate text and the decoder-address note.
#include <gtest/gtest.h>

#include <climits>

#include "control-program/shell/network_page_rules.h"
#include "control-program/shell/window_guess.h"

namespace {

// The per-interface guess does not split the load: it comes out the same for one interface as for
// two, and only the total multiplies it by the interface count, as 56 and 112 in the first two
// rows show.
TEST(WindowGuess, IsTheBandwidthDelayProductInPackets) {
    struct Case {
        int n, p, b, t;
        int each;
        int64_t total;
    };
    // The first row works out as 4000 * 1024 * 150 / (1392 * 8 * 1000) = 55.2, and any remainder
    // rounds up, giving 56. The row with all zeros must still give 1, so neither a zero divisor
    // nor a zero window gets through.
    const Case cases[] = {
        {1, 1392, 4000, 150, 56, 56},
        {2, 1392, 4000, 150, 56, 112},
        {1, 1392, 1000, 110, 11, 11},                        // 10.1 rounded up
        {1, 1392, 1000000, 150, 13794, 13794},                // B << 10 still fits 32 bits
        {1000, 1, 1000000, 8000, 1024000000, 1024000000000},  // the largest link
        {0, 0, 0, 0, 1, 1},                                   // held to 1: no division by zero
    };
    for (const Case& c : cases) {
        const WindowGuess g = GuessWindows(c.n, c.p, c.b, c.t);
        EXPECT_EQ(g.perInterface, c.each) << c.b << "/" << c.n;
        EXPECT_EQ(g.total, c.total) << c.b << "/" << c.n;
    }
    // The total is kept in 64 bits, but the shown value is an int. 1024000000000 is therefore held
    // at INT_MAX instead of wrapping, while a small total such as 112 passes unchanged.
    EXPECT_EQ(GuessWindows(1000, 1, 1000000, 8000).ShownTotal(), INT_MAX);
    EXPECT_EQ(GuessWindows(2, 1392, 4000, 150).ShownTotal(), 112);
}

TEST(BitrateUnits, ExpandTheFirstNumberBeforeAUnitLetter) {
    // The number is the run of digits directly before the letter, and the text around it is
    // dropped: "1.5M" reads as 5 * 1048576 = 5242880. T and p multiply by one, and a second
    // number, as in "1k2M", is ignored. 2047M stays just below 2^31, while 2048M reaches it and is
    // refused further down.
    const std::pair<const char*, const char*> expanded[] = {
        {"4k", "4096"},       {"4K", "4096"},      {"2M", "2097152"}, {"1G", "1073741824"}, {"8T", "8"},
        {"3p", "3"},          {"abc12kxyz", "12288"}, {"1.5M", "5242880"}, {"2047M", "2146435072"},
        {"1k2M", "1024"},
    };
    for (const auto& [text, result] : expanded) {
        const auto got = ExpandBitrateUnits(text);
        // This has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, result) << text;
    }
    // Left as typed: no unit, or past the 32-bit range.
    for (const char* text : {"4000", "", "k", "2G", "2048M", "99999999999999999999k", "4 k"})
        EXPECT_FALSE(ExpandBitrateUnits(text).has_value()) << text;
}

TEST(DecoderNote, NamesTheLiveServerAndColoursItBySession) {
    LiveServerList servers;
    auto add = [&](const char* ip, const char* name, const char* sess) {
        LiveServer s;
        s.ip = ip;
        s.name = name;
        s.sessID = sess;
        s.hostname = std::string(name) + ".host";
        servers.push_back(s);
    };
    add("10.0.0.1", "Relay A", "A1");
    add("10.0.0.2", "Relay B", "B2");
    // It shares its address with the first entry, so a lookup by address must stop at index 0 and
    // never reach session A9.
    add("10.0.0.1", "Relay A twin", "A9");
    struct Case {
        const char* address;
        const char* session;
        const char* text;
        NoteColour colour;
    };
    // The text depends on the address alone, which must match exactly; a trailing space already
    // makes it private. The colour depends on a session that starts with "$": kOk when the listed
    // session ID follows it, even with more text after, and kAlert otherwise or when no server
    // matches. Without the "$" the colour stays neutral.
    const Case cases[] = {
        {"10.0.0.1", "", "LS: Relay A", NoteColour::kWindowText},
        {"10.0.0.1", "$A1", "LS: Relay A", NoteColour::kOk},
        {"10.0.0.1", "$A1-extra", "LS: Relay A", NoteColour::kOk},
        {"10.0.0.1", "$B2", "LS: Relay A", NoteColour::kAlert},
        {"10.0.0.1", "$A9", "LS: Relay A", NoteColour::kAlert},  // the first of two with one ip
        {"10.0.0.1", "A1", "LS: Relay A", NoteColour::kWindowText},
        {"10.0.0.2", "$B2", "LS: Relay B", NoteColour::kOk},
        {"10.0.0.3", "", "(private decoder)", NoteColour::kWindowText},
        {"10.0.0.3", "$A1", "(private decoder)", NoteColour::kAlert},
        {"10.0.0.1 ", "", "(private decoder)", NoteColour::kWindowText},
        {"", "$", "(private decoder)", NoteColour::kAlert},
    };
    for (const Case& c : cases) {
        const DecoderNote note = DecoderNoteOf(servers, c.address, c.session);
        EXPECT_EQ(note.text, c.text) << c.address << " " << c.session;
        EXPECT_EQ(note.colour, c.colour) << c.address << " " << c.session;
    }
    EXPECT_EQ(LiveServerIndexOfIp(servers, "10.0.0.1"), 0);
    EXPECT_EQ(LiveServerIndexOfIp(servers, "10.0.0.9"), -1);
    EXPECT_EQ(LiveServerNames(servers), (std::vector<std::string>{"Relay A", "Relay B", "Relay A twin"}));
    EXPECT_EQ(DecoderNoteOf({}, "10.0.0.1", "").text, "(private decoder)");
}

}  // namespace
