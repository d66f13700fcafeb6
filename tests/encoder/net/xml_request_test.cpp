/*
 * Tests the XML request helpers: building the envelope text, reading integer attributes from a
 * parsed reply, recognising a declaration, and starting a detached thread. The writer tests depend
 * on call order, with begin, elements and end all appending to one text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "encoder/core/xml.h"
#include "encoder/net/xml_request.h"
#include "platform/sync.h"

namespace {

TEST(XmlRequestTest, WriterBuildsTheEnvelope) {
    XmlRequestText w;
    XmlRequestBegin(&w);
    EXPECT_EQ(w.text.size(), 44u);
    XmlEndBody(&w);
    EXPECT_EQ(w.text.size(), 51u);
    EXPECT_EQ(w.text, std::string(kXmlEnvelopeStart) + "</body>");
    // Ending a body that is already closed adds nothing, so the length stays at 44 + 7 = 51.
    XmlEndBody(&w);
    EXPECT_EQ(w.text.size(), 51u);

    // Beginning again discards the earlier text, so a writer can be reused for another request.
    XmlRequestBegin(&w);
    XmlOpenElement(&w.text, "data");
    XmlAddAttribute(&w.text, "command", "getBitrate");
    XmlCloseEmpty(&w.text);
    XmlEndBody(&w);
    EXPECT_EQ(w.text, "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getBitrate\" /></body>");
}

TEST(XmlRequestTest, IntAttributeReader) {
    // Digits are read up to the first other character, and text without any gives 0. The
    // 1022-character value ends in its only 1, so losing the last character would yield 0. Values
    // too large for an int stop at 2147483647.
    struct Case {
        std::string value;
        int expected;
    } cases[] = {{"12abc", 12}, {"-7", -7}, {"abc", 0}, {std::string(1022, '1').replace(0, 1021, 1021, '0'), 1},
                 {std::string(1023, '0'), 0}, {"99999999999999", 2147483647}};
    for (const Case& c : cases) {
        const std::string text = std::string(kXmlEnvelopeStart) + "<reply kbps=\"" + c.value + "\" /></body>";
        XmlDocument d(text.c_str(), kXmlLoadText);
        EXPECT_EQ(XmlGetIntAttribute(&d, "reply", "kbps", false), c.expected) << c.value.substr(0, 20);
        // A missing attribute, element or document also reads as 0, so callers cannot tell absence
        // from a real zero.
        EXPECT_EQ(XmlGetIntAttribute(&d, "reply", "other", false), 0);
        EXPECT_EQ(XmlGetIntAttribute(&d, "missing", "kbps", false), 0);
    }
    EXPECT_EQ(XmlGetIntAttribute(nullptr, "reply", "kbps", false), 0);
}

TEST(XmlRequestTest, DeclarationTest) {
    EXPECT_TRUE(XmlHasDeclaration(kXmlEnvelopeStart));
    EXPECT_TRUE(XmlHasDeclaration("<?xml version=\"1.1\"?>"));
    // The declaration has to start at the very first byte; a leading space or byte order mark
    // makes the test fail.
    EXPECT_FALSE(XmlHasDeclaration(" <?xml version=\"1.0\"?>"));
    EXPECT_FALSE(XmlHasDeclaration("\xEF\xBB\xBF<?xml version=\"1.0\"?>"));
    EXPECT_FALSE(XmlHasDeclaration("<?xml version='1.0'?>   "));
}

TEST(XmlRequestTest, ThreadShimStartRunsADetachedThread) {
    // Lives on this stack frame while the thread uses it, so the test must wait for done before
    // leaving. The thread stores ran before setting done, so the load after the wait sees 1.
    struct Shared {
        plat::Event done;
        std::atomic<int> ran{0};
    } shared;
    ThreadShimId id;
    ASSERT_EQ(ThreadShimStart(&id, [](void* p) -> void* {
                  auto* s = static_cast<Shared*>(p);
                  s->ran = 1;
                  s->done.Set();
                  return nullptr;
              }, &shared), 0);
    ASSERT_EQ(shared.done.Wait(), plat::kWaitObject0);
    EXPECT_EQ(shared.ran.load(), 1);
    EXPECT_EQ(ThreadShimJoin(id, nullptr), -1);  // detached
}

}  // namespace
