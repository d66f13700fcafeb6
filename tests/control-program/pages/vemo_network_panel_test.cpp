// The decoder's network page against the fake decoder: the poll and what it
// shows, auto jitter sent at once and re-polled after its send, Apply
// without it, the pull stream's start and stop and the live connection it
// shows, the pull presets, and the port selector with its file.
#include "control-program/pages/vemo_network_panel.h"

#include <wx/msgdlg.h>

#include <filesystem>
#include <functional>

#include "tests/control-program/pages/decoder_page_fixture.h"

namespace {

using qvtest::PumpUntil;
using Texts = std::vector<std::string>;

// One full poll in order. The first entry tells Poll() that a poll has begun, and the last one
// serves below as the sign that a re-poll has reached its end.
const Texts kPoll = {"get::dec_net",   "get::MulticastIP", "get::network::autojitter",
                     "get::autojittertimeout", "get::jitter", "get::jitter2",
                     "get::port",      "get::IpMode",      "get::IpLiveConn"};

// Answers every modal dialog: message boxes by `answer`, the "Add" dialog
// with `name` and `port`; keeps each message and what the decoder had
// been asked when it showed.
class Dialogs {
public:
    int answer = wxID_YES;
    int addAnswer = wxID_OK;
    std::string name;
    int port = 1770;
    // A message box is kept as "caption|message", another dialog as its title alone.
    std::vector<std::string> messages;
    std::function<void()> onShow;

private:
    int Answer(wxDialog* dialog) {
        // Called before the dialog is answered, so the callback sees the requests sent up to the
        // moment the dialog opened.
        if (onShow) onShow();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(std::string(box->GetCaption().utf8_str()) + "|" +
                               std::string(box->GetMessage().utf8_str()));
            return answer;
        }
        messages.push_back(std::string(dialog->GetTitle().utf8_str()));
        // The fields are found by control type among the direct children: text controls get the
        // name and spin controls the port, even when the dialog is then cancelled.
        for (wxWindow* child : dialog->GetChildren()) {
            if (auto* text = dynamic_cast<wxTextCtrl*>(child)) text->ChangeValue(wxString::FromUTF8(name));
            if (auto* spin = dynamic_cast<wxSpinCtrl*>(child)) spin->SetValue(port);
        }
        return addAnswer;
    }
    // Being last also means it is destroyed first, so the hook is gone before the fields that its
    // callback uses.
    qvtest::DialogAnswers hook_{[this](wxDialog* dialog) { return Answer(dialog); }};  // last: the fields first
};

class VemoNetworkPage : public DecoderPageTest<VemoNetworkPanel> {
protected:
    // The two servers must exist before a page is made, because the mode choice is filled from
    // them: index 0 is "Custom", 1 is Relay A and 2 is Relay B.
    void SetUp() override {
        DecoderPageTest::SetUp();
        AddLiveServer("relay-a", "Relay A", "A", "10.1.1.1").port = 1771;
        AddLiveServer("relay-b", "Relay B", "B", "10.2.2.2").port = 1772;
    }
    // One poll, as the window asks when the page is shown; true once its
    // result reached the page.
    bool Poll() {
        // The watch is already waiting for a request before it starts, so waiting for that state
        // alone could return at once. The rise in the count proves that this poll has begun.
        const int before = decoder_->Asked("get::dec_net");
        page_->StartWatches();
        if (!PumpUntil([&] { return decoder_->Asked("get::dec_net") > before; })) return false;
        // The watch asks on its own and hands the result to the page as an event, so the pending
        // events are handled before the page is read.
        return PumpUntil([&] { return page_->watches[0]->AwaitsRequest(); }) && Settle();
    }
    // Returns true without a condition so that it can end the expression in Poll().
    bool Settle() {
        qvtest::PumpPending();
        return true;
    }
    std::string Text(const char* label) {
        auto* t = dynamic_cast<wxTextCtrl*>(page_->PullControl(label));
        return t ? std::string(t->GetValue().utf8_str()) : "<none>";
    }
    int PullPort() { return dynamic_cast<wxSpinCtrl*>(page_->PullControl("Port"))->GetValue(); }
    wxChoice* Mode() { return dynamic_cast<wxChoice*>(page_->PullControl("Mode")); }
    void SetPull(const char* label, const std::string& value) {
        // ChangeValue raises no text event, so filling a field cannot trigger a handler.
        dynamic_cast<wxTextCtrl*>(page_->PullControl(label))->ChangeValue(wxString::FromUTF8(value));
    }
    wxCheckBox* AutoJitter() { return dynamic_cast<wxCheckBox*>(page_->NetworkControl("Auto Jitter")); }
    // Seeing the last command is not enough, as its answer may still be on the way. Idle() makes
    // sure that the task has ended too.
    bool TaskSent(size_t from, const std::string& last) {
        return PumpUntil([&] {
            const Texts sent = decoder_->RequestsSince(from);
            return std::find(sent.begin(), sent.end(), last) != sent.end() && Idle();
        });
    }
};

TEST_F(VemoNetworkPage, PollsShowsAndSendsAutoJitterAtOnceButApplyOnlyOnApply) {
    MakePage();
    ASSERT_TRUE(Poll());
    // Compares everything asked since the page was made, so a second poll or a stray command would
    // fail here.
    EXPECT_EQ(decoder_->Requests(), kPoll);
    EXPECT_EQ(std::string(dynamic_cast<wxTextCtrl*>(page_->NetworkControl("Multicast IP"))->GetValue().utf8_str()),
              "239.1.1.1");
    EXPECT_EQ(dynamic_cast<wxSpinCtrl*>(page_->NetworkControl("Jitter"))->GetValue(), 200);
    EXPECT_FALSE(AutoJitter()->GetValue());
    EXPECT_TRUE(page_->NetworkControl("Jitter")->IsEnabled());

    // Ticking sends at once; the re-poll follows the send, also when slow.
    decoder_->StallEveryAnswer(300);
    size_t from = decoder_->RequestCount();
    AutoJitter()->SetValue(true);
    Send(AutoJitter(), wxEVT_CHECKBOX, 1);
    // The full poll is expected in the list below at the moment the field locks, so the lock comes
    // from the re-poll's result and not from the tick. Ten slow answers have to pass first, hence
    // the larger limit.
    ASSERT_TRUE(PumpUntil([&] { return !page_->NetworkControl("Jitter")->IsEnabled(); }, 20000));
    EXPECT_FALSE(page_->NetworkControl("Jitter 2")->IsEnabled());
    Texts expected = {"set::network::autojitter::ON"};
    expected.insert(expected.end(), kPoll.begin(), kPoll.end());
    // A re-poll that overtook the send would read the old state and show the box unticked again.
    EXPECT_EQ(decoder_->RequestsSince(from), expected);
    decoder_->StallEveryAnswer(0);

    // "IP Multicast" goes only with Apply; Apply never sends auto jitter.
    ASSERT_TRUE(PumpUntil([&] { return page_->watches[0]->AwaitsRequest() && Idle(); }));
    from = decoder_->RequestCount();
    auto* ipMode = dynamic_cast<wxChoice*>(page_->NetworkControl("IP Mode"));
    ipMode->SetSelection(1);
    Send(ipMode, wxEVT_CHOICE, 1);
    qvtest::PumpPending();
    EXPECT_EQ(page_->TasksBusy(), false);
    EXPECT_EQ(decoder_->RequestCount(), from);  // nothing sent before Apply
    Send(page_->ApplyButton(), wxEVT_BUTTON);
    ASSERT_TRUE(TaskSent(from, "set::port::1770"));
    // Apply sends the whole group, not just what changed: dec_net takes the selection index 1, and
    // the other values are those the first poll filled in.
    EXPECT_EQ(Sent(from, {"set::"}),
              (Texts{"set::dec_net::1", "set::MulticastIP::239.1.1.1", "set::autojittertimeout::10", "set::jitter::200",
                     "set::jitter2::100", "set::port::1770"}));
    // The re-poll follows the sends.
    ASSERT_TRUE(PumpUntil([&] { return Sent(from, {"get::IpLiveConn"}).size() == 1; }));
    EXPECT_EQ(decoder_->Value("dec_net"), "1");
}

TEST_F(VemoNetworkPage, LiveConnectionAnswersFillThePullControls) {
    MakePage();
    // The cases share one page and build on each other, because a field that the answer lacks
    // keeps its text. "prod" in the second case is left from the first, and an eighth part such as
    // "f" is ignored.
    const struct {
        const char* name;
        std::string answer;
        Texts texts;  // IPv4, Login, Password, Reporter, Group/DRM, Producer
        int port;
        int mode;
    } cases[] = {
        {"seven", "10.2.2.2::1772::us%3Aer::pw::rep::drm::prod", {"10.2.2.2", "us:er", "pw", "rep", "drm", "prod"}, 1772,
         2},
        {"six leave the producer", "10.9.9.9::1500::u::p::r::d::", {"10.9.9.9", "u", "p", "r", "d", "prod"}, 1500, 0},
        {"eight fill seven", "10.1.1.1::1::a::b::c::d::e::f", {"10.1.1.1", "a", "b", "c", "d", "e"}, 1, 1},
        {"empty leaves all", "", {"10.1.1.1", "a", "b", "c", "d", "e"}, 1, 1},
        {"seventeen write nothing", "x::2::3::4::5::6::7::8::9::10::11::12::13::14::15::16::17",
         {"10.1.1.1", "a", "b", "c", "d", "e"}, 1, 1},
        {"3000 colons", std::string(3000, ':'), {"10.1.1.1", "a", "b", "c", "d", "e"}, 1, 1},
        {"bad escapes", "%zz::99999999999::a%00b::%4", {"%zz", "ab", "%4", "c", "d", "e"}, 65535, 0},
    };
    // In the last case "%zz" and the cut-off "%4" stay as they are, "%00" vanishes so that "a%00b"
    // becomes "ab", and the three fields behind them keep "c", "d" and "e" from the third case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_->SetValue("IpLiveConn", c.answer);
        ASSERT_TRUE(Poll());
        EXPECT_EQ((Texts{Text("IPv4"), Text("Login"), Text("Password"), Text("Reporter"), Text("Group/DRM"),
                         Text("Producer")}),
                  c.texts);
        // A port too large for the control is held at the upper limit: 99999999999 shows as 65535.
        EXPECT_EQ(PullPort(), c.port);
        EXPECT_EQ(Mode()->GetSelection(), c.mode);
    }
    // A poll that fails keeps everything.
    decoder_->AnswerEverything(FakeReply::CloseWithoutAnswer());
    // Were this value read in spite of the failure, the address would change to 1.1.1.1. It must
    // still show the "%zz" of the last case.
    decoder_->SetValue("IpLiveConn", "1.1.1.1::5::z::z::z::z::z");
    ASSERT_TRUE(Poll());
    EXPECT_EQ(Text("IPv4"), "%zz");
}

TEST_F(VemoNetworkPage, StartSendsTheLiveConnectionWithoutPrintingThePassword) {
    MakePage();
    Dialogs dialogs;
    Texts askedAtShow;
    // Copies the requests when the box opens, which proves that both commands had gone out before
    // the success message was shown.
    dialogs.onShow = [&] { askedAtShow = decoder_->Requests(); };
    SetPull("IPv4", "127.0.0.1");
    SetPull("Login", "us:er");
    // Fields are joined with "::", so a colon inside a value is sent as %3A and a percent sign as
    // %25. "Pa55::w%rd" thus travels as "Pa55%3A%3Aw%25rd" and cannot be split in the wrong place.
    SetPull("Password", "Pa55::w%rd");
    SetPull("Reporter", "rep");
    SetPull("Group/DRM", "drm");
    SetPull("Producer", "prod");
    testing::internal::CaptureStdout();
    Send(page_->StartButton(), wxEVT_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 1; }));
    const Texts sent = {"set::IpLiveConn::127.0.0.1::1770::us%3Aer::Pa55%3A%3Aw%25rd::rep::drm::prod", "set::IpMode::2"};
    EXPECT_EQ(askedAtShow, sent);
    EXPECT_EQ(dialogs.messages[0], "- Confirm -|Pull Started");
    // The decoder reports the connection back: shown decoded.
    SetPull("Login", "");
    ASSERT_TRUE(Poll());
    EXPECT_EQ(Text("Login"), "us:er");
    EXPECT_EQ(Text("Password"), "Pa55::w%rd");
    // The capture spans the start and the poll that reads the password back, so neither trace may
    // contain it. The command line shows *** in its place.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cmd: set::IpLiveConn::127.0.0.1::1770::us%3Aer::***::rep::drm::prod"), std::string::npos);
    EXPECT_EQ(out.find("Pa55"), std::string::npos);

    // A decoder that closes at once: our failure text, naming the command.
    decoder_->AnswerEverything(FakeReply::CloseWithoutAnswer());
    Send(page_->StartButton(), wxEVT_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 2; }));
    // The failure text quotes the command, so it needs the same masking as the trace.
    EXPECT_NE(dialogs.messages[1].find("did not answer \"set::IpLiveConn::127.0.0.1::1770::us%3Aer::***::"),
              std::string::npos)
        << dialogs.messages[1];
    EXPECT_EQ(dialogs.messages[1].find("Pa55"), std::string::npos);
    decoder_->AnswerEverything(std::nullopt);

    const size_t from = decoder_->RequestCount();
    Send(page_->StopButton(), wxEVT_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 3; }));
    // Stopping switches the mode and leaves the stored live connection alone.
    EXPECT_EQ(decoder_->RequestsSince(from), Texts{"set::IpMode::1"});
    EXPECT_EQ(dialogs.messages[2], "- Confirm -|Pull canceled");
}

TEST_F(VemoNetworkPage, PresetsPreselectAListedServer) {
    const struct {
        const char* name;
        std::string file;
        int mode;
        bool damaged;
    } cases[] = {
        {"listed", R"(<conf><pulldec ip="10.2.2.2" port="1772" login="x"/></conf>)", 2, false},
        {"other port", R"(<conf><pulldec ip="10.2.2.2" port="1"/></conf>)", 0, false},
        {"no preset", "<conf/>", 0, false},
        {"not XML", std::string("\x01\x02<pulldec ip=", 15), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the page is made, because the preset is read while the page is built.
        dir_.Write("PULL_DEC.xml", c.file);
        MakePage();
        EXPECT_EQ(Mode()->GetCount(), 3u);
        EXPECT_EQ(Mode()->GetString(0), "Custom");
        EXPECT_EQ(Mode()->GetSelection(), c.mode);
        // The address and port can be edited only under "Custom". With a listed server they are
        // locked to that server's values.
        EXPECT_EQ(page_->PullControl("IPv4")->IsEnabled(), c.mode == 0);
        EXPECT_EQ(page_->PullControl("Port")->IsEnabled(), c.mode == 0);
        // A file that cannot be parsed is kept under a second name. An XML file without a preset
        // is not damaged. The broken case runs last, so its copy cannot disturb the others.
        EXPECT_EQ(std::filesystem::exists(dir_.File("PULL_DEC.xml.damaged")), c.damaged);
        if (c.mode == 2) {
            EXPECT_EQ(Text("IPv4"), "10.2.2.2");
            // Going back to "Custom" unlocks the fields but keeps the server's address and port as
            // a starting point.
            Mode()->SetSelection(0);
            Send(Mode(), wxEVT_CHOICE, 0);
            EXPECT_TRUE(page_->PullControl("IPv4")->IsEnabled());
            EXPECT_EQ(Text("IPv4"), "10.2.2.2");
            EXPECT_EQ(PullPort(), 1772);
            Mode()->SetSelection(1);
            Send(Mode(), wxEVT_CHOICE, 1);
            EXPECT_EQ(Text("IPv4"), "10.1.1.1");
            EXPECT_FALSE(page_->PullControl("Port")->IsEnabled());
        }
        ClosePage();
    }
}

TEST_F(VemoNetworkPage, PortSelectorRowsFileAndButtons) {
    // Valid XML without a port entry: the page falls back to one "Default" row and must not touch
    // the file just for that.
    const std::string others = R"(<conf platform="64"><x value="1"/></conf>)";
    dir_.Write("portlist.xml", others);
    MakePage();
    ASSERT_EQ(page_->Ports().size(), 1u);
    EXPECT_EQ(page_->Ports()[0].name, "Default");
    EXPECT_EQ(page_->Ports()[0].port, 1770);
    EXPECT_EQ(dir_.Read("portlist.xml"), others);

    Dialogs dialogs;
    // An empty name is accepted and written as an empty attribute.
    dialogs.name = "";
    dialogs.port = 5004;
    Send(page_->AddButton(), wxEVT_BUTTON);
    EXPECT_NE(dir_.Read("portlist.xml").find("<port name=\"\" value=\"5004\" />"), std::string::npos);
    dialogs.name = "Studio B";
    dialogs.port = 6000;
    Send(page_->AddButton(), wxEVT_BUTTON);
    // A cancelled dialog adds no row even though its fields were filled, so the count is the
    // default row plus two.
    dialogs.addAnswer = wxID_CANCEL;
    Send(page_->AddButton(), wxEVT_BUTTON);
    ASSERT_EQ(page_->Ports().size(), 3u);
    decoder_->SetValue("IpLiveConn", "10.1.1.1::1771::news::secret::A. Reporter::drm-7::B. Producer");
    ASSERT_TRUE(Poll());
    frame_->Layout();
    qvtest::SaveScreenshot("vemo-network", "three-ports");

    // Declined: nothing changes.
    dialogs.answer = wxID_NO;
    // The buttons are looked up by the id stored with the row, as the page has one remove button
    // per row.
    Send(wxWindow::FindWindowById(page_->Ports()[0].removeId, page_), wxEVT_BUTTON);
    EXPECT_EQ(page_->Ports().size(), 3u);
    dialogs.answer = wxID_YES;
    Send(wxWindow::FindWindowById(page_->Ports()[0].removeId, page_), wxEVT_BUTTON);
    qvtest::PumpPending();
    ASSERT_EQ(page_->Ports().size(), 2u);
    // After a removal the ids run from 5000 again in row order, so an id noted earlier may now
    // belong to another row.
    EXPECT_EQ(page_->Ports()[0].applyId, 5000);
    EXPECT_EQ(page_->Ports()[1].applyId, 5001);
    // The second row goes first, to show that the id picks the row: 5001 sends 6000 and 5000 sends
    // 5004. A row's apply sends that one command and asks for no re-poll.
    for (const int id : {5001, 5000}) {
        const size_t from = decoder_->RequestCount();
        Send(wxWindow::FindWindowById(id, page_), wxEVT_BUTTON);
        ASSERT_TRUE(TaskSent(from, id == 5000 ? "set::port::5004" : "set::port::6000"));
        EXPECT_EQ(decoder_->RequestsSince(from).size(), 1u);
    }
    EXPECT_EQ(dialogs.messages.front(), "Add");

    // Read back as the next start reads it.
    TiXmlDocument document;
    ASSERT_TRUE(ParseXmlFile(dir_.File("portlist.xml"), document));
    const std::vector<PortEntry> again = ReadPortList(document);
    ASSERT_EQ(again.size(), 2u);
    // The row with the empty name has to survive writing and reading, otherwise "Studio B" would
    // come first here.
    EXPECT_EQ(again[0].port, 5004);
    EXPECT_EQ(again[1].name, "Studio B");
}

TEST_F(VemoNetworkPage, MissingFilesAreNotWrittenUntilTheListChanges) {
    MakePage();
    ASSERT_EQ(page_->Ports().size(), 1u);
    EXPECT_EQ(page_->Ports()[0].name, "Default");
    // The default row lives in memory alone. Opening the page must leave the folder as it was.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("portlist.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("PULL_DEC.xml")));
    EXPECT_EQ(Mode()->GetSelection(), 0);
    Dialogs dialogs;
    dialogs.name = "B";
    Send(page_->AddButton(), wxEVT_BUTTON);
    EXPECT_TRUE(std::filesystem::exists(dir_.File("portlist.xml")));
    // Changing the port list writes its own file and does not create the preset file.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("PULL_DEC.xml")));
}

TEST_F(VemoNetworkPage, HostilePortFilesStillGiveAPage) {
    // The values run from 0 to 9999, so the first row is expected to have port 0.
    std::string many = "<settings>";
    for (int i = 0; i < 10000; ++i) many += "<port name=\"p\" value=\"" + std::to_string(i) + "\"/>";
    many += "</settings>";
    const struct {
        const char* name;
        std::string file;
        size_t rows;
        int firstPort;
    } cases[] = {
        {"name only and 12ab", R"(<settings><port name="A" value="1234"/><port name="B"/><port name="C" value="12ab"/></settings>)", 2, 1234},
        {"binary", std::string("\x00\xff\xfe<settings>", 13), 1, 1770},
        {"negative", R"(<settings><port name="n" value="-1"/></settings>)", 1, 0},
        {"ten thousand", many, 10000, 0},
    };
    // An entry without a value is dropped, which leaves two of the three in the first case, while
    // "12ab" still counts as a row. A value of -1 is taken as 0, and bytes that are not XML give
    // the default row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("portlist.xml", c.file);
        // The binary case is not the last one, so its copy has to go before the next case checks
        // for one.
        std::filesystem::remove(dir_.File("portlist.xml.damaged"));
        MakePage();
        ASSERT_EQ(page_->Ports().size(), c.rows);
        // One row with port 1770 is the fallback, which here only the binary file causes. The
        // negative case also has one row, but with port 0.
        EXPECT_EQ(std::filesystem::exists(dir_.File("portlist.xml.damaged")), c.rows == 1 && c.firstPort == 1770);
        // Rows take their ids from 5000 on, so 5256 would be the 257th. The list itself still
        // holds all ten thousand entries, as checked above.
        EXPECT_EQ(wxWindow::FindWindowById(5000 + 256, page_), nullptr);  // at most 256 rows are built
        EXPECT_EQ(page_->Ports()[0].port, c.firstPort);
        ASSERT_TRUE(Poll());  // the window still answers
        ClosePage();
    }
}

}  // namespace
