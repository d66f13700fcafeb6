// The network page against the scripted peer: its ten requests, the note
// beside the decoder address and its colour, the live-server chooser, unit
// letters in the bitrate and what Apply sends.
#include <wx/choice.h>
#include <wx/settings.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>

#include "control-program/pages/network_panel.h"
#include "tests/control-program/pages/settings_page_fixture.h"

namespace {

using NetworkPage = SettingsPageTest<NetworkPanel>;
// The requests of one poll, in the order the page sends them. Tests pass the size to PollOnce as
// the number of requests to wait for and compare the peer's log with the whole list, so a request
// added to the page or moved within it must be changed here too. The last entry matters most:
// Apply does not send it, so AwaitApplyAndPoll can take it as the sign that the following poll got
// through.
const std::vector<std::string> kQueries = {"get::bitrate", "get::vbr",     "get::enablestuffing", "get::decoderip",
                                           "get::port",    "get::ttl",     "get::packetsize",     "get::fec",
                                           "get::shuffle", "get::Meta_Network1"};

// Runs steps inside the chooser's modal loop.
struct DriveChooser : DriveModal {
    // The title has to match the dialog's exactly. DriveModal cancels a dialog with another title
    // without running the steps, and shown then stays 0.
    explicit DriveChooser(std::function<void(wxDialog&)> steps) : DriveModal("Choose Live Server", std::move(steps)) {}
};

// Looks at direct children and does not descend into panels. It returns the first match in child
// order, or null when there is none; the tests here use the result unchecked, so the chooser must
// keep its wxChoice directly under the dialog.
template <class T>
T* ChildOf(wxWindow& parent) {
    for (wxWindow* child : parent.GetChildren())
        if (auto* found = dynamic_cast<T*>(child)) return found;
    return nullptr;
}

class NetworkPageWithServers : public NetworkPage {
protected:
    // The base set-up comes first because it selects the app mode and starts the peer. The servers
    // are in place before a test calls Open(), and the base TearDown clears LiveServers() again.
    void SetUp() override {
        NetworkPage::SetUp();
        AddLiveServer("relay-a.example", "Relay A", "A1", "10.0.0.1");
        AddLiveServer("relay-b.example", "Relay B", "B2", "10.0.0.2");
        AddLiveServer("relay-a2.example", "Relay A twin", "A9", "10.0.0.1");
    }
    // The casts are unchecked and rest on the order of decoderBindings: 0 is the address, 1 the
    // note, and further down 2 is the port and 3 the ttl.
    wxTextCtrl* Address() { return static_cast<wxTextCtrl*>(page_->decoderBindings[0].control); }
    wxStaticText* Note() { return static_cast<wxStaticText*>(page_->decoderBindings[1].control); }
    std::string NoteText() { return std::string(Note()->GetLabel().utf8_str()); }
};

TEST_F(NetworkPageWithServers, TheNoteNamesTheLiveServerOfTheAddress) {
    // "shuffle" is left out, so the peer answers "0" for it as for other unknown keys.
    for (const auto& [key, value] : {std::pair{"bitrate", "4000"}, {"vbr", "0.5"}, {"enablestuffing", "1"},
                                     {"port", "1802"}, {"ttl", "175"}, {"packetsize", "1392"}, {"fec", "5"}})
        Answer(key, value);
    Open();
    // Read at run time because the window text colour depends on the desktop theme.
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    struct Case {
        const char* address;
        const char* session;
        const char* note;
        wxColour colour;
        const char* screenshot;
    };
    // A session starting with "$" is held against the server of the address: "$B2-7" carries the
    // "B2" of Relay B and gives the ok colour, while "$A1" beside Relay B's address gives the
    // alert colour. Without the "$", as in "B2", or with an empty session the note keeps the plain
    // text colour. An address of no server still turns to alert when a "$" session comes with it.
    const Case cases[] = {
        {"10.0.0.2", "$B2-7", "LS: Relay B", wxColour(Colours().ok), "live-server"},
        {"10.0.0.2", "$A1", "LS: Relay B", wxColour(Colours().alert), nullptr},
        {"10.0.0.2", "B2", "LS: Relay B", text, nullptr},
        {"10.0.0.1", "", "LS: Relay A", text, nullptr},  // the first of two servers with one ip
        {"10.0.0.3", "", "(private decoder)", text, "private-decoder"},
        {"10.0.0.3", "$A1", "(private decoder)", wxColour(Colours().alert), nullptr},
    };
    // The cases share one open page, so each poll also has to undo the note and colour of the case
    // before it, as when the third row goes from alert back to plain text.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.session);
        Answer("decoderip", c.address);
        Answer("Meta_Network1", c.session);
        // Taken just before the poll, so that RequestsFrom(before) holds this poll's requests
        // alone and an extra or missing one fails the comparison.
        const size_t before = Requests().size();
        PollOnce(kQueries.size());
        EXPECT_EQ(RequestsFrom(before), kQueries);
        EXPECT_EQ(Address()->GetValue(), c.address);
        EXPECT_EQ(page_->sessionText, c.session);
        EXPECT_EQ(NoteText(), c.note);
        EXPECT_EQ(Note()->GetForegroundColour(), c.colour);
        if (c.screenshot) {
            EXPECT_FALSE(qvtest::SaveScreenshot("network", c.screenshot).empty());
        }
    }
}

TEST_F(NetworkPageWithServers, TheChooserWritesTheServerAddressAndSendsNothing) {
    Answer("decoderip", "10.0.0.1");
    Open();
    PollOnce(kQueries.size());
    // Counted after the poll has finished; the same number at the end of the test shows that
    // neither the choice nor the cancelled dialog sent a request.
    const size_t before = Requests().size();
    // The address's first server is preselected; another choice and OK.
    {
        // -2 is neither an index nor wxNOT_FOUND (-1), so steps that did not run cannot be
        // mistaken for an empty selection.
        int preselected = -2;
        DriveChooser drive([&](wxDialog& d) {
            auto* choice = ChildOf<wxChoice>(d);
            preselected = choice->GetSelection();
            // Servers are not merged by address: the twin with the same ip has an entry of its
            // own.
            EXPECT_EQ(choice->GetCount(), 3u);
            EXPECT_TRUE(d.FindWindow(wxID_OK)->IsEnabled());
            // SetSelection sends no event in wxWidgets, so the choice event is built by hand for
            // the dialog to learn of the new selection.
            choice->SetSelection(1);
            wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
            e.SetEventObject(choice);
            e.SetInt(1);
            choice->GetEventHandler()->ProcessEvent(e);
            // The steps come through CallAfter and can run before the dialog is on the screen,
            // where a screenshot would find no window.
            EXPECT_TRUE(qvtest::PumpUntil([&] { return d.IsShownOnScreen(); }));
            EXPECT_FALSE(qvtest::SaveWindowScreenshot("Choose Live Server", "network", "chooser").empty());
            d.EndModal(wxID_OK);
        });
        // The click returns when the modal loop has ended, so what the steps recorded can be
        // checked on the next lines.
        Click(page_->LiveServerButton());
        EXPECT_EQ(drive.shown, 1);
        EXPECT_EQ(preselected, 0);
    }
    EXPECT_EQ(Address()->GetValue(), "10.0.0.2");
    EXPECT_EQ(NoteText(), "LS: Relay B");

    // A typed address of no server: nothing chosen, OK stays off until a
    // choice; Cancel changes nothing.
    Address()->ChangeValue("192.0.2.9");
    {
        // The block above ended the first hook before this one registers. With both alive, both
        // would match the title and each would run its steps on this dialog.
        DriveChooser drive([&](wxDialog& d) {
            EXPECT_EQ(ChildOf<wxChoice>(d)->GetSelection(), wxNOT_FOUND);
            EXPECT_FALSE(d.FindWindow(wxID_OK)->IsEnabled());
            d.EndModal(wxID_CANCEL);
        });
        Click(page_->LiveServerButton());
        EXPECT_EQ(drive.shown, 1);
    }
    EXPECT_EQ(Address()->GetValue(), "192.0.2.9");
    EXPECT_EQ(NoteText(), "LS: Relay B");  // the note follows a poll or a choice
    // Gives events still queued their turn before the requests are counted.
    qvtest::PumpPending();
    EXPECT_EQ(Requests().size(), before);
}

TEST_F(NetworkPage, UnitLettersAreExpandedAndApplySendsTheListsInOneTask) {
    Answer("bitrate", "4000");
    Answer("vbr", "0.5");
    Answer("decoderip", "192.0.2.1");
    Answer("port", "1802");
    Answer("ttl", "175");
    Answer("packetsize", "1392");
    Answer("fec", "5");
    Answer("shuffle", "10");
    Open();
    PollOnce(kQueries.size());
    auto* bitrate = static_cast<wxTextCtrl*>(page_->rateBindings[0].control);
    // k, M and G multiply by 1024, 1024² and 1024³, so "2M" becomes 2 * 1048576 = 2097152. The
    // number is the run of digits right before the letter: "abc12kxyz" gives 12 * 1024 = 12288 and
    // "1.5M" gives 5 * 1048576 = 5242880. "8T" loses its letter without being multiplied. "2G"
    // would be 2147483648, one more than a 32-bit int holds, and stays as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"4k", "4096"}, {"2M", "2097152"},      {"1G", "1073741824"}, {"8T", "8"},   {"abc12kxyz", "12288"},
        {"1.5M", "5242880"}, {"4000", "4000"}, {"2G", "2G"},         {"", ""},
    };
    for (const auto& [typed, shown] : cases) {
        bitrate->ChangeValue(typed);
        page_->ExpandBitrateSuffix();
        EXPECT_EQ(bitrate->GetValue(), shown) << typed;
    }

    // The peer now reports a running stream, which is why "stop" and "start" stand around the sets
    // in the expected list.
    streaming_ = 1;
    // Typed without calling ExpandBitrateSuffix here, so the 4096 in the sent command comes from
    // Apply's own expansion.
    bitrate->ChangeValue("4k");
    const size_t before = Requests().size();
    Click(page_->ApplyButton());
    AwaitApplyAndPoll(before, "get::Meta_Network1");
    const std::vector<std::string> sent = RequestsFrom(before);
    // "enablestuffing" had no answer set, so the poll showed the peer's default "0" and Apply
    // sends that back. The other values return as polled, apart from the bitrate.
    const std::vector<std::string> expected = {
        "get::isStreaming", "stop",          "set::bitrate::4096",   "set::vbr::0.5",          "set::enablestuffing::0",
        "set::decoderip::192.0.2.1",         "set::port::1802",      "set::ttl::175",          "set::packetsize::1392",
        "set::fec::5",      "set::shuffle::10", "restart",           "isrestarting",           "start"};
    // An assertion, because the iterator arithmetic below would run past the end of a shorter log.
    ASSERT_GE(sent.size(), expected.size());
    // The head of the log is the apply and its tail is one complete poll; requests between the two
    // would pass unnoticed.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(kQueries.size()), sent.end()), kQueries);
}

TEST_F(NetworkPage, BadAnswersAreHeldOrLeftAndAGoodPollShows) {
    Answer("fec", "5");
    Answer("shuffle", "10");
    Answer("port", "1802");
    Open();
    PollOnce(kQueries.size());
    auto spin = [&](size_t i) { return static_cast<wxSpinCtrl*>(page_->decoderBindings[i].control)->GetValue(); };
    auto choice = [&](size_t i) {
        return std::string(static_cast<wxChoice*>(page_->fecBindings[i].control)->GetStringSelection().utf8_str());
    };
    struct Case {
        std::string answer;
        int port, ttl;
    };
    // The order of the rows matters, since they run on one page. Numbers too large for an int end
    // at the top of the control's range (65535 for the port, 255 for the ttl), "-5" ends at 1, and
    // "12abc" is read as 12. "unknown" and "unsupported" hold no number, so the controls keep the
    // 12 of the row before.
    for (const Case& c : {Case{"99999999999", 65535, 255}, Case{"-5", 1, 1}, Case{"12abc", 12, 12},
                          Case{"unknown", 12, 12}, Case{"unsupported", 12, 12}, Case{std::string(2999, '4'), 65535, 255}}) {
        Answer("port", c.answer);
        Answer("ttl", c.answer);
        // "12abc" is replaced for the two choices by numbers that match none of their entries;
        // both must keep the selection of the first poll.
        Answer("fec", c.answer == "12abc" ? "-1" : c.answer);
        Answer("shuffle", c.answer == "12abc" ? "7" : c.answer);
        Answer("decoderip", c.answer);
        Answer("Meta_Network1", c.answer);
        PollOnce(kQueries.size());
        // The cut keeps the 2999-digit answer from flooding a failure message.
        EXPECT_EQ(spin(2), c.port) << c.answer.substr(0, 20);
        EXPECT_EQ(spin(3), c.ttl) << c.answer.substr(0, 20);
        EXPECT_EQ(choice(0), "10%,10p") << c.answer.substr(0, 20);
        EXPECT_EQ(choice(1), "10") << c.answer.substr(0, 20);
    }
    // Ordinary answers after the bad ones must show again, so nothing of the earlier rows may have
    // stuck in the page.
    Answer("fec", "0");
    Answer("shuffle", "3");
    Answer("port", "5000");
    Answer("decoderip", "10.1.1.1");
    PollOnce(kQueries.size());
    EXPECT_EQ(choice(0), "OFF");
    EXPECT_EQ(choice(1), "3");
    EXPECT_EQ(spin(2), 5000);
    EXPECT_EQ(static_cast<wxTextCtrl*>(page_->decoderBindings[0].control)->GetValue(), "10.1.1.1");
}

}  // namespace
