/*
 * Gives a page its timed watches, its messages from other threads, and its way of sending and
 * showing field values. A timer event reaches OnTimer, which signals the watch at the place given
 * by the event's id; answers come back through the mailbox as events that StartWatch has bound. In
 * the other direction CommandsOfControls reads the controls into commands, and the page's task
 * queue sends these finished texts on a worker. ApplyResultsToBindings writes answers into bound
 * controls. Destruction closes the mailbox first and then deletes the timers.
 */
#include "control-program/shell/base_panel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "control-program/model/decimal_text.h"
#include "control-program/model/escaping.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"

namespace {
constexpr int kStatusShowMs = 1000;

wxStatusBar* StatusBarAbove(wxWindow* window) {
    for (wxWindow* w = window; w; w = w->GetParent()) {
        if (auto* frame = dynamic_cast<wxFrame*>(w)) return frame->GetStatusBar();
    }
    return nullptr;
}

// The text is not copied here, so the handlers turn it into a wxString before they return.
const char* PayloadText(wxEvent& event) {
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    if (data == nullptr) {
        Level1Printf("## not data event? %d %d  \n", event.GetId(), event.GetEventType());
        return nullptr;
    }
    return reinterpret_cast<const char*>(data->Buffer());
}
}  // namespace

PageMan::PageMan(wxWindow* parent, wxWindowID id)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, "panel"),
      mailbox(std::make_shared<PageMailbox>(this)),
      statusTimer(this, kClearStatusId) {
    Bind(PageTextEventType, &PageMan::ShowStatusText, this, kStatusTextId);
    Bind(PageTextEventType, &PageMan::PopStatusText, this, kClearStatusId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { PopStatusText(e); }, kClearStatusId);
    Bind(MessageEventType, &PageMan::ShowMessage, this, kMessageId);
}

PageMan::~PageMan() {
    DebugLevel1Printf("%s() called\n", "PageMan::~PageMan");
    // Watches and workers that come later drop what they bring.
    mailbox->Close();
}

void PageMan::OnReceive(wxEvent& event) {
    DebugLevel2Printf("## receive: %s[%d] at(%p)\n", "PageMan::OnReceive", event.GetId(),
                      static_cast<void*>(&event));
}

void PageMan::OnTimer(wxTimerEvent& event) {
    const int id = event.GetId();
    // Once StopWatches has emptied the list no id is in range, so a late tick is dropped.
    if (id < 0 || id >= static_cast<int>(watches.size())) return;
    DebugPrintf("PageMan::OnTimer: %d\n", id);
    watches[static_cast<size_t>(id)]->Signal();
}

// Pushes the text onto the stack of field 0 instead of overwriting it, so that PopStatusText can
// uncover what stood below. Without a frame or status bar above the page nothing is shown and no
// timer starts.
void PageMan::ShowStatusText(wxEvent& event) {
    wxStatusBar* bar = StatusBarAbove(this);
    if (bar == nullptr) return;
    const char* text = PayloadText(event);
    if (text == nullptr) return;
    bar->PushStatusText(wxString::FromUTF8(text), 0);
    statusTimer.StartOnce(kStatusShowMs);
}

void PageMan::PopStatusText(wxEvent&) {
    if (wxStatusBar* bar = StatusBarAbove(this)) bar->PopStatusText(0);
}

void PageMan::ShowMessage(wxEvent& event) {
    std::printf("%s() \n", "PageMan::ShowMessage");
    const char* text = PayloadText(event);
    if (text == nullptr) return;
    wxDialog dialog(this, wxID_ANY, "Message");
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new wxStaticText(&dialog, wxID_ANY, wxString::FromUTF8(text)), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 12);
    box->Add(dialog.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND);
    box->AddSpacer(4);
    dialog.SetSizerAndFit(box);
    dialog.CentreOnParent();
    // ShowModal runs its own event loop, so timers and posted events are still handled while the
    // box is open, and this handler returns only after it closes.
    dialog.ShowModal();
}

BasePanel::BasePanel(wxWindow* parent, wxWindowID id)
    : PageMan(parent, id), tasks_(std::make_shared<PageTaskQueue>(mailbox)) {
    Bind(DoneEventType, &BasePanel::OnConfigDone, this, kDoneId);
}

BasePanel::~BasePanel() {
    // Closed here already, because the base destructor runs only after timers_ and tasks_ are
    // gone; ~PageMan then calls Close a second time.
    mailbox->Close();
    for (wxTimer* timer : timers_) delete timer;  // made here, deleted here, on the GUI thread
    // A watch ends with its thread and may outlast the page, so it must not keep a pointer to a
    // deleted timer.
    for (BaseWatch* watch : watches) watch->timer = nullptr;
}

void BasePanel::RegisterWatch(BaseWatch* watch) {
    // Taken before the push, so the third watch gets id 2 and OnTimer finds it at watches[2].
    // Removing or reordering single entries would send ticks to the wrong watch.
    const int place = static_cast<int>(watches.size());
    watches.push_back(watch);
    auto* timer = new wxTimer(this, place);
    timers_.push_back(timer);
    watch->timer = timer;
    Bind(wxEVT_TIMER, &PageMan::OnTimer, static_cast<PageMan*>(this), place);
}

// Each call with a watch registers it and makes a timer, so a watch goes through here once;
// StartWatches is the way to start it again. A null watch just connects the events.
void BasePanel::StartWatch(BaseWatch* watch, int id, wxEventType type, int interval, bool start, Handler handler) {
    if (watch) {
        RegisterWatch(watch);
        watch->SetTarget(mailbox, id, type);
        watch->interval = interval;
        if (watch->timer->IsRunning()) {
            std::printf(" # restart Timer..\n");
            watch->timer->Stop();
            if (interval > 0) {
                if (watch->signalAtStart) watch->Signal();
                watch->timer->Start(interval, watch->oneShot != 0);
            }
        }
        if (interval > 0 && start) {
            // The early Signal spares the first reading a full interval: with 5000 ms the first
            // tick comes 5 seconds later.
            if (watch->signalAtStart) watch->Signal();
            watch->timer->Start(interval, watch->oneShot != 0);
        } else if (interval == 0 && start) {
            // Interval 0 means a single tick after 100 ms. A negative interval starts nothing.
            std::printf("# call one shot\n");
            watch->timer->StartOnce(100);
        }
    }
    if (handler)
        Bind(type, handler, static_cast<PageMan*>(this), id);
    else
        Bind(type, &PageMan::OnReceive, static_cast<PageMan*>(this), id);
}

void BasePanel::StartWatches() {
    for (BaseWatch* watch : watches) watch->StartPolling();
}

// Keeps the watches in the list, so StartWatches can start them again; after StopWatches it finds
// none.
void BasePanel::StopWatchTimers() {
    for (BaseWatch* watch : watches)
        if (watch->timer) watch->timer->Stop();
}

void BasePanel::StopWatches() {
    for (BaseWatch* watch : watches) {
        // The timer goes first, so that it gives no new tick to a watch already told to stop.
        if (watch->timer) watch->timer->Stop();
        watch->RequestStop();
    }
    watches.clear();
}

std::vector<std::string> BasePanel::CommandsOfControls(const FieldBindings& bindings) const {
    std::vector<std::string> commands;
    for (const FieldBinding& b : bindings) {
        const PresetField* f = b.field;
        // A field skipped here leaves no placeholder, and a field may give several commands, so
        // places in the result do not match places in the bindings.
        if (f == nullptr || f->localOnly || f->blankRow || f->readOnly || f->pageApplied) continue;
        std::vector<std::string> more;
        switch (f->kindCode) {
            case kFieldText:
                if (auto* text = dynamic_cast<wxTextCtrl*>(b.control))
                    more = f->SetCommandsCStr(text->GetValue().utf8_str().data());
                break;
            case kFieldChoice:
                if (auto* choice = dynamic_cast<wxChoice*>(b.control))
                    more = f->SetCommandsInt(f->ChoiceValue(choice->GetSelection(), -1));
                break;
            case kFieldZeroOne:
            case kFieldOnOff:
                if (auto* check = dynamic_cast<wxCheckBox*>(b.control)) more = f->SetCommandsInt(check->GetValue() ? 1 : 0);
                break;
            case kFieldInt:
            case kFieldIntRange:
                if (auto* spin = dynamic_cast<wxSpinCtrl*>(b.control)) more = f->SetCommandsInt(spin->GetValue());
                break;
            default:
                break;
        }
        commands.insert(commands.end(), more.begin(), more.end());
    }
    return commands;
}

bool BasePanel::ApplyControls(const FieldBindings& bindings, int flags) {
    // The controls are read here, before the task is queued, so later edits do not change it and
    // the worker gets plain strings.
    return RunExternalTask(CommandsOfControls(bindings), flags);
}

bool BasePanel::RunExternalTask(std::vector<std::string> commands, int flags, int doneId, wxEventType doneType) {
    // The braces fill ApplyTask by position, so this and RunExternalWork depend on the order of
    // its members. An empty command list still makes a task, which can restart or notify.
    return tasks_->Start(ApplyTask{std::move(commands), flags, doneId, doneType});
}

bool BasePanel::RunExternalWork(std::function<void()> work, std::vector<std::string> commands, int flags, int doneId,
                                wxEventType doneType) {
    ApplyTask task{std::move(commands), flags, doneId, doneType, std::move(work)};
    return tasks_->Start(std::move(task));
}

PageDataEvent* PageDataOf(wxEvent& event, const char* page) {
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    if (data == nullptr)
        std::printf("## NOT PageData Event??: %s[%d] of [%d] at(%p)\n", page, event.GetId(), event.GetEventType(),
                    static_cast<void*>(&event));
    return data;
}

void RestartPageWatches(BasePanel& page) {
    Level3Printf("Done\n");
    page.StartWatches();
}

bool StartExternalTask(BasePanel* page, int doneId, wxEventType doneType, std::vector<std::string> commands,
                       int notify) {
    if (page == nullptr) return false;
    // A nonzero notify becomes exactly kApplyNotify, so a caller's 1 is not taken for
    // kApplyRestart.
    return page->RunExternalTask(std::move(commands), notify ? kApplyNotify : 0, doneId, doneType);
}

void BasePanel::ShowReadOnlyResult(const FieldBinding& binding, const EncResultList& results, int index) {
    auto* label = dynamic_cast<wxStaticText*>(binding.control);
    const EncCmd* result = results.At(index);
    std::string shown;
    if (label && result && ReadOnlyResultText(*binding.field, *result, shown)) label->SetLabel(wxString::FromUTF8(shown));
}

void BasePanel::ApplyResultsToBindings(const FieldBindings& bindings, const EncResultList& results, int start) {
    for (size_t i = 0; i < bindings.size(); ++i) {
        // Each binding uses up one result, even when it is skipped below. With start 4, binding 2
        // reads entry 6; a list of 6 entries ends at 5, so the loop stops there.
        const int n = start + static_cast<int>(i);
        if (n < 0 || n >= static_cast<int>(results.Count())) {
            std::printf("## Not enough result data for [%d+%d]\n", static_cast<int>(i), start);
            return;
        }
        const FieldBinding& b = bindings[i];
        if (b.control == nullptr) {
            std::printf("no wxc? %-15s: %p,%p \n", b.label.c_str(), static_cast<const void*>(b.field), nullptr);
            continue;
        }
        if (b.field == nullptr) continue;
        if (b.field->readOnly && dynamic_cast<wxStaticText*>(b.control)) {
            ShowReadOnlyResult(b, results, n);
            continue;
        }
        const EncCmd& r = results.entries[static_cast<size_t>(n)];
        const PresetField& f = *b.field;
        // Choices and switches read the answer through the field (its hook,
        // its values): an answer that is none of them leaves the control.
        switch (f.kindCode) {
            case kFieldText:
                // ChangeValue, unlike SetValue, sends no text event, so showing an answer does not
                // look like an edit by the user.
                if (auto* text = dynamic_cast<wxTextCtrl*>(b.control))
                    text->ChangeValue(wxString::FromUTF8(f.encodeValue ? UnescapeFieldValue(r.text) : r.text));
                break;
            case kFieldChoice:
                if (auto* choice = dynamic_cast<wxChoice*>(b.control)) {
                    const int index = f.ChoiceIndex(f.AnswerInt(r.text, -1), -1);
                    if (index >= 0 && index < static_cast<int>(choice->GetCount())) choice->SetSelection(index);
                }
                break;
            case kFieldZeroOne:
            case kFieldOnOff:
                if (auto* check = dynamic_cast<wxCheckBox*>(b.control)) {
                    const int value = f.AnswerInt(r.text, -1);
                    // The fallback -1 leaves the box alone, while a value of 2 ticks it just as 1
                    // does.
                    if (value >= 0) check->SetValue(value != 0);
                }
                break;
            case kFieldInt:
            case kFieldIntRange:
                if (auto* spin = dynamic_cast<wxSpinCtrl*>(b.control)) {
                    // A number past the control's range shows its end.
                    int value = 0;
                    // A hooked or slider field converts its own answer with 0 as the fallback,
                    // which is then clamped and shown. For the others, text that cannot be read as
                    // a number leaves the control unchanged.
                    const bool converted = f.answerHook || dynamic_cast<const PresetField_SLIDER*>(&f);
                    if (converted)
                        value = f.AnswerInt(r.text, 0);
                    else if (!ReadDecimalIntSaturated(r.text, value))
                        break;
                    // With a range of 0 to 100, an answer of "250" sets 100.
                    spin->SetValue(std::clamp(value, spin->GetMin(), spin->GetMax()));
                }
                break;
            default:
                break;
        }
    }
}
