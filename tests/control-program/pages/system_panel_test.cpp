// The system page against the scripted peer: the information rows read
// once per start of the page's watches, the status rows, the version text,
// the stay-on-top switch and the encoder chooser with its switch of the
// background service (commands recorded, never run).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/utils.h>

#include <regex>
#include <string>
#include <vector>

#include "control-program/model/names.h"
#include "control-program/pages/system_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/startup_steps.h"
#include "control-program/shell/xml_conf.h"
#include "platform/process.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// Start-up switches and mode globals are set before Open in each test that needs them, then Open
// builds the page, Row reads it and Choose drives it. Replies come from the scripted peer, and
// service commands land in ran_ instead of reaching the system.
class SystemPage : public qvtest::PageTest<SystemPanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        plat::ClearServiceStates();
        Startup().varnockLocalVerFile = dir_.File("version.txt");
        // The trailing spaces and the second line are there on purpose: the Version row must show
        // just "7.1.0-b12", so the page has to take the first line and trim it.
        dir_.Write("version.txt", "7.1.0-b12  \nsecond line\n");
        saved_ = ServiceCommandRunner();
        // The replacement captures this, so TearDown must put the saved runner back before the
        // fixture goes. Returning true reports each command as having succeeded.
        ServiceCommandRunner() = [this](const std::string& text) {
            ran_.push_back(text);
            return true;
        };
        // N0 and IP answer with different addresses, so the text of the network row tells which of
        // the two was asked. A request outside the list gets an empty result.
        Listen(FakeControlPort::ByRequest(
            {{"get::INFO::VERSION", FakeReply::Answer("result=4.2.1 (enc)")},
             {"get::INFO::BD", FakeReply::Answer("result=FEB-15-2024")},
             {"get::INFO::N0", FakeReply::Answer("result=192.0.2.7")},
             {"get::INFO::IP", FakeReply::Answer("result=198.51.100.9")},
             {"get::Meta_KitName", FakeReply::Answer("result=Kit A")}},
            FakeReply::Answer("result=")));
    }
    // These are process-wide globals that outlive the fixture. Without the reset, a test that
    // picks Windows, decoder mode or generation 5 would change the tests that run after it.
    void TearDown() override {
        PageTest::TearDown();
        ServiceCommandRunner() = saved_;
        plat::ClearServiceStates();
        PlatformFlags = kPlatformLinux;
        ApplicationMode = 0;
        ChosenEncoderGeneration = 3;
        BackgroundServiceLauncher = 0;
    }
    // The page in a notebook in a frame, as the main window holds it; the
    // preference file holds prefText ("" for none).
    void Open(const std::string& prefText = "") {
        // With no text nothing is written, so Load is then given a path that may not exist and
        // must still succeed.
        if (!prefText.empty()) dir_.Write("pref.xml", prefText);
        ASSERT_TRUE(MainPreferences().Load(dir_.File("pref.xml"), true));
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(700, 600));
        auto* notebook = new wxNotebook(frame_, wxID_ANY);
        page_ = new SystemPanel(notebook, wxID_ANY);
        page_->CreatePage();
        notebook->AddPage(page_, "System");
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    // A missing row gives "(no row)" and not an empty string, so a test can tell it from a row
    // whose text is still empty.
    std::string Row(const char* label) {
        wxStaticText* value = page_->Value(label);
        return value ? std::string(value->GetLabel().utf8_str()) : "(no row)";
    }
    // SetSelection moves the mark without sending an event, so the event a user's click would
    // cause is built by hand with the same position.
    void Choose(int position) {
        wxRadioBox* chooser = page_->Chooser();
        chooser->SetSelection(position);
        wxCommandEvent e(wxEVT_RADIOBOX, chooser->GetId());
        e.SetInt(position);
        qvtest::Fire(chooser, e);
    }
    // Reads the file again into a separate object, so a choice that was changed in memory but not
    // saved does not pass.
    int StoredGeneration() {
        PersistentPref reread;
        EXPECT_TRUE(reread.Load(dir_.File("pref.xml"), false));
        return ReadBackgroundGeneration(reread);
    }
    TempDir dir_;
    HiddenRunner saved_;
    // Commands in the order they were issued. A switch adds to it while its task runs, so wait for
    // TasksBusy to turn false before comparing.
    std::vector<std::string> ran_;
};

constexpr char kPref5[] = "<?xml version=\"1.0\" ?><root><bgEncoder><QVELVer>5</QVELVer></bgEncoder></root>";

TEST_F(SystemPage, InformationOncePerStartStatusEveryCycle) {
    Startup().showEncoderChooser = true;
    Open();
    EXPECT_EQ(Row("Version"), "Varnock:7.1.0-b12 Tollmere:0.2.63-linux-x86_64");
    EXPECT_EQ(Row("System"), std::string(wxGetOsDescription().utf8_str()));
    page_->StartWatches();
    // Waiting for this one row is enough: the rows checked next are read without further pumping,
    // so they must be filled by then.
    ASSERT_TRUE(PumpUntil([&] { return Row("Encoder Version") == "4.2.1 (enc)"; }));
    EXPECT_EQ(Row("Build Date"), "FEB-15-2024");
    EXPECT_EQ(Row("1st Net I/F"), "192.0.2.7");
    EXPECT_EQ(Row("Kit"), "Kit A");
    // The static rows keep their texts and are never asked.
    EXPECT_EQ(Row("Version"), "Varnock:7.1.0-b12 Tollmere:0.2.63-linux-x86_64");
    EXPECT_EQ(Row("System"), std::string(wxGetOsDescription().utf8_str()));
    for (const auto& r : peer_->Requests()) EXPECT_EQ(r.text.find("dummy"), std::string::npos) << r.text;
    const std::vector<std::string> asked = Requests();
    // The exact list fixes the order, shows that nothing was asked twice, and shows that
    // get::INFO::IP is not used in this mode.
    EXPECT_EQ(asked, (std::vector<std::string>{"get::INFO::VERSION", "get::INFO::BD", "get::INFO::N0",
                                                "get::Meta_KitName"}));
    // The information's timer stops with its answer; the status keeps going.
    EXPECT_FALSE(page_->watches[0]->timer->IsRunning());
    EXPECT_TRUE(page_->watches[1]->timer->IsRunning());
    EXPECT_EQ(page_->watches[1]->interval, 2000);
    ASSERT_TRUE(PumpUntil([&] { return !Row("RAM").empty(); }));
    // Only the shape is checked, as the figures depend on the machine; "used:41.3% (used:3300MB
    // total:7990MB)" would match.
    EXPECT_TRUE(std::regex_match(Row("RAM"), std::regex(R"(used:\d+\.\d% \(used:\d+MB total:\d+MB\))"))) << Row("RAM");
    EXPECT_FALSE(Row("CPU Load").empty());
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("system", "chooser").empty());
    EXPECT_EQ(Asked("get::INFO::VERSION"), 1);

    // A second start must ask for the information again, taking the count from 1 to 2.
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Asked("get::INFO::VERSION") == 2; }));
}

TEST_F(SystemPage, DecoderModeRows) {
    ApplicationMode = 2;
    Open();
    EXPECT_EQ(Row("Encoder Version"), "(no row)");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
    // and anything else gives npos.
    EXPECT_EQ(Row("Version").rfind("Vemo:7.1.0-b12 ", 0), 0u) << Row("Version");
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Row("Decoder Version") == "4.2.1 (enc)"; }));
    // This is the reply to get::INFO::IP; the next check confirms that N0 was not asked as well.
    EXPECT_EQ(Row("1st Net I/F"), "198.51.100.9");
    EXPECT_EQ(Asked("get::INFO::N0"), 0);
    EXPECT_EQ(page_->Chooser(), nullptr);  // not asked for
}

TEST_F(SystemPage, VersionFileOddities) {
    struct Case {
        const char* name;
        // The binary case passes its length, 7, because the string holds a zero byte that would
        // otherwise end it after three bytes.
        std::string bytes;
        bool write;
        std::string expectedStart;
    } cases[] = {
        {"missing", "", false, "Varnock: Tollmere:"},
        {"1 MB first line", std::string(1 << 20, '9') + "\n", true, "Varnock:999"},
        {"binary", std::string("\x01\xff\xfe\x00\x80 v", 7), true, "Varnock:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write) dir_.Write("odd.txt", c.bytes);
        Startup().varnockLocalVerFile = c.write ? dir_.File("odd.txt") : dir_.File("absent.txt");
        Open();
        EXPECT_EQ(Row("Version").rfind(c.expectedStart, 0), 0u) << Row("Version");
        // The long case holds 1048576 nines, so the row stays under 400 characters only if the
        // version text is cut.
        EXPECT_LT(Row("Version").size(), 400u);
        ClosePage();
    }
}

TEST_F(SystemPage, StayOnTopTogglesTheWindowStyle) {
    Startup().showStayOnTopSwitch = true;
    Open();
    ASSERT_NE(page_->StayOnTop(), nullptr);
    EXPECT_FALSE(page_->StayOnTop()->GetValue());
    // The event carries no checked state and the same one is fired twice, yet the style must go on
    // the first time and off the second.
    const wxCommandEvent click(wxEVT_CHECKBOX, page_->StayOnTop()->GetId());
    qvtest::Fire(page_->StayOnTop(), click);
    EXPECT_TRUE(frame_->HasFlag(wxSTAY_ON_TOP));
    qvtest::Fire(page_->StayOnTop(), click);
    EXPECT_FALSE(frame_->HasFlag(wxSTAY_ON_TOP));
}

TEST_F(SystemPage, ChooserStartsFromTheStoredChoice) {
    struct Case {
        const char* name;
        std::string pref;
        bool removeNone;
        // Position 0 stands for generation 3, 1 for 5 and 2 for a stored 0. A missing element, an
        // empty one and an unknown number such as 7 all fall back to position 0.
        int selection;
    } cases[] = {
        {"3", "<root><bgEncoder><QVELVer>3</QVELVer></bgEncoder></root>", false, 0},
        {"5", kPref5, false, 1},
        {"0", "<root><bgEncoder><QVELVer>0</QVELVer></bgEncoder></root>", false, 2},
        {"no element", "<root/>", false, 0},
        {"element without text", "<root><bgEncoder><QVELVer/></bgEncoder></root>", false, 0},
        {"other number", "<root><bgEncoder><QVELVer>7</QVELVer></bgEncoder></root>", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Startup().showEncoderChooser = true;
        Startup().removeNoEncFromChooser = c.removeNone;
        Open(c.pref);
        ASSERT_NE(page_->Chooser(), nullptr);
        EXPECT_EQ(page_->Chooser()->GetSelection(), c.selection);
        // Removing "None" hides the item but keeps it in the list, so the positions do not shift
        // and its text can still be read.
        EXPECT_EQ(page_->Chooser()->IsItemShown(2), !c.removeNone);
        EXPECT_EQ(page_->Chooser()->GetString(2), "None");
        ClosePage();
    }
}

// Linux word: the file changes, no command runs.
TEST_F(SystemPage, ChoicesStoreAndOnlyANewGenerationSwitches) {
    Startup().showEncoderChooser = true;
    Startup().autoStartEncWs = true;
    ChosenEncoderGeneration = 3;
    // Two QVELVer elements are planted so that the count at the end can show that storing leaves
    // exactly one.
    Open("<root><bgEncoder><QVELVer>3</QVELVer><QVELVer>9</QVELVer></bgEncoder></root>");
    Choose(0);  // "QVE-L3" with 3 chosen: the file only
    EXPECT_EQ(StoredGeneration(), 3);
    EXPECT_FALSE(page_->TasksBusy());
    Choose(2);  // "None": stored, nothing stopped, the choice kept
    EXPECT_EQ(StoredGeneration(), 0);
    EXPECT_EQ(ChosenEncoderGeneration.load(), 3);
    EXPECT_FALSE(page_->TasksBusy());
    Choose(1);  // "QVE-L5": the switch, which on Linux runs nothing
    EXPECT_EQ(StoredGeneration(), 5);
    EXPECT_EQ(ChosenEncoderGeneration.load(), 5);
    EXPECT_EQ(Names().currentEncoderName, "Varnock-QVEL5-BM");
    // An empty command list proves something only after the task has ended.
    ASSERT_TRUE(PumpUntil([&] { return !page_->TasksBusy(); }));
    EXPECT_TRUE(ran_.empty());
    PersistentPref reread;
    ASSERT_TRUE(reread.Load(dir_.File("pref.xml"), false));
    int versions = 0;
    for (TiXmlElement* v = reread.FindTopChild("bgEncoder", false)->FirstChildElement("QVELVer"); v;
         v = v->NextSiblingElement("QVELVer"))
        ++versions;
    EXPECT_EQ(versions, 1);
}

TEST_F(SystemPage, SwitchStopsTheStartedServiceAndStartsTheChosenOne) {
    PlatformFlags = kPlatformWindows;
    Startup().showEncoderChooser = true;
    Startup().autoStartEncWs = true;
    ChosenEncoderGeneration = 3;
    BackgroundServiceLauncher = 3;  // start-up started generation 3
    plat::SetServiceState("Varnock3", 1);
    Open("<root><bgEncoder><QVELVer>3</QVELVer></bgEncoder></root>");
    // The watches run before the switch so that their restart shows up as a second version
    // request.
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Asked("get::INFO::VERSION") == 1; }));
    Choose(1);
    // Still busy when the event handler has returned, so the switch goes on after the click and
    // not inside it.
    ASSERT_TRUE(page_->TasksBusy());
    // The window answers while the task waits.
    bool handled = false;
    // The queued call records whether the task was still busy when the event loop reached it. Had
    // the task held up the loop until it was done, handled would stay false and the wait below
    // would fail.
    wxTheApp->CallAfter([&] { handled = page_->TasksBusy(); });
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    ASSERT_TRUE(PumpUntil([&] { return !page_->TasksBusy(); }));
    // The chosen service is stopped too before it is started. The comparison is exact, including
    // the two spaces after stop-service.
    EXPECT_EQ(ran_, (std::vector<std::string>{"powershell -WindowStyle Hidden -Command stop-service  Varnock3",
                                              "powershell -WindowStyle Hidden -Command stop-service  Varnock5",
                                              "powershell -WindowStyle Hidden -Command start-service Varnock5"}));
    EXPECT_EQ(BackgroundServiceLauncher.load(), 5);
    EXPECT_EQ(StoredGeneration(), 5);
    // The watches start again once the task is done.
    ASSERT_TRUE(PumpUntil([&] { return Asked("get::INFO::VERSION") == 2; }));
}

}  // namespace
