#include "control-program/shell/presets.h"

#include "control-program/model/field_registry.h"
#include "control-program/shell/xml_conf.h"
#include "platform/fs.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

using Presets = StartupTest;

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

constexpr char kStudio[] =
    "<?xml version=\"1.0\"?>\n<Presets platform=\"win\">\n"
    "  <Preset><Name>Studio</Name><FEC>unknown</FEC><VideoBits>10</VideoBits><Resolution>0</Resolution>"
    "<TargetBitrate>8000</TargetBitrate><kopl-on>1</kopl-on><Meta_Slug></Meta_Slug><Stray>x</Stray></Preset>\n"
    "  <Other/>\n  <!-- a comment -->\n  <Preset><KeyFrame>5</KeyFrame></Preset>\n</Presets>\n";

TEST_F(Presets, LoadMakesItemsOnlyForElementsThatAreThere) {
    dir.Write("p.xml", kStudio);
    PresetFile file;
    StreamCapture capture;
    ASSERT_EQ(file.Load(dir.File("p.xml")), 0);
    EXPECT_NE(capture.Out().find("non-preset elm: Other\n"), std::string::npos);
    EXPECT_NE(capture.Out().find("#presets loaded: 1\n"), std::string::npos);
    ASSERT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(file.presets[0].name, "Studio");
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
    ASSERT_TRUE(file.Save());
    const std::string text = dir.Read("p.xml");
    EXPECT_NE(text.find("<Presets platform=\"linux\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<BitDepth>10</BitDepth>"), std::string::npos) << text;
    EXPECT_EQ(text.find("VideoBits"), std::string::npos) << text;
    EXPECT_NE(text.find("<Meta_Slug />"), std::string::npos) << text;
    EXPECT_EQ(text.find("standalone"), std::string::npos) << text;
    PresetFile again;
    ASSERT_EQ(again.Load(dir.File("p.xml")), 0);
    ASSERT_EQ(again.presets.size(), 1u);
    EXPECT_EQ(again.presets[0].name, file.presets[0].name);
    EXPECT_EQ(Items(again.presets[0]), Items(file.presets[0]));
}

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
    file.StoreCurrent(-1, "Nothing", 1u << 11);  // a group without fields
    EXPECT_EQ(file.presets.size(), 2u);
    file.Erase(0);
    ASSERT_EQ(file.presets.size(), 1u);
    EXPECT_EQ(file.presets[0].name, "Second");
    file.Erase(5);
    EXPECT_EQ(file.presets.size(), 1u);
}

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
    EXPECT_FALSE(file.Save(dir.File("no/such/folder/p.xml")));
    EXPECT_NE(capture.Err().find("#ERR: cannot save: "), std::string::npos);
}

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
        if (c.count == 10000) EXPECT_EQ(file.presets[9999].items[0].intValue, 200) << c.name;  // KeyFrame's default
    }
}

}  // namespace
