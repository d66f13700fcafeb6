// Polling threads against a scripted control-port peer: the request
// handshake, lost requests during a step, the info table's order and its
// failures, the statistics watch's bounds, and a page that went away.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control-program/shell/control_events.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/info_poll_table.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/watches.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"

namespace {

// Runs the queued events until done holds or 10 s pass.
bool PumpUntil(const std::function<bool()>& done) {
    // The steady clock keeps the limit right even if the system time is changed during a run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // Watches post from their own threads, but the page's handler runs only here, on the
        // test's thread. That is why deliveries can be read without a lock, and why nothing
        // arrives unless a test pumps.
        wxTheApp->ProcessPendingEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What one event carried, copied out so that the tests can look at it after the event is gone. A
// failed step shows as hasResults false, and an empty statistics list (0) stays distinct from none
// at all (-1).
struct Delivery {
    bool hasResults = false;
    std::vector<EncCmd> results;
    std::vector<std::string> statisticsNames;
    int statistics = -1;  // interfaces, -1 without a list
};

class RecordingPage : public wxEvtHandler {
public:
    RecordingPage() { Bind(PageDataEventType, &RecordingPage::OnReceive, this); }
    void OnReceive(wxEvent& event) {
        auto& e = static_cast<PageDataEvent&>(event);
        Delivery d;
        if (EncResultList* r = e.Results()) {
            d.hasResults = true;
            d.results = r->entries;
        }
        if (e.Data() && e.Data()->statistics) {
            d.statistics = static_cast<int>(e.Data()->statistics->size());
            // Flattens the items of all interfaces into one list of "name=value" texts, in the
            // order received.
            for (const KOPLStat& s : *e.Data()->statistics)
                for (const KOPLStatItem& item : s.items) d.statisticsNames.push_back(item.name + "=" + item.value);
        }
        deliveries.push_back(d);
    }
    std::vector<Delivery> deliveries;
};

// A watch of type W aimed at the page and the peer's port, ended (and
// waited for) when the fixture goes.
class WatchTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetEncoderAddress("127.0.0.1")); }
    void TearDown() override {
        SetEncoderPort(1802);
        // The order matters: ask every watch to stop, wait until the threads have ended, then
        // close the mailbox and run what is still queued. All this happens while page_ is alive,
        // so no late event can reach a destroyed page.
        for (BaseWatch* w : watches_) w->RequestStop();
        EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
        mailbox_->Close();
        wxTheApp->ProcessPendingEvents();
    }
    template <class W>
    W* Make(int port) {
        // The port is a program-wide setting and not an argument of the watch, so it must be set
        // before the watch makes its first request.
        SetEncoderPort(port);
        auto* w = new W(0, 0);
        // Setting the target after construction is early enough, because a watch takes no step
        // before its first Signal.
        w->SetTarget(mailbox_, kWatchDataId, PageDataEventType);
        watches_.push_back(w);
        return w;
    }
    RecordingPage page_;
    // Must stay below page_, whose address it takes. It is shared with the watches, which may
    // still hold it while they finish.
    std::shared_ptr<PageMailbox> mailbox_ = std::make_shared<PageMailbox>(&page_);
    std::vector<BaseWatch*> watches_;
};

std::vector<std::string> Texts(const std::vector<FakeControlPort::Request>& requests) {
    std::vector<std::string> texts;
    for (const auto& r : requests) texts.push_back(r.text);
    return texts;
}

TEST_F(WatchTest, AnInfoWatchAsksTheTableInOrderAtTheFirstRequest) {
    FakeControlPort peer([](const std::string& request) {
        if (request == "get::isStreaming") return FakeReply::Answer("result=1");
        if (request == "get::INFO::QUALITY") return FakeReply::Answer("result=30-28-1");
        return FakeReply::Answer("result=x");
    });
    auto* watch = Make<EncInfoWatch>(peer.Port());
    FillInfoPollList(watch->commands);
    watch->abortOnFailure = 1;
    // Right after construction: the thread already awaits it.
    ASSERT_TRUE(watch->Signal());
    ASSERT_TRUE(PumpUntil([&] { return page_.deliveries.size() == 1; }));
    // The expected requests come from the table itself, so the test follows its rows; the two
    // fixed names after it pin the position of two of them.
    std::vector<std::string> expected;
    for (const EncCmdTableRow& row : InfoPollTable) expected.push_back(row.command);
    EXPECT_EQ(Texts(peer.Requests()), expected);
    EXPECT_EQ(expected[5], "abn_status");
    EXPECT_EQ(expected[6], "sdi_error");
    const Delivery& d = page_.deliveries[0];
    ASSERT_TRUE(d.hasResults);
    ASSERT_EQ(d.results.size(), kInfoPollRows);
    EXPECT_EQ(d.results[kInfoIsStreaming].type, 'i');
    EXPECT_EQ(d.results[kInfoIsStreaming].intValue, 1);
    EXPECT_EQ(d.results[kInfoQuality].text, "30-28-1");
    // The results carry no command text, so a page has to find its values by row index.
    EXPECT_EQ(d.results[kInfoQuality].command, "");
}

TEST_F(WatchTest, EmptyAnswersEndTheStepExceptOnTheLastRow) {
    struct Case {
        const char* emptyCommand;
        bool delivered;
        size_t requests;
    };
    // Meta_Network1 is the last row: every request has been made by then, and the results arrive
    // with an empty last text. INFO::BUFFER is the 13th request: the step stops there, and the
    // event comes without results.
    for (const Case c : {Case{"get::Meta_Network1", true, kInfoPollRows}, Case{"get::INFO::BUFFER", false, 13}}) {
        SCOPED_TRACE(c.emptyCommand);
        FakeControlPort peer(FakeControlPort::ByRequest({{c.emptyCommand, FakeReply::CloseWithoutAnswer()}},
                                                        FakeReply::Answer("result=5")));
        auto* watch = Make<EncInfoWatch>(peer.Port());
        FillInfoPollList(watch->commands);
        watch->abortOnFailure = 1;
        page_.deliveries.clear();
        ASSERT_TRUE(watch->Signal());
        ASSERT_TRUE(PumpUntil([&] { return page_.deliveries.size() == 1; }));
        EXPECT_EQ(page_.deliveries[0].hasResults, c.delivered);
        EXPECT_EQ(peer.Requests().size(), c.requests);
        if (c.delivered) {
            EXPECT_EQ(page_.deliveries[0].results.back().text, "");
        }
        watch->RequestStop();
        ASSERT_TRUE(BaseWatch::WaitAllEnded(10000));
        // The watch has ended, so TearDown must not call RequestStop through the old pointer.
        watches_.clear();
    }
}

TEST_F(WatchTest, AnEncoderThatIsDownGivesOneEventWithoutResultsPerRequest) {
    auto* watch = Make<EncInfoWatch>(qvtest::FreeLoopbackPort());
    FillInfoPollList(watch->commands);
    watch->abortOnFailure = 1;
    for (size_t round = 1; round <= 2; ++round) {
        // Signal returns false until the thread is waiting again. The delivery can arrive before
        // that, so the second round has to retry.
        ASSERT_TRUE(PumpUntil([&] { return watch->Signal(); }));
        ASSERT_TRUE(PumpUntil([&] { return page_.deliveries.size() == round; }));
        EXPECT_FALSE(page_.deliveries.back().hasResults);
    }
}

// The peer holds its answer until the test lets it go.
class Gate {
public:
    FakeReply Hold(const std::string&) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        // Waiting releases the mutex, so AwaitArrivals and Open can get in meanwhile. The gate
        // never closes again, so requests after Open are answered at once.
        changed_.wait(lock, [&] { return open_; });
        return FakeReply::Answer("result=7");
    }
    bool AwaitArrivals(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives false after 10 s, so a request that never comes fails the test instead of hanging
        // it.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

TEST_F(WatchTest, RequestsDuringAStepAreLost) {
    // Declared before the peer, whose handler refers to it, so that it is destroyed after the
    // peer.
    Gate gate;
    FakeControlPort peer([&](const std::string& r) { return gate.Hold(r); });
    auto* watch = Make<SoundLevelWatch>(peer.Port());
    watch->commands.AddText("get::audiolevels", "");
    ASSERT_TRUE(watch->Signal());
    // Once the request has reached the peer the step is surely under way, and it cannot finish
    // before the gate opens.
    ASSERT_TRUE(gate.AwaitArrivals(1));
    // A refused Signal is dropped and not queued, so these three ticks must add nothing to the two
    // requests counted at the end.
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(watch->Signal());
    gate.Open();
    ASSERT_TRUE(PumpUntil([&] { return page_.deliveries.size() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return watch->Signal(); }));
    ASSERT_TRUE(PumpUntil([&] { return page_.deliveries.size() == 2; }));
    EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST_F(WatchTest, StatisticsFollowTheCountWithinTheEncodersRows) {
    struct Case {
        const char* count;
        size_t interfaceRequests;
        int interfaces;
    };
    // A count of 2 asks for interfaces 0 and 1, but 1 has no usable items and is left out, so one
    // remains. 100000 is held to 32 requests, of which the 16 even ones count. A negative or
    // unreadable count asks for none and still delivers an empty list.
    for (const Case c : {Case{"2", 2, 1}, Case{"100000", 32, 16}, Case{"-1", 0, 0}, Case{"abc", 0, 0}}) {
        SCOPED_TRACE(c.count);
        const std::string count = c.count;
        FakeControlPort peer([count](const std::string& request) {
            if (request == "get::stats_int_num") return FakeReply::Answer("result=" + count);
            const int i = std::atoi(request.c_str() + std::strlen("get::stats_int::"));
            // Odd interfaces have nothing but pieces without a value.
            if (i % 2) return FakeReply::Answer("result==;==;a=;;");
            // Spaces around names and values must be trimmed, and empty pieces or ones without an
            // equals sign dropped, which leaves three items per interface.
            return FakeReply::Answer("result= name = if" + std::to_string(i) + " ;; rate=5;rtt_curr =3; bare");
        });
        page_.deliveries.clear();
        auto* watch = Make<KOPLWatch>(peer.Port());
        ASSERT_TRUE(watch->Signal());
        ASSERT_TRUE(PumpUntil([&] { return page_.deliveries.size() == 1; }));
        // The one extra request is the question for the count.
        EXPECT_EQ(peer.Requests().size(), 1 + c.interfaceRequests);
        EXPECT_EQ(page_.deliveries[0].statistics, c.interfaces);
        if (c.interfaces > 0) {
            ASSERT_GE(page_.deliveries[0].statisticsNames.size(), 3u);
            const std::vector<std::string> first(page_.deliveries[0].statisticsNames.begin(),
                                                 page_.deliveries[0].statisticsNames.begin() + 3);
            EXPECT_EQ(first, (std::vector<std::string>{"name=if0", "rate=5", "rtt_curr=3"}));
        }
        watch->RequestStop();
        ASSERT_TRUE(BaseWatch::WaitAllEnded(10000));
        watches_.clear();
    }
}

TEST_F(WatchTest, AClosedMailboxReleasesWhatComesLater) {
    FakeControlPort peer([](const std::string&) { return FakeReply::Answer("result=1"); });
    auto* watch = Make<SoundLevelWatch>(peer.Port());
    watch->commands.AddText("get::audiolevels", "");
    mailbox_->Close();
    ASSERT_TRUE(watch->Signal());
    // Signal is tried only after the first request has arrived, and the true it finally returns
    // starts the second step.
    ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() == 1 && watch->Signal(); }));
    // No event can report the end here, so the test watches the number of live PageData objects:
    // it must fall to zero although the page never received them.
    ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() == 2 && PageData::Live() == 0; }));
    EXPECT_TRUE(page_.deliveries.empty());
}

TEST_F(WatchTest, StoppingEndsTheThreadWithoutAnotherStep) {
    FakeControlPort peer([](const std::string&) { return FakeReply::Answer("result=1"); });
    auto* watch = Make<SoundLevelWatch>(peer.Port());
    watch->commands.AddText("get::audiolevels", "");
    // The stop comes before any Signal, so the thread must leave its wait without sending a
    // request.
    watch->RequestStop();
    watches_.clear();
    ASSERT_TRUE(BaseWatch::WaitAllEnded(10000));
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_EQ(BaseWatch::Live(), 0);
}

}  // namespace
