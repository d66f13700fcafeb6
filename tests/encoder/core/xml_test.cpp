#include "encoder/core/xml.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/standard_xml.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Write(const XmlElement* e) {
    std::string out;
    XmlWriteElement(out, e, 0, true, true, 1);
    return out;
}

TEST(XmlTextTest, EscapeAndUnescape) {
    struct Case {
        std::string in, escaped;
    } esc[] = {
        {"a&b", "a&amp;b"},
        {"&#65;", "&#65;"},
        {"<\"x'>", "&lt;&quot;x&apos;&gt;"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // UTF-8 kept
        // Every reader turns literal line ends and tabs in an attribute into
        // blanks: they are written as references.
        {"a\tb\r\nc", "a&#9;b&#13;&#10;c"},
        // Not UTF-8, or not a character XML holds: U+FFFD.
        {"\x01", "\xEF\xBF\xBD"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate half
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                        // U+FFFE
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut short
        // Only a well-formed reference to an XML character passes as one.
        {"&#x41;&#X41;&#1;&#65&#xD800;&#;", "&#x41;&amp;#X41;&amp;#1;&amp;#65&amp;#xD800;&amp;#;"},
    };
    for (const auto& c : esc) EXPECT_EQ(XmlEscape(c.in), c.escaped) << c.in;

    struct UCase {
        std::string in, decoded;
    } un[] = {
        {"&#65;&#x42;", "AB"},
        {"&#233;", "\xC3\xA9"},
        {"a & b", "a  b"},
        {"&lt;&gt;&amp;", "<>&"},
        {"&#0;x", "x"},
        {"&#x10041;", "\xF0\x90\x81\x81"},  // the whole code point, as every reader
        {"&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Digits that run to the end of the text: nothing past it is read.
        {"&#65", "A"},
        {"&#x4", "\x04"},
        {"&#", "#"},
        {"&", ""},
    };
    for (const auto& c : un) EXPECT_EQ(XmlUnescape(c.in), c.decoded) << c.in;

    char small[4];
    EXPECT_EQ(XmlUnescape("&lt;abcdef", small, sizeof small), 7u);
    EXPECT_STREQ(small, "<ab");
}

TEST(XmlModelTest, SetTagReadsNameAndAttributes) {
    XmlElement a(nullptr, "item id=\"7\" name=\"x y\">");
    EXPECT_EQ(a.GetName(), "item");
    ASSERT_EQ(a.AttributeCount(), 2u);
    EXPECT_EQ(a.Attribute(1)->GetName(), "name");
    EXPECT_EQ(a.Attribute(1)->GetValue(), "x y");
    XmlElement b(nullptr, "a<b more");
    EXPECT_EQ(b.GetName(), "ab");
    XmlElement c(nullptr, "row/");
    EXPECT_EQ(c.GetName(), "row");
    EXPECT_EQ(c.AttributeCount(), 0u);
    XmlElement d(nullptr, "r k=\"1\" broken=\"2");  // missing closing quote ends the attributes
    EXPECT_EQ(d.AttributeCount(), 1u);

    XmlAttribute* v = a.FindAttribute("v", true, "x&y");
    EXPECT_EQ(v->GetValue(true), "x&amp;y");
    EXPECT_EQ(v->GetValue(), "x&y");
    EXPECT_EQ(a.FindAttribute("w"), nullptr);
    EXPECT_EQ(a.RemoveAttribute(5), 3u);
}

// Child look-up compares decoded names, as the reader holds them: a
// character reference matches its character, never its own spelling; an
// ampersand written in a tag is held escaped, so "&amp;" reads as itself.
TEST(XmlModelTest, ChildLookUpByDecodedName) {
    XmlDocument d("<?xml?><r><x/><xy/><a&amp;b/><c&#65;/><d&zz;/></r>", kXmlLoadText);
    XmlElement* r = d.GetRoot();
    ASSERT_EQ(r->ChildCount(), 5u);
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"x", 0}, {"xy", 1}, {"a&b", -1}, {"a&amp;b", 2}, {"cA", 3}, {"c&#65;", -1},
                 {"d&zz;", 4},  // no entity: held and read alike
                 {"y", -1},  {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(r->IndexOfElement(c.name), c.index) << c.name;
}

TEST(XmlModelTest, TreeOperations) {
    XmlElement root(nullptr, "root");
    root.AddElement("p");
    root.AddElement("q");
    root.AddElement("r");
    EXPECT_EQ(root.MoveElement(0, 2), 3u);  // appended: the count
    EXPECT_EQ(root.Child(0)->GetName(), "q");
    EXPECT_EQ(root.Child(2)->GetName(), "p");
    EXPECT_EQ(root.RemoveElement(5), 3u);

    XmlElement* p = root.Child(2);
    p->AddElement("x");
    p->Child(0)->AddElement("q");
    XmlElement* q = p->Child(0)->Child(0);
    EXPECT_EQ(q->GetFullName(), "p\\x\\q");
    EXPECT_EQ(q->GetIndexPath(), "2-0-0-");
    EXPECT_EQ(root.FindElementByPath("p\\x\\q"), q);
    EXPECT_EQ(root.FindElementByPath("p\\y"), nullptr);
    EXPECT_EQ(root.CountDescendants(-1), 5u);
    EXPECT_EQ(root.CountDescendants(0), 3u);

    XmlElement* copy = root.Clone(nullptr);
    EXPECT_EQ(root.CompareTo(copy), 0);
    copy->Child(0)->AddComment("c", 0);
    copy->Child(0)->Comments()[0]->position = 0;
    XmlElement* other = root.Clone(nullptr);
    other->Child(0)->AddComment("c", 7);  // a different position only
    EXPECT_EQ(copy->CompareTo(other), 0);
    other->Child(0)->AddAttribute("a", "1");
    EXPECT_EQ(copy->CompareTo(other), 1);
    copy->Merge(other, false);
    EXPECT_EQ(copy->Child(0)->FindAttribute("a")->GetValue(), "1");
    delete copy;
    delete other;

    std::vector<XmlElement*> found;
    p->AddAttribute("n", "12");
    EXPECT_EQ(root.Select("? == \"P\"", &found, -1), 1u);
    EXPECT_EQ(root.Select("n >= 10", nullptr, -1), 1u);
    EXPECT_EQ(root.Select("n < 10", nullptr, -1), 0u);
    EXPECT_EQ(root.Select("! == \"p\\x*\"", nullptr, -1), 2u);
}

TEST(XmlTextTest, WriterLayouts) {
    XmlElement root(nullptr, "root");
    root.AddElement("a");
    root.AddElement("b");
    root.Child(1)->AddContent("hi", 0);
    EXPECT_EQ(Write(&root), "<root>\r\n <a/>\r\n <b>hi</b>\r\n</root>\r\n");

    XmlFormatting tabs{0, 0, 0};
    root.Child(0)->AddAttribute("k", "v");
    root.SetFormatting(&tabs);
    EXPECT_EQ(Write(&root), "<root>\r\n\t<a\r\n\t\tk=\"v\"/>\r\n\t<b>\r\n\t\thi\r\n\t</b>\r\n</root>\r\n");

    // A content and a comment between two children come back in place.
    XmlElement mixed(nullptr, "r");
    mixed.AddElement("a");
    mixed.AddElement("b");
    mixed.AddContent("t<", 1);
    mixed.AddComment("c", 1);
    std::string doc = "<?xml?>" + Write(&mixed);
    EXPECT_EQ(Write(&mixed), "<r>\r\n <a/>\r\n <!--c-->\r\nt&lt; <b/>\r\n</r>\r\n");
    XmlDocument back(doc.c_str(), kXmlLoadText);
    ASSERT_EQ(back.GetRoot()->Contents().size(), 1u);
    EXPECT_EQ(back.GetRoot()->Contents()[0]->position, 1u);
    EXPECT_EQ(back.GetRoot()->Contents()[0]->GetText(), "t<");
    EXPECT_EQ(back.GetRoot()->Comments()[0]->position, 1u);
    EXPECT_EQ(back.GetRoot()->CompareTo(&mixed), 0);

    // Nodes kept out of position order, and past the last child: each goes
    // before the first child at or after its position (behind the last when
    // none), in list order within one place.
    XmlElement order(nullptr, "r");
    order.AddElement("a");
    order.AddElement("b");
    order.AddComment("x", 9);
    order.AddComment("y", 0);
    order.AddComment("z", 1);
    order.AddComment("w", 0);
    order.AddContent("t1", 5);
    order.AddContent("t0", 0);
    order.AddCData("d", 1);
    EXPECT_EQ(Write(&order),
              "<r>\r\n <!--y-->\r\n <!--w-->\r\nt0 <a/>\r\n <!--z-->\r\n <![CDATA[d]]>\r\n <b/>\r\n <!--x-->\r\nt1</r>\r\n");
    std::string noChildren;
    XmlWriteElement(noChildren, &order, 0, false, true, 1);
    EXPECT_EQ(noChildren, "<r>\r\n <!--x-->\r\n <!--y-->\r\n <!--z-->\r\n <!--w-->\r\n <![CDATA[d]]>\r\nt1t0</r>\r\n");

    // Without children an element holding only children is written empty.
    std::string out;
    XmlWriteElement(out, &root, 0, false, true, 1);
    EXPECT_EQ(out, "<root/>\r\n");

    // Mode 3 writes whole UTF-16 code units.
    XmlElement e(nullptr, "\xC3\xA9");
    out.clear();
    EXPECT_EQ(XmlWriteElement(out, &e, 0, true, true, 3), 12u);
    EXPECT_EQ(out, std::string("<\0\xE9\0/\0>\0\r\0\n\0", 12));
}

TEST(XmlTextTest, ReadBackKeepsNodePositions) {
    XmlDocument d("<?xml version=\"1.0\"?><!--top--><r><a v=\"x>y\"/>mid<!-- c --><b><![CDATA[<z>]]></b></r><!--end-->",
                  kXmlLoadText);
    EXPECT_EQ(d.status, 0u);
    XmlElement* r = d.GetRoot();
    ASSERT_EQ(r->GetName(), "r");
    // The ">" inside the quoted value ends the reader's tag, but the
    // end-tag search sees the quotes and finds the element empty.
    ASSERT_EQ(r->ChildCount(), 2u);
    ASSERT_EQ(r->Contents().size(), 1u);
    EXPECT_EQ(r->Contents()[0]->GetText(), "mid");
    EXPECT_EQ(r->Contents()[0]->position, 1u);
    ASSERT_EQ(r->Comments().size(), 1u);
    EXPECT_EQ(r->Comments()[0]->text, " c ");
    ASSERT_EQ(d.GetHeader()->Comments().size(), 2u);
    EXPECT_EQ(d.GetHeader()->Comments()[0]->position, 0u);
    EXPECT_EQ(d.GetHeader()->Comments()[1]->position, 1u);
    XmlElement* b = r->FindElement("b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->CDatas().size(), 1u);
    EXPECT_EQ(b->CDatas()[0]->text, "<z>");

    std::string text;
    d.Export(text, true, 1);
    EXPECT_EQ(text.substr(text.size() - 18), "</r>\r\n<!--end-->\r\n");

    // A ">" inside a comment cuts the comment there.
    XmlDocument cut("<?xml?><r><!-- c > d --></r>", kXmlLoadText);
    EXPECT_EQ(cut.GetRoot()->Comments()[0]->text, " ");
    EXPECT_EQ(cut.GetRoot()->Contents()[0]->GetText(), "d -->");
}

TEST(XmlTextTest, StatusOfBadTexts) {
    struct Case {
        std::string text;
        uint32_t status;
        const char* root;
    } cases[] = {
        {"<r><a/></r>", 1, "r"},                             // no declaration
        {"<?xml?>no markup", 1, "root"},                     // no root
        {"<?xml?><r><open></r>", 2, ""},                     // r is left open
        {"<?xml?><r><a>", 2, ""},                            // never closed
        {"<?xml?><r/><s><t>", 2, "r"},                       // a root was read before the failure
        {"<?xml?><r a=\"1/\"></r>", 0, "r"},                 // quoted "/" is no empty tag
        {"<?xml?><r><!-- </r> --></r>", 0, "r"},             // a comment does not end the search
        {"<?xml?><r", 1, "root"},                            // tag without ">"
        {std::string("<?xml?><r>\0</r>", 16), 2, ""},          // text ends at the zero byte
    };
    for (const auto& c : cases) {
        XmlDocument d(c.text.c_str(), kXmlLoadText);
        EXPECT_EQ(d.status, c.status) << c.text;
        ASSERT_NE(d.GetRoot(), nullptr) << c.text;
        if (c.status != 2) {
            EXPECT_EQ(d.GetRoot()->GetName(), c.root) << c.text;
        }
        EXPECT_TRUE(d.GetHeader() != nullptr);
    }
    XmlDocument noDecl("<r/>", kXmlLoadText);
    EXPECT_EQ(noDecl.GetHeader()->Text().substr(0, 3), "\xEF\xBB\xBF");
}

TEST(XmlTextTest, ElementWhoseEndSearchStopsAtAnEmptyTagStaysInTheTree) {
    // Found by the fuzzer: "<!-->" reads as a start tag, and its end search
    // stops at the empty tag <p .../>; the element must not be lost (ASan
    // reports it as a leak otherwise).
    const char* text =
        "<?xml version=\"1.0\"?>\n<<ro>text<!-- note -->\x06   kind=\"pull\">\n  <!-->&#x41;&#66;&lt;</key>-  "
        "<![CDATA[<raw>]]>\n  <p a=\"x>y\"/>text<!-- note -->\n  <e/>\n</req>\n<?pi after?>\n";
    XmlDocument d(text, kXmlLoadText);
    ASSERT_NE(d.GetRoot(), nullptr);
    EXPECT_EQ(d.GetRoot()->CountDescendants(-1), 3u);
}

TEST(XmlTextTest, NestingDeeperThanTheCapIsAParseError) {
    auto nest = [](int n) {
        std::string s = "<?xml?>";
        for (int i = 0; i < n; ++i) s += "<e>";
        for (int i = 0; i < n; ++i) s += "</e>";
        return s;
    };
    XmlDocument ok(nest(kXmlMaxDepth).c_str(), kXmlLoadText);
    EXPECT_EQ(ok.status, 0u);
    XmlDocument deep(nest(kXmlMaxDepth + 1).c_str(), kXmlLoadText);
    EXPECT_EQ(deep.status, 2u);
    XmlDocument huge(nest(100000).c_str(), kXmlLoadText);  // no stack overflow
    EXPECT_EQ(huge.status, 2u);
}

TEST(XmlStoreTest, StoreReservesSpaceAndBlanksTheOldTail) {
    TempDir dir;
    std::string path = dir.File("s.xml");
    XmlDocument d("<?xml version=\"1.0\"?><root/>", kXmlLoadText);
    std::string text;
    d.GetHeader()->SetEncoding("UTF-8");
    d.Export(text, true, 1);
    const size_t n = text.size();

    // New file: the text and the reserve of zero bytes.
    ASSERT_EQ(d.Store(path.c_str(), true, 0), 1);
    std::string bytes = dir.Read("s.xml");
    ASSERT_EQ(bytes.size(), n + 2048);
    EXPECT_EQ(bytes.substr(0, n), text);
    EXPECT_EQ(bytes.substr(n), std::string(2048, '\0'));

    // Over a longer file: grown with zeros first, the old text blanked.
    dir.Write("s.xml", std::string(1000, 'x'));
    ASSERT_EQ(d.Store(path.c_str(), true, 0), 1);
    bytes = dir.Read("s.xml");
    ASSERT_EQ(bytes.size(), n + 2048 > 1000 ? n + 2048 : 1000);
    EXPECT_EQ(bytes.substr(0, n), text);
    EXPECT_EQ(bytes.substr(n, 1000 - n), std::string(1000 - n, ' '));
    EXPECT_EQ(bytes.substr(1000), std::string(bytes.size() - 1000, '\0'));

    // The reader stops at the reserve.
    XmlDocument back(path.c_str(), kXmlLoadFile);
    EXPECT_EQ(back.status, 0u);
    EXPECT_EQ(back.GetRoot()->GetName(), "root");

    LogCapture log;
    XmlDocument none;
    EXPECT_EQ(none.Store(nullptr, true, 0), 0);
    EXPECT_TRUE(log.Contains("No file name specified for store"));
}

TEST(XmlStoreTest, FullDiskLeavesTheFileAlone) {
    if (FILE* f = std::fopen("/dev/full", "r+b"))
        std::fclose(f);
    else
        GTEST_SKIP() << "no /dev/full";
    XmlDocument d("<?xml?><root a=\"1\"/>", kXmlLoadText);
    LogCapture log;
    EXPECT_EQ(d.Store("/dev/full", true, 0), 0);
    EXPECT_TRUE(log.Contains("Insufficient disk space, abort XML store"));
}

TEST(XmlStoreTest, ShortMissingAndUtf16Files) {
    TempDir dir;
    LogCapture log;
    dir.Write("short.xml", std::string(20, 'x'));
    XmlDocument s(dir.File("short.xml").c_str(), kXmlLoadFile);
    EXPECT_TRUE(log.Contains("Zero size file, rewrite"));
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.GetRoot()->GetName(), "root");
    EXPECT_TRUE(s.ReadFailed());

    XmlDocument m(dir.File("missing.xml").c_str(), kXmlLoadFile);
    EXPECT_TRUE(log.Contains("Requested file not exist"));
    EXPECT_EQ(m.GetRoot()->GetName(), "root");

    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><root><S k=\"\xC3\xA9\"/></root>";
    std::u16string w = XmlUtf8ToUtf16(t);
    std::string bytes = "\xFF\xFE";
    for (char16_t u : w) bytes += static_cast<char>(u & 0xFF), bytes += static_cast<char>(u >> 8);
    dir.Write("w.xml", bytes);
    char out[16];
    EXPECT_EQ(XmlGetString("S", "k", "d", out, sizeof out, dir.File("w.xml").c_str(), nullptr), 2);
    EXPECT_STREQ(out, "\xC3\xA9");

    // Mode 3 writes it back as UTF-16 with the mark.
    XmlDocument d(dir.File("w.xml").c_str(), kXmlLoadFile);
    ASSERT_EQ(d.Store(dir.File("w2.xml").c_str(), true, 3), 1);
    std::string w2 = dir.Read("w2.xml");
    EXPECT_EQ(w2.substr(0, 4), std::string("\xFF\xFE\xEF\xBB", 4).substr(0, 2) + std::string("<\0", 2));
    EXPECT_EQ(XmlGetString("S", "k", "d", out, sizeof out, dir.File("w2.xml").c_str(), nullptr), 2);
}

TEST(XmlStoreTest, PathAccess) {
    XmlDocument d("<?xml?><root top=\"t\"><A><B k=\"0123456789\"/></A></root>", kXmlLoadText);
    char out[4];
    EXPECT_EQ(XmlGetString("A\\B", "k", "dflt", out, sizeof out, nullptr, &d), 10);
    EXPECT_STREQ(out, "012");
    EXPECT_EQ(XmlGetString("A\\B", "missing", "df", out, sizeof out, nullptr, &d), 2);
    EXPECT_STREQ(out, "df");
    EXPECT_EQ(XmlGetString("", "top", "", out, sizeof out, nullptr, &d), 1);
    EXPECT_TRUE(XmlHasValue("A\\B", "k", nullptr, &d));
    EXPECT_FALSE(XmlHasValue("A\\C", "k", nullptr, &d));

    d.SetValueByPath("A\\B", "absent", nullptr);  // nothing to remove
    EXPECT_EQ(d.GetRoot()->FindElementByPath("A\\B")->AttributeCount(), 1u);
    d.SetValueByPath("X\\Y", "k", "a<b");
    EXPECT_EQ(d.GetRoot()->FindElementByPath("X\\Y")->FindAttribute("k")->GetValue(true), "a&lt;b");
    d.SetValueByPath("X\\Y", "k", nullptr);
    EXPECT_EQ(d.GetRoot()->FindElementByPath("X\\Y")->AttributeCount(), 0u);
    d.SetValueByPath("A", nullptr, nullptr);  // removes the section element
    EXPECT_EQ(d.GetRoot()->FindElement("A"), nullptr);
    EXPECT_EQ(XmlGetInt("X", "n", -7, nullptr, &d), -7);
    XmlSetUInt("X", "n", 42, nullptr, &d);
    EXPECT_EQ(XmlGetInt("X", "n", -7, nullptr, &d), 42);

    // Code pages: the value in CP1252 and back.
    TempDir dir;
    std::string path = dir.File("cp.xml");
    ASSERT_EQ(XmlSetAnsiString("S", "k", "caf\xE9", path.c_str()), 1);
    EXPECT_EQ(XmlGetString("S", "k", "", out, sizeof out, path.c_str(), nullptr), 5);  // UTF-8 in the file
    char ansi[16];
    EXPECT_EQ(XmlGetStringInCodePage("S", "k", "", ansi, sizeof ansi, path.c_str(), nullptr, 1252), 4);
    EXPECT_STREQ(ansi, "caf\xE9");
    EXPECT_EQ(XmlGetStringInCodePage("S", "absent", "dflt", ansi, sizeof ansi, path.c_str(), nullptr, 1252), 0);
}

TEST(XmlStoreTest, UnloadedChildComesBackWhenWritten) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        XmlDocument d("<?xml?><root><a><x k=\"1\"/></a><b/></root>", kXmlLoadText);
        XmlElement* r = d.GetRoot();
        std::string before;
        d.Export(before, true, 1);
        ASSERT_EQ(r->UnloadElement(0), 1);
        EXPECT_EQ(r->Child(0), nullptr);
        EXPECT_EQ(dir.Read("0.xmltmp").substr(0, 3), "<a>");
        EXPECT_EQ(r->UnloadElement(0), 1);  // already out
        std::string after;
        d.Export(after, true, 1);
        EXPECT_EQ(after, before);
        EXPECT_NE(r->Child(0), nullptr);
        ASSERT_EQ(r->UnloadElement(1), 1);
        EXPECT_EQ(r->RemoveElement(1), 1u);  // deletes the file
        EXPECT_EQ(std::fopen("1.xmltmp", "rb"), nullptr);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

// Hostile values set, stored and read back: the file is well-formed XML
// (expat and xmllint), every value a standard reader takes from it is the
// one the encoder's reader gives, before and after a reload.
TEST(XmlStoreTest, StoredValuesReadTheSameThroughStandardReaders) {
    std::vector<std::string> values = {"plain",  "a\tb",        "line\r\nend", "cr\ronly",  "lf\nonly",
                                       "<x a=\"1\"/>", "it's",  "&amp;",      "&#65;",     "&#1;",
                                       "&#xD800;", "&",         "]]>",        "\xFF\xFE", "\xC3\xA9\xE2\x82\xAC",
                                       "\x01\x02\x1F\x7F",     "&#x1F600;",   "  lead and trail  "};
    for (int b = 1; b < 256; ++b) values.push_back(std::string("<") + static_cast<char>(b) + ">");
    TempDir dir;
    const std::string path = dir.File("s.xml");
    {
        XmlDocument d(path.c_str(), kXmlLoadFile);
        for (size_t i = 0; i < values.size(); ++i)
            d.SetValueByPath("S", ("k" + std::to_string(i)).c_str(), values[i].c_str());
        ASSERT_EQ(d.Store(nullptr, true, 0), 1);
    }
    const std::string text = XmlDocumentPart(dir.Read("s.xml"));
    StandardXmlAttributes standard;
    std::string error;
    ASSERT_TRUE(ReadWithExpat(text, standard, &error)) << error;
    XmlDocument reloaded(path.c_str(), kXmlLoadFile);
    ASSERT_EQ(reloaded.status, 0u);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string key = "k" + std::to_string(i);
        char out[64];
        ASSERT_GE(XmlGetString("S", key.c_str(), "", out, sizeof out, nullptr, &reloaded), 0);
        EXPECT_EQ(out, standard["root/S"][key]) << values[i];
    }
    // What needs no mending keeps its value exactly.
    EXPECT_EQ(standard["root/S"]["k1"], "a\tb");
    EXPECT_EQ(standard["root/S"]["k2"], "line\r\nend");
    EXPECT_EQ(standard["root/S"]["k5"], "<x a=\"1\"/>");
    EXPECT_EQ(standard["root/S"]["k7"], "&amp;");
    EXPECT_EQ(standard["root/S"]["k8"], "A");
    EXPECT_EQ(standard["root/S"]["k9"], "&#1;");
    EXPECT_EQ(standard["root/S"]["k16"], "\xF0\x9F\x98\x80");
    bool available = false;
    std::string complaints;
    const std::string part = dir.File("part.xml");
    dir.Write("part.xml", text);
    const bool accepted = XmllintAccepts(part, &complaints, &available);
    if (!available) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    EXPECT_TRUE(accepted) << complaints;
}

// Text that other programs wrote, read as a standard reader reads it:
// literal tabs and line ends in an attribute are blanks; what would leave
// the next stored file ill-formed (a lone "&", a "<", bytes that are not
// UTF-8) is mended on reading.
TEST(XmlStoreTest, ReadTextIsNormalisedAndMended) {
    const std::string good = "<?xml version=\"1.0\"?><root><S a=\"x\ty\r\nz\rw\nv\" b=\"&#9;&#10;\" c=\"&gt;&apos;\"/></root>";
    StandardXmlAttributes standard;
    ASSERT_TRUE(ReadWithExpat(good, standard));
    XmlDocument d(good.c_str(), kXmlLoadText);
    for (const char* key : {"a", "b", "c"}) {
        char out[64];
        XmlGetString("S", key, "", out, sizeof out, nullptr, &d);
        EXPECT_EQ(out, standard["root/S"][key]) << key;
    }

    XmlDocument bad("<?xml version=\"1.0\"?><root><S a=\"1 & 2 < 3\" b=\"\xFF\x01ok\"/><T>a ]]> b & c</T></root>",
                    kXmlLoadText);
    char out[64];
    XmlGetString("S", "a", "", out, sizeof out, nullptr, &bad);
    EXPECT_STREQ(out, "1 & 2 < 3");
    XmlGetString("S", "b", "", out, sizeof out, nullptr, &bad);
    EXPECT_STREQ(out, "\xEF\xBF\xBD\xEF\xBF\xBDok");
    std::string written;
    bad.Export(written, true, 1);
    EXPECT_TRUE(ReadWithExpat(written, standard)) << written;
    EXPECT_EQ(standard["root/S"]["a"], "1 & 2 < 3");
}

}  // namespace
