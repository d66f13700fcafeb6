// The capture catalogue: the pieces of the three list answers, the tree a
// refresh builds from a scripted encoder (requests in order, lookups, label
// lists, current positions), what a hostile or absent encoder leaves, and
// the refresh over the control port with its bounded number of requests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control-program/pages/capture_catalog.h"
#include "control-program/shell/control_port_client.h"
#include "tests/support/fake_control_port.h"

namespace {

using Strings = std::vector<std::string>;

// With dropEmpty false, inner and leading empty pieces stay but the one after a final separator
// does not: ":a::b:" gives "", "a", "", "b" and no fifth piece.
TEST(CaptureText, SplitDropsEmptyPieces) {
    struct Case {
        const char* text;
        bool dropEmpty;
        Strings pieces;
    } cases[] = {
        {"a:b:c", true, {"a", "b", "c"}},
        {"::x[y]::", true, {"x[y]"}},
        {":a::b:", true, {"a", "b"}},
        {":a::b:", false, {"", "a", "", "b"}},
        {"", true, {}},
        {":::", true, {}},
        {"whole", true, {"whole"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, ":", c.dropEmpty), c.pieces) << c.text;
    // A separator of two characters is matched as a whole. "a::b::::c" splits into "a", "b", ""
    // and "c", and the empty piece is dropped.
    EXPECT_EQ(SplitText("a::b::::c", "::", true), (Strings{"a", "b", "c"}));
}

// A piece matches when a name without "[" is followed by a bracketed label; either may be empty,
// and text after the closing bracket is ignored. In "a[b[c]" the name cannot start at "a", because
// a "[" would fall inside it, so the match is "b" with the label "c".
TEST(CaptureText, BracketPiecesGiveNameAndLabel) {
    struct Case {
        const char* piece;
        bool matches;
        const char* name;
        const char* label;
    } cases[] = {
        {"AUTO[Automatic selection]", true, "AUTO", "Automatic selection"},
        {"FSRC[File source]", true, "FSRC", "File source"},
        {"a[b[c]", true, "b", "c"},  // the name cannot hold "[": the first match counts
        {"x[]", true, "x", ""},
        {"[label]", true, "", "label"},
        {"DLNK[Deck%3ALink%5D]", true, "DLNK", "Deck%3ALink%5D"},  // escapes stay
        {"tag[label]tail", true, "tag", "label"},
        {"no brackets", false, "", ""},
        {"open[only", false, "", ""},
        {"close]only", false, "", ""},
        {"a[b[c", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string name, label;
        ASSERT_EQ(MatchBracketPiece(c.piece, name, label), c.matches) << c.piece;
        // Without a match the two outputs are not looked at, so this test promises nothing about
        // them.
        if (!c.matches) continue;
        EXPECT_EQ(name, c.name) << c.piece;
        EXPECT_EQ(label, c.label) << c.piece;
    }
}

// The number must be a whole signed 32-bit value in round brackets: both ends of the range match,
// and one digit string beyond it is refused rather than cut or wrapped. As with square brackets,
// "a(b(3)" starts over at the inner name and gives "b" and 3.
TEST(CaptureText, InputPiecesGiveNameAndNumber) {
    struct Case {
        const char* piece;
        bool matches;
        const char* name;
        int value;
    } cases[] = {
        {"AUTO(-1)", true, "AUTO", -1},
        {"SDI 1(0)", true, "SDI 1", 0},
        {"HDMI%3A2(12)", true, "HDMI%3A2", 12},
        {"(7)", true, "", 7},
        {"a(b(3)", true, "b", 3},
        {"in(2147483647)", true, "in", 2147483647},
        {"in(-2147483648)", true, "in", -2147483648},
        {"in(99999999999)", false, "", 0},  // beyond 32 bits: not an input
        {"in(-)", false, "", 0},
        {"in()", false, "", 0},
        {"in(x1)", false, "", 0},
        {"in(1", false, "", 0},
        {"plain", false, "", 0},
    };
    for (const Case& c : cases) {
        // Values that no case expects, so a match that forgets to write an output is noticed, and
        // so is a failed match that touches the name.
        std::string name = "before";
        int32_t value = 99;
        ASSERT_EQ(MatchInputPiece(c.piece, name, value), c.matches) << c.piece;
        if (!c.matches) {
            EXPECT_EQ(name, "before") << c.piece;
            continue;
        }
        EXPECT_EQ(name, c.name) << c.piece;
        EXPECT_EQ(value, c.value) << c.piece;
    }
}

// A scripted encoder: answers by request, "" for the rest; the requests
// in order.
struct Script {
    std::map<std::string, std::string> answers;
    Strings asked;
    // The returned function keeps a pointer to this Script, so the Script must outlive it and must
    // not be moved meanwhile. Answers changed between two builds are seen by the second one.
    CaptureCatalog::Ask Asker() {
        return [this](const std::string& request, CaptureCatalog::AskKind kind) {
            asked.push_back(request);
            // The kind passed along must agree with the request text in both directions: input
            // list requests carry kAskInputList and the others do not.
            EXPECT_EQ(kind == CaptureCatalog::kAskInputList, request.rfind("get::CaptureInputList::", 0) == 0);
            const auto it = answers.find(request);
            return it == answers.end() ? std::string() : it->second;
        };
    }
};

// Irregular on purpose: "broken" has no brackets and makes no driver, FSRC's one device has no
// input answer, and the list for DLNK has an empty piece in the middle and a separator at its end.
Script Encoder() {
    Script s;
    s.answers = {
        {"get::CaptureDriverList", "AUTO[Automatic selection]:FSRC[File source]:DLNK[Deck%3ALink]:broken"},
        {"get::CaptureDeviceList::AUTO", "AUTO[Automatic selection]"},
        {"get::CaptureDeviceList::FSRC", "AUTO[No devices]"},
        {"get::CaptureDeviceList::DLNK", "AUTO[Automatic selection]:card0[Card A]::card1[Card B]:"},
        {"get::CaptureInputList::AUTO::AUTO", "AUTO(-1)"},
        {"get::CaptureInputList::DLNK::card0", "AUTO(-1):SDI 1(0):SDI 2(1)"},
        {"get::CaptureInputList::DLNK::card1", "AUTO(-1):HDMI%3A1(0)"},
        {"get::CaptureDriver", "DLNK"},
        {"get::CaptureDevice", "card0"},
        {"get::CaptureInputName", "SDI 2(1)"},
    };
    return s;
}

TEST(CaptureCatalogBuild, ATreeOfTheAnswersInTheirOrder) {
    Script s = Encoder();
    const CaptureCatalog c = CaptureCatalog::Build(s.Asker(), "");
    // The walk goes depth first: a driver's devices are asked for, then the inputs of each device,
    // before the next driver's turn. Devices without a scripted input answer are still asked
    // about, and the three current values come last. The set request precedes the first reading.
    EXPECT_EQ(s.asked, (Strings{"set::CaptureDriverList", "get::CaptureDriverList", "get::CaptureDeviceList::AUTO",
                                "get::CaptureInputList::AUTO::AUTO", "get::CaptureDeviceList::FSRC",
                                "get::CaptureInputList::FSRC::AUTO", "get::CaptureDeviceList::DLNK",
                                "get::CaptureInputList::DLNK::AUTO", "get::CaptureInputList::DLNK::card0",
                                "get::CaptureInputList::DLNK::card1", "get::CaptureDriver", "get::CaptureDevice",
                                "get::CaptureInputName"}));
    // The three label lists differ in form: drivers show the label alone, devices the label with
    // the name in brackets, inputs the name alone. Escapes such as %3A are not decoded in them.
    EXPECT_EQ(c.DriverLabels(), (Strings{"Automatic selection", "File source", "Deck%3ALink"}));
    EXPECT_EQ(c.DeviceLabels("FSRC"), (Strings{"No devices [AUTO]"}));
    EXPECT_EQ(c.DeviceLabels("DLNK"), (Strings{"Automatic selection [AUTO]", "Card A [card0]", "Card B [card1]"}));
    EXPECT_EQ(c.InputLabels("DLNK", "card0"), (Strings{"AUTO", "SDI 1", "SDI 2"}));
    EXPECT_EQ(c.InputLabels("DLNK", "card1"), (Strings{"AUTO", "HDMI%3A1"}));
    // Driver 2 is DLNK and its child 1 is card0, so these are the inputs AUTO, SDI 1 and SDI 2
    // with the numbers from their round brackets.
    const std::vector<CaptureEntry>& inputs = c.drivers[2].children[1].children;
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].value, -1);
    EXPECT_EQ(inputs[1].value, 0);
    EXPECT_EQ(inputs[2].value, 1);
    // A device entry has no number of its own and keeps 0.
    EXPECT_EQ(c.drivers[1].children[0].value, 0);
    EXPECT_EQ(c.currentDriver, "DLNK");
    EXPECT_EQ(c.currentDevice, "card0");
    // The answer "SDI 2(1)" is reduced to its name. The index below is the place in the list, 2,
    // and not the 1 in the brackets, because AUTO(-1) takes place 0.
    EXPECT_EQ(c.currentInput, "SDI 2");
    EXPECT_EQ(c.driverIndex, 2);
    EXPECT_EQ(c.deviceIndex, 1);
    EXPECT_EQ(c.inputIndex, 2);

    // Lookups compare whole texts, case and all; unknown names give -1 and
    // empty lists.
    EXPECT_EQ(c.FindDriver("dlnk"), -1);
    EXPECT_EQ(c.FindDriver("DLN"), -1);
    EXPECT_EQ(c.FindDevice("DLNK", "card1"), 2);
    EXPECT_EQ(c.FindDevice("NONE", "card1"), -1);
    EXPECT_EQ(c.FindInput("DLNK", "card1", "HDMI%3A1"), 1);
    EXPECT_EQ(c.FindInput("DLNK", "card9", "AUTO"), -1);
    EXPECT_TRUE(c.DeviceLabels("NONE").empty());
    EXPECT_TRUE(c.InputLabels("DLNK", "card9").empty());
    // Positions beyond a list are no entry.
    EXPECT_EQ(c.Driver(3), nullptr);
    EXPECT_EQ(c.Driver(-1), nullptr);
    EXPECT_EQ(c.Device(1, 1), nullptr);
    EXPECT_EQ(c.Input(2, 1, 3), nullptr);
    ASSERT_NE(c.Input(2, 1, 2), nullptr);
    EXPECT_EQ(c.Input(2, 1, 2)->name, "SDI 2");
}

TEST(CaptureCatalogBuild, CurrentNamesThatReadOtherwiseGiveNoPosition) {
    // The list escapes ":" inside an input name, the current input does not.
    Script s = Encoder();
    s.answers["get::CaptureDevice"] = "card1";
    // "HDMI:1" is compared with the listed "HDMI%3A1" as plain text, so the device is found at 2
    // while the input is not. The name is kept even though it has no position.
    s.answers["get::CaptureInputName"] = "HDMI:1(0)";
    CaptureCatalog c = CaptureCatalog::Build(s.Asker(), "");
    EXPECT_EQ(c.deviceIndex, 2);
    EXPECT_EQ(c.currentInput, "HDMI:1");
    EXPECT_EQ(c.inputIndex, -1);

    // A current driver the list does not name.
    s.answers["get::CaptureDriver"] = "GONE";
    c = CaptureCatalog::Build(s.Asker(), "");
    EXPECT_EQ(c.driverIndex, -1);
    // card1 still exists under DLNK, but a device is looked up below the current driver, so an
    // unknown driver leaves the device and the input without a position too.
    EXPECT_EQ(c.deviceIndex, -1);
    EXPECT_EQ(c.inputIndex, -1);
    EXPECT_TRUE(c.DeviceLabels(c.currentDriver).empty());
}

TEST(CaptureCatalogBuild, NoEncoderEmptiesAllButTheLastInputName) {
    Script none;
    const CaptureCatalog c = CaptureCatalog::Build(none.Asker(), "SDI 1");
    // An empty driver list leaves nothing to walk, so just the two opening and three closing
    // requests remain.
    EXPECT_EQ(none.asked, (Strings{"set::CaptureDriverList", "get::CaptureDriverList", "get::CaptureDriver",
                                   "get::CaptureDevice", "get::CaptureInputName"}));
    EXPECT_TRUE(c.drivers.empty());
    EXPECT_TRUE(c.DriverLabels().empty());
    EXPECT_EQ(c.currentDriver, "");
    EXPECT_EQ(c.currentDevice, "");
    EXPECT_EQ(c.currentInput, "SDI 1");  // an input name that did not answer stays
    EXPECT_EQ(c.driverIndex, -1);
    EXPECT_EQ(c.deviceIndex, -1);
    EXPECT_EQ(c.inputIndex, -1);
}

TEST(CaptureCatalogBuild, HostileListsAreReadOnlyAsFarAsTheEncoderWrites) {
    // 196,607 bytes of drivers: the first 1,023 characters hold 204 pieces,
    // of which 33 drivers are asked about.
    std::string many;
    while (many.size() + 5 <= 196607) many += "x[y]:";
    // 39,321 whole pieces take 196,605 bytes; the last two are filled with "x", which leaves an
    // unfinished piece at the end.
    many.resize(196607, 'x');
    Script s;
    s.answers["get::CaptureDriverList"] = many;
    std::string devices;
    // Device 0 gets a label of 2,000 characters and the others one character, so the cut falls
    // inside the first piece and its closing bracket is lost.
    for (int i = 0; i < 300; ++i) devices += "d" + std::to_string(i) + "[" + std::string(i == 0 ? 2000 : 1, 'n') + "]:";
    s.answers["get::CaptureDeviceList::x"] = devices;
    const CaptureCatalog c = CaptureCatalog::Build(s.Asker(), "");
    EXPECT_EQ(c.drivers.size(), kCaptureMaxDrivers);
    // The first device's 2,000-character label runs past the cut: no device.
    EXPECT_TRUE(c.drivers[0].children.empty());
    // Two opening requests, one device list per driver and three current values. The drivers all
    // share the name x, yet duplicates are not merged: each costs its own request.
    EXPECT_EQ(s.asked.size(), 2 + kCaptureMaxDrivers + 3);

    // Within the cut a device list gives its devices, one input request each.
    devices.clear();
    for (int i = 0; i < 300; ++i) devices += "d" + std::to_string(i) + "[n]:";
    s.answers["get::CaptureDeviceList::x"] = devices;
    // The build appends to this list, so it is emptied to count the second build alone.
    s.asked.clear();
    const CaptureCatalog d = CaptureCatalog::Build(s.Asker(), "");
    size_t devicesSeen = 0;
    for (const CaptureEntry& driver : d.drivers) devicesSeen += driver.children.size();
    EXPECT_EQ(s.asked.size(), 2 + kCaptureMaxDrivers + devicesSeen + 3);
    // The shortest device piece, "d0[n]:", takes six characters, so fewer than one device per five
    // characters of a cut list can come out, for each of the drivers.
    EXPECT_LT(devicesSeen, kCaptureMaxDrivers * kCaptureListChars / 5);
}

TEST(CaptureCatalogRefresh, OverTheControlPortAnswersCutAtTheirFirstZero) {
    ASSERT_EQ(SocketsStart(), 0);
    Script s = Encoder();
    // The length is passed because the text holds a zero byte; built from the literal alone, the
    // string would end after "AUTO[No".
    s.answers["get::CaptureDeviceList::FSRC"] = std::string("AUTO[No\0devices]:clip[\x01\x7f clip]", 31);
    FakeControlPort peer([&](const std::string& request) {
        const auto it = s.answers.find(request);
        // A request outside the script gets "1", which is no bracket or input piece and so adds
        // nothing to the tree.
        return FakeReply::Answer(it == s.answers.end() ? "result=1" : "result=" + it->second);
    });
    ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
    // Refresh() takes no port, so it has to be set beforehand.
    SetEncoderPort(peer.Port());
    const CaptureCatalog c = CaptureCatalog::Refresh("");
    Strings asked;
    for (const auto& r : peer.Requests()) asked.push_back(r.text);
    // Two opening requests, three device lists, one input list for AUTO, none for FSRC, three for
    // DLNK and three current values make 12. That is one fewer than in the scripted build, because
    // FSRC loses its device here.
    EXPECT_EQ(asked.size(), 2u + 3u + 1u + 0u + 3u + 3u);
    EXPECT_EQ(asked.front(), "set::CaptureDriverList");
    EXPECT_EQ(c.DriverLabels(), (Strings{"Automatic selection", "File source", "Deck%3ALink"}));
    // "AUTO[No" holds no closing bracket once cut at its zero byte.
    EXPECT_TRUE(c.DeviceLabels("FSRC").empty());
    // The position found over the port is the same as in the scripted build: SDI 2 is the third
    // input of card0.
    EXPECT_EQ(c.inputIndex, 2);
    // The port set above outlives this test, so it is moved off the peer, which ends with the
    // test.
    SetEncoderPort(1802);
    SocketsStop();
}

}  // namespace
