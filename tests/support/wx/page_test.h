#pragma once
// Steps the page tests share: a click as the toolkit delivers it, waiting
// until a page has nothing in flight, closing a page and its frame, and a
// hook that answers (and notes) every modal dialog.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>

#include <functional>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "tests/support/wx/wx_gui_test.h"

namespace qvtest {

inline bool ClickButton(wxButton* button) {
    if (button == nullptr) return false;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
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

// The page's watches stopped, every watch and worker ended, the frame gone.
inline bool ClosePage(BasePanel* page, wxFrame* frame, int workerWaitMs = 20000) {
    if (page) page->StopWatches();
    const bool ended = BaseWatch::WaitAllEnded(10000) && PageTaskQueue::WaitAllEnded(workerWaitMs);
    if (frame) frame->Destroy();
    PumpPending();
    return ended;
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
