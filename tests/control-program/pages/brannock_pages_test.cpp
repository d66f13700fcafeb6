// The metadata and presets pages against a real Brannock on a test control
// port (its own profile, no auto start): the controls show what Brannock
// answers, and what the pages apply is what Brannock then answers.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <string>

#include "control-program/pages/metadata_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/preset_panel.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// A failed call and an empty answer both come back as "", so callers compare with the text they
// expect. The result ends at the first zero byte of the reply.
std::string Direct(int port, const std::string& command) {
    char reply[4096];
    const int n = ControlPortClient(command.c_str(), "127.0.0.1", port, reply, sizeof reply, kOnlyResult);
    return n > 0 ? std::string(reply) : std::string();
}

class AgainstBrannock : public qvtest::PageTest<BasePanel> {
protected:
    // The order counts: the profile is written before the program that runs with it starts, and
    // the client's address and port are set once the program has answered a first question. A
    // failed assertion ends SetUp at that point, so later members may still be unset.
    void SetUp() override {
        PageTest::SetUp();
        closeWaitMs_ = 30000;
        ASSERT_TRUE(MainPreferences().Load(dir_.File("varnock_pref.xml"), true));
        port_ = qvtest::FreeLoopbackPort();
        qvtest::WriteControlPortProfile(dir_, port_);
        program_ = std::make_unique<qvtest::ProgramProcess>(QV_BRANNOCK_PATH, dir_,
                                                            std::vector<std::string>{"-ttl", "600", "-logfile", "x.txt"});
        ASSERT_TRUE(program_->Started());
        ASSERT_FALSE(qvtest::AskWhenListening(port_, "get::port").empty());
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        SetEncoderPort(port_);
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(700, 560));
    }
    void TearDown() override {
        // The page goes before the program does, so it is not left asking a port that closes. The
        // quit command precedes Wait(), which would otherwise wait for a program nobody told to
        // end.
        ClosePage();
        ControlPortClient("quit", "127.0.0.1", port_, nullptr, 0, kQuiet);
        // Null when SetUp ended before the program was made.
        if (program_) program_->Wait();
        PageTest::TearDown();
    }
    void Show(BasePanel* page) {
        page_ = page;
        ASSERT_TRUE(qvtest::ShowPage(page_, frame_));
    }
    void Settle() { ASSERT_TRUE(qvtest::SettlePage(page_, 60000)); }

    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<qvtest::ProgramProcess> program_;
};

TEST_F(AgainstBrannock, MetadataShowsAndAppliesWhatBrannockHolds) {
    // Set behind the page's back before it exists, so "Hall 3" can reach the control only by the
    // page's own reading.
    ASSERT_EQ(Direct(port_, "set::Meta_Location::Hall 3"), "DONE");
    auto* page = new MetadataPanel(frame_, wxID_ANY);
    Show(page);
    page->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return page->Readings() > 0; }, 30000));
    // The expected texts are asked afresh over a separate call, field by field, so a control bound
    // to the wrong field shows up under its field id.
    for (const FieldBinding& b : page->MetadataBindings())
        EXPECT_EQ(std::string(static_cast<wxTextCtrl*>(b.control)->GetValue().utf8_str()),
                  Direct(port_, b.field->GetCommand()))
            << b.field->fieldId;
    EXPECT_EQ(std::string(static_cast<wxTextCtrl*>(page->MetadataBindings()[2].control)->GetValue().utf8_str()),
              "Hall 3");

    // Binding 1 is the field behind Meta_Slug, as the question at the end shows; binding 2 above
    // is Meta_Location.
    static_cast<wxTextCtrl*>(page->MetadataBindings()[1].control)->SetValue("Title");
    wxCommandEvent click(wxEVT_BUTTON, page->ApplyButton()->GetId());
    page->OnApply(click);
    // Apply works through the page's tasks, so the direct question has to wait until they are
    // done.
    Settle();
    EXPECT_EQ(Direct(port_, "get::Meta_Slug"), "Title");
}

TEST_F(AgainstBrannock, AddNewSavesIntoTheFirstFreeSlot) {
    auto* page = new PresetPanel(frame_, wxID_ANY);
    Show(page);
    page->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return page->Readings() > 0; }, 30000));
    // With no preset at the start, the first free slot is 0, which is the slot asked about below.
    EXPECT_TRUE(page->RowNames(false).empty());
    // The category dialog: the name Studio, the default categories.
    qvtest::DialogAnswers dialogs([](wxDialog* dialog) {
        // Fills the text controls that are direct children of the dialog and leaves its other
        // controls as they are; returning wxID_OK stands for pressing OK.
        for (wxWindow* child : dialog->GetChildren())
            if (auto* text = dynamic_cast<wxTextCtrl*>(child)) text->SetValue("Studio");
        return static_cast<int>(wxID_OK);
    });
    wxCommandEvent click(wxEVT_BUTTON, page->AddNewButton()->GetId());
    page->OnAddNew(click);
    Settle();
    EXPECT_EQ(Direct(port_, "get::presetname::0"), "Studio");
    // The row is awaited rather than checked at once: the save can be finished before the list has
    // been read again.
    ASSERT_TRUE(PumpUntil([&] { return page->RowNames(false).size() == 1; }, 30000));
    EXPECT_EQ(page->RowNames(false)[0], "Studio");
}

}  // namespace
