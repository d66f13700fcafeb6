// The audio/video, transport, encryption and network pages against a real
// Brannock on a test control port: after each page's poll every bound
// control shows what Brannock answers when asked directly, and one applied
// change per page reaches it.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "control-program/model/decimal_text.h"
#include "control-program/pages/audio_video_panel.h"
#include "control-program/pages/encrypt_panel.h"
#include "control-program/pages/kopl_panel.h"
#include "control-program/pages/network_panel.h"
#include "tests/control-program/pages/settings_page_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Brannock on a free port, quit at the end.
class Brannock {
public:
    // The port must be picked and written to the profile before the process starts, as Brannock
    // gets its directory at launch and reads the port from there. process_ is declared last and is
    // therefore destroyed first, while its directory still exists.
    Brannock() : port_(qvtest::FreeLoopbackPort()) {
        qvtest::WriteControlPortProfile(dir_, port_);
        process_ = std::make_unique<qvtest::ProgramProcess>(QV_BRANNOCK_PATH, dir_,
                                                            std::vector<std::string>{"-ttl", "300", "-logfile", "x.txt"});
    }
    // Covers the tests that do not call Finish() themselves, so Brannock is told to quit and its
    // exit status is checked in either case.
    ~Brannock() { Finish(); }
    // Quits it and reads its log.
    const std::string& Finish() {
        // finished_ makes a second call harmless: it returns the stored log without sending
        // another "quit". The log is taken after Wait(), when the process can write no more. A
        // process that did not start leaves the log empty. The returned reference lives as long as
        // this object.
        if (!finished_ && process_->Started()) {
            ControlPortClient("quit", "127.0.0.1", port_, nullptr, 0, kQuiet);
            const qvtest::ProgramRun run = process_->Wait();
            EXPECT_EQ(run.status, 0);
            log_ = run.log;
        }
        finished_ = true;
        return log_;
    }
    int Port() const { return port_; }
    // The buffer starts as an empty string, so a request that writes nothing into it reads as "".
    // With kOnlyResult the tests get the bare value, such as "150".
    std::string Ask(const std::string& command) const {
        char reply[4096] = "";
        ControlPortClient(command.c_str(), "127.0.0.1", port_, reply, sizeof reply, kOnlyResult);
        return reply;
    }

private:
    TempDir dir_;
    int port_;
    bool finished_ = false;
    std::string log_;
    std::unique_ptr<qvtest::ProgramProcess> process_;
};

// What a bound control shows differs from the field's reading of the
// direct answer: the binding's label and both sides, or empty.
std::string Mismatch(const FieldBinding& b, const Brannock& encoder) {
    const PresetField& f = *b.field;
    const std::string command = f.GetCommand();
    // Fields that are local, read-only, without a get command or without a control have nothing to
    // compare and count as matching.
    if (f.localOnly || f.readOnly || command.empty() || b.control == nullptr) return "";
    const std::string answer = encoder.Ask(command);
    std::string shown, wanted;
    // Each kind of control is compared in its own form. Text must equal the raw answer. A choice
    // compares indexes, where an answer outside the list gives -1, the same as no selection. A
    // check box takes a number other than 0 as ticked. A spin control holds numbers to its range,
    // so the wanted value is clamped too: with a range of 1 to 255 an answer of 300 is expected as
    // 255. Another kind of control leaves both sides empty and passes.
    if (auto* text = dynamic_cast<wxTextCtrl*>(b.control)) {
        shown = text->GetValue().utf8_str();
        wanted = answer;
    } else if (auto* choice = dynamic_cast<wxChoice*>(b.control)) {
        shown = std::to_string(choice->GetSelection());
        wanted = std::to_string(f.ChoiceIndex(f.AnswerInt(answer, -1), -1));
    } else if (auto* check = dynamic_cast<wxCheckBox*>(b.control)) {
        shown = check->GetValue() ? "1" : "0";
        wanted = f.AnswerInt(answer, 0) != 0 ? "1" : "0";
    } else if (auto* spin = dynamic_cast<wxSpinCtrl*>(b.control)) {
        int value = 0;
        ReadDecimalIntSaturated(answer, value);
        shown = std::to_string(spin->GetValue());
        wanted = std::to_string(std::clamp(value, spin->GetMin(), spin->GetMax()));
    }
    return shown == wanted ? "" : b.label + ": shows " + shown + ", Brannock " + wanted + " (" + answer + ")";
}

// Runs a settings page against a Brannock process instead of the scripted peer. The base class
// depends on the template parameter, so its members are reached through this->.
template <class Page>
class AgainstBrannock : public SettingsPageTest<Page> {
protected:
    // The base set-up points the page at the scripted peer, so SetEncoderPort has to follow it and
    // come before Open(). The assertion before it waits until Brannock listens and answers with
    // "result=", so a failed start ends the test here rather than in a confusing mismatch.
    void SetUp() override {
        SettingsPageTest<Page>::SetUp();
        encoder_ = std::make_unique<Brannock>();
        ASSERT_EQ(qvtest::AskWhenListening(encoder_->Port(), "get::port").rfind("result=", 0), 0u);
        SetEncoderPort(encoder_->Port());
        this->Open();
    }
    // Brannock is kept until the base teardown is through; the reset then quits it and checks its
    // exit status.
    void TearDown() override {
        SettingsPageTest<Page>::TearDown();
        encoder_.reset();
    }
    // One start of the page's watches, its results shown.
    void Poll() {
        // PollOnce cannot be used here because it counts requests in the scripted peer's log,
        // which Brannock's traffic does not reach.
        this->page_->StartWatches();
        ASSERT_TRUE(qvtest::PumpUntil([&] { return this->page_->watches[0]->AwaitsRequest(); }, 30000));
        qvtest::PumpPending();
    }
    // Waits in two stages. When the tasks end, the watch is still idle from the poll before, so
    // without the pump in between the second wait would pass at once and the old values would be
    // read.
    void ApplyAndPoll(wxWindow* button) {
        this->Click(button);
        ASSERT_TRUE(qvtest::PumpUntil([&] { return !this->page_->TasksBusy(); }, 30000));
        qvtest::PumpPending();  // the done event starts the poll
        ASSERT_TRUE(qvtest::PumpUntil([&] { return this->page_->watches[0]->AwaitsRequest(); }, 30000));
        qvtest::PumpPending();
    }
    // Asks Brannock anew for the fields it compares, so the values must not change between the
    // poll and this call.
    void ExpectControlsShowAnswers(const FieldBindings& bindings) {
        for (const FieldBinding& b : bindings) EXPECT_EQ(Mismatch(b, *encoder_), "");
    }
    std::unique_ptr<Brannock> encoder_;
};

using AudioVideoAgainstBrannock = AgainstBrannock<AudioVideoPanel>;
TEST_F(AudioVideoAgainstBrannock, ShowsItsAnswersAndTakesAKeyFrame) {
    Poll();
    ExpectControlsShowAnswers(page_->videoBindings);
    ExpectControlsShowAnswers(page_->audioBindings);
    // The field is found by its id and not by position, so reordering the video list does not
    // change which control is edited.
    for (FieldBinding& b : page_->videoBindings)
        if (b.field->fieldId == "KeyFrame") static_cast<wxSpinCtrl*>(b.control)->SetValue(150);
    ApplyAndPoll(page_->ApplyButton());
    EXPECT_EQ(encoder_->Ask("get::iframe"), "150");
    // The second comparison covers the whole list again, so an apply that disturbed another video
    // field would show here.
    ExpectControlsShowAnswers(page_->videoBindings);
}

using NetworkAgainstBrannock = AgainstBrannock<NetworkPanel>;
TEST_F(NetworkAgainstBrannock, ShowsItsAnswersAndTakesAnExpandedBitrate) {
    Poll();
    for (const FieldBindings* list : {&page_->rateBindings, &page_->decoderBindings, &page_->fecBindings})
        ExpectControlsShowAnswers(*list);
    // ChangeValue leaves "4k" unexpanded in the control. Apply sends 4096, and the poll after it
    // writes Brannock's answer back into the control.
    static_cast<wxTextCtrl*>(page_->rateBindings[0].control)->ChangeValue("4k");
    ApplyAndPoll(page_->ApplyButton());
    EXPECT_EQ(encoder_->Ask("get::bitrate"), "4096");
    EXPECT_EQ(static_cast<wxTextCtrl*>(page_->rateBindings[0].control)->GetValue(), "4096");
}

using TransportAgainstBrannock = AgainstBrannock<KOPLPanel>;
TEST_F(TransportAgainstBrannock, ShowsItsAnswersAndTakesTheGuessedWindow) {
    Poll();
    for (const FieldBindings* list : {&page_->protocolBindings, &page_->transportBindings, &page_->udpBindings})
        ExpectControlsShowAnswers(*list);
    {
        // The guess for 1 interface, 1392 bytes, 4000 kbps and 150 ms.
        DriveModal put("Calculate KOPL params", [](wxDialog& d) {
            // The cast is sound because the hook runs these steps just for the dialog with the
            // given title.
            auto& guess = static_cast<KoplGuessDialog&>(d);
            // In the order of the dialog's input rows; a changed row order would put the numbers
            // into the wrong fields.
            const int values[] = {1, 1392, 4000, 150};
            for (int i = 0; i < 4; ++i) guess.inputRows[static_cast<size_t>(i)]->spin->SetValue(values[i]);
            Click(guess.putButton);
        });
        Click(page_->GuessButton());
        EXPECT_EQ(put.shown, 1);
    }
    // Putting the guess only fills the page's controls; it takes this apply to bring the values to
    // Brannock, which then reports 56 for both the window and its minimum.
    ApplyAndPoll(page_->ApplyButton());
    EXPECT_EQ(encoder_->Ask("get::MPUDP_CWND"), "56");
    EXPECT_EQ(encoder_->Ask("get::MPUDP_CWND_MIN"), "56");
    ExpectControlsShowAnswers(page_->transportBindings);
}

using EncryptionAgainstBrannock = AgainstBrannock<EncryptPanel>;
TEST_F(EncryptionAgainstBrannock, AModeChangeLeavesTheDefaultKey) {
    Poll();
    // The key field is left out of the comparison: Brannock answers get::EncryptionKey with a
    // flag, not with the text of the key.
    ExpectControlsShowAnswers({page_->bindings[0]});
    // Remembered so that the check below holds whatever the flag is at the start.
    const std::string keyFlag = encoder_->Ask("get::EncryptionKey");
    // The key control stays empty here, and an empty key must not be sent with the mode, or it
    // would replace the one Brannock has.
    static_cast<wxChoice*>(page_->bindings[0].control)->SetSelection(1);
    ApplyAndPoll(page_->ApplyButton());
    EXPECT_EQ(encoder_->Ask("get::EncryptionMode"), "1");
    EXPECT_EQ(encoder_->Ask("get::EncryptionKey"), keyFlag);
    EXPECT_EQ(static_cast<wxTextCtrl*>(page_->bindings[1].control)->GetValue(), "");
    // A typed key does go: the key is set once, by this second apply.
    static_cast<wxTextCtrl*>(page_->bindings[1].control)->SetValue("operator-key-7");
    ApplyAndPoll(page_->ApplyButton());
    EXPECT_EQ(encoder_->Ask("get::EncryptionKey"), "1");
    // Finish() ends Brannock, so no Ask() may follow. The teardown calls it again without effect.
    const std::string& log = encoder_->Finish();
    const size_t changed = log.find("Encryption Key changed");
    EXPECT_NE(changed, std::string::npos);
    // Searching again from one past the first match shows that the key was set exactly once, so
    // the first apply sent none. If there was no match, changed + 1 wraps to 0 and the search
    // merely runs over the whole log again.
    EXPECT_EQ(log.find("Encryption Key changed", changed + 1), std::string::npos);
}

}  // namespace
