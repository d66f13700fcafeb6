// The pages' shared list steps and the preference document's element and
// session-tag operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control-program/model/preset_field.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/temp_dir.h"

namespace {

// Each field gives one entry, in the order of the fields, including fields that are never asked of
// the encoder. A null field list adds nothing, so the count is still 6 after the second call.
TEST(FieldQueries, OneEntryPerFieldInOrder) {
    PresetField text("t", "Text", "Meta_Slug", "slug");
    PresetField local("l", "Local", "Meta_Local", "here");
    local.localOnly = true;
    PresetField_INT number("n", "Number", "packetsize", 1392);
    PresetField_ONOFF onOff("o", "On", "UseMPUDP", 1);
    PresetField_INT noCommand("p", "Lifetime", "", 600);  // would be a bare "get::"
    PresetField_SUB_INT choice("c", "Choice", "vbr", 2, {{0, "A"}, {1, "B"}, {2, "C"}});
    const std::vector<PresetField*> fields = {&text, &local, &number, &onOff, &noCommand, &choice};
    EncCmdList list;
    AddFieldQueries(list, &fields);
    AddFieldQueries(list, nullptr);
    ASSERT_EQ(list.Count(), 6u);
    struct Expect {
        std::string command;
        char type;
        int isStatic;
        int allowEmpty;
        std::string text;
        int intValue;
    };
    // Text fields give 's' entries that may be empty, number fields 'i' entries that may not. A
    // local field keeps its command but is marked static. The field without a command is static
    // too, and carries its value both as the text "600" and as the number 600.
    const Expect expected[] = {
        {"get::Meta_Slug", 's', 0, 1, "slug", 0}, {"get::Meta_Local", 's', 1, 1, "here", 0},
        {"get::packetsize", 'i', 0, 0, "", 1392},  {"get::UseMPUDP", 'i', 0, 0, "", 1},
        {"", 'i', 1, 0, "600", 600},               {"get::vbr", 'i', 0, 0, "", 2},
    };
    for (size_t i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(i);
        const EncCmd& e = list.entries[i];
        EXPECT_EQ(e.command, expected[i].command);
        EXPECT_EQ(e.type, expected[i].type);
        EXPECT_EQ(e.isStatic, expected[i].isStatic);
        EXPECT_EQ(e.allowEmpty, expected[i].allowEmpty);
        EXPECT_EQ(e.text, expected[i].text);
        EXPECT_EQ(e.intValue, expected[i].intValue);
    }
}

// The field's class decides how a result is shown. The on/off field shows ON for 1 alone, so 2 is
// off. The choice field shows the label of a listed number and the plain number for others: 1
// gives Full, 5 stays 5 and -1 stays -1.
TEST(FieldQueries, ReadOnlyTexts) {
    PresetField_ZERO_ONE_RO onOff("o", "On", "x", 0);
    PresetField_SUB_INT_RO choice("c", "Choice", "y", 0, {{0, "Auto"}, {1, "Full"}});
    PresetField_INT_RO number("n", "N", "z", 0);
    struct Case {
        const PresetField* field;
        int number;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {&onOff, 2, "2", "off"},    {&onOff, 1, "1", "ON"},      {&onOff, 0, "0", "off"},
        {&choice, 1, "1", "Full"},  {&choice, 5, "5", "5"},      {&choice, -1, "-1", "-1"},
        {&number, 42, "42", "42"},
    };
    for (const Case& c : cases) {
        // Text and number are both filled in with the same value, so the test does not depend on
        // which of them a field class reads.
        EncCmd result("", c.text);
        result.intValue = c.number;
        std::string shown;
        ASSERT_TRUE(ReadOnlyResultText(*c.field, result, shown));
        EXPECT_EQ(shown, c.shown) << c.field->fieldId << " " << c.number;
    }
}

// Holds one preference document in memory and the helpers that fill and inspect it. No path is set
// by Parse; a test that needs a file on disk calls Load itself.
class PreferenceDocument : public testing::Test {
protected:
    // Parsing replaces the former content, so a test may call this several times and start afresh.
    void Parse(const std::string& text) { ASSERT_TRUE(ParseXmlText(text, conf_.document)); }
    std::vector<std::string> Entries() {
        std::vector<std::string> texts;
        TiXmlElement* h = conf_.FindTopChild("DRMEntryHist", false);
        if (h == nullptr) return {"<none>"};
        for (TiXmlElement* e = h->FirstChildElement("entry"); e; e = e->NextSiblingElement("entry"))
            texts.emplace_back(e->GetText() ? e->GetText() : "");
        return texts;
    }
    // Puts another element before the history and a foreign element after each entry, so code that
    // takes children without comparing names gives wrong results.
    std::string History(const std::vector<std::string>& tags) {
        std::string xml = "<conf><other/><DRMEntryHist>";
        for (const std::string& t : tags) xml += "<entry>" + t + "</entry><x>skip</x>";
        return xml + "</DRMEntryHist></conf>";
    }
    BaseXmlConf conf_;
};

// With the create flag an existing child still wins: the first "a" is returned and the number of
// "a" elements stays 2. A missing child is appended as the last one. Without a parent there is
// nowhere to create it, so the answer is null even with the flag set.
TEST_F(PreferenceDocument, FindChildCreatesOnlyWhenMissing) {
    Parse("<conf><a>1</a><a>2</a></conf>");
    TiXmlElement* root = conf_.document.RootElement();
    TiXmlElement* first = BaseXmlConf::FindChild(root, "a", true);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetText(), "1");
    int count = 0;
    for (TiXmlElement* e = root->FirstChildElement("a"); e; e = e->NextSiblingElement("a")) ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(BaseXmlConf::FindChild(root, "b", false), nullptr);
    TiXmlElement* made = BaseXmlConf::FindChild(root, "b", true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(root->LastChild(), made);
    EXPECT_EQ(BaseXmlConf::FindChild(nullptr, "a", true), nullptr);
    EXPECT_EQ(BaseXmlConf::NextSiblingNamed(first, "a")->GetText(), std::string("2"));
    EXPECT_EQ(BaseXmlConf::NextSiblingNamed(first, "zz"), nullptr);
}

// Setting a text replaces the old one instead of adding a second text node, whether the element
// began empty or filled. A null text also leaves exactly one text child.
TEST_F(PreferenceDocument, SetElementTextKeepsOneTextChild) {
    Parse("<conf><a/><b>old</b></conf>");
    TiXmlElement* root = conf_.document.RootElement();
    for (const char* name : {"a", "b"}) {
        TiXmlElement* e = root->FirstChildElement(name);
        BaseXmlConf::SetElementText(e, "new");
        BaseXmlConf::SetElementText(e, nullptr);
        int texts = 0;
        for (TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) texts += c->ToText() != nullptr;
        EXPECT_EQ(texts, 1) << name;
    }
    // Even an empty text gives the new element a child. The element belongs to the caller until it
    // is linked into a document, hence the delete.
    TiXmlElement* made = BaseXmlConf::NewElement("c", "");
    EXPECT_NE(made->FirstChild(), nullptr);
    delete made;
    EXPECT_EQ(conf_.IllegalTagCharAt("good"), 0u);
    // The answer is the index of the offending character, here the blank after "ba". A good name
    // gives 0.
    EXPECT_EQ(conf_.IllegalTagCharAt("ba d"), 2u);
}

// Loading keeps duplicates and file order. Removing a tag drops each of its entries, here three,
// and an unknown tag changes nothing. Trimming drops from the front, where the oldest entries are:
// seven trimmed to five lose 1 and 2, while four stay as they are.
TEST_F(PreferenceDocument, SessionTagsLoadInOrderAndStayShort) {
    Parse(History({"a", "b", "a", "c", "a", "d", "e"}));
    EXPECT_EQ(conf_.LoadDrmHistory(), (std::vector<std::string>{"a", "b", "a", "c", "a", "d", "e"}));
    conf_.RemoveDrmHistoryEntry("a");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"b", "c", "d", "e"}));
    conf_.RemoveDrmHistoryEntry("zz");
    EXPECT_EQ(Entries().size(), 4u);
    conf_.TrimDrmHistory(5);
    EXPECT_EQ(Entries().size(), 4u);

    Parse(History({"1", "2", "3", "4", "5", "6", "7"}));
    conf_.TrimDrmHistory(5);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
}

// Remembering a tag removes its earlier entry, appends it at the end, keeps the newest five and
// saves the file. With B A C D E stored, F pushes out B. D is then already present and only moves
// to the end. An empty tag is refused and changes nothing.
TEST_F(PreferenceDocument, ARememberedTagIsTheNewestAndTheFileIsSaved) {
    TempDir dir;
    dir.Write("pref.xml", "<conf><x/></conf>");
    ASSERT_TRUE(conf_.Load(dir.File("pref.xml"), false));
    struct Step {
        std::string tag;
        bool saved;
        std::vector<std::string> after;
    };
    const std::vector<Step> steps = {
        {"A", true, {"A"}},
        {"B", true, {"A", "B"}},
        {"A", true, {"B", "A"}},
        {"", false, {"B", "A"}},
        {"C", true, {"B", "A", "C"}},
        {"D", true, {"B", "A", "C", "D"}},
        {"E", true, {"B", "A", "C", "D", "E"}},
        {"F", true, {"A", "C", "D", "E", "F"}},
        {"D", true, {"A", "C", "E", "F", "D"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tag);
        EXPECT_EQ(conf_.RememberDrmHistoryEntry(step.tag), step.saved);
        // A fresh object reads the file after each step, so the comparison covers what was saved
        // and not what conf_ holds in memory.
        BaseXmlConf reread;
        ASSERT_TRUE(reread.Load(dir.File("pref.xml"), false));
        EXPECT_EQ(reread.LoadDrmHistory(), step.after);
    }
    // Without a root element there is no place for the history, so the call reports failure.
    BaseXmlConf noRoot;
    EXPECT_FALSE(noRoot.RememberDrmHistoryEntry("A"));
}

// Loading, removing and trimming each add an empty history element when there is none. The
// document is parsed anew for each operation, so each one meets the missing element itself.
TEST_F(PreferenceDocument, AMissingHistoryIsAddedInMemory) {
    for (int operation = 0; operation < 3; ++operation) {
        SCOPED_TRACE(operation);
        Parse("<conf><x/></conf>");
        if (operation == 0) {
            EXPECT_TRUE(conf_.LoadDrmHistory().empty());
        }
        if (operation == 1) conf_.RemoveDrmHistoryEntry("a");
        if (operation == 2) conf_.TrimDrmHistory(5);
        EXPECT_EQ(Entries(), std::vector<std::string>{});
        // Once only.
        conf_.LoadDrmHistory();
        int histories = 0;
        for (TiXmlElement* e = conf_.document.RootElement()->FirstChildElement("DRMEntryHist"); e;
             e = e->NextSiblingElement("DRMEntryHist"))
            ++histories;
        EXPECT_EQ(histories, 1);
    }
}

// The default is returned when the element is missing and also when it is there without a text.
TEST_F(PreferenceDocument, GetTextReadsOrFallsBackAndAddsAMissingSection) {
    Parse("<conf><LUT_conf><file_0_0>/a.cube</file_0_0><file_0_1/></LUT_conf></conf>");
    EXPECT_EQ(conf_.GetText("LUT_conf", "file_0_0", "d"), "/a.cube");
    EXPECT_EQ(conf_.GetText("LUT_conf", "file_0_1", "d"), "d");  // no text
    EXPECT_EQ(conf_.GetText("LUT_conf", "file_9_9", "d"), "d");
    EXPECT_EQ(conf_.GetText("", "file_0_0", "d"), "d");
    // Asking for a value in a missing section changes the document: the section is absent before
    // the call and present after it.
    EXPECT_EQ(conf_.document.RootElement()->FirstChildElement("Other"), nullptr);
    EXPECT_EQ(conf_.GetText("Other", "k", "d"), "d");
    EXPECT_NE(conf_.document.RootElement()->FirstChildElement("Other"), nullptr);
}

// The create flag adds a child but never a root. On an empty document the lookup gives null, the
// history operations do nothing, and the document still has no root afterwards.
TEST_F(PreferenceDocument, NoRootFindsNothing) {
    BaseXmlConf empty;
    EXPECT_EQ(empty.FindTopChild("DRMEntryHist", true), nullptr);
    EXPECT_TRUE(empty.LoadDrmHistory().empty());
    empty.TrimDrmHistory(0);
    empty.RemoveDrmHistoryEntry("a");
    EXPECT_EQ(empty.document.RootElement(), nullptr);
}

}  // namespace
