// The decoder's encryption page against the fake decoder: the key shown
// masked, the answers that empty it, Apply sending exactly the key's set
// command, and no trace that shows the key.
#include "control-program/pages/vemo_encrypt_panel.h"

#include <wx/textctrl.h>

#include "tests/control-program/pages/decoder_page_fixture.h"

namespace {

using qvtest::PumpUntil;

class VemoEncryptPage : public DecoderPageTest<VemoEncryptPanel> {
protected:
    wxTextCtrl* Key() { return dynamic_cast<wxTextCtrl*>(page_->Bindings().at(0).control); }
    std::string Shown() { return std::string(Key()->GetValue().utf8_str()); }
    // One poll, as the window asks when the page is shown.
    bool Poll() {
        const int before = decoder_->Asked("get::EncryptionKey");
        page_->StartWatches();
        return PumpUntil([&] { return decoder_->Asked("get::EncryptionKey") > before && page_->watches[0]->AwaitsRequest(); }) &&
               PumpUntil([&] { return true; });
    }
};

TEST_F(VemoEncryptPage, ShowsTheKeyMaskedAndNeverPrintsIt) {
    MakePage();
    ASSERT_NE(Key(), nullptr);
    EXPECT_TRUE(Key()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(page_->watches[0]->interval, 0);
    testing::internal::CaptureStdout();
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Shown() == "0123456789abcdef"; }));
    qvtest::SaveScreenshot("vemo-encryption", "masked");

    Key()->SetValue("s3cr3t-Key");
    const size_t from = decoder_->RequestCount();
    Send(page_->ApplyButton(), wxEVT_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return decoder_->RequestCount() > from && Idle(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(decoder_->RequestsSince(from), std::vector<std::string>{"set::EncryptionKey::s3cr3t-Key"});
    EXPECT_EQ(decoder_->Value("EncryptionKey"), "s3cr3t-Key");
    EXPECT_NE(out.find("***"), std::string::npos);
    EXPECT_EQ(out.find("s3cr3t-Key"), std::string::npos);
    EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos);
}

TEST_F(VemoEncryptPage, AnswersThatEmptyTheKeyOrAreShown) {
    MakePage();
    const std::string longKey(2999, 'k');
    const struct {
        const char* answer;
        std::string shown;
    } cases[] = {
        {"result=unknown", ""},
        {"result=Unknown", "Unknown"},
        {"result=unsupported", ""},
        {"result=aa:bb", "aa:bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Key()->ChangeValue("typed");
        page_->ApplyButton()->Disable();
        decoder_->Script("get::EncryptionKey", FakeReply::Answer(c.answer));
        ASSERT_TRUE(Poll());
        ASSERT_TRUE(PumpUntil([&] { return Shown() == c.shown && page_->ApplyButton()->IsEnabled(); }));
    }
    decoder_->Script("get::EncryptionKey", FakeReply::Answer("result=" + longKey));
    ASSERT_TRUE(Poll());
    // Shown as far as the watch's answer room holds it.
    ASSERT_TRUE(PumpUntil([&] { return Shown().size() > 2900 && longKey.compare(0, Shown().size(), Shown()) == 0; }));
    // A decoder that does not answer: the poll is dropped, the key stays.
    for (const FakeReply& down : {FakeReply::CloseWithoutAnswer(), FakeReply::Silence()}) {
        decoder_->AnswerEverything(down);
        Key()->ChangeValue("kept");
        ASSERT_TRUE(Poll());
        EXPECT_EQ(Shown(), "kept");
    }
    decoder_->AnswerEverything(std::nullopt);
    decoder_->ClearScript("get::EncryptionKey");
    ASSERT_TRUE(Poll());
    ASSERT_TRUE(PumpUntil([&] { return Shown() == "0123456789abcdef"; }));
}

}  // namespace
