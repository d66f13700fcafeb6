#pragma once
// Steps the page tests share: a control's event as a click would make it,
// showing a page, waiting until a page has nothing in flight, a page's end
// (its watches and tasks over, its window gone), and a hook that answers
// (and notes) every modal dialog.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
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

}  // namespace qvtest
