// The encryption page against the scripted peer: the modes by the GOST
// switch, the masked key that the poll never fills, and the key's set only
// after the operator typed in it.
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "control-program/pages/encrypt_panel.h"
#include "tests/control-program/pages/settings_page_fixture.h"

namespace {

using EncryptionPage = SettingsPageTest<EncryptPanel>;
// The requests of one poll in the order they must arrive. The tests compare the request log with
// this list and pass its size to PollOnce, so a request added to the page needs its place here
// too.
const std::vector<std::string> kQueries = {"get::EncryptionMode", "get::EncryptionKey"};

// Copies the entries out as UTF-8 strings, so that one comparison covers their number, their texts
// and their order.
std::vector<std::string> Items(wxChoice* choice) {
    std::vector<std::string> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i) items.push_back(std::string(choice->GetString(i).utf8_str()));
    return items;
}

TEST_F(EncryptionPage, TheModesFollowTheGostSwitch) {
    for (const bool gost : {false, true}) {
        SCOPED_TRACE(gost ? "GOST on" : "GOST off");
        ClosePage();
        // The switch is set before Open, so that each round's page is built under its own value.
        Startup().enableGost15Conf = gost;
        Answer("EncryptionMode", "4");
        Open();
        auto* choice = static_cast<wxChoice*>(page_->bindings[0].control);
        std::vector<std::string> modes = {"No", "AES-128", "AES-192", "AES-256"};
        if (gost) modes.push_back("GOST-15");
        EXPECT_EQ(Items(choice), modes);
        // Puts the choice on "AES-192", which neither round expects, so the check after the poll
        // cannot pass on a selection that was merely left alone.
        choice->SetSelection(2);
        PollOnce(kQueries.size());
        EXPECT_EQ(Items(choice), modes);
        // The encoder's GOST mode without the switch reads as the default.
        EXPECT_EQ(choice->GetStringSelection(), gost ? "GOST-15" : "No");
    }
}

TEST_F(EncryptionPage, TheKeyIsMaskedNeverFilledAndSentOnlyWhenTyped) {
    streaming_ = 1;
    Answer("EncryptionMode", "3");
    // A non-empty answer on purpose: the field that is still empty after the poll then shows that
    // the page did not put the answer in.
    Answer("EncryptionKey", "1");
    Open();
    auto* key = static_cast<wxTextCtrl*>(page_->bindings[1].control);
    EXPECT_TRUE(key->HasFlag(wxTE_PASSWORD));
    PollOnce(kQueries.size());
    EXPECT_EQ(Requests(), kQueries);
    EXPECT_EQ(key->GetValue(), "");
    auto* choice = static_cast<wxChoice*>(page_->bindings[0].control);
    EXPECT_EQ(choice->GetStringSelection(), "AES-256");

    // A mode change alone: the stream's key stays as it is.
    choice->SetSelection(1);
    // The log's length before the click; the checks below look only at what came after it.
    size_t before = Requests().size();
    Click(page_->ApplyButton());
    AwaitApplyAndPoll(before, "get::EncryptionKey");
    std::vector<std::string> sent = RequestsFrom(before);
    const std::vector<std::string> modeOnly = {"get::isStreaming", "stop", "set::EncryptionMode::1", "restart"};
    // An ASSERT, because the next line takes four elements from the start and a shorter list would
    // be read past its end.
    ASSERT_GE(sent.size(), modeOnly.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4), modeOnly);
    // Searches all requests since the click, the poll after Apply included, not only the four
    // compared above.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("set::EncryptionKey", 0) == 0; }), 0);

    // Typed: sent once, with the mode, and the field is empty again after
    // the poll.
    key->SetValue("s3cret-key");
    EXPECT_TRUE(page_->KeyTyped());
    qvtest::PumpPending();
    EXPECT_FALSE(qvtest::SaveScreenshot("encryption", "masked").empty());
    before = Requests().size();
    Click(page_->ApplyButton());
    AwaitApplyAndPoll(before, "get::EncryptionKey");
    sent = RequestsFrom(before);
    // The mode goes out as 3 although 1 was applied before: the scripted answer is still "3", so
    // the poll after the first Apply put the choice back on "AES-256".
    const std::vector<std::string> withKey = {"get::isStreaming", "stop", "set::EncryptionMode::3",
                                              "set::EncryptionKey::s3cret-key", "restart"};
    ASSERT_GE(sent.size(), withKey.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5), withKey);
    EXPECT_EQ(key->GetValue(), "");
    EXPECT_FALSE(page_->KeyTyped());
}

TEST_F(EncryptionPage, UnknownModesLeaveTheChoice) {
    // Starts from "AES-192" rather than the first entry, so that a fall back to "No" on a bad
    // answer would show.
    Answer("EncryptionMode", "2");
    Open();
    PollOnce(kQueries.size());
    auto* choice = static_cast<wxChoice*>(page_->bindings[0].control);
    for (const std::string& bad : {std::string("77"), std::string("unknown"), std::string("unsupported"),
                                   std::string("-1"), std::string(2999, 'x')}) {
        Answer("EncryptionMode", bad);
        Answer("EncryptionKey", bad);
        PollOnce(kQueries.size());
        EXPECT_EQ(choice->GetStringSelection(), "AES-192") << bad.substr(0, 20);
        EXPECT_EQ(static_cast<wxTextCtrl*>(page_->bindings[1].control)->GetValue(), "");
    }
    // A good answer after the bad ones must still get through, which shows that the page kept
    // polling and reading.
    Answer("EncryptionMode", "1");
    PollOnce(kQueries.size());
    EXPECT_EQ(choice->GetStringSelection(), "AES-128");
}

}  // namespace
