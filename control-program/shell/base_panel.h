#pragma once
// A page of the main window's notebook: its watches (timers on the GUI
// thread, one per watch, the timer id being the watch's place), a status
// line and a message box that other threads post to, and the steps that
// turn bound controls into commands for an ordered worker task.
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/enc_cmd_list.h"
#include "control-program/shell/field_binding.h"
#include "control-program/shell/watches.h"

class PageDataEvent;
class wxGridBagSizer;

// Builder flags: 4 connects each control's change to OnControlEvent, 8
// left-aligns the labels.
enum BuildFlags : int {
    kBuildNotify = 4,
    kBuildLeftLabels = 8,
};

wxArrayString ToWxArrayString(const std::vector<std::string>& texts);

class PageMan : public wxScrolledWindow {
public:
    PageMan(wxWindow* parent, wxWindowID id);
    ~PageMan() override;

    virtual void OnReceive(wxEvent& event);
    void OnTimer(wxTimerEvent& event);
    void ShowStatusText(wxEvent& event);
    void PopStatusText(wxEvent& event);
    void ShowMessage(wxEvent& event);

    std::vector<BaseWatch*> watches;  // not owned: each ends with its thread
    std::shared_ptr<PageMailbox> mailbox;

protected:
    wxTimer statusTimer;
};

class BasePanel : public PageMan {
public:
    BasePanel(wxWindow* parent, wxWindowID id);
    ~BasePanel() override;

    virtual void CreatePage() {}
    virtual void OnConfigDone(wxEvent&) {}
    virtual void OnControlEvent(wxCommandEvent&) {}
    // One grid row per field (binding i for field i); the bindings get
    // their controls. The page adds the sizer to its layout.
    virtual wxGridBagSizer* BuildFieldControls(const std::string& group, const std::vector<PresetField*>& fields,
                                               FieldBindings& bindings, int flags);

    // The watch joins the page: its timer is the page's, with its place as id.
    void RegisterWatch(BaseWatch* watch);
    // Registers (when given) and (re)starts a watch, and connects the page's
    // events of (id, type) to handler, or to OnReceive.
    using Handler = void (PageMan::*)(wxEvent&);
    void StartWatch(BaseWatch* watch, int id, wxEventType type, int interval, bool start, Handler handler = nullptr);
    void StartWatches();
    void StopWatchTimers();
    // The quit step: every watch stopped and forgotten.
    void StopWatches();

    // The commands of the bound controls (a missing or wrong-class control
    // gives none); with kApplyRestart "restart" is added by the task.
    std::vector<std::string> CommandsOfControls(const FieldBindings& bindings) const;
    // One ordered task of this page: the bindings' commands with flags.
    bool ApplyControls(const FieldBindings& bindings, int flags);
    bool RunExternalTask(std::vector<std::string> commands, int flags, int doneId = kDoneId,
                         wxEventType doneType = DoneEventType);
    // One ordered task that runs work on the worker (then the commands).
    bool RunExternalWork(std::function<void()> work, std::vector<std::string> commands, int flags, int doneId,
                         wxEventType doneType);
    // Steps that wait (service commands, pauses) as one task of the page's
    // order; with kApplyNotify the done event follows them.
    bool RunTaskWork(std::function<void()> work, int flags) {
        return RunExternalWork(std::move(work), {}, flags, kDoneId, DoneEventType);
    }
    // Answers into the bound controls: results start, start+1, ...
    void ApplyResultsToBindings(const FieldBindings& bindings, const EncResultList& results, int start);
    static void ShowReadOnlyResult(const FieldBinding& binding, const EncResultList& results, int index);

    bool TasksBusy() const { return tasks_->Busy(); }

private:
    wxWindow* BuildFieldControl(FieldBinding& binding, int flags);
    std::vector<wxTimer*> timers_;
    std::shared_ptr<PageTaskQueue> tasks_;
};

// The event as page data; anything else is traced as not page data (with
// the page's name) and gives null.
PageDataEvent* PageDataOf(wxEvent& event, const char* page);

// The "done" reaction of pages that read again: "Done" traced, every watch
// of the page started again.
void RestartPageWatches(BasePanel& page);

// A worker's task for a page, in the page's order.
bool StartExternalTask(BasePanel* page, int doneId, wxEventType doneType, std::vector<std::string> commands,
                       int notify);
