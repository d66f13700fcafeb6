/*
 * Tests preset files from loading and editing to saving, the encoder commands made from them, and
 * the refresh of a preset from an encoder. Files are written to the fixture's folder and loaded
 * into a PresetFile, whose items are then compared or saved and loaded again. Captured output
 * shows the messages. The refresh test adds sockets and a fake control port that answers the value
 * requests. The encoder's address and port are shared by the whole process, so its fixture sets
 * the port back afterwards.
 */
#include "control-program/shell/presets.h"

#include <map>

#include "control-program/model/field_registry.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"
#include "platform/fs.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

using Presets = StartupTest;

// The parts of a preset item that a file round trip has to keep. The defaulted comparison lets
// whole lists be checked in one expectation, order included.
struct Item {
    std::string element;
    int intValue;
    std::string text;
    friend bool operator==(const Item&, const Item&) = default;
};
std::vector<Item> Items(const Preset& p) {
    std::vector<Item> items;
    for (const PresetItem& i : p.items) items.push_back({i.elementName, i.intValue, i.textValue});
    return items;
}

// Mixes the cases a load must sort out: an unknown value, an element under its other name
// VideoBits, an empty text, an element no field knows, a child that is no preset, a comment, and a
// preset without a name.
constexpr char kStudio[] =
    "<?xml version=\"1.0\"?>\n<Presets platform=\"win\">\n"
    "  <Preset><Name>Studio</Name><FEC>unknown</FEC><VideoBits>10</VideoBits><Resolution>0</Resolution>"
    "<TargetBitrate>8000</TargetBitrate><kopl-on>1</kopl-on><Meta_Slug></Meta_Slug><Stray>x</Stray></Preset>\n"
    "  <Other/>\n  <!-- a comment -->\n  <Preset><KeyFrame>5</KeyFrame></Preset>\n</Presets>\n";

// Items follow the order of the field table and not of the file, so TargetBitrate comes first
// although VideoBits leads in the text. VideoBits is stored as BitDepth. FEC with "unknown" and
// Stray give no item, while the empty Meta_Slug does. The preset without a name is not loaded.
TEST_F(Presets, LoadMakesItemsOnlyForElementsThatAreThere) {
    dir.Write("p.xml", kStudio);
    PresetFile file;
    StreamCapture capture;
    ASSERT_EQ(file.Load(dir.File("p.xml")), 0);
    EXPECT_NE(capture.Out().find("non-preset elm: Other\n"), std::string::npos);
    EXPECT_NE(capture.Out().find("#presets loaded: 1\n"), std::string::npos);
    ASSERT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(file.presets[0].name, "Studio");
    // TargetBitrate keeps its value as text, so its number stays 0.
    EXPECT_EQ(Items(file.presets[0]), (std::vector<Item>{{"TargetBitrate", 0, "8000"},
                                                          {"Resolution", 0, ""},
                                                          {"BitDepth", 10, ""},
                                                          {"kopl-on", 1, ""},
                                                          {"Meta_Slug", 0, ""}}));
}

TEST_F(Presets, SaveWritesTheTablesNamesAndLoadsBackEqual) {
    dir.Write("p.xml", kStudio);
    PresetFile file;
    StreamCapture capture;
    ASSERT_EQ(file.Load(dir.File("p.xml")), 0);
    file.presets[0].items[1].intValue = 2;  // Resolution 2 stays 2 through a save and a load
    // Save without an argument writes to the path remembered by Load.
    ASSERT_TRUE(file.Save());
    const std::string text = dir.Read("p.xml");
    // The platform attribute is written for the running platform and does not repeat the "win"
    // that was loaded.
    EXPECT_NE(text.find("<Presets platform=\"linux\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<BitDepth>10</BitDepth>"), std::string::npos) << text;
    EXPECT_EQ(text.find("VideoBits"), std::string::npos) << text;
    // An empty text is written as an empty element. Leaving it out would lose the item at the next
    // load, because items are made for elements that are present.
    EXPECT_NE(text.find("<Meta_Slug />"), std::string::npos) << text;
    EXPECT_EQ(text.find("standalone"), std::string::npos) << text;
    PresetFile again;
    ASSERT_EQ(again.Load(dir.File("p.xml")), 0);
    ASSERT_EQ(again.presets.size(), 1u);
    EXPECT_EQ(again.presets[0].name, file.presets[0].name);
    EXPECT_EQ(Items(again.presets[0]), Items(file.presets[0]));
}

// The third argument is a bit mask of field groups, and the preset gets one item for each field of
// those groups. An index outside the list appends a preset, a valid one replaces the items in
// place.
TEST_F(Presets, StoreCurrentAndErase) {
    PresetFile file;
    file.StoreCurrent(-1, "New", 1u << 6);  // the audio group
    ASSERT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(file.presets[0].name, "New");
    EXPECT_EQ(Items(file.presets[0]),
              (std::vector<Item>{{"AudioCodec", 0, ""}, {"AudioChannels", 2, ""}, {"SampleRate", 48000, ""}}));
    file.StoreCurrent(7, "Second", 1u << 3);  // past the end: appended
    ASSERT_EQ(file.presets.size(), 2u);
    EXPECT_EQ(file.presets[1].items.size(), 5u);
    file.StoreCurrent(0, "", 1u << 3);  // overwrites, keeps the name and place
    EXPECT_EQ(file.presets[0].name, "New");
    EXPECT_EQ(file.presets[0].items[0].elementName, "Meta_Network1");
    // With no fields to store, no preset is added, so the count stays 2.
    file.StoreCurrent(-1, "Nothing", 1u << 11);  // a group without fields
    EXPECT_EQ(file.presets.size(), 2u);
    file.Erase(0);
    ASSERT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(file.presets[0].name, "Second");
    // An index past the end is ignored.
    file.Erase(5);
    EXPECT_EQ(file.presets.size(), 1u);
}

// A load that fails to parse returns -1, leaves the presets in memory alone and keeps the
// unreadable text under the name with ".damaged" added. The path is remembered even so, which is
// why the later Save can write over the original name without losing that text.
TEST_F(Presets, FailedLoadKeepsThePresetsAndTheDamagedFile) {
    PresetFile file;
    file.StoreCurrent(-1, "Kept", 1u << 6);
    dir.Write("p.xml", "<Presets><Preset><Name>x</Name>");
    StreamCapture capture;
    EXPECT_EQ(file.Load(dir.File("p.xml")), -1);
    EXPECT_NE(capture.Out().find("Failed to load: " + dir.File("p.xml")), std::string::npos);
    EXPECT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(dir.Read("p.xml.damaged"), "<Presets><Preset><Name>x</Name>");
    EXPECT_TRUE(file.Save());  // the remembered path; the damaged copy stays
    EXPECT_TRUE(plat::PathExists(dir.File("p.xml.damaged").c_str()));
    // Save does not create missing folders; it returns false and reports the error on the error
    // stream.
    EXPECT_FALSE(file.Save(dir.File("no/such/folder/p.xml")));
    EXPECT_NE(capture.Err().find("#ERR: cannot save: "), std::string::npos);
}

// The name of the root does not matter. A preset whose values are all unknown yields no items and
// is left out, yet the load counts as successful. An empty file fails with -1, while a file with
// just the XML declaration loads as zero presets.
TEST_F(Presets, BadFilesLoadWhatTheyCan) {
    std::string many = "<Presets>";
    for (int i = 0; i < 10000; ++i) many += "<Preset><Name>p" + std::to_string(i) + "</Name><KeyFrame>abc</KeyFrame></Preset>";
    many += "</Presets>";
    struct Case {
        const char* name;
        std::string text;
        int result;
        size_t count;
    } cases[] = {
        {"another root", "<Other><Preset><Name>a</Name><VBR>0.7</VBR></Preset></Other>", 0, 1},
        {"every value unknown", "<P><Preset><Name>a</Name><VBR>unknown</VBR><FEC>--</FEC></Preset></P>", 0, 0},
        {"10,000 presets", many, 0, 10000},
        {"empty", "", -1, 0},
        {"no root", "<?xml version=\"1.0\"?>", 0, 0},
    };
    for (const Case& c : cases) {
        dir.Write("p.xml", c.text);
        PresetFile file;
        StreamCapture capture;
        EXPECT_EQ(file.Load(dir.File("p.xml")), c.result) << c.name;
        EXPECT_EQ(file.presets.size(), c.count) << c.name;
        if (c.count == 10000) {
            // "abc" is no number, so the item takes the field's default instead of being dropped,
            // unlike a value of "unknown".
            EXPECT_EQ(file.presets[9999].items[0].intValue, 200) << c.name;  // KeyFrame's default
        }
    }
}


// Each category bit stands for one group bit, except 2, which covers bits 1 and 4 (0x12). Combined
// categories are the union: 11 is 1 + 2 + 8, so 0x01 | 0x12 | 0x08 = 0x1B.
TEST_F(Presets, CategoriesBecomeFieldGroups) {
    const struct {
        int categories;
        uint32_t groups;
    } cases[] = {{0, 0}, {1, 0x1}, {2, 0x12}, {4, 0x4}, {8, 0x8}, {11, 0x1B}, {15, 0x1F}};
    for (const auto& c : cases) EXPECT_EQ(PresetGroupsOfCategories(c.categories), c.groups) << c.categories;
}

// The argument lists the slots in use and the answer is the lowest one not among them: 0, 1 and 3
// in use give 2. With every slot taken the answer is -1.
TEST_F(Presets, SlotCommandsTakeTheFirstFreeSlotAndStayWithinTheirBuffer) {
    EXPECT_EQ(FirstFreePresetSlot({0, 1, 3}), 2);
    EXPECT_EQ(FirstFreePresetSlot({}), 0);
    std::vector<int> all;
    for (int s = 0; s < kPresetSlots; ++s) all.push_back(s);
    EXPECT_EQ(FirstFreePresetSlot(all), -1);
    all.pop_back();
    EXPECT_EQ(FirstFreePresetSlot(all), 39);

    // The order matters: the name and the category mask are set before the save command names the
    // slot, and the restart comes last.
    EXPECT_EQ(SlotSaveCommands(2, "Studio", 11),
              (std::vector<std::string>{"set::PresetShortName::Studio", "set::PresetPresent::11",
                                        "set::preset_save::2", "restart"}));
    const std::vector<std::string> longName = SlotSaveCommands(1, std::string(200, 'n'), 0);
    // The limit covers the whole command, prefix included, so the name gets what the prefix leaves
    // over.
    EXPECT_EQ(longName[0].size(), kPresetCommandLimit);
    EXPECT_EQ(longName[0].rfind("set::PresetShortName::nnn", 0), 0u);
    // A cut never splits a character: "é" is two bytes.
    std::string accents;
    for (int i = 0; i < 80; ++i) accents += "\xC3\xA9";
    const std::string cut = SlotSaveCommands(1, accents, 0)[0];
    // The command may end below the limit here, because a two-byte character that does not fit
    // completely is dropped. The bytes after the prefix must therefore be an even number.
    EXPECT_LE(cut.size(), kPresetCommandLimit);
    EXPECT_EQ((cut.size() - std::string("set::PresetShortName::").size()) % 2, 0u);
    // Of 300 one-byte characters 299 remain under this limit, and a shorter text comes back
    // unchanged.
    EXPECT_EQ(CutUtf8(std::string(300, 'x'), kPresetNameLimit).size(), 299u);
    EXPECT_EQ(CutUtf8("short", kPresetNameLimit), "short");
}

// The element name is turned into the field's command name, so ColorSpace is sent as color. A
// colon in a value becomes an underscore, since colons separate the parts of a command: "Live:
// news" is sent as "Live_ news". The preset's own name gives no command.
TEST_F(Presets, StoredValuesBecomeSetCommandsPrepared) {
    dir.Write("p.xml",
              "<Presets><Preset><Name>a</Name><ColorSpace>2</ColorSpace><Meta_Slug>Live: news</Meta_Slug>"
              "</Preset></Presets>");
    PresetFile file;
    StreamCapture capture;
    ASSERT_EQ(file.Load(dir.File("p.xml")), 0);
    ASSERT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(file.presets[0].Commands(), (std::vector<std::string>{"set::color::2", "set::Meta_Slug::Live_ news"}));
}

// Adds sockets and a loopback encoder address to the start-up fixture. Sockets start after the
// base set-up and stop before the base tear-down, so the two nest.
class PresetRefresh : public Presets {
protected:
    void SetUp() override {
        Presets::SetUp();
        ASSERT_EQ(SocketsStart(), 0);
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
    }
    void TearDown() override {
        // The port outlives the test, so it is set back here; otherwise later tests would try to
        // reach the port of a fake that is gone.
        SetEncoderPort(1802);
        SocketsStop();
        Presets::TearDown();
    }
};

// A refresh asks the encoder for each item's value and saves the file when the reads succeed. If
// reading fails, neither the preset nor the file may change.
TEST_F(PresetRefresh, ReadsEveryValueThenSavesAndAFailedReadChangesNothing) {
    PresetFile file;
    // This file was never loaded, so the path that the refresh saves to is set by hand.
    file.path = dir.File("user.xml");
    file.StoreCurrent(-1, "Studio", PresetGroupsOfCategories(kCategoryMetadata | kCategoryCoding));
    ASSERT_EQ(file.presets.size(), 1u);
    {
        // Gives three telling answers and 0 for any other request, so each item gets a reply.
        FakeControlPort peer([](const std::string& request) {
            if (request == "get::color") return FakeReply::Answer("result=2");
            if (request == "get::Meta_Slug") return FakeReply::Answer("result=Evening");
            if (request == "get::iframe") return FakeReply::Answer("result=unknown");
            return FakeReply::Answer("result=0");
        });
        SetEncoderPort(peer.Port());
        StreamCapture capture;
        EXPECT_EQ(RefreshPresetValues(file, 0), RefreshOutcome::kSaved);
        EXPECT_NE(capture.Out().find("  Meta_Slug -> Evening\n"), std::string::npos);
        // One request for each item, no more and no fewer.
        EXPECT_EQ(peer.Requests().size(), file.presets[0].items.size());
    }
    // The saved file is loaded into a second object, which checks what was written and not just
    // the values in memory.
    PresetFile saved;
    {
        StreamCapture capture;
        ASSERT_EQ(saved.Load(dir.File("user.xml")), 0);
    }
    ASSERT_EQ(saved.presets.size(), 1u);
    std::map<std::string, PresetItem> byName;
    for (const PresetItem& i : saved.presets[0].items) byName[i.elementName] = i;
    EXPECT_EQ(byName["ColorSpace"].intValue, 2);
    EXPECT_EQ(byName["Meta_Slug"].textValue, "Evening");
    EXPECT_EQ(byName["KeyFrame"].intValue, 200);  // "unknown": the default

    // No encoder: the preset and the file stay as they were.
    const std::string before = dir.Read("user.xml");
    // The changed value exists in memory alone. It would be overwritten if the refresh stored
    // anything before its reads had succeeded.
    file.presets[0].items[0].intValue = 7;
    // The fake is gone with its block, and nothing listens on this port, so the reads fail.
    SetEncoderPort(qvtest::FreeLoopbackPort());
    StreamCapture capture;
    EXPECT_EQ(RefreshPresetValues(file, 0), RefreshOutcome::kReadFailed);
    EXPECT_EQ(file.presets[0].items[0].intValue, 7);
    EXPECT_EQ(dir.Read("user.xml"), before);
    // The encoder is still out of reach here. Getting kNoPreset instead of kReadFailed shows that
    // the index is checked first, at both ends of the range.
    EXPECT_EQ(RefreshPresetValues(file, 1), RefreshOutcome::kNoPreset);
    EXPECT_EQ(RefreshPresetValues(file, -1), RefreshOutcome::kNoPreset);
}

}  // namespace
