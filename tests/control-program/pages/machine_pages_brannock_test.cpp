// The monitor and system pages against Brannock on a test control port:
// what they show equals what the encoder answers when asked directly.
#include <algorithm>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <regex>
#include <string>

#include "control-program/model/decimal_text.h"
#include "control-program/model/field_registry.h"
#include "control-program/pages/cdi_mon_panel.h"
#include "control-program/pages/system_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/machine_page_texts.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// Starts the encoder program on a free loopback port, opens the monitor and system pages against
// it, and compares what their controls show with replies fetched directly through Ask(). The order
// matters: the profile with the port is written before the process starts, the encoder must answer
// before the pages begin to watch, and the pages stop before the encoder is told to quit.
std::string Ask(int port, const std::string& command) {
    char reply[3000];
    // A negative result means the exchange failed. It gets a text of its own so that a failed
    // question differs from an empty answer.
    const int n = ControlPortClient(command.c_str(), "127.0.0.1", port, reply, sizeof reply, kOnlyResult);
    return n >= 0 ? std::string(reply) : std::string("(no answer)");
}

// Accepts null, so a value that is not on the page fails a comparison with "(none)" instead of
// crashing the test.
std::string Label(wxWindow* w) { return w ? std::string(w->GetLabel().utf8_str()) : "(none)"; }

TEST(MachinePagesAgainstBrannock, ShowTheEncodersAnswers) {
    ASSERT_EQ(SocketsStart(), 0);
    ResetStartupSettings();
    InitFieldTables();
    TempDir dir;
    const int port = qvtest::FreeLoopbackPort();
    qvtest::WriteControlPortProfile(dir, port);
    qvtest::ProgramProcess brannock(QV_BRANNOCK_PATH, dir, {"-ttl", "600", "-logfile", "x.txt"});
    ASSERT_TRUE(brannock.Started());
    // The process needs time to open its port, so this first question waits until it listens;
    // everything after may ask at once.
    ASSERT_EQ(qvtest::AskWhenListening(port, "get::port").rfind("result=", 0), 0u);
    ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
    SetEncoderPort(port);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(700, 640));
    auto* notebook = new wxNotebook(frame, wxID_ANY);
    auto* monitor = new CDIMonPanel(notebook, wxID_ANY);
    monitor->CreatePage();
    notebook->AddPage(monitor, "Monitor");
    auto* system = new SystemPanel(notebook, wxID_ANY);
    system->CreatePage();
    notebook->AddPage(system, "System");
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    monitor->StartWatches();
    system->StartWatches();

    // Asked once and then waited for: the pages poll on their own schedule, so their labels reach
    // these values some time later.
    const std::string status = Ask(port, "get::VideoMonitorStatus");
    const std::string version = Ask(port, "get::INFO::VERSION");
    const std::string buildDate = Ask(port, "get::INFO::BD");
    EXPECT_NE(status, "(no answer)");
    EXPECT_FALSE(version.empty());
    ASSERT_TRUE(PumpUntil([&] { return Label(monitor->StatusText()) == status; })) << status;
    ASSERT_TRUE(PumpUntil([&] { return Label(system->Value("Encoder Version")) == version; })) << version;
    // The level is asked again on each pass, so a change in the encoder during the wait cannot
    // leave the test holding an old value.
    ASSERT_TRUE(PumpUntil([&] { return monitor->LevelSlider()->GetValue() ==
                                       LevelSliderPosition(Ask(port, "get::AudioPassLevel")).value_or(-1); }));
    EXPECT_EQ(Label(system->Value("Build Date")), buildDate);
    EXPECT_TRUE(std::regex_match(buildDate, std::regex("[A-Z]{3}-[0-9]{1,2}-[0-9]{4}"))) << buildDate;

    // Each binding ties a field to one control, and the casts pick the check for that control's
    // type. The field's own get command is sent again, so page and test ask the same question.
    for (const FieldBinding& b : monitor->MonitorBindings()) {
        SCOPED_TRACE(b.field->fieldId);
        const std::string answer = Ask(port, b.field->GetCommand());
        if (auto* check = dynamic_cast<wxCheckBox*>(b.control)) {
            EXPECT_EQ(check->GetValue(), std::atoi(answer.c_str()) != 0);
        }
        if (auto* text = dynamic_cast<wxTextCtrl*>(b.control)) {
            EXPECT_EQ(std::string(text->GetValue().utf8_str()), answer);
        }
        // A number outside the control's range shows held to it; an answer
        // that is no number ("unknown" for a key the encoder lacks) leaves it.
        int number = 0;
        auto* spin = dynamic_cast<wxSpinCtrl*>(b.control);
        if (spin && ReadDecimalIntSaturated(answer, number)) {
            EXPECT_EQ(spin->GetValue(), std::clamp(number, spin->GetMin(), spin->GetMax()));
        }
        if (auto* choice = dynamic_cast<wxChoice*>(b.control)) {
            // -1 is the fallback for a number that matches no choice, and it is also what
            // GetSelection() returns when nothing is selected.
            EXPECT_EQ(choice->GetSelection(), b.field->ChoiceIndex(std::atoi(answer.c_str()), -1));
        }
    }
    const FieldBindings& audio = monitor->AudioBindings();
    for (const FieldBinding& b : audio)
        EXPECT_EQ(dynamic_cast<wxCheckBox*>(b.control)->GetValue(),
                  std::atoi(Ask(port, b.field->GetCommand()).c_str()) != 0)
            << b.field->fieldId;
    EXPECT_EQ(monitor->DownmixChoice()->GetSelection(), std::atoi(Ask(port, "get::DownmixType").c_str()));

    // Polling ends before "quit" goes out, so no page is still asking while the encoder shuts
    // down.
    monitor->StopWatches();
    EXPECT_TRUE(qvtest::ClosePage(system, frame));
    EXPECT_EQ(ControlPortClient("quit", "127.0.0.1", port, nullptr, 0, kQuiet), 0);
    EXPECT_EQ(brannock.Wait().status, 0);
    // The port is set for the whole process, not for one page; without this the loopback port of
    // the ended encoder would stay in force after the test.
    SetEncoderPort(1802);
    SocketsStop();
}

}  // namespace
