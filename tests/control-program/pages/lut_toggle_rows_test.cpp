// The LUT toggle rows both LUT pages share: the command a choice sends, the
// slot a polled answer names, what a toggle shows for a path, and a row on
// a page: one pressed toggle at a time, releasing presses "OFF", every
// choice reaching the peer in the order made even when the peer stalls.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/tooltip.h>

#include <memory>
#include <string>
#include <vector>

#include "control-program/pages/lut_toggle_rows.h"
#include "control-program/shell/base_panel.h"
#include "control-program/shell/control_port_client.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// Checks the LUT toggle rows in two stages. The first tests call the free functions that turn a
// toggle position into a command, an answer into a position and a path into a caption, all on this
// registry. The later ones put two rows on a real page, where a click goes through the page's
// handler to Toggle(), which settles the pressed state, and then to SendLutChoice(), whose
// commands the fake peer records. The rows read the page's own registry, so a file put there later
// shows after the next refresh.
LUT_man Registry() {
    LUT_man lut;
    // PutFile() takes a row and a slot counted from 0, while toggles count from "OFF" at 0. Slot k
    // is therefore the toggle at position k + 1: the file put at (1, 2) is expected at position 3.
    lut.PutFile(0, 0, "/srv/luts/warm.cube");
    lut.PutFile(0, 1, "C:\\luts\\a.cube");
    lut.PutFile(1, 0, "/srv/luts/a:b.cube");
    lut.PutFile(1, 2, "/srv/100%/x.cube");
    // The same path also stands in row 0, slot 1, so a lookup that ignored the row would give 2
    // where row 2 must give 3.
    lut.PutFile(2, 2, "C:\\luts\\a.cube");
    return lut;
}

// Colons and percent signs in a path are escaped, while slashes and backslashes pass unchanged.
// Escaping the percent sign too keeps a folder such as "100%" from being read as the start of an
// escape. A position without a file yields the bare command with an empty path.
TEST(LutChoice, CommandsNameTheSlotsEscapedPath) {
    const LUT_man lut = Registry();
    struct Case {
        int row, position;
        const char* command;
    } cases[] = {
        {0, 0, "set::LUT_3d_file::"},
        {0, 1, "set::LUT_3d_file::/srv/luts/warm.cube"},
        {0, 2, "set::LUT_3d_file::C%3A\\luts\\a.cube"},
        {0, 3, "set::LUT_3d_file::"},  // an empty slot: as "OFF"
        {1, 1, "set::LUT_3d_file::/srv/luts/a%3Ab.cube"},
        {1, 3, "set::LUT_3d_file::/srv/100%25/x.cube"},
        {0, 9, "set::LUT_3d_file::"},  // no such slot
    };
    for (const Case& c : cases)
        EXPECT_EQ(LutChoiceCommand("set::LUT_3d_file::", lut, c.row, c.position), c.command)
            << c.row << " " << c.position;
}

// The reverse of the command: the answer is unescaped, with hex digits in either case, and looked
// up among the files of the given row. 0 means "OFF", -1 means that no toggle of this row fits,
// which also covers a row that does not exist.
TEST(LutChoice, AnAnswerNamesTheSlotOfItsRowOnly) {
    const LUT_man lut = Registry();
    struct Case {
        int row;
        const char* answer;
        int position;
    } cases[] = {
        {0, "", 0},
        {0, "/srv/luts/warm.cube", 1},
        {0, "C%3A\\luts\\a.cube", 2},
        {0, "C%3a\\luts\\a.cube", 2},
        {2, "C%3A\\luts\\a.cube", 3},
        {1, "/srv/luts/a%3Ab.cube", 1},
        {1, "/srv/100%25/x.cube", 3},
        {1, "/srv/luts/warm.cube", -1},  // another row's file
        {0, "/srv/luts/other.cube", -1},
        {7, "/srv/luts/warm.cube", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(LutAnswerPosition(lut, c.row, c.answer), c.position) << c.answer;
}

// Both kinds of slash end a folder, and only the last extension goes, so "x.y.cube" keeps "x.y". A
// name that starts with its only dot stays whole instead of becoming empty.
TEST(LutChoice, TogglesShowTheFileNameWithoutFoldersOrExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/luts/warm.cube", "warm"}, {"C:\\luts\\a.cube", "a"},     {"plain", "plain"},
        {"/srv/luts/x.y.cube", "x.y"},   {"/srv/luts/.cube", ".cube"}, {"", ""},
        {"/srv/luts/", ""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(LutFileTitle(path), title) << path;
}

class LutPage : public BasePanel {
public:
    using BasePanel::BasePanel;
    void OnToggle(wxCommandEvent& event) {
        // Toggle() fills both numbers only for an event from one of its own buttons. On false
        // nothing may be sent, since row and position then name no choice.
        int row = -1, position = -1;
        if (rows.Toggle(event, row, position)) rows.SendLutChoice(this, row, position);
    }
    // Declared before the rows, because members are built in this order and the rows are
    // constructed from this registry.
    LUT_man lut = Registry();
    LutToggleRows rows{lut};
};

class LutRows : public qvtest::PageTest<LutPage> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The lambda reads stallMs_ through the fixture at each request, so a test can set the
        // delay after SetUp() has run.
        Listen([this](const std::string&) { return FakeReply::Pieces({"result=DONE"}, {stallMs_}); });
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, wxSize(700, 300));
        page_ = new LutPage(frame_, wxID_ANY);
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(page_->rows.AddRow(page_, 0, "", "set::LUT_3d_file::", "LUT #%d", 3, &LutPage::OnToggle));
        // Row 3 has no files in the registry, so its three slots are all empty; the row gets four
        // toggles, "OFF" included.
        column->Add(page_->rows.AddRow(page_, 3, "False Color", "set::LUT_fc_file::", "FC #%d", 3, &LutPage::OnToggle));
        page_->SetSizer(column);
        page_->rows.RefreshLutButtons(true);
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    wxToggleButton* Toggle(int row, int position) { return page_->rows.Group(row)->buttons[position]; }
    // SetValue() raises no event in wxWidgets, so the click is completed by hand: flip the button
    // first, then send the event carrying the new state. ProcessEvent() runs the handler before it
    // returns, so the pressed states can be read straight after.
    void Click(int row, int position) {
        wxToggleButton* b = Toggle(row, position);
        b->SetValue(!b->GetValue());
        wxCommandEvent e(wxEVT_TOGGLEBUTTON, b->GetId());
        e.SetEventObject(b);
        e.SetInt(b->GetValue() ? 1 : 0);
        b->GetEventHandler()->ProcessEvent(e);
    }
    std::vector<bool> Pressed(int row) {
        std::vector<bool> pressed;
        for (wxToggleButton* b : page_->rows.Group(row)->buttons) pressed.push_back(b->GetValue());
        return pressed;
    }
    int stallMs_ = 0;
};

TEST_F(LutRows, CaptionsAndTooltipsComeFromTheRegistry) {
    const char* captions[] = {"OFF", "warm", "a", "-"};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Toggle(0, k)->GetLabel(), captions[k]) << k;
    ASSERT_NE(Toggle(0, 1)->GetToolTip(), nullptr);
    EXPECT_EQ(Toggle(0, 1)->GetToolTip()->GetTip(), "warm");
    EXPECT_EQ(Toggle(3, 0)->GetLabel(), "OFF");
    EXPECT_EQ(Toggle(3, 1)->GetLabel(), "-");

    // Without captions only the tooltips follow the registry.
    page_->lut.PutFile(0, 2, "/srv/luts/cold.cube");
    // With false the caption of slot 2 stays "-" although it now has a file; only its tooltip
    // becomes "cold".
    page_->rows.RefreshLutButtons(false);
    EXPECT_EQ(Toggle(0, 3)->GetLabel(), "-");
    ASSERT_NE(Toggle(0, 3)->GetToolTip(), nullptr);
    EXPECT_EQ(Toggle(0, 3)->GetToolTip()->GetTip(), "cold");
    EXPECT_FALSE(qvtest::SaveScreenshot("lut-rows", "captions").empty());
}

TEST_F(LutRows, OnePressedToggleAndItsCommandInOrder) {
    stallMs_ = 300;  // every answer stalls: the choices must still arrive as made
    Click(0, 2);
    EXPECT_EQ(Pressed(0), (std::vector<bool>{false, false, true, false}));
    Click(0, 1);
    EXPECT_EQ(Pressed(0), (std::vector<bool>{false, true, false, false}));
    Click(0, 1);  // releasing the pressed toggle presses "OFF"
    EXPECT_EQ(Pressed(0), (std::vector<bool>{true, false, false, false}));
    // An empty slot sends the same command as "OFF" but stays pressed itself, so the row shows
    // what was chosen rather than what was sent.
    Click(0, 3);  // an empty slot
    Click(3, 2);  // another row stays apart
    EXPECT_EQ(Pressed(0), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(Pressed(3), (std::vector<bool>{false, false, true, false}));
    const std::vector<std::string> expected = {
        "set::LUT_3d_file::C%3A\\luts\\a.cube", "set::LUT_3d_file::/srv/luts/warm.cube", "set::LUT_3d_file::",
        "set::LUT_3d_file::", "set::LUT_fc_file::"};
    ASSERT_TRUE(PumpUntil([&] { return Requests().size() >= expected.size(); }, 30000));
    // Waiting for the queue to end before the comparison means that a surplus command would show
    // up in the list too.
    EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
    EXPECT_EQ(Requests(), expected);
}

// Showing an answer only moves the pressed state and sends no command; otherwise each poll would
// echo the encoder's setting back to it. An unknown path returns -1 and leaves the last pressed
// toggle as it was.
TEST_F(LutRows, AnswersPressTheirSlotAndUnknownPathsChangeNothing) {
    EXPECT_EQ(page_->rows.ShowAnswer(0, "C%3A\\luts\\a.cube"), 2);
    EXPECT_EQ(Pressed(0), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(page_->rows.ShowAnswer(0, "/srv/luts/unknown.cube"), -1);
    EXPECT_EQ(Pressed(0), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(page_->rows.ShowAnswer(0, ""), 0);
    EXPECT_EQ(Pressed(0), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(Pressed(3), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(page_->rows.ShowAnswer(1, ""), 0);  // a row not shown: nothing to press
    EXPECT_EQ(page_->rows.Pressed(1), -1);

    // A click from a window that is none of the rows' toggles.
    int row = -1, position = -1;
    // This event carries the page's id and no event object, so it cannot be matched to a toggle.
    wxCommandEvent stranger(wxEVT_TOGGLEBUTTON, page_->GetId());
    EXPECT_FALSE(page_->rows.Toggle(stranger, row, position));
    EXPECT_TRUE(Requests().empty());
}

}  // namespace
