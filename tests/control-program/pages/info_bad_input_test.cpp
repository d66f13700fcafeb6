// The encoder status page fed bad answers through its real watches: each
// bad answer is served (at least twice), the page keeps what it showed and
// opens no window, and the good answer after it shows.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "control-program/pages/info_panel.h"
#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

std::string Picture(int width, int height, wxBitmapType type) { return qvtest::PictureBytes(width, height, type); }

// A BMP header claiming a picture of width x height, with no pixels.
std::string BmpHeader(int width, int height) {
    // 54 bytes are the 14-byte file header and the 40-byte info header of a BMP; fields not
    // written below stay zero.
    std::string b(54, '\0');
    // Writes the low byte first, as BMP wants, whatever the byte order of the machine: 60000 is
    // 0xEA60 and becomes 60 EA 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    // File size and pixel offset are both 54, so the pixels would begin just where the data ends.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    // One plane and 24 bits per pixel; the upper bytes of both 16-bit fields stay zero. At 60000 x
    // 60000 that claims 10.8 billion bytes of pixels.
    b[26] = 1;
    b[28] = 24;
    return b;
}

// The peer's answers by request, changed by the test while the page polls;
// every request is counted.
class Answers {
public:
    // For statistics of single interfaces the request must be given as "get::stats_int::*"; a
    // reply stored under a numbered request is not found by For.
    void Set(const std::string& request, FakeReply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[request] = std::move(reply);
    }
    // Counts the request and picks its reply under one lock, and returns a copy, so that Set can
    // replace the stored reply while the copy is still being sent.
    FakeReply For(const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // "get::stats_int::0" and "get::stats_int::1" share one key and one count.
        // "get::stats_int_num" keeps its own, since "::" does not follow "stats_int" there.
        const std::string key = request.rfind("get::stats_int::", 0) == 0 ? "get::stats_int::*" : request;
        ++served_[key];
        auto it = replies_.find(key);
        // Requests without a reply of their own get a plain number, so the tests script only the
        // answers they look at.
        return it != replies_.end() ? it->second : FakeReply::Answer("result=5");
    }
    int Served(const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lookup adds a zero entry for a request not seen yet, so the result is 0 then and the
        // method cannot be const.
        return served_[request];
    }

private:
    std::mutex mutex_;
    std::map<std::string, FakeReply> replies_;
    std::map<std::string, int> served_;
};

// Brings the page to a known good state with its watches running. Each test then swaps single
// answers for bad ones through Serve, and sets a good answer with a new value to see that the page
// recovers.
class InfoBadInput : public qvtest::PageTest<InfoPanel> {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Set before Open, because the page has a statistics grid only with this switch; the two
        // ids become its columns 0 and 1.
        Startup().showKoplStatList = true;
        Startup().koplIdList = "name,rate";
        answers_.Set("getjpg", FakeReply::Answer(Picture(512, 288, wxBITMAP_TYPE_JPEG)));
        answers_.Set("get::audiolevels", FakeReply::Answer("result=2:255:0"));
        answers_.Set("get::stats_int_num", FakeReply::Answer("result=1"));
        answers_.Set("get::stats_int::*", FakeReply::Answer("result=name=eth0;rate=1"));
        answers_.Set("get::INFO::N0", FakeReply::Answer("result=192.0.2.1"));
        Listen([this](const std::string& r) { return answers_.For(r); });
        Open(wxSize(900, 900));
        // Counted once the page is open, so that its own frame is included and a higher number
        // later means a new window.
        windows_ = wxTopLevelWindows.GetCount();
        page_->StartWatches();
        // Both waits make sure that something good is shown before a test starts; "kept what it
        // showed" would mean little on a page that has received nothing.
        ASSERT_TRUE(PumpUntil([&] { return page_->Pane()->GetSize() == wxSize(512, 288); }));
        ASSERT_TRUE(PumpUntil([&] { return Row("Encoder IP") == "192.0.2.1"; }));
    }
    std::string Row(const char* label) { return std::string(page_->Value(label)->GetLabel().utf8_str()); }
    // Serves reply to request until the page has had it twice, then checks
    // that the page kept what it showed and opened no window.
    void Serve(const std::string& request, FakeReply reply, const std::function<bool()>& kept, const std::string& what) {
        const int before = answers_.Served(request);
        answers_.Set(request, std::move(reply));
        // The count goes up before the answer leaves, so a single further request would not tell
        // that the page had received anything; hence two.
        ASSERT_TRUE(PumpUntil([&] { return answers_.Served(request) >= before + 2; }, 30000)) << what;
        // Lets events that are already queued reach the page before its state is judged.
        qvtest::PumpPending();
        EXPECT_TRUE(kept()) << what;
        EXPECT_EQ(wxTopLevelWindows.GetCount(), windows_) << what << ": no dialog";
    }
    Answers answers_;
    size_t windows_ = 0;
};

TEST_F(InfoBadInput, PreviewAnswersKeepThePictureUntilAGoodOne) {
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(819199, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string jpeg = Picture(320, 180, wxBITMAP_TYPE_JPEG);
    const struct {
        const char* what;
        std::string bytes;
        bool mayShowPart = false;  // the toolkit's decoder shows a cut JPEG's top rows
    } cases[] = {
        {"no bytes", ""},
        {"819,199 bytes of noise", noise},
        {"a cut JPEG", jpeg.substr(0, jpeg.size() / 3), true},
        {"a BMP claiming 60000 x 60000", BmpHeader(60000, 60000)},
        {"a PNG", Picture(64, 48, wxBITMAP_TYPE_PNG)},
        {"a GIF", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                              "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                              35)},
    };
    int good = 0;
    for (const auto& c : cases) {
        // Size and pixels are taken anew in each round, since the good picture at the end of the
        // round before has replaced them.
        const wxSize shown = page_->Pane()->GetSize();
        const wxImage before = page_->Pane()->Backing().ConvertToImage().GetSubImage(wxRect(wxPoint(0, 0), shown));
        Serve("getjpg", FakeReply::Answer(c.bytes), [&] {
            // Only the cut JPEG may change the pane, and then only to 320 x 180, the size its
            // whole picture has.
            if (c.mayShowPart && page_->Pane()->GetSize() == wxSize(320, 180)) return true;
            const wxImage now = page_->Pane()->Backing().ConvertToImage().GetSubImage(wxRect(wxPoint(0, 0), shown));
            // The size is compared first; the pixels follow as three bytes each, 442,368 bytes for
            // the 512 x 288 picture of the first round.
            return page_->Pane()->GetSize() == shown &&
                   std::equal(now.GetData(), now.GetData() + shown.x * shown.y * 3, before.GetData());
        }, c.what);
        // Each good picture has a size of its own, so the pane shows it.
        ++good;
        const wxSize next(200 + 40 * good, 120 + 20 * good);
        answers_.Set("getjpg", FakeReply::Answer(Picture(next.x, next.y, wxBITMAP_TYPE_JPEG)));
        EXPECT_TRUE(PumpUntil([&] { return page_->Pane()->GetSize() == next; })) << c.what;
    }
}

TEST_F(InfoBadInput, LevelAnswersKeepTheMeterUntilAGoodOne) {
    // A count far above 32, one that is one past the largest signed 32-bit number, a negative one,
    // levels that are not numbers, and nothing but separators.
    const std::string cases[] = {"99999:1:2", "2147483648:1", "-5", "3:a:b:c", std::string(3000, ':')};
    int good = 100;
    for (const std::string& bad : cases) {
        // The meter may change on a bad answer, so the condition is always true and Serve checks
        // only for new windows; the count is bounded below.
        Serve("get::audiolevels", FakeReply::Answer("result=" + bad), [] { return true; }, bad.substr(0, 20));
        // The count stays within the meter's channels whatever was claimed.
        EXPECT_LE(page_->Meter()->Levels().count, 32) << bad.substr(0, 20);
        ++good;
        // The level rises from 101 to 105 over the rounds, so the wait cannot be met by the good
        // answer of an earlier round.
        answers_.Set("get::audiolevels", FakeReply::Answer("result=2:" + std::to_string(good) + ":0"));
        EXPECT_TRUE(PumpUntil([&] {
            return page_->Meter()->Levels().count == 2 && page_->Meter()->Levels().levels[0] == good;
        })) << bad.substr(0, 20);
    }
}

TEST_F(InfoBadInput, StatisticsAnswersStayWithinTheEncodersRows) {
    wxGrid* grid = page_->StatisticsGrid();
    ASSERT_NE(grid, nullptr);
    // Two rows are the header and the single interface.
    ASSERT_TRUE(PumpUntil([&] { return grid->IsShown() && grid->GetNumberRows() == 2; }));
    // The most interface requests between two count requests.
    auto longestRun = [&] {
        // A count request starts a new run and each interface request lengthens it; other requests
        // in between do neither. The whole log is read, so every check also covers the rounds
        // before.
        int run = 0, longest = 0;
        for (const auto& r : peer_->Requests()) {
            if (r.text == "get::stats_int_num") run = 0;
            if (r.text.rfind("get::stats_int::", 0) == 0) longest = std::max(longest, ++run);
        }
        return longest;
    };
    // A claim of 100000 interfaces is held to 32, which makes 33 rows with the header. The last
    // case leaves the count at 1 but answers with neither "name" nor "rate", and the grid must
    // hide as it does without interfaces.
    const struct {
        const char* request;
        const char* answer;
        int rows;  // with the grid shown; 0: hidden
    } cases[] = {
        {"get::stats_int_num", "result=100000", 33},
        {"get::stats_int_num", "result=-1", 0},
        {"get::stats_int_num", "result=abc", 0},
        {"get::stats_int::*", "result==;==;a=;;", 0},
    };
    int good = 1;
    for (const auto& c : cases) {
        Serve(c.request, FakeReply::Answer(c.answer), [] { return true; }, c.answer);
        if (c.rows == 0)
            EXPECT_TRUE(PumpUntil([&] { return !grid->IsShown(); })) << c.answer;
        else
            EXPECT_TRUE(PumpUntil([&] { return grid->IsShown() && grid->GetNumberRows() == c.rows; })) << c.answer;
        EXPECT_LE(longestRun(), 32) << c.answer;
        ++good;
        // Both answers are set again because a case may have spoiled either. The new rate in cell
        // (1, 1) tells this fetch from older ones.
        answers_.Set("get::stats_int_num", FakeReply::Answer("result=1"));
        answers_.Set("get::stats_int::*", FakeReply::Answer("result=name=eth0;rate=" + std::to_string(good)));
        EXPECT_TRUE(PumpUntil([&] {
            return grid->IsShown() && grid->GetNumberRows() == 2 &&
                   grid->GetCellValue(1, 1) == wxString::Format("%d", good);
        })) << c.answer;
    }
}

TEST_F(InfoBadInput, InfoAnswersAndPeersThatMisbehave) {
    const std::string control = "result=a\x01\x02\x1b[31mb\x7f";
    // The text with the NUL is cut in two after "\0", because a digit right behind it would be
    // read as part of the octal escape. Its length of 17 is given since the string would otherwise
    // end at the NUL.
    const struct {
        const char* what;
        const char* request;
        FakeReply reply;
    } cases[] = {
        {"2999 characters", "get::INFO::N0", FakeReply::Answer("result=" + std::string(2999, '7'))},
        {"control bytes", "get::INFO::N0", FakeReply::Answer(control)},
        {"a NUL inside", "get::INFO::N0", FakeReply::Answer(std::string("result=19\0" "2.0.2.9", 17))},
        {"a silent peer", "get::inputsignal", FakeReply::Silence()},
        {"a closing peer", "get::inputsignal", FakeReply::CloseWithoutAnswer()},
        {"a resetting peer", "get::inputsignal", FakeReply::ResetAfter("")},
    };
    int good = 1;
    for (const auto& c : cases) {
        const std::string signal = Row("Signal");
        // In the "get::inputsignal" cases no usable answer arrives, so the signal row must stay as
        // it was. The "get::INFO::N0" cases do deliver text, which the page may show, so they
        // check only that no window opens.
        const bool cycleDropped = std::string(c.request) == "get::inputsignal";
        Serve(c.request, c.reply, [&] { return !cycleDropped || Row("Signal") == signal; }, c.what);
        ++good;
        answers_.Set("get::inputsignal", FakeReply::Answer("result=sig" + std::to_string(good)));
        answers_.Set("get::INFO::N0", FakeReply::Answer("result=192.0.2." + std::to_string(good)));
        // Both rows must carry this round's number, so the wait covers the request that failed as
        // well as the one that did not.
        EXPECT_TRUE(PumpUntil([&] {
            return Row("Signal") == "sig" + std::to_string(good) && Row("Encoder IP") == "192.0.2." + std::to_string(good);
        }, 20000)) << c.what;
    }
}

}  // namespace
