#pragma once
// Steps the page tests share: a control's event as a click would make it,
// showing a page, waiting until a page has nothing in flight, a page's end
// (its watches and tasks over, its window gone), a hook that answers (and
// notes) every modal dialog, and the fixture every page test starts from.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/wx/wx_gui_test.h"

namespace qvtest {

// The event from control, handled at once by its handler chain.
template <class Event>
void Fire(wxWindow* control, Event event) {
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

inline bool ClickButton(wxButton* button) {
    if (button == nullptr) return false;
    Fire(button, wxCommandEvent(wxEVT_BUTTON, button->GetId()));
    return true;
}

// The page built and its frame on screen.
inline bool ShowPage(BasePanel* page, wxFrame* frame) {
    page->CreatePage();
    frame->Show();
    return PumpUntil([&] { return frame->IsShownOnScreen(); });
}

// No task queued or running, every watch awaiting its next request, and
// the events they posted handled.
inline bool SettlePage(BasePanel* page, int timeoutMs = 30000) {
    const bool settled = PumpUntil([&] {
        PumpPending();
        if (page->TasksBusy()) return false;
        for (BaseWatch* w : page->watches)
            if (!w->AwaitsRequest()) return false;
        return true;
    }, timeoutMs);
    PumpPending();
    return settled;
}

// Stops the page's watches, waits (bounded) for every watch and page task
// of the process to end and destroys the window; either may be null.
// false when a watch or task did not end in time.
inline bool ClosePage(BasePanel* page, wxWindow* window, int workerWaitMs = 20000) {
    if (page) page->StopWatches();
    const bool watchesEnded = BaseWatch::WaitAllEnded(10000);
    const bool tasksEnded = PageTaskQueue::WaitAllEnded(workerWaitMs);
    if (window) window->Destroy();
    PumpPending();
    return watchesEnded && tasksEnded;
}

// Answers each modal dialog with answer (wxID_OK when none) instead of
// showing it; keeps the static texts of the "Message" boxes.
class DialogAnswers : public wxModalDialogHook {
public:
    explicit DialogAnswers(std::function<int(wxDialog*)> answer = nullptr) : answer_(std::move(answer)) { Register(); }
    ~DialogAnswers() override { Unregister(); }
    std::vector<std::string> messages;

protected:
    int Enter(wxDialog* dialog) override {
        if (dialog->GetTitle() == "Message")
            for (wxWindow* child : dialog->GetChildren())
                if (auto* label = dynamic_cast<wxStaticText*>(child))
                    messages.push_back(std::string(label->GetLabel().utf8_str()));
        return answer_ ? answer_(dialog) : wxID_OK;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<int(wxDialog*)> answer_;
};

// A page test's surroundings: sockets up and the start-up settings at their
// defaults; peer_ (once Listen made it) the encoder the pages talk to; at
// the end the page closed (its watches and tasks over, its window gone),
// the encoder port back at its default and the settings reset. A test's
// own SetUp calls this one first; its own TearDown calls this one first and
// then puts back what it changed besides.
template <class Page>
class PageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SocketsStart(), 0);
        ResetStartupSettings();
    }
    void TearDown() override {
        ClosePage();
        peer_.reset();
        SetEncoderPort(1802);
        ResetStartupSettings();
        SocketsStop();
    }
    // peer_ answering with script, on a free loopback port, as the encoder.
    void Listen(FakeControlPort::Script script) {
        peer_ = std::make_unique<FakeControlPort>(std::move(script));
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        SetEncoderPort(peer_->Port());
    }
    // A new page (made by make, plain Page by default) in a shown frame of
    // size, with a status bar when statusBar.
    void Open(wxSize size, bool statusBar = false, const std::function<Page*(wxWindow*)>& make = nullptr) {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, size);
        if (statusBar) frame_->CreateStatusBar();
        page_ = make ? make(frame_) : new Page(frame_, wxID_ANY);
        ASSERT_TRUE(ShowPage(page_, frame_));
    }
    // The texts of the requests peer_ got, in order; those from position
    // first on.
    std::vector<std::string> Requests() const {
        std::vector<std::string> texts;
        for (const auto& r : peer_->Requests()) texts.push_back(r.text);
        return texts;
    }
    std::vector<std::string> RequestsFrom(size_t first) const {
        const std::vector<std::string> all = Requests();
        return first < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(first), all.end())
                                  : std::vector<std::string>{};
    }
    // How many times peer_ got text.
    int Asked(const std::string& text) const {
        int n = 0;
        for (const auto& r : peer_->Requests()) n += r.text == text;
        return n;
    }
    // The page ended as ClosePage above ends it, for a test that opens it
    // again (and for the end of every test).
    void ClosePage() {
        EXPECT_TRUE(qvtest::ClosePage(page_, frame_, closeWaitMs_));
        page_ = nullptr;
        frame_ = nullptr;
    }

    std::unique_ptr<FakeControlPort> peer_;
    wxFrame* frame_ = nullptr;
    Page* page_ = nullptr;
    int closeWaitMs_ = 20000;
};

}  // namespace qvtest
