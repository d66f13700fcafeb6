// The main window on its own X server: the pages by mode and switches, the
// first page, watches following the current page, the encoder checker's
// title and icon against the scripted peer, the About contents, and quit.
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/dialog.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "control-program/model/names.h"
#include "control-program/shell/base_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/main_frame.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// Opens the real main window and checks its pages, watches, title, icons and keyboard commands.
// Each fixture test sets the startup switches and the encoder port first, then calls Open, which
// builds the frame from them. Settings, port and programStopping are global, so SetUp and TearDown
// reset them around each test. Background work must have ended before the sockets are stopped.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SocketsStart(), 0);
        ResetStartupSettings();
        Startup().appIconIsEncStatus = false;
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        programStopping = false;
    }
    void TearDown() override {
        // The window closes first, then the watches, page tasks and checkers get up to ten seconds
        // each to end. The second pump handles events queued while those waits ran.
        if (frame_) frame_->Close(true);
        qvtest::PumpPending();
        EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
        EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
        EXPECT_TRUE(EncoderChecker::WaitAllEnded(10000));
        qvtest::PumpPending();
        programStopping = false;
        SetEncoderPort(1802);
        ResetStartupSettings();
        SocketsStop();
    }
    // TearDown closes whatever frame_ points to, so a test that closes the window itself must
    // clear the pointer or open another window.
    MainFrame* Open(int appMode = 0) {
        frame_ = new MainFrame("Tollmere", Startup(), appMode);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function.
        EXPECT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
        return frame_;
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (size_t i = 0; i < frame_->notebook->GetPageCount(); ++i)
            titles.emplace_back(frame_->notebook->GetPageText(i).utf8_str());
        return titles;
    }
    std::string Current() { return std::string(frame_->notebook->GetPageText(frame_->notebook->GetSelection()).utf8_str()); }
    MainFrame* frame_ = nullptr;
};

TEST_F(MainWindowTest, PagesByModeAndSwitches) {
    SetEncoderPort(qvtest::FreeLoopbackPort());
    Open();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Info", "Network", "Transport", "Audio/Video", "Metadata",
                                                  "Encryption", "Presets", "System"}));
    EXPECT_EQ(Current(), "Info");
    frame_->Close(true);
    qvtest::PumpPending();
    // The flag is shared by the whole program, so it is cleared before the next window opens.
    programStopping = false;

    Startup().addSourcePane = Startup().addCdiMonPane = Startup().showServicePane = true;
    Open();
    // The three switches add one page each to the eight above: 8 + 3 = 11.
    EXPECT_EQ(Titles().size(), 11u);
    EXPECT_EQ(Titles().back(), "System");
    frame_->Close(true);
    qvtest::PumpPending();
    programStopping = false;

    // The three pane switches are still on here, yet mode 2 is expected to show only its own six
    // pages.
    Open(2);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Info", "Output", "Network", "Encryption", "System", "Log"}));
}

TEST_F(MainWindowTest, TheInitialPageAndTheWatchesOfTheCurrentPage) {
    FakeControlPort peer([](const std::string&) { return FakeReply::Answer("result=1"); });
    SetEncoderPort(peer.Port());
    // Page numbers count from zero, so 3 is "Audio/Video". The values outside the range, -1 and
    // 99, must fall back to the first page, as 0 does.
    for (int initial : {0, -1, 99, 3}) {
        Startup().initialPage = initial;
        Open();
        EXPECT_EQ(Current(), initial == 3 ? "Audio/Video" : "Info") << initial;
        BasePanel* info = frame_->Page(0);
        ASSERT_NE(info, nullptr);
        // Only the current page's watches may run, so Info's timer must be idle when the window
        // opens on page 3.
        EXPECT_EQ(info->watches[0]->timer->IsRunning(), initial != 3) << initial;
        if (initial == 0) {
            // Leaving stops the info timers; coming back polls at once.
            frame_->notebook->SetSelection(1);
            EXPECT_FALSE(info->watches[0]->timer->IsRunning());
            // The count below is taken once the timer is stopped and the watch reports
            // AwaitsRequest, so that a later rise can be put down to returning to the page.
            ASSERT_TRUE(PumpUntil([&] { return info->watches[0]->AwaitsRequest(); }));
            auto asked = [&] {
                int n = 0;
                for (const auto& r : peer.Requests()) n += r.text == "get::inputsignal";
                return n;
            };
            const int before = asked();
            frame_->notebook->SetSelection(0);
            EXPECT_TRUE(info->watches[0]->timer->IsRunning());
            ASSERT_TRUE(PumpUntil([&] { return asked() > before; }, 900));  // before the first tick
        }
        frame_->Close(true);
        qvtest::PumpPending();
        programStopping = false;
        // Already closed; without this, a failed assertion below would leave TearDown closing it a
        // second time.
        frame_ = nullptr;
        // The next round starts only after this window's watches have ended, so they cannot add
        // requests to its count.
        ASSERT_TRUE(BaseWatch::WaitAllEnded(10000));
    }
}

TEST_F(MainWindowTest, TheCheckerShowsTheEncodersState) {
    // The version answer leads to the service text in the title and the streaming answer to the
    // icon. Any other request gets "result=0".
    FakeControlPort peer(FakeControlPort::ByRequest(
        {{"get::INFO::VERSION", FakeReply::Answer("result=3.205")}, {"get::isStreaming", FakeReply::Answer("result=1")}},
        FakeReply::Answer("result=0")));
    SetEncoderPort(peer.Port());
    // Set before Open, since the frame is constructed from these settings.
    Startup().appIconIsEncStatus = true;
    Startup().pollingAppsPhpPort = true;
    Open();
    ASSERT_TRUE(PumpUntil([&] { return frame_->GetTitle() == "Tollmere (Service:QVE-L3/5)"; }));
    ASSERT_TRUE(PumpUntil([&] { return frame_->Shown() == MainFrame::ShownIcon::kStreaming; }));
    qvtest::SaveScreenshot("main", "checker");
}

TEST_F(MainWindowTest, AboutAndQuit) {
    const wxAboutDialogInfo info = AboutInfo("Tollmere", 0);
    EXPECT_EQ(info.GetVersion(), "0.2.63");
    EXPECT_NE(info.GetCopyright().Find(wxString::Format("%d", wxDateTime::Now().GetYear())), wxNOT_FOUND);
    EXPECT_NE(LegalText().find("Terms of Use"), std::string::npos);

    SetEncoderPort(qvtest::FreeLoopbackPort());
    Startup().appIconIsEncStatus = true;
    Open();
    EXPECT_EQ(MainWindow(), frame_);
    wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
    // ProcessEvent runs the handler before it returns, so the effects of quitting can be checked
    // at once without pumping.
    frame_->GetEventHandler()->ProcessEvent(quit);
    EXPECT_TRUE(programStopping.load());
    EXPECT_EQ(MainWindow(), nullptr);
    // The quit command has closed the window, so TearDown must not use the pointer.
    frame_ = nullptr;
    qvtest::PumpPending();
    EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
    // Checks that no watch object outlives the window, beyond the wait for them to end.
    EXPECT_EQ(BaseWatch::Live(), 0);
}

TEST(MainWindowIcons, TheBuiltInPicturesDecode) {
    struct Case {
        wxIcon icon;
        int size;
        wxColour centreTone;  // the channel that leads at the centre
    } cases[] = {{StatusIcon(0), 16, *wxBLUE}, {StatusIcon(1), 16, wxColour(128, 128, 128)},
                 {StatusIcon(2), 16, *wxRED}, {ProgramIcon(), 48, wxColour(0, 0, 0)}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.icon.IsOk()) << c.size;
        EXPECT_EQ(c.icon.GetWidth(), c.size);
        EXPECT_EQ(c.icon.GetHeight(), c.size);
        wxBitmap bitmap;
        // The pixels are read through a bitmap, which can be converted to a wxImage.
        bitmap.CopyFromIcon(c.icon);
        const wxImage image = bitmap.ConvertToImage();
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(image.GetAlpha(0, 0), 0) << "a round corner is clear";
        EXPECT_EQ(image.GetAlpha(c.size / 2, c.size / 2), 255);
        const int x = c.size / 2, y = c.size / 2;
        const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
        if (c.centreTone == *wxBLUE) {
            // A lead of more than 80 out of 255 tolerates shading but still tells blue from red or
            // grey.
            EXPECT_GT(b, r + 80);
        } else if (c.centreTone == *wxRED) {
            EXPECT_GT(r, b + 80);
        } else if (c.centreTone == wxColour(128, 128, 128)) {
            EXPECT_TRUE(r == g && g == b);
        }
    }
    // The program icon's tallest bar is green on the dark tile.
    wxBitmap program;
    program.CopyFromIcon(ProgramIcon());
    const wxImage image = program.ConvertToImage();
    // Both points lie in column 36: row 30 is inside the bar, row 5 is above it on the tile.
    EXPECT_GT(image.GetGreen(36, 30), 200);
    EXPECT_LT(image.GetGreen(36, 5), 80);
}

TEST_F(MainWindowTest, ControlKeysReachTheirCommands) {
    // Keys as a person types them (the X server's test extension), into the
    // focused window: Ctrl-A shows About, Ctrl-L the terms, Ctrl-Q quits.
    SetEncoderPort(qvtest::FreeLoopbackPort());
    Startup().appIconIsEncStatus = true;
    Open();
    frame_->Raise();
    frame_->notebook->SetFocus();
    // Simulated keys go to whichever window has the focus, so typing waits until the frame is
    // active.
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }));
    wxUIActionSimulator keys;

    testing::internal::CaptureStdout();
    keys.Char('a', wxMOD_CONTROL);
    // The result is kept and asserted later, so that the capture of stdout is ended even when the
    // wait fails.
    const bool about = PumpUntil([&] { return !frame_->LastAbout().GetVersion().empty(); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(about);
    EXPECT_NE(out.find("OnAbout\n"), std::string::npos) << out;
    EXPECT_EQ(frame_->LastAbout().GetVersion(), "0.2.63");
    EXPECT_EQ(frame_->LastAbout().GetName(), wxTheApp->GetAppName());
    // GTK's own About box is not a wx window: it goes with the toolkit.
    frame_->Raise();
    frame_->notebook->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }));

    bool legal = false;
    // The terms open as a modal dialog, which would block the test. The macro's hook answers it
    // with wxID_OK and reports a failure if no dialog appears.
    wxTEST_DIALOG(
        {
            keys.Char('l', wxMOD_CONTROL);
            legal = PumpUntil([&] { return frame_->LegalCount() > 0; });
        },
        wxExpectAny(wxID_OK).Describe("Terms of Use"));
    EXPECT_TRUE(legal);

    // Proves that a checker exists before quitting; otherwise the zero count at the end would show
    // nothing.
    ASSERT_NE(frame_->Checker(), nullptr);
    keys.Char('q', wxMOD_CONTROL);
    // Unlike an event passed to ProcessEvent, a typed key arrives through the event queue, so the
    // test has to pump until the window is gone.
    ASSERT_TRUE(PumpUntil([&] { return MainWindow() == nullptr; }));
    frame_ = nullptr;
    EXPECT_TRUE(programStopping.load());
    qvtest::PumpPending();
    EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
    EXPECT_TRUE(EncoderChecker::WaitAllEnded(10000));
    EXPECT_EQ(BaseWatch::Live(), 0);
    EXPECT_EQ(EncoderChecker::Live(), 0);
}

}  // namespace
