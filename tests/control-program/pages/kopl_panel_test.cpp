// The transport page against the scripted peer: its 13 requests, the box of
// the chosen protocol, the manual switch, the window-size guess dialog and
// what Apply sends.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/statbox.h>

#include <functional>

#include "control-program/pages/kopl_panel.h"
#include "tests/control-program/pages/settings_page_fixture.h"

namespace {

using TransportPage = SettingsPageTest<KOPLPanel>;

// The order counts: whole polls are compared with this list, and "get::bitrate" as the last entry
// is what the Apply test waits for.
const std::vector<std::string> kQueries = {
    "get::UseMPUDP",      "get::ManualKOPL",    "get::MPUDP_CWND",      "get::MPUDP_CWND_MIN", "get::MPUDP_CWND_MAX",
    "get::MPUDP_ACK_TO",  "get::MPUDP_SND_TO",  "get::JITTER_RTT_X",    "get::JITTER2_PERCENT", "get::MPUDP_MAX_BRT",
    "get::networkmultiplex", "get::packetsize", "get::bitrate"};

// Runs the guess dialog's steps inside its modal loop.
struct DriveDialog : DriveModal {
    // The title picks the dialog and the cast to KoplGuessDialog is unchecked, so the title must
    // belong to that class. The steps are captured by value and so outlive the constructor's
    // argument.
    explicit DriveDialog(std::function<void(KoplGuessDialog&)> steps)
        : DriveModal("Calculate KOPL params", [steps](wxDialog& d) { steps(static_cast<KoplGuessDialog&>(d)); }) {}
};

// The cast is unchecked: use it only for bindings whose control is a spin control, such as
// transport bindings 1 to 3 here.
int Spin(const FieldBinding& b) { return static_cast<wxSpinCtrl*>(b.control)->GetValue(); }

TEST_F(TransportPage, ThePollShowsTheBoxOfTheProtocolAndTheManualSwitch) {
    Open();
    // Both boxes stay as built until a result or a choice comes.
    EXPECT_TRUE(page_->transportBox->GetStaticBox()->IsShown());
    EXPECT_TRUE(page_->udpBox->GetStaticBox()->IsShown());
    struct Case {
        const char* useKopl;
        const char* manual;
        bool koplShown;
        bool valuesEnabled;
    };
    // The order of the cases matters. "unknown" is expected to leave the box and the enabled
    // values as the case before it set them, so it follows one with both on.
    for (const Case& c : {Case{"0", "0", false, false}, Case{"1", "1", true, true}, Case{"1", "0", true, false},
                          Case{"7", "1", true, true}, Case{"unknown", "unknown", true, true}}) {
        SCOPED_TRACE(std::string(c.useKopl) + "/" + c.manual);
        Answer("UseMPUDP", c.useKopl);
        Answer("ManualKOPL", c.manual);
        const size_t before = Requests().size();
        PollOnce(kQueries.size());
        EXPECT_EQ(RequestsFrom(before), kQueries);
        EXPECT_EQ(page_->transportBox->GetStaticBox()->IsShown(), c.koplShown);
        EXPECT_EQ(page_->udpBox->GetStaticBox()->IsShown(), !c.koplShown);
        // Binding 0 is the manual switch itself. It stays enabled in every case, or the operator
        // could not turn manual values on again; the loop therefore starts at 1.
        EXPECT_TRUE(page_->transportBindings[0].control->IsEnabled());
        for (size_t i = 1; i < page_->transportBindings.size(); ++i)
            EXPECT_EQ(page_->transportBindings[i].control->IsEnabled(), c.valuesEnabled) << i;
        if (std::string(c.useKopl) == "0") {
            EXPECT_FALSE(qvtest::SaveScreenshot("transport", "udp").empty());
        }
        if (std::string(c.useKopl) == "1" && std::string(c.manual) == "1") {
            EXPECT_FALSE(qvtest::SaveScreenshot("transport", "kopl").empty());
        }
    }
    // The hint stands beside its control, on its row.
    EXPECT_EQ(page_->transportBindings[1].label, "Cwnd");
    wxWindow* hint = nullptr;
    // The hint is found by the start of its text among the page's direct children; the cast skips
    // those that are not static texts.
    for (wxWindow* child : page_->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            if (std::string(text->GetLabel().utf8_str()).find("packets; Maximum packets in flight") == 0) hint = text;
    ASSERT_NE(hint, nullptr);
    const wxRect cwnd = page_->transportBindings[1].control->GetRect();
    EXPECT_GT(hint->GetRect().GetLeft(), cwnd.GetRight());
    // Compares the vertical middles of hint and field. They may differ by less than the field's
    // height, so text and control need not line up to the pixel.
    EXPECT_LT(std::abs(hint->GetRect().GetTop() + hint->GetRect().GetHeight() / 2 - cwnd.GetTop() - cwnd.GetHeight() / 2),
              cwnd.GetHeight());

    // Choosing "UDP" turns the boxes at once, without a request.
    auto* choice = static_cast<wxChoice*>(page_->protocolBindings[0].control);
    // Compared with the log at the end of the test, so it covers the choices, the direct call and
    // the manual switch together.
    const size_t before = Requests().size();
    // Ends on 1, so that the transport box is the one shown when the unknown value 5 follows.
    for (const int selection : {0, 1}) {
        choice->SetSelection(selection);
        wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
        e.SetEventObject(choice);
        e.SetInt(selection);
        choice->GetEventHandler()->ProcessEvent(e);
        EXPECT_EQ(page_->transportBox->GetStaticBox()->IsShown(), selection == 1);
        EXPECT_EQ(page_->udpBox->GetStaticBox()->IsShown(), selection == 0);
    }
    // Other protocol values change nothing.
    page_->ShowProtocolBoxes(5);
    EXPECT_TRUE(page_->transportBox->GetStaticBox()->IsShown());
    // The manual switch's own event.
    auto* manual = static_cast<wxCheckBox*>(page_->transportBindings[0].control);
    // SetValue sends no event, so the checkbox event is sent by hand, with 0 for unchecked.
    manual->SetValue(false);
    wxCommandEvent toggle(wxEVT_CHECKBOX, manual->GetId());
    toggle.SetEventObject(manual);
    toggle.SetInt(0);
    manual->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_FALSE(page_->transportBindings[8].control->IsEnabled());
    // Events still queued are handled first, so that a request they might cause would be in the
    // count.
    qvtest::PumpPending();
    EXPECT_EQ(Requests().size(), before);
}

TEST_F(TransportPage, TheGuessDialogStartsFromThePolledFiguresAndPutsItsResults) {
    Open();
    std::vector<std::pair<int, int>> opened;
    // Notes the packet size and the bitrate the dialog opened with, then ends its modal loop so
    // that the click on the guess button can return.
    auto record = [&](KoplGuessDialog& d) {
        opened.push_back({d.inputRows[1]->spin->GetValue(), d.inputRows[2]->spin->GetValue()});
        d.EndModal(wxID_OK);
    };
    {
        DriveDialog drive(record);
        Click(page_->GuessButton());
    }
    Answer("packetsize", "1400");
    Answer("bitrate", "8000");
    // 200 is none of the results calculated below, so a dialog that wrote to the window fields
    // when it should not would show.
    Answer("MPUDP_CWND", "200");
    Answer("MPUDP_CWND_MIN", "200");
    Answer("MPUDP_CWND_MAX", "200");
    Answer("ManualKOPL", "0");
    Answer("UseMPUDP", "1");
    PollOnce(kQueries.size());
    {
        DriveDialog drive(record);
        Click(page_->GuessButton());
    }
    ASSERT_EQ(opened.size(), 2u);
    // Opened before any poll, the dialog has the page's starting figures; after the poll it has
    // the two scripted answers.
    EXPECT_EQ(opened[0], std::make_pair(1392, 4001));
    EXPECT_EQ(opened[1], std::make_pair(1400, 8000));

    // Calc with the link's figures; OK and the close box change nothing.
    struct Calc {
        int n, p, b, t;
        const char* total;
        const char* each;
    };
    // The expected figures agree with b * 1024 * t / 8000 / p, rounded up: 4000, 150 and 1392 give
    // 55.17, so 56. That is the figure for each interface, and the total is n times it, 112 for
    // two.
    for (const Calc& c : {Calc{1, 1392, 4000, 150, "56", "56"}, Calc{2, 1392, 4000, 150, "112", "56"},
                          Calc{1, 1392, 1000, 110, "11", "11"}, Calc{1, 1392, 1000000, 150, "13794", "13794"}}) {
        for (const bool closeBox : {false, true}) {
            // Declared outside the steps, because the labels are gone with the dialog when the
            // results are compared.
            std::string total, each;
            DriveDialog drive([&](KoplGuessDialog& d) {
                const int values[] = {c.n, c.p, c.b, c.t};
                for (int i = 0; i < 4; ++i) d.inputRows[static_cast<size_t>(i)]->spin->SetValue(values[i]);
                Click(d.calcButton);
                total = d.totalLabel->GetLabel().utf8_str();
                each = d.perInterfaceLabel->GetLabel().utf8_str();
                // Only one of the eight runs takes the picture, and it waits until the dialog is
                // really on the screen.
                if (c.b == 4000 && c.n == 2 && !closeBox) {
                    EXPECT_TRUE(qvtest::PumpUntil([&] { return d.IsShownOnScreen(); }));
                    EXPECT_FALSE(qvtest::SaveWindowScreenshot("Calculate KOPL params", "transport", "guess").empty());
                }
                if (closeBox)
                    d.Close();
                else
                    Click(static_cast<wxButton*>(d.FindWindow(wxID_OK)));
            });
            Click(page_->GuessButton());
            EXPECT_EQ(drive.shown, 1);
            EXPECT_EQ(total, c.total) << c.b << " " << c.n;
            EXPECT_EQ(each, c.each) << c.b << " " << c.n;
            // The fields still hold the polled 200 after "Calc", whichever way the dialog was
            // closed.
            EXPECT_EQ(Spin(page_->transportBindings[1]), 200);
            EXPECT_EQ(Spin(page_->transportBindings[2]), 200);
        }
    }

    // "Put Results" without "Calc": the page's window fields take the guess.
    {
        DriveDialog drive([&](KoplGuessDialog& d) {
            const int values[] = {1, 1392, 4000, 150};
            for (int i = 0; i < 4; ++i) d.inputRows[static_cast<size_t>(i)]->spin->SetValue(values[i]);
            // The placeholder shows that nothing has been calculated yet, so the click on the put
            // button has to do the calculation itself.
            EXPECT_EQ(d.totalLabel->GetLabel(), "--");
            Click(d.putButton);
        });
        // The capture encloses just this click, so the line looked for must have been printed
        // while the dialog was open.
        testing::internal::CaptureStdout();
        Click(page_->GuessButton());
        EXPECT_NE(testing::internal::GetCapturedStdout().find("total CWND: 56 each CWND: 56"), std::string::npos);
    }
    EXPECT_EQ(Spin(page_->transportBindings[1]), 56);
    EXPECT_EQ(Spin(page_->transportBindings[2]), 56);
    EXPECT_EQ(Spin(page_->transportBindings[3]), 56);
    qvtest::PumpPending();
    const size_t before = Requests().size();
    EXPECT_EQ(before, kQueries.size());  // nothing sent by the dialog

    // Apply: every value (the manual switch is off), "restart" last.
    Click(page_->ApplyButton());
    AwaitApplyAndPoll(before, "get::bitrate");
    const std::vector<std::string> sent = RequestsFrom(before);
    // The three window values go out as 56, put there by the dialog, and not as the 200 the peer
    // last answered.
    const std::vector<std::string> expected = {
        "get::isStreaming",       "set::UseMPUDP::1",       "set::ManualKOPL::0",    "set::MPUDP_CWND::56",
        "set::MPUDP_CWND_MIN::56", "set::MPUDP_CWND_MAX::56", "set::MPUDP_ACK_TO::1", "set::MPUDP_SND_TO::1",
        "set::JITTER_RTT_X::0",   "set::JITTER2_PERCENT::0", "set::MPUDP_MAX_BRT::0", "set::networkmultiplex::0",
        "restart",                "isrestarting"};
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
    // The last 13 requests must be one complete poll in order, so the page reads everything back
    // once Apply is through.
    EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(kQueries.size()), sent.end()), kQueries);
}

TEST_F(TransportPage, BadAnswersAreHeldToTheRangesAndAGoodPollShows) {
    Open();
    // Too large a number ends at 20000 and a negative one at 1, while "12abc" counts up to its
    // first letter. "unknown" changes nothing and so expects the 12 of the entry before it, which
    // makes the order matter.
    for (const auto& [answer, cwnd] : std::vector<std::pair<std::string, int>>{
             {"99999999999", 20000}, {"-5", 1}, {std::string(2999, '9'), 20000}, {"12abc", 12}, {"unknown", 12}}) {
        Answer("MPUDP_CWND", answer);
        // The choice and the packet size get the same bad values; both are looked at only after
        // the loop.
        Answer("networkmultiplex", answer);
        Answer("packetsize", answer);
        PollOnce(kQueries.size());
        EXPECT_EQ(Spin(page_->transportBindings[1]), cwnd) << answer.substr(0, 20);
    }
    Answer("MPUDP_CWND", "300");
    Answer("networkmultiplex", "1");
    PollOnce(kQueries.size());
    EXPECT_EQ(Spin(page_->transportBindings[1]), 300);
    EXPECT_EQ(static_cast<wxChoice*>(page_->udpBindings[0].control)->GetStringSelection(), "Multiplex");
    // The packet size gets no good answer after the loop, so this is the figure that the bad ones
    // left, and it must lie within the range.
    EXPECT_GE(page_->polledPacketSize, 1);
    EXPECT_LE(page_->polledPacketSize, 20000);
}

}  // namespace
