// The log page: the tail it shows of a log file, the fetch toggle, the
// text's size following the page, and texts posted by another sender.
#include "control-program/pages/vemo_log_panel.h"

#include <cstdlib>
#include <cstring>

#include "control-program/shell/page_data.h"
#include "tests/control-program/pages/decoder_page_fixture.h"

namespace {

using qvtest::PumpUntil;

class VemoLogPage : public DecoderPageTest<VemoLogPanel> {
protected:
    void SetUp() override {
        DecoderPageTest::SetUp();
        Startup().encoderLogFile = dir_.File("encoder.log");
        Startup().encoderLogUseGets = true;
    }
    std::string Shown() { return std::string(page_->Text()->GetValue().utf8_str()); }
    // One step of the watch, its delivery handled.
    bool OneStep() {
        BaseWatch* watch = page_->watches[0];
        // A request made while a step runs is lost: wait for the watch first.
        if (!PumpUntil([&] { return watch->AwaitsRequest(); }) || !watch->Signal()) return false;
        return qvtest::SettlePage(page_);
    }
    void Post(const std::string& text) {
        auto* data = new PageData;
        data->buffer = static_cast<unsigned char*>(std::malloc(text.size() + 1));
        std::memcpy(data->buffer, text.c_str(), text.size() + 1);
        data->number = static_cast<int>(text.size());
        PageDataEvent event(page_->LogId(), PageDataEventType, data);
        page_->GetEventHandler()->ProcessEvent(event);
    }
    static std::string Lines(int first, int last) {
        std::string text;
        for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }
};

TEST_F(VemoLogPage, ShowsTheLastThousandPiecesOfTheFile) {
    dir_.Write("encoder.log", Lines(1, 2500));
    MakePage();
    EXPECT_EQ(page_->watches[0]->interval, 2000);
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return !Shown().empty(); }));
    EXPECT_EQ(Shown(), Lines(1501, 2500));
    qvtest::SaveScreenshot("vemo-log", "text");

    // A 700-character line is three pieces (299 + 299 + 102): behind it 998
    // lines, so two short lines and its first piece fall out.
    dir_.Write("encoder.log", "a\nb\n" + std::string(700, 'x') + "\n" + Lines(1, 998));
    ASSERT_TRUE(OneStep());
    EXPECT_EQ(Shown(), std::string(401, 'x') + "\n" + Lines(1, 998));

    // NUL bytes and a 5 MB line.
    dir_.Write("encoder.log", std::string("ab\0cd\n", 6) + std::string(5 << 20, 'y') + "\nend\n");
    ASSERT_TRUE(OneStep());
    ASSERT_GT(Shown().size(), 1000u);
    EXPECT_LE(Shown().size(), 1000u * 300u);
    EXPECT_EQ(Shown().substr(Shown().size() - 5), "\nend\n");
    // A file that went: the last text stays.
    std::remove(dir_.File("encoder.log").c_str());
    ASSERT_TRUE(OneStep());
    EXPECT_EQ(Shown().substr(Shown().size() - 5), "\nend\n");
}

TEST_F(VemoLogPage, TheToggleStopsAndRestartsTheRefresh) {
    dir_.Write("encoder.log", "first\n");
    MakePage();
    page_->StartWatches();
    ASSERT_TRUE(PumpUntil([&] { return Shown() == "first\n"; }));
    wxTimer* timer = page_->watches[0]->timer;
    EXPECT_TRUE(timer->IsRunning());

    page_->FetchToggle()->SetValue(false);
    Send(page_->FetchToggle(), wxEVT_TOGGLEBUTTON, 0);
    EXPECT_FALSE(page_->fetching);
    EXPECT_FALSE(timer->IsRunning());
    // A delivery that still comes is dropped and stops the timers again.
    dir_.Write("encoder.log", "second\n");
    timer->Start(2000);
    ASSERT_TRUE(OneStep());
    EXPECT_EQ(Shown(), "first\n");
    EXPECT_FALSE(timer->IsRunning());

    page_->FetchToggle()->SetValue(true);
    Send(page_->FetchToggle(), wxEVT_TOGGLEBUTTON, 1);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(timer->GetInterval(), 2000);
    ASSERT_TRUE(PumpUntil([&] { return Shown() == "second\n"; }));
}

TEST_F(VemoLogPage, TheTextFollowsThePageSize) {
    MakePage(wxSize(690, 670));
    frame_->SetClientSize(800, 600);
    ASSERT_TRUE(PumpUntil([&] { return page_->GetClientSize() == wxSize(800, 600); }));
    ASSERT_TRUE(PumpUntil([&] { return page_->Text()->GetSize() == wxSize(720, 440); }));
}

TEST_F(VemoLogPage, WithoutTheSwitchOnlyPostedTextsShow) {
    Startup().encoderLogUseGets = false;
    dir_.Write("encoder.log", "never\n");
    const struct {
        int fetchType;
        const char* shown;
    } cases[] = {{0, "ab"}, {1, "b"}, {7, "ab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fetchType);
        Startup().encoderLogFetchType = c.fetchType;
        MakePage();
        page_->StartWatches();
        ASSERT_TRUE(OneStep());
        EXPECT_EQ(Shown(), "");  // the watch delivers nothing here
        Post("a");
        Post("b");
        Post("");
        EXPECT_EQ(Shown(), c.shown);
        ClosePage();
    }
}

}  // namespace
