// Hostile "set::" values: the profile stays a well-formed XML file that
// standard readers take, and "get::" answers what they read from it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/encoder/control/control_test_support.h"
#include "tests/support/standard_xml.h"

namespace {

// Every byte alone and between letters, then seeded mixtures of bytes and
// of the pieces of markup that break XML writers.
std::vector<std::string> HostileValues() {
    std::vector<std::string> values;
    // Starts at 1, which leaves NUL out. Two values for each of 255 bytes make 510, and the
    // mixtures below fill the list up to 1000.
    for (int b = 1; b < 256; ++b) {
        values.push_back(std::string(1, static_cast<char>(b)));
        values.push_back(std::string("a") + static_cast<char>(b) + "z");
    }
    const char* pieces[] = {"<",     ">",      "&",       "&amp;", "&#",     "&#x41;", "&#0;",   "&#xFFFE;",
                            "&#1;",  "\"",     "'",       "]]>",   "<!--",   "-->",    "\r\n",   "\r",
                            "\n",    "\t",     "<?xml ",  "?>",    "\xFF\xFE", "\xC3\xA9", "\xED\xA0\x80", "::"};
    // The fixed seed gives the same list in each run, so the index in a failure message names the
    // same value again.
    std::mt19937 random(56);
    while (values.size() < 1000) {
        std::string v;
        // One to twelve parts, each with even odds a piece of markup or a single byte other than
        // NUL.
        const int parts = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < parts; ++i) {
            if (random() % 2)
                v += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            else
                v += static_cast<char>(1 + random() % 255);
        }
        values.push_back(v);
    }
    return values;
}

TEST(ProfileValues, HostileSetValuesLeaveAProfileStandardReadersTake) {
    // One profile serves all the values: each write replaces the one before, and the file has to
    // stay readable throughout.
    DispatchFixture port;
    const std::string file = port.profile.Dir().File("settings.xml");
    int index = 0;
    for (const std::string& value : HostileValues()) {
        SCOPED_TRACE("value " + std::to_string(index++));
        ASSERT_EQ(port.Ask("set::decoderip::" + value), "result=DONE");
        StandardXmlAttributes standard;
        std::string error;
        ASSERT_TRUE(ReadWithExpat(XmlDocumentPart(port.profile.Dir().Read("settings.xml")), standard, &error))
            << error;
        const auto& section = standard["root/KV_HD_ENCODER"];
        const auto stored = section.find("DecoderIP");
        ASSERT_NE(stored, section.end());
        // Compared with what Expat read, not with the value sent, because XML cannot hold some
        // control characters and they come back changed.
        EXPECT_EQ(port.Ask("get::decoderip"), "result=" + stored->second);
    }
    // xmllint gets the XML part in a file of its own, as the last value left it.
    port.profile.Dir().Write("document.xml", XmlDocumentPart(port.profile.Dir().Read("settings.xml")));
    bool available = false;
    std::string complaints;
    const bool accepted = XmllintAccepts(port.profile.Dir().File("document.xml"), &complaints, &available);
    // Checked before the result, which says nothing if the tool could not run. The Expat checks
    // are done by then.
    if (!available) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    EXPECT_TRUE(accepted) << complaints;
}

}  // namespace
