// The encoder status page against the scripted peer, read from its
// controls: the status rows and the stream button after real answers, the
// decoder address marking, the picture and the meter, a click on the
// button, and the preview rate choice.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/tooltip.h>

#include <atomic>
#include <string>
#include <vector>

#include "control-program/pages/info_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

std::string Jpeg(int width, int height) { return qvtest::PictureBytes(width, height, wxBITMAP_TYPE_JPEG); }

// The page against a peer that answers every request with good values. Tests steer it through
// streaming_ and interfaces_, start the watches themselves, and wait for the controls to follow.
class InfoPage : public qvtest::PageTest<InfoPanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Runs before Open, so that a derived fixture's settings are in place when the page is
        // built. As it is called from SetUp and not from a constructor, the override is the one
        // that runs.
        Configure();
        LiveServers().clear();
        // The one known relay. The scripted answers carry its tag in "$P42" and its address in
        // Meta_Network1, and the tooltip of the decoder row is expected to show "relay-p".
        AddLiveServer("relay-p", "Relay P", "P", "10.1.1.1");
        jpeg_ = Jpeg(512, 288);
        Listen([this](const std::string& request) {
            if (request == "getjpg") return FakeReply::Answer(jpeg_);
            if (request == "get::audiolevels") return FakeReply::Answer("result=2:255:0");
            if (request == "get::isStreaming") return FakeReply::Answer("result=" + std::to_string(streaming_.load()));
            if (request == "get::INFO::QUALITY") return FakeReply::Answer("result=30-28-1");
            if (request == "get::UseMPUDP") return FakeReply::Answer("result=1");
            if (request == "get::INFO::D0") return FakeReply::Answer("result=$P42");
            if (request == "get::INFO::N0") return FakeReply::Answer("result=192.0.2.7");
            if (request == "get::packetsize") return FakeReply::Answer("result=1392");
            if (request == "get::Meta_Network1") return FakeReply::Answer("result=10.1.1.1");
            if (request == "abn_status" || request == "get::isRecording") return FakeReply::Answer("result=0");
            if (request == "get::stats_int_num") return FakeReply::Answer("result=" + std::to_string(interfaces_.load()));
            if (request.rfind("get::stats_int::", 0) == 0) {
                // Interface 1 has no round-trip figure; the rate tells the fetch.
                const std::string i = request.substr(16);
                // The number of interfaces times 100 with the index appended as text: index 1 of
                // two gives "2001", index 0 of three gives "3000". A cell thus tells both its
                // interface and the count in force when it was fetched.
                const std::string rate = std::to_string(interfaces_.load() * 100) + i;
                // The stray spaces around "name" and its value are deliberate; the grid test
                // expects a plain "eth0".
                return FakeReply::Answer("result=state=up; name = eth" + i + " ;rate=" + rate +
                                         (i == "1" ? "" : ";rtt_curr=1" + i) + ";addr=192.0.2." + i);
            }
            return FakeReply::Answer("result=5");
        });
        Open(wxSize(900, 760));
    }
    void TearDown() override {
        PageTest::TearDown();
        // Leaves no relay behind for the tests that follow.
        LiveServers().clear();
    }
    virtual void Configure() {}
    std::string Row(const char* label) { return std::string(page_->Value(label)->GetLabel().utf8_str()); }
    std::string jpeg_;
    // The handler given to Listen reads both numbers while a test changes them, hence atomics. The
    // picture needs none, as it is set before Listen and not changed afterwards.
    std::atomic<int> streaming_{1};
    std::atomic<int> interfaces_{2};
};

TEST_F(InfoPage, ShowsWhatTheEncoderAnswers) {
    // No watch has run yet, so the row shows its placeholder and the button offers to start.
    EXPECT_EQ(Row("Signal"), "---");
    EXPECT_EQ(page_->StreamButton()->GetLabel(), "Start Stream");
    page_->StartWatches();
    // The answer "30-28-1" is shown with slashes. Once it stands, the other status rows are
    // checked without further waiting, so they have to be filled by then.
    ASSERT_TRUE(PumpUntil([&] { return Row("Quality(cur/avg)") == "30/28/1"; }));
    EXPECT_EQ(Row("Status"), "Streaming");
    EXPECT_EQ(page_->StreamButton()->GetLabel(), "Stop Stream");
    EXPECT_EQ(Row("Transmission"), "KOPL");
    EXPECT_EQ(Row("Encoder IP"), "192.0.2.7");
    EXPECT_EQ(Row("MTU"), "1392");
    EXPECT_EQ(Row("Decoder IP"), "$P42");
    EXPECT_EQ(page_->Value("Decoder IP")->GetForegroundColour(), wxColour(0, 255, 0));
    ASSERT_NE(page_->Value("Decoder IP")->GetToolTip(), nullptr);
    EXPECT_EQ(page_->Value("Decoder IP")->GetToolTip()->GetTip(), "relay-p");
    // The picture and the levels come through watches of their own, so each gets its own wait.
    ASSERT_TRUE(PumpUntil([&] { return page_->Pane()->GetSize() == wxSize(512, 288); }));
    ASSERT_TRUE(PumpUntil([&] { return page_->Meter()->Levels().count == 2; }));
    EXPECT_EQ(page_->Meter()->Levels().levels[0], 255);
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("info", "streaming").empty());

    // A click sends "stop"; the label follows the next cycle.
    streaming_ = 0;
    // The event goes straight to the button's handler, so the test needs no pointer and no focus.
    wxCommandEvent click(wxEVT_BUTTON, page_->StreamButton()->GetId());
    click.SetEventObject(page_->StreamButton());
    page_->StreamButton()->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return Asked("stop") == 1; }));
    // Only the peer's next "get::isStreaming" answer, now 0, turns the row to " - ", so this wait
    // precedes the check of the label.
    ASSERT_TRUE(PumpUntil([&] { return Row("Status") == " - "; }));
    EXPECT_EQ(page_->StreamButton()->GetLabel(), "Start Stream");
    EXPECT_FALSE(qvtest::SaveScreenshot("info", "stopped").empty());
}

class InfoGrid : public InfoPage {
protected:
    void Configure() override {
        Startup().showKoplStatList = true;
        // Three ids, some with spaces to trim, but only two labels below: the third column is
        // headed by its id, "rtt_curr".
        Startup().koplIdList = " name , rate,rtt_curr";
        Startup().koplLabelList = "Path,Rate";
    }
    std::string Cell(int row, int column) {
        return std::string(page_->StatisticsGrid()->GetCellValue(row, column).utf8_str());
    }
};

TEST_F(InfoGrid, RowsFollowTheLatestFetchAndAnEmptyOneHidesIt) {
    wxGrid* grid = page_->StatisticsGrid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetName(), "grid");
    EXPECT_FALSE(grid->IsShown());
    ASSERT_EQ(grid->GetNumberCols(), 3);
    EXPECT_EQ(Cell(0, 0), "Path");
    EXPECT_EQ(Cell(0, 1), "Rate");
    EXPECT_EQ(Cell(0, 2), "rtt_curr");
    // The grid adds a fourth watch to the page's three; it runs once a second.
    ASSERT_EQ(page_->watches.size(), 4u);
    EXPECT_EQ(page_->watches[3]->interval, 1000);

    page_->StartWatches();
    // Three rows for two interfaces: row 0 is the header, so interface i stands in row i + 1.
    ASSERT_TRUE(PumpUntil([&] { return grid->IsShown() && grid->GetNumberRows() == 3; }));
    EXPECT_EQ(Cell(1, 0), "eth0");
    EXPECT_EQ(Cell(1, 1), "2000");
    EXPECT_EQ(Cell(1, 2), "10");
    EXPECT_EQ(Cell(2, 0), "eth1");
    EXPECT_EQ(Cell(2, 2), "");  // the interface has no such figure
    frame_->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("info", "grid").empty());

    // The step without interfaces stands between two equal ones, so the last step has to bring the
    // hidden grid back. Its own rows and rate are not read.
    struct Step {
        int interfaces;
        int rows;
        bool shown;
        const char* firstRate;
    } steps[] = {{3, 4, true, "3000"}, {2, 3, true, "2000"}, {0, 3, false, nullptr}, {2, 3, true, "2000"}};
    for (const Step& step : steps) {
        interfaces_ = step.interfaces;
        if (step.interfaces == 0) {
            ASSERT_TRUE(PumpUntil([&] { return !grid->IsShown(); })) << step.interfaces;
            continue;
        }
        // Checks the first and the last rate of the same fetch. With three interfaces the last row
        // is 3 and holds index 2, so "300" and "2" give "3002".
        ASSERT_TRUE(PumpUntil([&] {
            return grid->IsShown() && grid->GetNumberRows() == step.rows && Cell(1, 1) == step.firstRate &&
                   Cell(step.rows - 1, 1) == std::to_string(step.interfaces * 100) + std::to_string(step.rows - 2);
        })) << step.interfaces;
        EXPECT_EQ(Cell(0, 0), "Path");  // the header row stays
    }
}

TEST_F(InfoPage, NoGridWithoutTheSwitch) {
    EXPECT_EQ(page_->StatisticsGrid(), nullptr);
    // The statistics watch comes last, so leaving it out does not move the indices 1 and 2 under
    // which the next test finds preview and levels.
    EXPECT_EQ(page_->watches.size(), 3u);
}

TEST_F(InfoPage, TheRateChoiceSteersPreviewAndLevels) {
    wxRadioBox* rates = page_->RateChoice();
    ASSERT_EQ(rates->GetCount(), 8u);
    EXPECT_EQ(rates->GetString(0), "30");
    EXPECT_EQ(rates->GetString(7), "Off");
    EXPECT_EQ(rates->GetSelection(), 0);
    // 1000 ms divided by 30 pictures, cut to whole milliseconds.
    EXPECT_EQ(page_->watches[1]->interval, 33);
    ASSERT_NE(page_->FormatChoice(), nullptr);
    EXPECT_EQ(page_->FormatChoice()->GetSelection(), 1);  // "jpeg"

    page_->StartWatches();
    // SetSelection sends no event by itself, so the one that an operator's choice would cause is
    // built and sent here.
    auto choose = [&](int selection) {
        rates->SetSelection(selection);
        wxCommandEvent e(wxEVT_RADIOBOX, rates->GetId());
        e.SetEventObject(rates);
        e.SetInt(selection);
        rates->GetEventHandler()->ProcessEvent(e);
    };
    choose(7);  // "Off"
    EXPECT_FALSE(page_->watches[1]->timer->IsRunning());
    EXPECT_FALSE(page_->watches[2]->timer->IsRunning());
    choose(4);  // "1"
    EXPECT_EQ(page_->watches[1]->interval, 1000);
    EXPECT_TRUE(page_->watches[1]->timer->IsRunning());
    EXPECT_EQ(page_->watches[1]->timer->GetInterval(), 1000);
    EXPECT_TRUE(page_->watches[2]->timer->IsRunning());
    // The levels keep their own interval of 350 ms while the preview runs at 1000; the choice only
    // switches them on and off.
    EXPECT_EQ(page_->watches[2]->timer->GetInterval(), 350);
}

TEST(InfoPageRates, ConfiguredRatesChooseTheirChoice) {
    ResetStartupSettings();
    struct Case {
        float rate;
        int selection;
        int interval;
    };
    // Rate 4 gives 1000 / 4 = 250 ms and entry 3; rate 0 selects "Off". Rate 0.05 gives 20000 ms
    // while the selection is 0, the entry "30", so the interval follows the configured rate and
    // not the entry selected.
    for (const Case c : {Case{4, 3, 250}, Case{0, 7, 0}, Case{0.05f, 0, 20000}}) {
        Startup().initialPreviewFps = c.rate;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Tollmere");
        auto* page = new InfoPanel(frame, wxID_ANY);
        page->CreatePage();
        EXPECT_EQ(page->RateChoice()->GetSelection(), c.selection) << c.rate;
        EXPECT_EQ(page->watches[1]->interval, c.interval) << c.rate;
        page->StopWatches();
        // The watches must have ended before the frame takes the page with it, so that no work in
        // progress outlasts the page it belongs to.
        EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
        frame->Destroy();
        // Destroy only marks a frame for deletion; handling the pending events lets it go before
        // the next round makes its own.
        qvtest::PumpPending();
    }
    // The settings are shared by the whole process, so the last rate must not reach other tests.
    ResetStartupSettings();
}

}  // namespace
