// The LUT file registry and its dialog: sizes, the slot a path is found in,
// a file chosen for row 1, slot 2 written into the preference file with its
// folder, where the chooser starts, and a cancelled choice changing nothing.
#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <string>

#include "control-program/shell/lut_file_dialog.h"
#include "control-program/shell/lut_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

// Answers the file chooser as the operator would, keeping where it started.
class AnsweredDialog : public LUTFileDialog {
public:
    using LUTFileDialog::LUTFileDialog;
    wxString answerPath;
    int answer = wxID_OK;
    wxString startedIn;

protected:
    int ChooseFile(wxFileDialog& chooser, wxString& path) override {
        startedIn = chooser.GetDirectory();
        path = answerPath;
        return answer;
    }
};

// A folder without its trailing separator.
std::string Folder(const wxString& folder) {
    std::string f(folder.utf8_str());
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

class LutFiles : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("varnock_pref.xml");
        ASSERT_TRUE(prefs_.Load(path_, true));
    }
    TempDir dir_;
    std::string path_;
    PersistentPref prefs_;
};

TEST_F(LutFiles, SizesAndFinding) {
    LUT_man luts(&prefs_);
    luts.SetSize(0, 9);
    EXPECT_EQ(luts.Rows(), 1);
    EXPECT_EQ(luts.Slots(), 3);
    luts.SetSize(7, 2);
    EXPECT_EQ(luts.Rows(), 4);
    EXPECT_EQ(luts.Slots(), 2);
    for (int k = 0; k < 3; ++k) luts.PutFile(2, k, "/luts/" + std::to_string(k) + ".cube");
    luts.PutFile(2, 2, "/luts/0.cube");  // the first slot wins
    EXPECT_EQ(luts.FindFile(2, "", -1), 0);
    EXPECT_EQ(luts.FindFile(2, "/luts/0.cube", -1), 1);
    EXPECT_EQ(luts.FindFile(2, "/luts/1.cube", -1), 2);
    EXPECT_EQ(luts.FindFile(2, "/luts/9.cube", -1), -1);
    EXPECT_EQ(luts.FindFile(7, "/luts/0.cube", -5), -5);
}

TEST_F(LutFiles, AChosenFileIsWrittenWithItsFolder) {
    dir_.Write("look.cube", "LUT_3D_SIZE 2\n");
    const std::string chosen = dir_.File("look.cube");
    LUT_man luts(&prefs_);
    auto* dialog = new AnsweredDialog(luts, nullptr, wxID_ANY, "Choose File");
    dialog->answerPath = wxString::FromUTF8(chosen);
    wxCommandEvent click(wxEVT_BUTTON, dialog->Button(1, 2)->GetId());
    dialog->Button(1, 2)->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(luts.GetFile(1, 2), chosen);
    EXPECT_EQ(std::string(dialog->Path(1, 2)->GetValue().utf8_str()), chosen);
    PersistentPref reread;
    ASSERT_TRUE(reread.Load(path_, false));
    EXPECT_EQ(reread.GetText("LUT_conf", "file_1_2", ""), chosen);
    const std::string folder = reread.GetText("LUT_conf", "config-dir", "");
    EXPECT_EQ(folder, dir_.File(""));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');

    // Cancelled: nothing changes; the chooser started in the remembered folder.
    dialog->answer = wxID_CANCEL;
    dialog->answerPath = "/elsewhere/x.cube";
    wxCommandEvent again(wxEVT_BUTTON, dialog->Button(0, 0)->GetId());
    dialog->Button(0, 0)->GetEventHandler()->ProcessEvent(again);
    EXPECT_EQ(luts.GetFile(0, 0), "");
    EXPECT_EQ(Folder(dialog->startedIn), Folder(folder));
    // Again on row 1, slot 2: it starts in the registered file's folder.
    dialog->Button(1, 2)->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Folder(dialog->startedIn), Folder(folder));
    EXPECT_EQ(luts.GetFile(1, 2), chosen);
    dialog->Destroy();
    qvtest::PumpPending();
}

}  // namespace
