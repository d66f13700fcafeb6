// A page's apply as one ordered task against the scripted peer: the
// stream's stop and start around a restart, the wait for the restart, the
// done event, and two tasks of one page in the order started.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/control_port_client.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"

namespace {

// Runs ApplyTask values through a PageTaskQueue and checks the exact requests a scripted
// FakeControlPort received and how many done events reached the page. The queue is built on a
// PageMailbox, which is built on the DonePage, so a finished task's event travels back to the
// page's counter. That event is handled on the test's thread when pending events are processed, so
// a test sets the encoder port, starts its tasks, calls AwaitIdle and reads the results after
// that. Encoder address and port are process-wide, which is why the fixture sets the one and
// restores the other.
class DonePage : public wxEvtHandler {
public:
    DonePage() { Bind(DoneEventType, &DonePage::OnDone, this); }
    void OnDone(wxEvent&) { ++done; }
    int done = 0;
};

class ApplyTaskTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetEncoderAddress("127.0.0.1")); }
    void TearDown() override {
        // The port outlives the test, and the peer it named is gone by now. 1802 is the value
        // other tests expect to find at their start.
        SetEncoderPort(1802);
        // Tasks have to end before the mailbox closes and the members are destroyed. The page is
        // declared first, so it is destroyed last, after the queue and the mailbox that were built
        // on it.
        EXPECT_TRUE(PageTaskQueue::WaitAllEnded(20000));
        mailbox_->Close();
    }
    // Runs the queued events until the page's tasks are done.
    void AwaitIdle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // This loop waits without handling events, so the done counter does not move here. The
        // deadline turns a hung task into a failure instead of an endless run.
        while (queue_->Busy() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(queue_->Busy());
        ASSERT_TRUE(PageTaskQueue::WaitAllEnded(10000));
        // Comes after WaitAllEnded, so that events posted by the ended tasks are already pending
        // and one pass delivers them. Before this call the done counter would still read too low.
        wxTheApp->ProcessPendingEvents();
    }
    static ApplyTask Task(std::vector<std::string> commands, int flags) {
        return ApplyTask{std::move(commands), flags, kDoneId, DoneEventType};
    }
    static std::vector<std::string> Texts(const FakeControlPort& peer) {
        std::vector<std::string> texts;
        for (const auto& r : peer.Requests()) texts.push_back(r.text);
        return texts;
    }
    DonePage page_;
    std::shared_ptr<PageMailbox> mailbox_ = std::make_shared<PageMailbox>(&page_);
    std::shared_ptr<PageTaskQueue> queue_ = std::make_shared<PageTaskQueue>(mailbox_);
};

// An encoder whose answers to "get::isStreaming" and "isrestarting" come
// from the case; the n-th "isrestarting" gets restarting[n] ("1" after).
FakeControlPort::Script Encoder(std::string streaming, std::vector<std::string> restarting) {
    // The script is a lambda with copied captures, and its call operator is const. The shared
    // pointer lets copies of the script use one counter, and lets the lambda advance it.
    auto asked = std::make_shared<std::atomic<size_t>>(0);
    return [=](const std::string& request) {
        if (request == "get::isStreaming") return FakeReply::Answer("result=" + streaming);
        if (request == "isrestarting") {
            // Takes the count before raising it, so the first question reads restarting[0]. With
            // {"1", "0"} the answers are "1", "0" and from then on "1", so a client that asked
            // once too often would be told again that a restart is running.
            const size_t n = (*asked)++;
            return FakeReply::Answer("result=" + (n < restarting.size() ? restarting[n] : std::string("1")));
        }
        return FakeReply::Answer("result=OK");
    };
}

TEST_F(ApplyTaskTest, StepsByFlagsAndStreamState) {
    struct Case {
        const char* name;
        int flags;
        std::string streaming;
        // An empty string here makes the answer "result=" with no value. The streaming case shows
        // that this does not end the wait: the client asks again and goes on at "0".
        std::vector<std::string> restarting;
        std::vector<std::string> requests;
        int done;
        std::vector<std::string> commands = {};  // empty: the two sets
    };
    const std::vector<std::string> sets = {"set::VBR::1", "set::FEC::0"};
    const Case cases[] = {
        {"commands only", 0, "1", {}, {"set::VBR::1", "set::FEC::0"}, 0},
        {"done only", kApplyNotify, "1", {}, {"set::VBR::1", "set::FEC::0"}, 1},
        {"restart while streaming",
         kApplyRestart | kApplyNotify,
         "1",
         {"", "0"},
         {"get::isStreaming", "stop", "set::VBR::1", "set::FEC::0", "restart", "isrestarting", "isrestarting",
          "start"},
         1},
        {"restart while stopped",
         kApplyRestart | kApplyNotify,
         "0",
         {"0"},
         {"get::isStreaming", "set::VBR::1", "set::FEC::0", "restart", "isrestarting"},
         1},
        // A "restart" among the commands is waited for; no stream stop.
        {"restart among the commands",
         0,
         "1",
         {"1", "0"},
         {"set::VBR::1", "restart", "isrestarting", "isrestarting", "set::x::1"},
         0,
         {"set::VBR::1", "restart", "set::x::1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case starts with no recorded requests and a fresh "isrestarting"
        // counter. Page and queue are shared by the cases, hence the reset of the done counter
        // below.
        FakeControlPort peer(Encoder(c.streaming, c.restarting));
        SetEncoderPort(peer.Port());
        page_.done = 0;
        ASSERT_TRUE(queue_->Start(Task(c.commands.empty() ? sets : c.commands, c.flags)));
        AwaitIdle();
        // Compares the whole list, so an extra, missing or misplaced request fails the case, such
        // as a "start" sent before the restart has ended.
        EXPECT_EQ(Texts(peer), c.requests);
        EXPECT_EQ(page_.done, c.done);
    }
}

TEST_F(ApplyTaskTest, ARestartingEncoderIsAskedSixteenTimes) {
    // With no scripted answers each "isrestarting" gets "1", so the wait can end by its own limit
    // but not by an answer. The stream was running, so "start" still has to follow as the last
    // request.
    FakeControlPort peer(Encoder("1", {}));
    SetEncoderPort(peer.Port());
    ASSERT_TRUE(queue_->Start(Task({}, kApplyRestart | kApplyNotify)));
    AwaitIdle();
    const std::vector<std::string> requests = Texts(peer);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "isrestarting"), 16);
    EXPECT_EQ(requests.back(), "start");
    EXPECT_EQ(page_.done, 1);
}

TEST_F(ApplyTaskTest, APagesTasksRunInTheOrderStarted) {
    FakeControlPort peer(Encoder("0", {"0"}));
    SetEncoderPort(peer.Port());
    ASSERT_TRUE(queue_->Start(Task({"set::a::1", "set::b::1"}, 0)));
    ASSERT_TRUE(queue_->Start(Task({"set::c::1"}, kApplyRestart | kApplyNotify)));
    ASSERT_TRUE(queue_->Start(Task({"set::d::1"}, 0)));
    AwaitIdle();
    // "set::d::1" comes after "isrestarting", so the third task waited for the second one's
    // restart as well as its commands. Only the second task has kApplyNotify, which gives one done
    // event for three tasks.
    EXPECT_EQ(Texts(peer), (std::vector<std::string>{"set::a::1", "set::b::1", "get::isStreaming", "set::c::1",
                                                     "restart", "isrestarting", "set::d::1"}));
    EXPECT_EQ(page_.done, 1);
}

TEST_F(ApplyTaskTest, AnUnreachableEncoderStillEndsWithDone) {
    SetEncoderPort(qvtest::FreeLoopbackPort());
    ASSERT_TRUE(queue_->Start(Task({"set::a::1"}, kApplyNotify)));
    AwaitIdle();
    // The done event reports that the task ended, not that the encoder took the commands. A page
    // waiting for it is therefore released even when nothing listens.
    EXPECT_EQ(page_.done, 1);
}

}  // namespace
