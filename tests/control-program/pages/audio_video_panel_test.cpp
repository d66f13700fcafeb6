// The audio/video page against the scripted peer: what its one poll asks
// and shows, what "Apply Audio/Video Settings" sends with and without a
// running stream, and answers it must survive.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>

#include <algorithm>

#include "control-program/pages/audio_video_panel.h"
#include "tests/control-program/pages/settings_page_fixture.h"

namespace {

using AudioVideoPage = SettingsPageTest<AudioVideoPanel>;

// Drives the audio/video page against a scripted encoder and compares the requests it receives and
// the values the controls show. The key lists here are in the order the page asks, and Queries
// turns them into the expected poll. Tests script answers, open the page, let a poll finish and
// then read the controls through the page's bindings. A request count taken beforehand separates
// the traffic of one step from what came earlier.
const std::vector<std::string> kVideoKeys = {
    "resolution",          "color",          "nativecolorspace", "iframe",      "recycleintra",  "video-bits",
    "framerate",           "codecPreferQuality", "codecPreferQualityI", "codecPreferQualityP", "deinterlace",
    "minmax-filter",       "soft-filter",    "odct-filter",      "codecDynamicDemo", "codecDynamicRes"};
// The audio keys come last, so "get::samplerate" ends a poll; the apply test waits for it as the
// sign that the poll is complete.
const std::vector<std::string> kAudioKeys = {"audiocodec", "channels", "samplerate"};

// The down-conversion query exists only in app mode 1 and comes after the video keys, before the
// audio ones. That gives 19 queries without it and 20 with it.
std::vector<std::string> Queries(bool downconvert) {
    std::vector<std::string> q;
    for (const auto& k : kVideoKeys) q.push_back("get::" + k);
    if (downconvert) q.push_back("get::downconvertHD");
    for (const auto& k : kAudioKeys) q.push_back("get::" + k);
    return q;
}

// Rows may have no field behind them, so the pointer is tested before its id is read. Null means
// that no row has the id.
wxWindow* ControlOf(const FieldBindings& bindings, const std::string& id) {
    for (const FieldBinding& b : bindings)
        if (b.field && b.field->fieldId == id) return b.control;
    return nullptr;
}
// The cast gives null both for a missing row and for a control of another kind. The marker text
// keeps that apart from a choice with nothing selected.
std::string ChoiceText(const FieldBindings& bindings, const std::string& id) {
    auto* choice = dynamic_cast<wxChoice*>(ControlOf(bindings, id));
    return choice ? std::string(choice->GetStringSelection().utf8_str()) : "(no choice)";
}
// -99 stands for "no spin control", a number that none of the expected values uses.
int SpinValue(const FieldBindings& bindings, const std::string& id) {
    auto* spin = dynamic_cast<wxSpinCtrl*>(ControlOf(bindings, id));
    return spin ? spin->GetValue() : -99;
}

TEST_F(AudioVideoPage, OnePollAsksEveryFieldInOrderAndShowsTheAnswers) {
    for (const bool encoderMode : {false, true}) {
        SCOPED_TRACE(encoderMode ? "app mode 1" : "app mode 0");
        // The second round needs a page built under the new mode, so the one from the first round
        // is closed before the mode changes.
        ClosePage();
        SelectAppMode(encoderMode ? "Varnock" : "Normal", Startup());
        Answer("resolution", "3");
        Answer("samplerate", "44100");
        Answer("iframe", "150");
        Answer("channels", "16");
        Open();
        // Counted after opening, so that only the requests of the poll below are compared.
        const size_t before = Requests().size();
        PollOnce(Queries(encoderMode).size());
        EXPECT_EQ(RequestsFrom(before), Queries(encoderMode));
        EXPECT_EQ(ChoiceText(page_->videoBindings, "Resolution"), "FULL");
        EXPECT_EQ(ChoiceText(page_->audioBindings, "SampleRate"), "44.1k");
        EXPECT_EQ(ChoiceText(page_->audioBindings, "AudioChannels"), "16-ch");
        EXPECT_EQ(SpinValue(page_->videoBindings, "KeyFrame"), 150);
        // The extra row in app mode 1 is the down-conversion switch.
        EXPECT_EQ(page_->videoBindings.size(), encoderMode ? 17u : 16u);
        // The audio rows carry the fields' ids.
        EXPECT_EQ(page_->audioBindings[0].label, "AudioCodec");
        EXPECT_EQ(page_->videoBindings[0].label, "Resolution");
        if (encoderMode) {
            EXPECT_FALSE(qvtest::SaveScreenshot("audio-video", "page").empty());
        }

        // 32000 is none of the rates: the choice keeps what it showed.
        Answer("samplerate", "32000");
        PollOnce(Queries(encoderMode).size());
        EXPECT_EQ(ChoiceText(page_->audioBindings, "SampleRate"), "44.1k");
    }
}

TEST_F(AudioVideoPage, ApplySendsEverySettingInOneOrderedTask) {
    // The streaming round comes first. The page it opens is kept, so the second round applies the
    // same settings with just the stream state changed.
    for (const int streaming : {1, 0}) {
        SCOPED_TRACE(streaming ? "streaming" : "not streaming");
        streaming_ = streaming;
        if (!page_) {
            Answer("resolution", "3");
            Answer("samplerate", "48000");
            Answer("iframe", "150");
            Open();
            PollOnce(Queries(true).size());
        }
        const size_t before = Requests().size();
        Click(page_->ApplyButton());
        // The click only starts the work, so the event loop has to run until the page reports that
        // it is sending.
        ASSERT_TRUE(qvtest::PumpUntil([&] { return StatusText() == "send..."; }));
        AwaitApplyAndPoll(before, "get::samplerate");
        const std::vector<std::string> sent = RequestsFrom(before);
        // The stream state is asked first because it decides whether a "stop" precedes the
        // settings.
        std::vector<std::string> expected = {"get::isStreaming"};
        if (streaming) expected.push_back("stop");
        // "FULL" goes as 3, the pause stays with the client.
        for (const char* c : {"set::resolution::3", "set::downconvert::0", "set::color::0",
                              "set::nativecolorspace::0", "set::iframe::150"})
            expected.push_back(c);
        // Must hold before the next line, which copies that many entries from the front of the
        // list.
        ASSERT_GE(sent.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
        // Gives the first position of a request, or the size of the list if it was never sent. The
        // second meaning is what the not-streaming branch relies on.
        auto at = [&](const std::string& text) {
            return static_cast<long>(std::find(sent.begin(), sent.end(), text) - sent.begin());
        };
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "msleep:50"), 0);
        EXPECT_LT(at("set::downconvertHD::0"), at("set::audiocodec::0"));
        EXPECT_LT(at("set::codecDynamicRes::0"), at("set::audiocodec::0"));
        // The order matters from here on: all settings go out before the restart, and the restart
        // is asked about only after it was ordered.
        EXPECT_LT(at("set::samplerate::48000"), at("restart"));
        EXPECT_LT(at("restart"), at("isrestarting"));
        const long started = at("start");
        // A stream that was running is started again once the restart has been asked about, and
        // before the page polls anew. One that was not running must stay stopped, so "start" must
        // be absent.
        if (streaming) {
            EXPECT_LT(at("isrestarting"), started);
            EXPECT_LT(started, at("get::resolution"));
        } else {
            EXPECT_EQ(started, static_cast<long>(sent.size()));
        }
        // One more poll after the apply.
        EXPECT_EQ(sent.back(), "get::samplerate");
    }
}

TEST_F(AudioVideoPage, BadAnswersLeaveTheControlsAndAGoodPollShows) {
    // Known good values come first, so that a control which wrongly reacts to a bad answer is seen
    // to change.
    Answer("resolution", "1");
    Answer("codecPreferQualityI", "40");
    Answer("samplerate", "44100");
    Open();
    PollOnce(Queries(true).size());
    EXPECT_EQ(ChoiceText(page_->videoBindings, "Resolution"), "2/3");
    // Two words the encoder may send in place of a value, and a run of 2999 digits that fits no
    // integer. The choices must go on showing "2/3" and "44.1k".
    for (const std::string& bad : {std::string("unknown"), std::string("unsupported"), std::string(2999, '7')}) {
        SCOPED_TRACE(bad.substr(0, 20));
        for (const auto& k : kVideoKeys) Answer(k, bad);
        for (const auto& k : kAudioKeys) Answer(k, bad);
        Answer("downconvertHD", bad);
        PollOnce(Queries(true).size());
        EXPECT_EQ(ChoiceText(page_->videoBindings, "Resolution"), "2/3");
        EXPECT_EQ(ChoiceText(page_->audioBindings, "SampleRate"), "44.1k");
    }
    // Spin answers are held to the control's range.
    const struct {
        const char* answer;
        int shown;
    } spins[] = {{"99999999999", 300}, {"-5", 0}, {"12abc", 12}, {"-99999999999", 0}, {"250", 250}};
    for (const auto& c : spins) {
        Answer("codecPreferQualityI", c.answer);
        PollOnce(Queries(true).size());
        EXPECT_EQ(SpinValue(page_->videoBindings, "PreferQualityI"), c.shown) << c.answer;
    }
    // Ends with usable answers, to show that the bad ones did not stop the page from updating.
    Answer("resolution", "0");
    Answer("samplerate", "48000");
    PollOnce(Queries(true).size());
    EXPECT_EQ(ChoiceText(page_->videoBindings, "Resolution"), "1/2");
    EXPECT_EQ(ChoiceText(page_->audioBindings, "SampleRate"), "48k");
}

}  // namespace
