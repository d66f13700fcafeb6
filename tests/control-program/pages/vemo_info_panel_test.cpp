// The decoder's status page against the fake decoder: the 24 status
// requests in order and what the rows show, the session buttons in both
// styles with the commands they send, the remembered session tags, a
// decoder that is down or answers badly, and the preview rate choice.
#include "control-program/pages/vemo_info_panel.h"

#include <wx/radiobox.h>

#include "control-program/shell/app_folders.h"
#include "tests/control-program/pages/decoder_page_fixture.h"

namespace {

using qvtest::PumpUntil;

// Order matters here: the poll test compares this list element by element with what the decoder
// recorded, and StatusPoll cuts its result to this list's length, so a request added here also
// lengthens the part that is compared.
const std::vector<std::string> kStatusRequests = {
    "get::INFO::VIDEO",         "get::INFO::IP",          "get::INFO::STANDARD",         "get::INFO::PROFILE",
    "get::INFO::FEC",           "get::INFO::SHUFFLE",     "get::INFO::LATENCY",          "get::INFO::AUDIO",
    "get::INFO::JITTER",        "get::INFO::JITTER2",     "get::port",                   "get::OUTPUT::FIELDS",
    "get::codec_version",       "get::DolbyTunneling",    "get::EncryptionState",        "get::IpMode",
    "get::INFO::METADATA::SLUG", "get::INFO::METADATA::LOCATION", "get::INFO::METADATA::REPORTER",
    "get::INFO::METADATA::PRODUCER", "get::INFO::BITRATE", "get::INFO::BUFFER", "get::INFO::LOST",
    "get::INFO::RECOV"};

class VemoInfoPage : public DecoderPageTest<VemoInfoPanel> {
protected:
    std::string Row(const char* label) {
        wxStaticText* v = page_->StatusValue(label);
        return v ? std::string(v->GetLabel().utf8_str()) : "<none>";
    }
    // The status requests of the first poll after `from`.
    std::vector<std::string> StatusPoll(size_t from) {
        std::vector<std::string> out;
        // The audio level request comes from another watch and can fall between two status
        // requests, so it is left out along with the set and restart commands.
        for (const std::string& r : decoder_->RequestsSince(from))
            if (r.rfind("get::", 0) == 0 && r != "get::audiolevels") out.push_back(r);
        // A second poll may already have begun when the test looks, so the surplus is cut off. A
        // poll that is still short stays short and fails the comparison.
        if (out.size() > kStatusRequests.size()) out.resize(kStatusRequests.size());
        return out;
    }
    void Click(wxButton* button) { Send(button, wxEVT_BUTTON); }
};

TEST_F(VemoInfoPage, PollsTheStatusInOrderAndShowsIt) {
    MakePage();
    EXPECT_EQ(page_->watches[0]->interval, 1400);
    page_->StartWatches();
    // The bitrate is request 21 of 24, yet the next check expects the whole list, so this wait
    // relies on the rows being filled after the last request of the poll.
    ASSERT_TRUE(PumpUntil([&] { return Row("Bitrate") == "12000bps"; }));
    EXPECT_EQ(StatusPoll(0), kStatusRequests);
    EXPECT_EQ(Row("Encryption"), "AES-128");
    EXPECT_EQ(Row("IpMode"), "Unicast");
    EXPECT_EQ(Row("Shuffle"), "ON");
    EXPECT_EQ(Row("Title"), "Evening news");

    // Texts come from the raw answers: "1e9" still gets its "bps" but "N/A" does not, a mode that
    // is no number reads as DISABLED, and a shuffle value of 2 counts as off.
    const struct {
        const char* key;
        const char* value;
        const char* label;
        const char* shown;
    } cases[] = {
        {"INFO::BITRATE", "N/A", "Bitrate", "N/A"},
        {"INFO::BITRATE", "1e9", "Bitrate", "1e9bps"},
        {"IpMode", "4", "IpMode", "Session"},
        {"IpMode", "abc", "IpMode", "DISABLED"},
        {"INFO::SHUFFLE", "2", "Shuffle", "off"},
        {"EncryptionState", "3", "Encryption", "AES-256"},
    };
    // Values stay set for the later cases. Each expected text differs from what its row showed
    // before, so the wait cannot pass on an old poll.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        decoder_->SetValue(c.key, c.value);
        ASSERT_TRUE(PumpUntil([&] { return Row(c.label) == c.shown; }));
    }
}

TEST_F(VemoInfoPage, OneSessionButtonStartsAndStops) {
    // Set before the page is built, because the style decides which buttons exist: with 1 there is
    // no stop button and StartButton() does both jobs.
    Startup().vemoInfoSessionBtnType = 1;
    MakePage();
    ASSERT_EQ(page_->StopButton(), nullptr);
    // A dash means that no usable mode is known. The same label comes back below when the decoder
    // stops answering.
    EXPECT_EQ(page_->StartButton()->GetLabel(), "-");
    page_->StartWatches();
    wxButton* button = page_->StartButton();
    ASSERT_TRUE(PumpUntil([&] { return button->GetLabel() == "Start Session"; }));
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(button->GetForegroundColour(), *wxWHITE);
    EXPECT_EQ(button->GetBackgroundColour(), wxColour("#00A000"));
    page_->SessionBox()->SetValue("news-7");
    qvtest::SaveScreenshot("vemo-info", "one-button");

    // Counted before the click, so that Sent looks at the commands this click caused and not at
    // earlier traffic.
    size_t from = decoder_->RequestCount();
    Click(button);
    ASSERT_TRUE(PumpUntil([&] { return button->GetLabel() == "Stop Session"; }));
    // The tag goes first, then the mode, then the restart. Polls run in between, which is why the
    // get requests are filtered out.
    EXPECT_EQ(Sent(from, {"set::", "restart"}),
              (std::vector<std::string>{"set::IpSession::news-7", "set::IpMode::4", "restart"}));
    EXPECT_EQ(button->GetBackgroundColour(), wxColour("#FF0000"));
    EXPECT_EQ(button->GetForegroundColour(), *wxWHITE);
    EXPECT_EQ(MainPreferences().LoadDrmHistory(), std::vector<std::string>{"news-7"});
    // The started tag was put into the box's list and selected. With an empty history before, it
    // lands at index 0.
    EXPECT_EQ(page_->SessionBox()->GetSelection(), 0);

    from = decoder_->RequestCount();
    Click(button);
    ASSERT_TRUE(PumpUntil([&] { return button->GetLabel() == "Start Session"; }));
    // Stopping sends mode 1 and a restart but no tag.
    EXPECT_EQ(Sent(from, {"set::", "restart"}), (std::vector<std::string>{"set::IpMode::1", "restart"}));

    // Decoder down: the page redraws from empty answers.
    decoder_->AnswerEverything(FakeReply::CloseWithoutAnswer());
    // A failed poll counts as empty answers here: "Video" becomes empty, the encryption reads "No"
    // and the button is locked. The network page differs, as it keeps its old values when a poll
    // fails.
    ASSERT_TRUE(PumpUntil([&] { return button->GetLabel() == "-"; }));
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(Row("Video"), "");
    EXPECT_EQ(Row("Encryption"), "No");
    EXPECT_EQ(Row("IpMode"), "DISABLED");
    EXPECT_EQ(Row("Shuffle"), "off");
    // With the override gone the fake answers from its stored values again, and the same page must
    // recover through its running watch.
    decoder_->AnswerEverything(std::nullopt);
    ASSERT_TRUE(PumpUntil([&] { return button->GetLabel() == "Start Session"; }));
    EXPECT_EQ(Row("Video"), "1920x1080");
}

TEST_F(VemoInfoPage, TwoButtonsFollowARunningSession) {
    // Set before the first poll, so the page meets a session that it did not start itself.
    decoder_->SetValue("IpMode", "2");
    MakePage();
    EXPECT_FALSE(page_->StartButton()->IsEnabled());  // nothing known yet
    EXPECT_FALSE(page_->StopButton()->IsEnabled());
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return page_->IpMode() == 2; }));
    EXPECT_TRUE(page_->StopButton()->IsEnabled());
    EXPECT_FALSE(page_->StartButton()->IsEnabled());
    EXPECT_EQ(page_->StopButton()->GetForegroundColour(), wxColour(Colours().alert));
    EXPECT_EQ(page_->StartButton()->GetForegroundColour(), *wxBLACK);
    qvtest::SaveScreenshot("vemo-info", "two-buttons");

    page_->SessionBox()->SetValue("late");
    // The capture ends without pumping events, so the error line has to be printed while the Enter
    // event is being handled.
    testing::internal::CaptureStdout();
    Send(page_->SessionBox(), wxEVT_TEXT_ENTER);
    Click(page_->StartButton());  // running: nothing in this style
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("#ERR: the button state is unknown"), std::string::npos);
    EXPECT_EQ(out.find("button clicked"), std::string::npos);
    // A refused start must not store its tag, so "late" stays out of the history.
    EXPECT_TRUE(MainPreferences().LoadDrmHistory().empty());

    const size_t from = decoder_->RequestCount();
    Click(page_->StopButton());
    ASSERT_TRUE(PumpUntil([&] { return decoder_->Restarts() == 1 && Idle(); }));
    EXPECT_EQ(Sent(from, {"set::", "restart"}), (std::vector<std::string>{"set::IpMode::1", "restart"}));
    // The restart alone does not swap the buttons. They change once a later poll reads mode 1
    // back, hence the second wait.
    ASSERT_TRUE(PumpUntil([&] { return page_->StartButton()->IsEnabled(); }));
    EXPECT_EQ(page_->StartButton()->GetForegroundColour(), wxColour(Colours().ok));
    EXPECT_FALSE(page_->StopButton()->IsEnabled());
}

TEST_F(VemoInfoPage, StartSendsTheTagAndTheModeTheSwitchAsks) {
    // With the switch on a start asks for mode 4, with it off for mode 2. The tag is sent raw, so
    // "a:b%c" gives "set::IpSession::a:b%c", and an empty tag still sends the command with nothing
    // behind the last colons.
    const struct {
        bool extended;
        const char* tag;
        const char* mode;
    } cases[] = {{true, "", "set::IpMode::4"}, {false, "drm-1", "set::IpMode::2"}, {true, "a:b%c", "set::IpMode::4"}};
    MakePage();
    page_->StartWatches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Changed while the page is open, so the switch has to be read at each start and not once
        // when the page is built.
        Startup().useExtendedIpMode = c.extended;
        // Enter is refused while a session runs, so the page must first have seen the mode go back
        // to 1 after the previous case.
        ASSERT_TRUE(PumpUntil([&] { return page_->IpMode() == 1; }));
        page_->SessionBox()->SetValue(wxString::FromUTF8(c.tag));
        const size_t from = decoder_->RequestCount();
        Send(page_->SessionBox(), wxEVT_TEXT_ENTER);
        ASSERT_TRUE(PumpUntil([&] { return !Sent(from, {"restart"}).empty() && Idle(); }));
        EXPECT_EQ(Sent(from, {"set::", "restart"}),
                  (std::vector<std::string>{std::string("set::IpSession::") + c.tag, c.mode, "restart"}));
        // The decoder runs the session; it is ended from outside.
        ASSERT_TRUE(PumpUntil([&] { return page_->IpMode() == (c.extended ? 4 : 2); }));
        // Without this the next case would wait in vain for mode 1, since the test sends no stop.
        decoder_->SetValue("IpMode", "1");
    }
    // The empty tag was not remembered; the others were, oldest first.
    EXPECT_EQ(MainPreferences().LoadDrmHistory(), (std::vector<std::string>{"drm-1", "a:b%c"}));
}

TEST_F(VemoInfoPage, RememberedTagsMoveToTheEndAndKeepFive) {
    // Stored before the page exists, because the box takes its list from the preferences when it
    // is built.
    for (const char* tag : {"A", "B", "C", "D", "E"}) MainPreferences().RememberDrmHistoryEntry(tag);
    MakePage();
    ASSERT_EQ(page_->SessionBox()->GetCount(), 5u);
    EXPECT_EQ(page_->SessionBox()->GetString(0), "A");
    auto items = [&] {
        std::vector<std::string> out;
        for (unsigned i = 0; i < page_->SessionBox()->GetCount(); ++i)
            out.push_back(std::string(page_->SessionBox()->GetString(i).utf8_str()));
        return out;
    };
    // No poll yet: the page's IP mode is 0, which is not a running session.
    page_->SessionBox()->SetValue("B");
    // "B" is already known, so it moves from the second place to the end and the count stays at
    // five: A C D E B.
    Click(page_->StartButton());
    EXPECT_EQ(items(), (std::vector<std::string>{"A", "C", "D", "E", "B"}));
    EXPECT_EQ(page_->SessionBox()->GetSelection(), 4);
    page_->SessionBox()->SetValue("F");
    // "F" is new and would be the sixth entry, so the oldest, "A", drops out.
    Click(page_->StartButton());
    EXPECT_EQ(items(), (std::vector<std::string>{"C", "D", "E", "B", "F"}));
    // A second object loads the file from disk, which shows that the list was saved and not just
    // changed in memory.
    PersistentPref reread;
    ASSERT_TRUE(reread.Load(dir_.File("vemo_pref.xml"), false));
    EXPECT_EQ(reread.LoadDrmHistory(), items());
    // The two starts also queued commands for the decoder. They have to finish before the fixture
    // is taken down.
    ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
}

TEST_F(VemoInfoPage, HostileAnswersAreShownOrDroppedAndTheNextPollIsNormal) {
    MakePage();
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Row("Bitrate") == "12000bps"; }));
    const std::string longText(2999, 'x');
    const struct {
        const char* request;
        std::string answer;
        const char* label;
    } cases[] = {
        {"get::INFO::VIDEO", "result=" + longText, "Video"},
        {"get::INFO::IP", std::string("result=a\x01\x02\x1b[0m\tb"), "Decoder IP"},
        {"get::IpMode", "result=" + std::string(2999, '9'), "IpMode"},
        {"get::INFO::BITRATE", "result=" + std::string(2990, '7'), "Bitrate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const int before = decoder_->Asked(c.request);
        // The count of 1 limits the bad answer to one request, so the following poll gets the
        // normal value again.
        decoder_->Script(c.request, FakeReply::Answer(c.answer), 1);
        ASSERT_TRUE(PumpUntil([&] { return decoder_->Asked(c.request) > before; }));
        // How the row looks during the bad poll is left open. What counts is that the four rows
        // and the start button, which depends on the mode, are normal afterwards.
        ASSERT_TRUE(PumpUntil([&] {
            return Row("Bitrate") == "12000bps" && Row("Video") == "1920x1080" && Row("IpMode") == "Unicast" &&
                   Row("Decoder IP") == "192.0.2.20" && page_->StartButton()->IsEnabled();
        }));
    }
}

TEST_F(VemoInfoPage, TheRateChoiceSteersPreviewAndLevels) {
    MakePage();
    wxRadioBox* rates = page_->RateChoice();
    ASSERT_EQ(rates->GetCount(), 6u);
    const char* items[] = {"30", "10", "5", "1", "0.1", "Off"};
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(rates->GetString(i), items[i]);
    EXPECT_EQ(rates->GetSelection(), 0);
    // The interval is 1000 ms divided by the chosen rate, cut to a whole number: 30 gives 33, 10
    // gives 100 and 1 gives 1000. The level watch has its own fixed interval.
    EXPECT_EQ(page_->watches[1]->interval, 33);
    EXPECT_EQ(page_->watches[2]->interval, 350);
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return page_->Pane()->GetSize() == wxSize(48, 27); }));
    ASSERT_TRUE(PumpUntil([&] { return page_->Meter()->Levels().count == 2; }));
    EXPECT_EQ(page_->Meter()->Levels().levels[0], 180);
    qvtest::SaveScreenshot("vemo-info", "preview");

    auto choose = [&](int selection) {
        // Setting the selection from code raises no event in wxWidgets, so the handler runs only
        // because the event is sent by hand.
        rates->SetSelection(selection);
        Send(rates, wxEVT_RADIOBOX, selection);
    };
    choose(1);
    EXPECT_EQ(page_->watches[1]->interval, 100);
    // "Off" is the last item, index 5. It stops the levels together with the preview, and choosing
    // a rate again must restart both.
    choose(5);
    EXPECT_FALSE(page_->watches[1]->timer->IsRunning());
    EXPECT_FALSE(page_->watches[2]->timer->IsRunning());
    choose(3);
    EXPECT_EQ(page_->watches[1]->interval, 1000);
    EXPECT_TRUE(page_->watches[1]->timer->IsRunning());
    EXPECT_TRUE(page_->watches[2]->timer->IsRunning());
}

}  // namespace
