// The pull stream's live-connection answer and command, and the port-list
// file as the decoder network page reads and writes it.
#include "control-program/shell/live_connection.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <climits>

#include "control-program/shell/port_list.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/temp_dir.h"

namespace {

using Texts = std::vector<std::string>;

TEST(LiveConnection, AnswersFillUpToSevenControls) {
    const struct {
        const char* name;
        std::string answer;
        // An empty piece at the very end is not counted: "::" gives 1, while "::::x" keeps its two
        // empty pieces and gives 3.
        int pieces;
        // False for an empty answer and for more than 16 pieces. The 3000 colons are 1500
        // separators and so 1500 pieces.
        bool write;
        // At most the first seven pieces, percent-decoded. Malformed escapes such as %zz and %4
        // stay as they are, and %00 vanishes, so 12%00ab becomes 12ab.
        Texts texts;
        // Taken from the leading digits of the second text: 12ab gives 12, 99999999999 is cut to
        // 65535, and -5 or an empty or absent text gives 0.
        int port;
    } cases[] = {
        {"seven", "10.0.0.1::1770::us%3Aer::pw::rep::drm::prod", 7, true,
         {"10.0.0.1", "1770", "us:er", "pw", "rep", "drm", "prod"}, 1770},
        {"empty producer", "10.0.0.1::1770::u::p::r::d::", 6, true, {"10.0.0.1", "1770", "u", "p", "r", "d"}, 1770},
        {"eight", "a::2::c::d::e::f::g::h", 8, true, {"a", "2", "c", "d", "e", "f", "g"}, 2},
        {"empty pieces count", "::::x", 3, true, {"", "", "x"}, 0},
        {"empty", "", 0, false, {}, 0},
        {"only a separator", "::", 1, true, {""}, 0},
        {"sixteen", "a::1::c::d::e::f::g::h::i::j::k::l::m::n::o::p", 16, true, {"a", "1", "c", "d", "e", "f", "g"}, 1},
        {"seventeen", "a::1::c::d::e::f::g::h::i::j::k::l::m::n::o::p::q", 17, false, {}, 0},
        {"3000 colons", std::string(3000, ':'), 1500, false, {}, 0},
        {"bad escapes", "%zz::12%00ab::%00::%4", 4, true, {"%zz", "12ab", "", "%4"}, 12},
        {"huge port", "h::99999999999", 2, true, {"h", "99999999999"}, 65535},
        {"port not a number", "h::-5", 2, true, {"h", "-5"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LiveConnectionFill fill = DecodeLiveConnection(c.answer);
        EXPECT_EQ(fill.pieces, c.pieces);
        EXPECT_EQ(fill.write, c.write);
        EXPECT_EQ(fill.texts, c.texts);
        EXPECT_EQ(fill.port, c.port);
    }
}

TEST(LiveConnection, TheCommandEscapesEveryValueAndServersMatchByAddress) {
    // A colon or percent sign inside a value becomes %3A or %25, so a "::" in the command can only
    // be a separator. The empty fifth value leaves two separators side by side.
    EXPECT_EQ(LiveConnectionCommand({"127.0.0.1", "1770", "us:er", "p%w", "", "d", "::"}),
              "set::IpLiveConn::127.0.0.1::1770::us%3Aer::p%25w::::d::%3A%3A");
    // What the command carries comes back whole.
    const LiveConnectionFill back =
        DecodeLiveConnection(LiveConnectionCommand({"a", "1", "us:er", "p%w", "r", "d", "x::y"}).substr(17));
    // The substr(17) above removes "set::IpLiveConn::", 3 + 2 + 10 + 2 characters, which leaves
    // the form an answer has.
    EXPECT_EQ(back.texts, (Texts{"a", "1", "us:er", "p%w", "r", "d", "x::y"}));

    LiveServerList servers(3);
    servers[0].ip = "10.0.0.1";
    servers[0].port = 1000;
    // The port of this entry is left as constructed; the last check finds it under 1770.
    servers[1].ip = "10.0.0.2";
    servers[2].ip = "10.0.0.1";
    servers[2].port = 2000;
    // Results count from 1, and 0 means no match. With false the port is ignored and the first
    // entry with the address wins; with true both must agree, so port 2000 picks the third entry.
    EXPECT_EQ(MatchingServer(servers, "10.0.0.1", false, 0), 1);
    EXPECT_EQ(MatchingServer(servers, "10.0.0.1", true, 2000), 3);
    EXPECT_EQ(MatchingServer(servers, "10.0.0.1", true, 3000), 0);
    EXPECT_EQ(MatchingServer(servers, "10.0.0.3", false, 0), 0);
    EXPECT_EQ(MatchingServer(servers, "10.0.0.2", true, 1770), 2);
}

// Nothing is checked between parsing and reading, so a text that is not XML also goes on to
// ReadPortList, which has to answer with the fallback. Pairs let the expected lists be compared
// with ==.
std::vector<std::pair<std::string, int>> Entries(const std::string& xml) {
    TiXmlDocument document;
    ParseXmlText(xml, document);
    std::vector<std::pair<std::string, int>> out;
    for (const PortEntry& e : ReadPortList(document)) out.emplace_back(e.name, e.port);
    return out;
}

TEST(PortList, ReadsPortElementsWithBothAttributes) {
    using List = std::vector<std::pair<std::string, int>>;
    const List fallback = {{"Default", 1770}};
    const struct {
        const char* name;
        std::string xml;
        // Only port elements directly under the root that have both attributes count, though the
        // name may be empty. If none is left, the single fallback entry is returned.
        List entries;
    } cases[] = {
        {"name only skipped", R"(<settings><port name="A" value="1234"/><port name="B"/></settings>)", {{"A", 1234}}},
        {"other elements", R"(<conf platform="64"><ports name="A" value="1"/><x/></conf>)", fallback},
        {"leading digits", R"(<s><port name="" value="12ab"/><port name="n" value="-1"/></s>)", {{"", 12}, {"n", 0}}},
        {"huge value", R"(<s><port name="h" value="99999999999"/></s>)", {{"h", INT_MAX}}},
        {"nested ports skipped", R"(<s><g><port name="x" value="1"/></g></s>)", fallback},
        {"not XML", std::string("\x01\xff\x00<port", 7), fallback},
        {"empty", "", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Entries(c.xml), c.entries);
    }
    std::string many = "<settings>";
    for (int i = 0; i < 10000; ++i) many += "<port name=\"p" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
    many += "</settings>";
    const auto read = Entries(many);
    // An ASSERT, since back() on an empty vector would be undefined.
    ASSERT_EQ(read.size(), 10000u);
    EXPECT_EQ(read.back(), (std::pair<std::string, int>{"p9999", 9999}));
}

TEST(PortList, SavedListsReadBackAndPathsFollowTheDataFolder) {
    TempDir dir;
    const std::string path = dir.File("portlist.xml");
    ASSERT_TRUE(SavePortList({{"", 1770}, {"Studio <2>", 5004}}, path));
    const std::string text = dir.Read("portlist.xml");
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"), std::string::npos);
    EXPECT_NE(text.find("<port name=\"\" value=\"1770\" />"), std::string::npos);
    // The angle brackets have to be escaped on saving, or this parse would not give the name back.
    EXPECT_EQ(Entries(text), (std::vector<std::pair<std::string, int>>{{"", 1770}, {"Studio <2>", 5004}}));

    ResetStartupSettings();
    EXPECT_EQ(PullPresetPath(), "/var/lib/halvoy/PULL_DEC.xml");
    Startup().appDataDir = dir.Path();
    EXPECT_EQ(PortListPath(), dir.File("portlist.xml"));
    EXPECT_EQ(PullPresetPath(), dir.File("PULL_DEC.xml"));
    // The settings are shared by the whole process, so the scratch path must not stay in them for
    // later tests.
    ResetStartupSettings();
}

}  // namespace
