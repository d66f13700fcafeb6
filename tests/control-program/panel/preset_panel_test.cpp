// The presets page against the scripted peer, in both of its homes: the
// encoder's numbered slots (rows from the slot names; save, apply and
// remove as one ordered task each) and the user presets file (values read
// from the encoder into the file, applied from it), with the system presets
// listed beside them.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/shell/control_events.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/preset_panel.h"
#include "control-program/shell/startup_settings.h"
#include "platform/fs.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"
#include "tests/support/stream_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// Answers the page's dialogs: the category dialog (a name typed, boxes
// unchecked, Save or Cancel), the removal question, and the message box,
// whose texts it keeps.
class AnswerDialogs : public qvtest::DialogAnswers {
public:
    // The base is constructed before the members below, so the callback may only run once this
    // object is complete.
    AnswerDialogs() : DialogAnswers([this](wxDialog* dialog) { return Answer(dialog); }) {}
    std::string name;
    std::vector<std::string> uncheck;
    int categoriesAnswer = wxID_OK;
    int removeAnswer = wxID_YES;

private:
    // The order of the checks matters. A wxMessageDialog is the removal question, a dialog titled
    // "Message" is the message box, and whatever is left is taken for the category dialog, whose
    // fields are filled in before it is answered.
    int Answer(wxDialog* dialog) {
        if (dynamic_cast<wxMessageDialog*>(dialog)) return removeAnswer;
        if (dialog->GetTitle() == "Message") return wxID_OK;
        for (wxWindow* child : dialog->GetChildren()) {
            if (auto* text = dynamic_cast<wxTextCtrl*>(child)) text->SetValue(wxString::FromUTF8(name));
            // Boxes are matched by their label, and those not listed in uncheck stay as the page
            // set them.
            if (auto* box = dynamic_cast<wxCheckBox*>(child))
                for (const std::string& u : uncheck)
                    if (box->GetLabel() == u) box->SetValue(false);
        }
        return categoriesAnswer;
    }
};

// Runs the page against a peer that answers from names_. A test sets the names, settings and files
// first, then calls Open, then Poll to bring the rows up to date, and afterwards compares what was
// sent with Sent or SentFrom.
class PresetPage : public qvtest::PageTest<PresetPanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Only the paths are set. Neither file exists until a test writes it or the page saves it.
        Startup().userPresetFile = dir_.File("userpresets.xml");
        Startup().systemPresetFile = dir_.File("systempresets.xml");
        Listen([this](const std::string& request) { return Answer(request); });
    }
    // Kept apart from SetUp so that a test can still change the startup settings and the preset
    // files before the page is built.
    void Open() {
        PageTest::Open(wxSize(700, 560), true, [this](wxWindow* frame) {
            auto* page = new PresetPanel(frame, wxID_ANY);
            // Listens in on the page's status texts. Handlers bound later are tried first, so
            // without the Skip at the end the page's own handling of the event would be cut off.
            page->Bind(wxEventTypeTag<wxEvent>(PageTextEventType), [this](wxEvent& e) {
                if (auto* data = dynamic_cast<PageDataEvent*>(&e); data && data->Buffer())
                    statusTexts_.push_back(reinterpret_cast<const char*>(data->Buffer()));
                e.Skip();
            }, kStatusTextId);
            return page;
        });
    }
    // Plays the encoder. It stores nothing it is told: every set command gets "result=0" and
    // names_ stays as the test left it, so a saved preset does not appear as a row until SetNames
    // is called. The lock is needed because SetNames changes the list from the test while requests
    // may be coming in.
    virtual FakeReply Answer(const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string slotPrefix = "get::presetname::";
        if (request.rfind(slotPrefix, 0) == 0) {
            const int slot = std::atoi(request.c_str() + slotPrefix.size());
            // A slot past the end of the list answers like an empty one. With four names, slot 3
            // gives the fourth and slot 4 gives "result=".
            return FakeReply::Answer("result=" + (slot < static_cast<int>(names_.size()) ? names_[slot] : ""));
        }
        if (request == "get::isStreaming" || request == "isrestarting") return FakeReply::Answer("result=0");
        // This answer and the slug below differ from the common "0", so the file tests can
        // recognise them in the saved preset.
        if (request == "get::color") return FakeReply::Answer("result=2");
        if (request == "get::Meta_Slug") return FakeReply::Answer("result=Evening");
        return FakeReply::Answer("result=0");
    }
    // A reading already under way could mix the old and the new list. Poll copes with that by
    // settling first and then reading afresh.
    void SetNames(std::vector<std::string> names) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_ = std::move(names);
    }
    // Leaves out the requests of the regular polling, so that what remains is the commands and the
    // reads of single values, in the order they arrived. Indexes into the list are counted without
    // the polling.
    std::vector<std::string> Sent() const {
        std::vector<std::string> texts;
        for (const auto& r : peer_->Requests())
            if (r.text.rfind("get::presetname::", 0) != 0 && r.text != "get::isStreaming" && r.text != "isrestarting")
                texts.push_back(r.text);
        return texts;
    }
    // A failed ASSERT in a helper leaves only the helper, and the test itself goes on. The same
    // holds for Poll and Settle.
    void Click(wxButton* button) { ASSERT_TRUE(qvtest::ClickButton(button)); }
    // The page's watches run once and the rows follow.
    void Poll(size_t rows) {
        Settle();
        // Taken after settling and before the start, so that neither an earlier reading can be
        // mistaken for this one nor a quick one be missed.
        const int before = page_->Readings();
        page_->StartWatches();
        ASSERT_TRUE(PumpUntil([&] { return page_->Readings() > before; }));
        // RowNames(false) lists the page's own presets and RowNames(true) the system presets.
        EXPECT_EQ(page_->RowNames(false).size(), rows);
    }
    // Waits until the page's task is done and the page has read again.
    // No task, no poll and no event in flight.
    void Settle() { ASSERT_TRUE(qvtest::SettlePage(page_)); }
    // A start at or beyond the end gives an empty list rather than an iterator outside the vector.
    // With six commands sent, SentFrom(4) gives the last two.
    std::vector<std::string> SentFrom(size_t first) const {
        const std::vector<std::string> all = Sent();
        return first < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(first), all.end())
                                  : std::vector<std::string>{};
    }

    TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> statusTexts_;
};

using EncoderPresets = PresetPage;

// The expected counts build on each other: the save sends four commands, the apply two and the
// removal four, so later checks start at 4 and 6 and end at 10. A step added in between shifts all
// that follow.
TEST_F(EncoderPresets, RowsFollowTheSlotsAndEachButtonSendsItsList) {
    // The empty third slot gets no row but keeps its number, so "Night" is row 2 and slot 3.
    SetNames({"Warm", "Cool", "", "Night"});
    Open();
    qvtest::PumpPending();
    EXPECT_EQ(peer_->Requests().size(), 0u);  // nothing until the page's watches start
    Poll(3);
    EXPECT_EQ(page_->RowNames(false), (std::vector<std::string>{"Warm", "Cool", "Night"}));
    std::vector<std::string> asked;
    for (const auto& r : peer_->Requests()) asked.push_back(r.text);
    // One reading asks for every slot from 0 to 39 once and in order, also for those that turn out
    // empty.
    ASSERT_EQ(asked.size(), 40u);
    for (int s = 0; s < 40; ++s) EXPECT_EQ(asked[s], "get::presetname::" + std::to_string(s));
    EXPECT_FALSE(qvtest::SaveScreenshot("presets", "encoder").empty());

    AnswerDialogs dialogs;
    dialogs.name = "Studio";
    {
        StreamCapture capture;
        Click(page_->AddNewButton());
        Settle();
        // The new preset goes into the first empty slot, here 2. The name and the PresetPresent
        // value must come before preset_save, which names the slot, and the restart comes last.
        EXPECT_NE(capture.Out().find("  *cmd:set::PresetShortName::Studio\n  *cmd:set::PresetPresent::11\n"
                                     "  *cmd:set::preset_save::2\n  *cmd:restart\n"),
                  std::string::npos)
            << capture.Out();
    }
    EXPECT_EQ(Sent(), (std::vector<std::string>{"set::PresetShortName::Studio", "set::PresetPresent::11",
                                                "set::preset_save::2", "restart"}));

    Click(page_->RowButton(2, "Apply"));  // the row of slot 3
    Settle();
    EXPECT_EQ(SentFrom(4),
              (std::vector<std::string>{"set::action::1513", "restart"}));

    dialogs.removeAnswer = wxID_NO;
    Click(page_->RowButton(1, "Remove"));
    // The status text arrives as an event, so it is awaited before the count of sent commands is
    // compared. That count stays at 6, four from the save and two from the apply.
    ASSERT_TRUE(PumpUntil([&] { return !statusTexts_.empty(); }));
    EXPECT_EQ(statusTexts_.back(), "canceled");
    EXPECT_EQ(Sent().size(), 6u);

    dialogs.removeAnswer = wxID_YES;
    Click(page_->RowButton(1, "Remove"));  // slot 1
    Settle();
    EXPECT_EQ(statusTexts_.back(), "sent");
    // Removing is a save over the same slot with PresetPresent at 0, followed by a restart like
    // the other tasks.
    EXPECT_EQ(SentFrom(6),
              (std::vector<std::string>{"set::PresetShortName::Cool", "set::PresetPresent::0", "set::preset_save::1",
                                        "restart"}));

    // Nothing checked, or the dialog cancelled: nothing is sent.
    dialogs.uncheck = {"Encoding, Bitrate, Latency", "Network, FEC", "Metadata"};
    Click(page_->AddNewButton());
    // Cleared so that the second attempt fails because of Cancel alone. Both ways end in the same
    // message.
    dialogs.uncheck.clear();
    dialogs.categoriesAnswer = wxID_CANCEL;
    Click(page_->RowButton(0, "Overwrite"));
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 2; }));
    EXPECT_EQ(dialogs.messages, (std::vector<std::string>{"no category selected", "no category selected"}));
    // Lets events still waiting run, so that a command set off by them would be counted in the
    // check that follows.
    qvtest::PumpPending();
    EXPECT_EQ(Sent().size(), 10u);
}

TEST_F(EncoderPresets, FullSlotsLongNamesAndOddAnswers) {
    std::vector<std::string> names;
    // Forty names fill slots 0 to 39, which leaves the page no empty one to save into.
    for (int s = 0; s < 40; ++s) names.push_back("p" + std::to_string(s));
    SetNames(names);
    Open();
    Poll(40);
    AnswerDialogs dialogs;
    dialogs.name = "Studio";
    Click(page_->AddNewButton());
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 1; }));
    EXPECT_EQ(dialogs.messages[0], "Preset data Full: no more room to save new preset");
    EXPECT_TRUE(Sent().empty());

    // Names with control bytes, markup and 300 characters show as text;
    // a 200-character name saves with a command of 159 characters.
    SetNames({"a\x01\x1b[31mb", "<b>bold</b> & co", std::string(300, 'z')});
    Poll(3);
    // The bytes 0x01 and 0x1b each become one space, which gives the two spaces after the "a"; the
    // rest of the sequence stays as plain text.
    EXPECT_EQ(page_->RowNames(false)[0], "a  [31mb");
    EXPECT_EQ(page_->RowNames(false)[1], "<b>bold</b> & co");
    EXPECT_EQ(page_->RowNames(false)[2].size(), 300u);
    dialogs.name = std::string(200, 'n');
    Click(page_->AddNewButton());
    Settle();
    ASSERT_FALSE(Sent().empty());
    // The fixed part "set::PresetShortName::" takes 22 characters, so 137 of the 200 typed ones
    // fit into the 159.
    EXPECT_EQ(Sent()[0].size(), 159u);
    EXPECT_EQ(Sent()[1], "set::PresetPresent::11");
    // Slots 0 to 2 hold names, so the first free one is 3.
    EXPECT_EQ(Sent()[2], "set::preset_save::3");
    // A typed name over 299 characters is cut to 299.
    dialogs.name = std::string(400, 'q');
    Click(page_->AddNewButton());
    Settle();
    // Index 4 is the name command of the second save, because the first one took places 0 to 3.
    // The longer name ends at the same command length.
    EXPECT_EQ(Sent()[4].size(), 159u);

    SetNames({"Warm"});
    Poll(1);  // the window still answers and shows the next good poll
    EXPECT_EQ(page_->RowNames(false), (std::vector<std::string>{"Warm"}));
}

// Switches the page to the user presets file and puts two system presets beside it. The settings
// have to be in place before Open builds the page.
class FilePresets : public PresetPage {
protected:
    void SetUp() override {
        PresetPage::SetUp();
        Startup().usePresetXmlFile = true;
        Startup().showExpandSysPresetsBtn = true;
        dir_.Write("systempresets.xml",
                   "<Presets><Preset><Name>Broadcast HD</Name><TargetBitrate>20000</TargetBitrate></Preset>"
                   "<Preset><Name>Low Rate</Name><TargetBitrate>2000</TargetBitrate></Preset></Presets>");
    }
    std::string UserFile() { return dir_.Read("userpresets.xml"); }
};

TEST_F(FilePresets, AddReadsTheEncoderIntoTheUserFileAndApplySendsTheStoredValues) {
    Open();
    // The system presets are listed as soon as the page is built, without a reading, although
    // their box is still hidden.
    EXPECT_EQ(page_->RowNames(true), (std::vector<std::string>{"Broadcast HD", "Low Rate"}));
    EXPECT_FALSE(page_->SystemBoxShown());
    Poll(0);
    // A reading that finds no user file must not create one.
    EXPECT_FALSE(plat::PathExists(dir_.File("userpresets.xml").c_str()));

    // No user file yet: the system presets stay out of the user rows and
    // out of the file the first Add writes.
    AnswerDialogs dialogs;
    dialogs.name = "Studio";
    Click(page_->AddNewButton());
    // Adding first fetches the values from the encoder and then writes the file, so the row
    // appears only some time after the click.
    ASSERT_TRUE(PumpUntil([&] { return page_->RowNames(false).size() == 1; }));
    EXPECT_EQ(page_->RowNames(false)[0], "Studio");
    const std::string saved = UserFile();
    EXPECT_EQ(saved.find("Broadcast HD"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<ColorSpace>2</ColorSpace>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Meta_Slug>Evening</Meta_Slug>"), std::string::npos) << saved;
    EXPECT_EQ(Asked("get::color"), 1);

    {
        StreamCapture capture;
        Click(page_->RowButton(0, "Overwrite"));
        Settle();
        EXPECT_NE(capture.Out().find(" save: 11 -> 1B\n"), std::string::npos) << capture.Out();
    }
    // The second request shows that Overwrite reads the encoder again instead of reusing the
    // values stored by Add.
    EXPECT_EQ(Asked("get::color"), 2);

    // A stored choice of 2 and a text with a colon, from the file.
    dir_.Write("userpresets.xml",
               "<Presets><Preset><Name>Night</Name><ColorSpace>2</ColorSpace><Meta_Slug>Live: news</Meta_Slug>"
               "</Preset></Presets>");
    // The file was replaced behind the page's back, and the next reading has to pick it up.
    Poll(1);
    EXPECT_EQ(page_->RowNames(false)[0], "Night");
    const size_t before = Sent().size();
    Click(page_->RowButton(0, "Apply"));
    Settle();
    // Only the two values stored in the file are sent, followed by the restart. The colon in
    // "Live: news" becomes an underscore, as "::" separates the parts of a command.
    EXPECT_EQ(SentFrom(before),
              (std::vector<std::string>{"set::color::2", "set::Meta_Slug::Live_ news", "restart"}));

    // Show System Presets twice: the first look again.
    const wxPoint addNewAt = page_->AddNewButton()->GetPosition();
    // SetValue changes the box without sending an event, so the click event is built by hand and
    // given to the handler.
    page_->ShowSystemBox()->SetValue(true);
    wxCommandEvent toggle(wxEVT_CHECKBOX, page_->ShowSystemBox()->GetId());
    toggle.SetEventObject(page_->ShowSystemBox());
    page_->ShowSystemBox()->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_TRUE(page_->SystemBoxShown());
    EXPECT_GT(page_->AddNewButton()->GetPosition().y, addNewAt.y);
    EXPECT_FALSE(qvtest::SaveScreenshot("presets", "file-with-system").empty());
    // The checkbox still holds true here, so it is the event itself that flips the system box and
    // not the value of the checkbox.
    page_->ShowSystemBox()->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_FALSE(page_->SystemBoxShown());
    EXPECT_EQ(page_->AddNewButton()->GetPosition(), addNewAt);

    dialogs.removeAnswer = wxID_YES;
    Click(page_->RowButton(0, "Remove"));
    ASSERT_TRUE(PumpUntil([&] { return !statusTexts_.empty(); }));
    EXPECT_EQ(statusTexts_.back(), "sent");
    EXPECT_TRUE(page_->RowNames(false).empty());
    EXPECT_EQ(UserFile().find("Night"), std::string::npos);
}

TEST_F(FilePresets, DamagedFilesAndUnreadValuesAreReportedAndWriteNothing) {
    dir_.Write("userpresets.xml", "<Presets><Preset><Name>Half");
    Open();
    AnswerDialogs dialogs;
    Poll(0);
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 1; }));
    EXPECT_NE(dialogs.messages[0].find("cannot be read"), std::string::npos) << dialogs.messages[0];
    // The unreadable content is kept byte for byte under a second name.
    EXPECT_EQ(dir_.Read("userpresets.xml.damaged"), "<Presets><Preset><Name>Half");
    Poll(0);
    qvtest::PumpPending();
    EXPECT_EQ(dialogs.messages.size(), 1u);  // said once, not at every reading

    // The encoder gone while the values are read: nothing is written.
    dir_.Write("userpresets.xml", "<Presets><Preset><Name>Kept</Name><ColorSpace>1</ColorSpace></Preset></Presets>");
    Poll(1);
    const std::string before = UserFile();
    // The peer goes away and the port is moved to one where no peer was started, so reading the
    // values fails. peer_ is null from here on, so Sent and SentFrom can no longer be used in this
    // test.
    peer_.reset();
    SetEncoderPort(qvtest::FreeLoopbackPort());
    dialogs.name = "Lost";
    Click(page_->AddNewButton());
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 2; }));
    EXPECT_NE(dialogs.messages[1].find("not saved"), std::string::npos) << dialogs.messages[1];
    // File, presets in memory and rows must all be as before; a half-finished Add would leave
    // "Lost" in one of them.
    EXPECT_EQ(UserFile(), before);
    EXPECT_EQ(page_->UserPresets().presets.size(), 1u);
    EXPECT_EQ(page_->RowNames(false), (std::vector<std::string>{"Kept"}));
}

TEST_F(FilePresets, AFailedSaveIsShownNotSent) {
    // The user file gets a folder of its own, which can be deleted later while the rest of the
    // temporary directory stays.
    ASSERT_TRUE(plat::MakeDirectory(dir_.File("conf").c_str()));
    Startup().userPresetFile = dir_.File("conf/userpresets.xml");
    dir_.Write("conf/userpresets.xml", "<Presets><Preset><Name>Kept</Name><ColorSpace>1</ColorSpace></Preset></Presets>");
    Open();
    // The preset has to be read while the folder still exists, otherwise there would be no row to
    // remove.
    Poll(1);
    // The folder goes: the save after the removal cannot be written.
    std::filesystem::remove_all(dir_.File("conf"));
    AnswerDialogs dialogs;
    Click(page_->RowButton(0, "Remove"));
    ASSERT_TRUE(PumpUntil([&] { return dialogs.messages.size() == 1; }));
    EXPECT_NE(dialogs.messages[0].find("cannot be saved"), std::string::npos) << dialogs.messages[0];
    // Gives a late status text the chance to arrive before its absence is checked.
    qvtest::PumpPending();
    EXPECT_TRUE(statusTexts_.empty());
}

TEST_F(FilePresets, WithoutSystemPresetsThereIsNoSystemBox) {
    // SetUp has already written the system presets file, so it is this setting and not a missing
    // file that keeps the rows and the checkbox away.
    Startup().disableSysPresets = true;
    Open();
    EXPECT_EQ(page_->ShowSystemBox(), nullptr);
    EXPECT_FALSE(page_->SystemBoxShown());
    EXPECT_TRUE(page_->RowNames(true).empty());
    dir_.Write("userpresets.xml", "<Presets><Preset><Name>Night</Name><ColorSpace>2</ColorSpace></Preset></Presets>");
    Poll(1);
    EXPECT_FALSE(qvtest::SaveScreenshot("presets", "file").empty());
}

}  // namespace
