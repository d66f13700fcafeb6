/*
 * Checks how the XML configuration files and the live server list are loaded, created and saved,
 * with real files in the fixture's scratch folder. Each file test puts a file, a folder or nothing
 * at a path, calls the code, then compares the return value, what is left on disk and the messages
 * caught by StreamCapture. The capture is made before the call whose messages are checked. Parsing
 * alone is tested on strings in memory.
 */
#include "control-program/shell/live_servers.h"
#include "control-program/shell/xml_conf.h"

#include "platform/fs.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

using XmlFiles = StartupTest;

TEST_F(XmlFiles, NewPreferenceFileHasNoStandaloneAndSaveGoesBackThere) {
    const std::string path = dir.File("pref.xml");
    PersistentPref pref;
    StreamCapture capture;
    // The second argument asks for a new file when none can be loaded. Load then succeeds and has
    // already written the file, which the read below relies on without a Save.
    ASSERT_TRUE(pref.Load(path, true));
    EXPECT_NE(capture.Err().find("#create new...\n"), std::string::npos);
    const std::string text = dir.Read("pref.xml");
    EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"), std::string::npos) << text;
    EXPECT_NE(text.find("<conf platform=\"win\" />"), std::string::npos) << text;
    // LinkEndChild gives the element to the document, which deletes it, so the test must not. Save
    // without an argument goes back to the path given to Load.
    pref.document.RootElement()->LinkEndChild(new TiXmlElement("bgEncoder"));
    ASSERT_TRUE(pref.Save());
    EXPECT_NE(dir.Read("pref.xml").find("<bgEncoder />"), std::string::npos);

    // The declaration matched above closes right after the encoding, so a standalone attribute
    // would break that match. The base class does write one.
    BaseXmlConf base;
    ASSERT_TRUE(base.Load(dir.File("base.xml"), true));
    EXPECT_NE(dir.Read("base.xml").find("standalone=\"yes\""), std::string::npos);
    BaseXmlConf empty;
    EXPECT_FALSE(empty.Save());  // no path yet: nothing written
}

TEST_F(XmlFiles, BrokenFileWithoutCreateNamesTinyXmlsRowAndColumn) {
    dir.Write("bad.xml", "<conf>\n<a>\n</conf>");
    BaseXmlConf conf;
    StreamCapture capture;
    EXPECT_FALSE(conf.Load(dir.File("bad.xml"), false));
    // The two line breaks put the closing conf tag at row 3, column 1, where the end of the still
    // open inner element was due.
    EXPECT_NE(capture.Err().find("#ERR: Failed to load: " + dir.File("bad.xml") + "\n3:1 Error reading end tag."),
              std::string::npos)
        << capture.Err();
    EXPECT_FALSE(plat::PathExists(dir.File("bad.xml.damaged").c_str()));
}

TEST_F(XmlFiles, DamagedFileIsKeptBeforeANewOneReplacesIt) {
    // The extra "<" before the closing tag makes the parse fail. The copy is compared with this
    // whole string, so it must hold the original bytes.
    const std::string damaged = "<conf><LUT_man>one stray byte: <</conf>";
    dir.Write("pref.xml", damaged);
    PersistentPref pref;
    StreamCapture capture;
    ASSERT_TRUE(pref.Load(dir.File("pref.xml"), true));
    EXPECT_EQ(dir.Read("pref.xml.damaged"), damaged);
    EXPECT_NE(capture.Err().find("#damaged file kept as: " + dir.File("pref.xml.damaged")), std::string::npos);
    EXPECT_NE(dir.Read("pref.xml").find("<conf platform=\"win\" />"), std::string::npos);
}

TEST_F(XmlFiles, FailedWriteLeavesWhatStoodThere) {
    // A folder at the target makes the write fail even for root, whom permission bits would not
    // stop.
    ASSERT_TRUE(plat::MakeDirectory(dir.File("taken").c_str()));
    BaseXmlConf conf;
    StreamCapture capture;
    conf.Load(dir.File("fresh.xml"), true);
    EXPECT_FALSE(conf.Save(dir.File("taken")));  // a folder stands at the path
    EXPECT_TRUE(plat::IsDirectory(dir.File("taken").c_str()));
    std::vector<std::string> names;
    ASSERT_TRUE(plat::ListDirectory(dir.Path().c_str(), names));
    // The list must match exactly: a leftover temporary file would be a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"fresh.xml", "taken"}));  // no half-written file beside
    EXPECT_NE(capture.Err().find("#ERR: cannot save: " + dir.File("taken")), std::string::npos);
}

TEST_F(XmlFiles, BadDocumentsAreRefusedWithoutACrash) {
    std::string deep;
    // None of these elements is closed, and a parser that recurses for each level would need
    // 100,000 nested calls.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // The loads field is the result expected from ParseXmlText. Neither a particular root name nor
    // valid UTF-8 is required, only text that TinyXML can parse to its end.
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"empty", "", false},
        {"cut", "<conf><a>text</a", false},
        {"another root", "<other><decoder ip=\"1\"/></other>", true},
        {"wrong nesting", "<conf><a><b></a></b></conf>", false},
        {"a 1 MB text", "<conf><a>" + std::string(1 << 20, 't') + "</a></conf>", true},
        {"Latin-1 bytes", "<conf><a>caf\xe9 \xff</a></conf>", true},
        // TinyXML takes a UTF-8 lead byte with the "<" after it as one character
        {"cut UTF-8 sequence before a tag", "<conf><a>\xc3</a></conf>", false},
        {"nested 100,000 deep", deep, false},
    };
    for (const Case& c : cases) {
        TiXmlDocument document;
        EXPECT_EQ(ParseXmlText(c.text, document), c.loads) << c.name;
    }
}

TEST_F(XmlFiles, LiveServersFromTheFileOrBuiltIn) {
    StreamCapture capture;
    StartupSettings s;
    LoadLiveServersAndPreStart(s);
    EXPECT_EQ(LiveServers().size(), 10u);
    EXPECT_EQ(LiveServers()[0].sessID, "P");
    EXPECT_EQ(LiveServers()[9].sessID, "I");
    EXPECT_NE(capture.Out().find("=== LS#: 10 ###"), std::string::npos);

    // The first entry has a port that is no number and gives 0, while the bare second one shows
    // the defaults for absent attributes. The element between them is not counted, hence two
    // servers.
    dir.Write("ls.xml", "<root><decoder hostname=\"h1\" sessID=\"X\" ip=\"192.0.2.1\" port=\"abc\" ttl=\"9\">"
                        "<name3>One</name3></decoder><other/><decoder/></root>");
    s.readExternalLiveServerXml = true;
    s.liveServerFile = dir.File("ls.xml");
    LoadLiveServersAndPreStart(s);
    ASSERT_EQ(LiveServers().size(), 2u);
    EXPECT_EQ(LiveServers()[0].name, "One");
    EXPECT_EQ(LiveServers()[0].port, 0);
    EXPECT_EQ(LiveServers()[0].ttl, 9);
    EXPECT_EQ(LiveServers()[1].hostname, "");
    EXPECT_EQ(LiveServers()[1].port, 1770);
    EXPECT_EQ(LiveServers()[1].ttl, 175);
    EXPECT_EQ(LiveServers()[1].packetSize, 1392);
    EXPECT_EQ(LiveServers()[1].stuff, 1);
    EXPECT_NE(capture.Out().find("=== LS#: 2 ###"), std::string::npos);

    // The list held two servers before this loop, so a size of ten shows that the built-in list
    // replaces the old entries; appending would give twelve.
    for (const char* text : {"<root/>", "not xml"}) {
        dir.Write("ls.xml", text);
        LoadLiveServersAndPreStart(s);
        EXPECT_EQ(LiveServers().size(), 10u) << text;
    }
    s.liveServerFile = dir.File("missing.xml");
    LoadLiveServersAndPreStart(s);
    EXPECT_EQ(LiveServers().size(), 10u);
    EXPECT_NE(capture.Out().find("## No decoder presents?"), std::string::npos);
    EXPECT_NE(capture.Err().find("no root? "), std::string::npos);
}

}  // namespace
