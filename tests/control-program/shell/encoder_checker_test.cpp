// The encoder checker's probes on their own thread against the scripted
// peer, their event, and the ticks around them.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control-program/shell/control_port_client.h"
#include "control-program/shell/encoder_checker.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/program_run.h"

namespace {

// Runs EncoderChecker probes against a scripted peer and checks the title, icon and tooltip made
// of them. Tick counts on the test's thread and now and then starts a probe on another thread. The
// probe posts its findings as an event, which Window stores once pending events are processed, and
// the test hands them to Apply for the outcome. Cycle performs one such round, and probe threads
// have to end before the objects they use go away.
class Window : public wxEvtHandler {
public:
    Window() {
        Bind(CheckerProbesEventType, [this](wxThreadEvent& e) { probes.push_back(e.GetPayload<CheckerProbes>()); });
    }
    std::vector<CheckerProbes> probes;
};

class CheckerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetEncoderAddress("127.0.0.1")); }
    void TearDown() override {
        // Waits first, so that no probe is still running while the process-wide port and running
        // state are put back for the next test.
        EXPECT_TRUE(EncoderChecker::WaitAllEnded(10000));
        SetEncoderPort(1802);
        SetEncoderRunningState(1);
    }
    // Ticks until a probe starts, then pumps until its event.
    std::optional<CheckerOutcome> Cycle(EncoderChecker& checker, Window& window) {
        int ticks = 0;
        while (!checker.Tick())
            if (++ticks > 10) return std::nullopt;
        // Events are handled only in the loop below, so a quick probe cannot have added its entry
        // before this count is taken.
        const size_t before = window.probes.size();
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(checker.Tick());  // not counted while probing
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (window.probes.size() == before && std::chrono::steady_clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // No event within ten seconds gives nullopt, which the callers report through has_value.
        if (window.probes.size() == before) return std::nullopt;
        return checker.Apply(window.probes.back());
    }
};

TEST_F(CheckerTest, AnAnsweringEncoderShowsBothServicesAndItsStream) {
    FakeControlPort peer(FakeControlPort::ByRequest(
        {{"get::INFO::VERSION", FakeReply::Answer("result=3.205")}, {"get::isStreaming", FakeReply::Answer("result=1")}},
        FakeReply::CloseWithoutAnswer()));
    SetEncoderPort(peer.Port());
    Window window;
    EncoderChecker checker({0x40, 0, true, "Tollmere"}, &window);
    const std::optional<CheckerOutcome> out = Cycle(checker, window);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->title, "Tollmere (Service:QVE-L3/5)");
    EXPECT_EQ(out->icon, CheckerIcon::kStreaming);
    EXPECT_EQ(out->tooltip, "streaming");
    std::vector<std::string> asked;
    for (const auto& r : peer.Requests()) asked.push_back(r.text);
    // The version is asked before the stream state, with nothing in between or after.
    EXPECT_EQ(asked, (std::vector<std::string>{"get::INFO::VERSION", "get::isStreaming"}));
    // The next probe waits for ten counted ticks.
    for (int tick = 1; tick < 10; ++tick) EXPECT_FALSE(checker.Tick()) << tick;
    // The five ticks made during the probe did not count. Nine more return false and the tenth
    // starts the next probe.
    EXPECT_TRUE(checker.Tick());
    // That probe still uses the peer and the window, both local to this test. TearDown would wait
    // too late, after they are destroyed.
    ASSERT_TRUE(EncoderChecker::WaitAllEnded(10000));
}

TEST_F(CheckerTest, NoEncoderKeepsTheTitleOnceThenShowsOff) {
    SetEncoderPort(qvtest::FreeLoopbackPort());
    Window window;
    EncoderChecker checker({0x40, 0, true, "T"}, &window);
    std::optional<CheckerOutcome> first = Cycle(checker, window);
    ASSERT_TRUE(first.has_value());
    // One missed probe leaves the title unset, meaning no change, and the running state stays 1.
    // The second miss in a row turns the title to OFF and the state to 0, so a single lost answer
    // does not flip the display.
    EXPECT_FALSE(first->title.has_value());
    EXPECT_EQ(first->tooltip, "N/A");
    EXPECT_EQ(EncoderRunningState(), 1);
    std::optional<CheckerOutcome> second = Cycle(checker, window);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->title, "T (Service:OFF)");
    EXPECT_EQ(EncoderRunningState(), 0);
}

TEST_F(CheckerTest, AProbeOfAGoneCheckerPostsNothing) {
    FakeControlPort peer(FakeControlPort::ByRequest({}, FakeReply::Answer("result=1")));
    SetEncoderPort(peer.Port());
    Window window;
    {
        EncoderChecker checker({0x40, 0, true, "T"}, &window);
        // The checker goes out of scope right after this tick, without waiting for the probe it
        // has started.
        ASSERT_TRUE(checker.Tick());
    }
    // The probe has to be over before events are processed. Otherwise an empty list might only
    // mean that it had not finished yet.
    ASSERT_TRUE(EncoderChecker::WaitAllEnded(10000));
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(window.probes.empty());
}

}  // namespace
