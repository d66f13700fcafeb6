// The metadata page against the scripted peer: what its poll asks and
// shows, Apply and the session history in the preference file, the history
// menu, and the point-to-point box with its registration through a stub
// HTTP client written into the scratch folder.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/pages/metadata_panel.h"
#include "control-program/pages/session_candidates.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/http_stub.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// Runs the metadata page against a fake encoder that remembers what it is set to, so a value sent
// by Apply comes back at the next poll. The tests follow one path: Poll() or a click makes the
// page send requests, Settle() waits for them to end, and then the controls, the request list and
// the preference file are compared. The answer table is shared between the test and the peer's
// handler and is guarded by a mutex. PointToPoint adds the pull settings and a stub client for
// registration.
class MetadataPage : public qvtest::PageTest<MetadataPanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Preferences live in the scratch folder, so Apply writes there and History() can read the
        // same file back.
        ASSERT_TRUE(MainPreferences().Load(dir_.File("varnock_pref.xml"), true));
        // An encoder that keeps what it is set to.
        Listen([this](const std::string& request) {
            if (request.rfind("set::", 0) == 0) {
                // Splits at the first "::" after the key: in "set::Meta_Slug::Evening News" it is
                // at 14, giving the key from 5 to 13 and the value from 16. Later colons stay part
                // of the value.
                const size_t at = request.find("::", 5);
                if (at != std::string::npos) Answer("get::" + request.substr(5, at - 5), request.substr(at + 2));
                return FakeReply::Answer("result=OK");
            }
            // Taken only after the set branch, because that branch calls Answer(), which locks the
            // same mutex; std::mutex is not recursive, so locking earlier would hang the peer.
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [key, value] : answers_)
                if (request == key) return FakeReply::Answer("result=" + value);
            return FakeReply::Answer("result=");
        });
    }
    void Open() { PageTest::Open(wxSize(700, 560)); }
    // Replaces the value of a known request and appends a new one, so a request has a single entry
    // and the handler's first match is the current value.
    void Answer(const std::string& request, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [key, v] : answers_)
            if (key == request) {
                v = value;
                return;
            }
        answers_.emplace_back(request, value);
    }
    // The ASSERT macros return from the function they stand in, which is why these helpers return
    // void.
    void Settle() { ASSERT_TRUE(qvtest::SettlePage(page_)); }
    // Settles first, so that a reading still under way is not mistaken for the one asked for here.
    // The wait then ends at the first reading counted after StartWatches().
    void Poll() {
        Settle();
        const int before = page_->Readings();
        page_->StartWatches();
        ASSERT_TRUE(PumpUntil([&] { return page_->Readings() > before; }));
    }
    void Click(wxButton* button) { ASSERT_TRUE(qvtest::ClickButton(button)); }
    std::string Text(const FieldBinding& b) const {
        return std::string(static_cast<wxTextCtrl*>(b.control)->GetValue().utf8_str());
    }
    void Type(const std::string& text) { page_->SessionControl()->SetValue(wxString::FromUTF8(text)); }
    // Reads the file from disk with a second object, so it shows what was really stored rather
    // than what the page holds in memory. A file that does not load counts as an empty history.
    std::vector<std::string> History() {
        BaseXmlConf file;
        file.verbose = 0;
        if (!file.Load(dir_.File("varnock_pref.xml"), false)) return {};
        return file.LoadDrmHistory();
    }

    TempDir dir_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> answers_;
};

TEST_F(MetadataPage, ApplySendsTheFiveTextsAndRemembersTheSession) {
    Answer("get::Meta_Slug", "Evening News");
    Answer("get::Meta_Location", "Studio 2");
    Open();
    ASSERT_EQ(page_->MetadataBindings().size(), 5u);
    EXPECT_TRUE(page_->P2PBindings().empty());
    EXPECT_EQ(page_->NewButton(), nullptr);
    Poll();
    // One poll asks the five texts in the order of their bindings, so index 1 below is the slug
    // and index 2 the location.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"get::Meta_Network1", "get::Meta_Slug", "get::Meta_Location",
                                                    "get::Meta_Reporter", "get::Meta_Producer"}));
    EXPECT_EQ(Text(page_->MetadataBindings()[1]), "Evening News");
    EXPECT_EQ(Text(page_->MetadataBindings()[2]), "Studio 2");
    EXPECT_FALSE(qvtest::SaveScreenshot("metadata", "plain").empty());

    // "recent.." on an empty history shows no menu (a menu would hold the
    // test in its loop).
    Click(page_->RecentButton());

    Type("A");
    size_t before = Requests().size();
    Click(page_->ApplyButton());
    Settle();
    // Apply sends all five texts, empty ones included, and then reads all five back, so the page
    // ends up showing what the encoder took.
    EXPECT_EQ(RequestsFrom(before),
              (std::vector<std::string>{"set::Meta_Network1::A", "set::Meta_Slug::Evening News",
                                        "set::Meta_Location::Studio 2", "set::Meta_Reporter::",
                                        "set::Meta_Producer::", "get::Meta_Network1", "get::Meta_Slug",
                                        "get::Meta_Location", "get::Meta_Reporter", "get::Meta_Producer"}));
    // After "A", the history goes from A to A, B; then "  A  " is trimmed and moves the existing
    // entry to the end, giving B, A; the blank tag adds nothing.
    for (const char* tag : {"B", "  A  ", "   "}) {
        Type(tag);
        Click(page_->ApplyButton());
        Settle();
    }
    EXPECT_EQ(History(), (std::vector<std::string>{"B", "A"}));
    for (const std::string& r : Requests()) {
        EXPECT_NE(r, "stop");
        EXPECT_NE(r, "restart");
    }
    for (const char* tag : {"C", "D", "E", "F"}) {
        Type(tag);
        Click(page_->ApplyButton());
        Settle();
    }
    // The list keeps five entries with the newest last: B, A, C, D, E, F would be six, so the
    // oldest, B, drops out.
    EXPECT_EQ(History(), (std::vector<std::string>{"A", "C", "D", "E", "F"}));
}

TEST_F(MetadataPage, TheHistoryMenuListsNewestFirstAndFillsTheSessionOnly) {
    // The menu's ids are a reserved block. An id from NewControlId() inside it would let another
    // control's command pass for a history choice.
    for (int i = 0; i < 3; ++i) EXPECT_NE(wxWindow::NewControlId(), SessionCandidateBaseId() + i);
    const int next = wxWindow::NewControlId();
    EXPECT_TRUE(next < SessionCandidateBaseId() || next >= SessionCandidateBaseId() + kSessionCandidates) << next;

    MDSessCandPopMenu menu({"B", "A & Co", "x1", "x2", "x3", "x4"});
    // Six entries but five items: the newest five are shown in reverse, from x4 down to "A & Co",
    // and the oldest, "B", is left out.
    ASSERT_EQ(menu.GetMenuItemCount(), 5u);
    EXPECT_EQ(menu.FindItemByPosition(0)->GetId(), SessionCandidateBaseId());
    EXPECT_EQ(menu.FindItemByPosition(0)->GetItemLabelText(), "x4");
    // GetItemLabelText() strips mnemonic marks, so the ampersand survives only if the menu escaped
    // it when the item was made.
    EXPECT_EQ(menu.FindItemByPosition(4)->GetItemLabelText(), "A & Co");
    EXPECT_EQ(menu.FindItemByPosition(4)->GetId(), SessionCandidateBaseId() + 4);
    // Item k of n entries stands for position n - 1 - k, here 6 - 1 - 0 = 5. Ids below the block,
    // past its five items or past a shorter history give -1.
    EXPECT_EQ(SessionCandidatePosition(SessionCandidateBaseId(), 6), 5);
    EXPECT_EQ(SessionCandidatePosition(SessionCandidateBaseId() + 5, 6), -1);
    EXPECT_EQ(SessionCandidatePosition(SessionCandidateBaseId() + 2, 2), -1);
    EXPECT_EQ(SessionCandidatePosition(SessionCandidateBaseId() - 1, 2), -1);

    Open();
    Poll();
    for (const char* tag : {"A", "B"}) {
        Type(tag);
        Click(page_->ApplyButton());
        Settle();
    }
    MDSessCandPopMenu shown(MainPreferences().LoadDrmHistory());
    ASSERT_EQ(shown.GetMenuItemCount(), 2u);
    EXPECT_EQ(shown.FindItemByPosition(0)->GetItemLabelText(), "B");
    EXPECT_EQ(shown.FindItemByPosition(1)->GetItemLabelText(), "A");

    // The menu as the operator sees it; Escape closes it.
    bool opened = false;
    wxTimer closer;
    // The click below does not return until the menu closes, so the closing has to be arranged
    // from inside the menu's own event loop. The flag keeps a second open event from starting the
    // timer again.
    page_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        if (opened) return;
        opened = true;
        // The picture once GTK has drawn the menu (its frame clock, not a
        // condition the test waits on); then Escape closes the menu.
        closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxUIActionSimulator().MouseMove(wxGetMousePosition() + wxPoint(10, 12));
            qvtest::SaveScreenshot("metadata", "history-menu");
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        closer.StartOnce(300);
        e.Skip();
    });
    const wxPoint at = page_->RecentButton()->GetScreenRect().GetBottomLeft();
    wxUIActionSimulator().MouseMove(at + wxPoint(4, 4));
    qvtest::PumpPending();
    Click(page_->RecentButton());
    EXPECT_TRUE(opened);

    const size_t before = Requests().size();
    Type("typed");
    // The history is A, B, so the second item is position 2 - 1 - 1 = 0, "A". The next id is past
    // the two entries and must leave the field as it is.
    wxCommandEvent choose(wxEVT_MENU, SessionCandidateBaseId() + 1);
    page_->OnCandidateChosen(choose);
    EXPECT_EQ(Text(page_->MetadataBindings()[0]), "A");
    wxCommandEvent outside(wxEVT_MENU, SessionCandidateBaseId() + 2);
    page_->OnCandidateChosen(outside);
    EXPECT_EQ(Text(page_->MetadataBindings()[0]), "A");
    qvtest::PumpPending();
    // Choosing a session only fills the field; nothing reaches the encoder or the history until
    // Apply is clicked.
    EXPECT_EQ(Requests().size(), before);
    EXPECT_EQ(History(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(MetadataPage, BadAnswersLeaveTheWindowAnsweringAndAGoodPollShows) {
    Open();
    for (const char* key : {"get::Meta_Network1", "get::Meta_Slug", "get::Meta_Location", "get::Meta_Reporter",
                            "get::Meta_Producer"})
        Answer(key, std::string(2999, 'w'));
    Poll();
    // Checked as more than 2900 rather than exactly 2999, so an answer cut at the end of the
    // buffer still passes.
    EXPECT_GT(Text(page_->MetadataBindings()[4]).size(), 2900u);  // as much as the answer buffer holds
    // "unknown" is shown like any other text, and the following good poll must replace it.
    for (const char* key : {"get::Meta_Network1", "get::Meta_Slug"}) Answer(key, "unknown");
    Poll();
    EXPECT_EQ(Text(page_->MetadataBindings()[1]), "unknown");
    Answer("get::Meta_Slug", "Title");
    Poll();
    EXPECT_EQ(Text(page_->MetadataBindings()[1]), "Title");
    EXPECT_TRUE(History().empty());  // reading writes nothing
}

class PointToPoint : public MetadataPage {
protected:
    void SetUp() override {
        MetadataPage::SetUp();
        // Set before a test calls Open(); without this flag the page has no pull bindings and no
        // New button, as the plain test checks.
        Startup().enableP2pPane = true;
        Answer("get::PullStreamPort", "1770");
        Answer("get::PullStreamTimeout", "15");
        Answer("get::PullStream", "0");
    }
    void WriteStub(const std::string& broker) {
        // The page starts whatever command is set here, so registration runs the stub script and
        // no real client. The host name ends in ".invalid", a reserved domain that does not
        // resolve.
        Startup().curlCmd = WriteHttpStub(dir_, "exit 7", broker);
        Startup().p2pBrokerHost = "broker.example.invalid";
    }
    std::string StoredLifetime() {
        BaseXmlConf file;
        file.verbose = 0;
        if (!file.Load(dir_.File("varnock_pref.xml"), false)) return "";
        return file.GetText("p2p_conf", "lifetime", "");
    }
};

TEST_F(PointToPoint, ThePollAsksThePullGroupAndTheStateSetsTheButtons) {
    Open();
    ASSERT_EQ(page_->P2PBindings().size(), 4u);
    Poll();
    // The first five requests are the metadata texts; the pull group follows them in the same
    // poll, with the running state asked last.
    EXPECT_EQ(RequestsFrom(5), (std::vector<std::string>{"get::PullStreamPort", "get::PullStreamDRM",
                                                         "get::PullStreamTimeout", "get::PullStream"}));
    // While idle, New and Start are enabled and Stop is not; while pulling it is the reverse, so a
    // running pull has to be stopped before another begins.
    EXPECT_TRUE(page_->NewButton()->IsEnabled());
    EXPECT_TRUE(page_->StartButton()->IsEnabled());
    EXPECT_FALSE(page_->StopButton()->IsEnabled());
    EXPECT_EQ(page_->LifetimeControl()->GetValue(), 10);
    EXPECT_FALSE(qvtest::SaveScreenshot("metadata", "point-to-point").empty());

    Answer("get::PullStream", "1");
    Poll();
    EXPECT_FALSE(page_->NewButton()->IsEnabled());
    EXPECT_FALSE(page_->StartButton()->IsEnabled());
    EXPECT_TRUE(page_->StopButton()->IsEnabled());

    // The lifetime is the preference file's, whatever the control held.
    TiXmlElement* conf = MainPreferences().FindTopChild("p2p_conf", true);
    // Changes the preferences in memory while the control holds 8. The poll must bring back 3, and
    // a second poll must keep it.
    BaseXmlConf::SetElementText(BaseXmlConf::FindChild(conf, "lifetime", true), "3");
    Answer("get::PullStream", "abc");  // not a number: idle
    page_->LifetimeControl()->SetValue(8);
    Poll();
    EXPECT_EQ(page_->LifetimeControl()->GetValue(), 3);
    EXPECT_TRUE(page_->NewButton()->IsEnabled());
    EXPECT_FALSE(page_->StopButton()->IsEnabled());
    Poll();
    EXPECT_EQ(page_->LifetimeControl()->GetValue(), 3);

    const size_t before = Requests().size();
    Click(page_->StopButton());
    Settle();
    EXPECT_EQ(RequestsFrom(before)[0], "set::PullStream::0");
}

TEST_F(PointToPoint, RegistrationFillsTheSessionStoresTheLifetimeAndStartsThePull) {
    // The reply has three lines that begin with a dollar sign, and only the last, "$ABCD", is
    // expected as the session id. The single quotes keep the shell from expanding $A as a
    // variable.
    WriteStub("printf 'OK\\n$\\n$A\\n$ABCD\\n'");
    Open();
    Poll();
    page_->LifetimeControl()->SetValue(2);
    const size_t before = Requests().size();
    Click(page_->NewButton());
    // Disabled as soon as the click returns, so a second click cannot start another registration
    // alongside the first.
    EXPECT_FALSE(page_->NewButton()->IsEnabled());  // while the client runs
    ASSERT_TRUE(PumpUntil([&] { return RequestsFrom(before).size() >= 4; }, 30000));
    Settle();
    EXPECT_EQ(std::string(page_->SessionIdControl()->GetValue().utf8_str()), "$ABCD");
    EXPECT_EQ(StoredLifetime(), "2");
    // The fake encoder stored the "set::PullStream::1", so the next reading reports a running pull
    // and the buttons change over.
    EXPECT_TRUE(page_->StopButton()->IsEnabled());  // pulling
    EXPECT_FALSE(page_->NewButton()->IsEnabled());
    const std::vector<std::string> sent = RequestsFrom(before);
    ASSERT_GE(sent.size(), 4u);
    // Port, session and timeout go out before the start command, so the pull begins with its
    // settings in place. Only the first four are compared, because readings may follow them.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{"set::PullStreamPort::1770", "set::PullStreamDRM::$ABCD",
                                        "set::PullStreamTimeout::15", "set::PullStream::1"}));
    const auto runs = HttpStubRuns(dir_);
    ASSERT_EQ(runs.size(), 2u);
    // The control counts hours and the query seconds: 2 * 3600 = 7200.
    EXPECT_NE(runs[1].back().find("&lifetime=7200&uin=PELLAM64"), std::string::npos) << runs[1].back();
}

TEST_F(PointToPoint, AClickCopiesTheSessionIdOnlyWhenAskedTo) {
    for (bool copy : {false, true}) {
        // Set before Open(), so each pass gets a new page made under its own setting.
        Startup().p2pSessClickToCopy = copy;
        Open();
        page_->SessionIdControl()->ChangeValue(copy ? "$COPY" : "$KEEP");
        if (wxTheClipboard->Open()) {
            // The clipboard takes ownership of the data object, so it is not deleted here. The
            // known text "before" lets the pass without copying prove that the clipboard was left
            // alone.
            wxTheClipboard->SetData(new wxTextDataObject("before"));
            wxTheClipboard->Close();
        }
        qvtest::DialogAnswers messages;
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.SetEventObject(page_->SessionIdControl());
        page_->SessionIdControl()->GetEventHandler()->ProcessEvent(press);
        // Only the copying pass has something to wait for; the other just runs the pending events
        // and checks that no message came.
        if (copy) {
            ASSERT_TRUE(PumpUntil([&] { return !messages.messages.empty(); }));
        }
        qvtest::PumpPending();
        EXPECT_EQ(messages.messages, copy ? std::vector<std::string>{"Session ID copied to clipboard"}
                                      : std::vector<std::string>{});
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTextDataObject data;
        EXPECT_TRUE(wxTheClipboard->GetData(data));
        wxTheClipboard->Close();
        EXPECT_EQ(data.GetText(), copy ? "$COPY" : "before");
        ClosePage();
    }
}

}  // namespace
