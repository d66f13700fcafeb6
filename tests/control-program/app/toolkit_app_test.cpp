// The control program's toolkit layer in one process on an X server of its
// own (the test runs under tests/support/with_xvfb): the "test" box, the
// update check's host, the main window as start-up opens it. Dialogs are
// answered by a modal-dialog hook, never shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "control-program/shell/main_app.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/main_frame.h"
#include "control-program/shell/watches.h"
#include "control-program/shell/toolkit_update_host.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/temp_dir.h"

namespace {

// Answers every modal dialog at once and remembers its titles.
class AnswerDialogs : public wxModalDialogHook {
public:
    explicit AnswerDialogs(int answer) : answer_(answer) { Register(); }
    ~AnswerDialogs() override { Unregister(); }
    std::vector<std::string> titles;

protected:
    int Enter(wxDialog* dialog) override {
        titles.push_back(std::string(dialog->GetTitle().utf8_str().data()));
        return answer_;
    }
    void Exit(wxDialog*) override {}

private:
    int answer_;
};

TEST(ToolkitLayer, NoticeBoxIsModalAndClosedByTheHook) {
    AnswerDialogs hook(wxID_OK);
    ShowNoticeBox();
    EXPECT_EQ(hook.titles, std::vector<std::string>{"Notice"});
}

TEST(ToolkitLayer, UpdateHostRunsTheClientByArgumentVectorAndAsks) {
    TempDir dir;
    dir.Write("client.sh", "#!/bin/sh\necho \"[$1]\"; echo second\n");
    ASSERT_EQ(chmod(dir.File("client.sh").c_str(), 0755), 0);
    ToolkitUpdateHost host(nullptr);
    std::string output;
    ASSERT_TRUE(host.RunAndCollect({dir.File("client.sh"), "a b;$(x)"}, output));
    EXPECT_EQ(output, "[a b;$(x)]\nsecond\n");  // one argument, no shell

    dir.Write("big.sh", "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' x\n");
    ASSERT_EQ(chmod(dir.File("big.sh").c_str(), 0755), 0);
    ASSERT_TRUE(host.RunAndCollect({dir.File("big.sh")}, output));
    EXPECT_EQ(output.size(), kUpdateOutputLimit);

    {
        AnswerDialogs yes(wxID_YES);
        EXPECT_TRUE(host.AskYesNo("Do you want to update?"));
        host.ShowMessage("Can't get the latest build version");
        EXPECT_EQ(yes.titles, (std::vector<std::string>{"", "Message"}));
    }
    AnswerDialogs no(wxID_NO);
    EXPECT_FALSE(host.AskYesNo("Do you want to update?"));
}

TEST(ToolkitLayer, MainWindowTakesItsSettingsAndClosingJoinsItsThreads) {
    // The encoder answers slowly: the info watch is inside a call when the
    // window closes, and the exit's join still ends it within the bound.
    FakeControlPort peer([](const std::string&) { return FakeReply::Pieces({"result=1"}, {1500}); });
    ASSERT_EQ(SocketsStart(), 0);
    SetEncoderPort(peer.Port());
    StartupSettings s;
    s.appName = "Tollmere";
    s.appTitleSuffix = " B";
    s.guiWinWidth = 1000;
    s.guiWinHeight = 800;
    s.stayOnTop = true;
    s.appIconIsEncStatus = true;
    programStopping.store(false);
    auto* frame = new MainFrame(s.appName + s.appTitleSuffix, s, 0);
    EXPECT_EQ(frame->GetTitle(), "Tollmere B");
    EXPECT_EQ(frame->GetSize(), wxSize(1000, 800));
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP));
    EXPECT_TRUE(frame->IsShown());
    // The info watch asks at once from its own thread; the loop runs meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peer.Requests().empty() && std::chrono::steady_clock::now() < deadline) wxTheApp->Yield(true);
    ASSERT_FALSE(peer.Requests().empty());
    EXPECT_GT(BaseWatch::Live(), 0);
    frame->Close(true);
    EXPECT_TRUE(programStopping.load());
    EXPECT_TRUE(JoinProgramThreads(kExitJoinMs));
    EXPECT_EQ(BaseWatch::Live(), 0);
    wxTheApp->ProcessIdle();
    programStopping.store(false);
    SetEncoderPort(1802);
    SocketsStop();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(toolkitArgc, toolkitArgv)) {
        std::fprintf(stderr, "no display: run under tests/support/with_xvfb\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    const int status = RUN_ALL_TESTS();
    wxEntryCleanup();
    return status;
}
