/*
 * Builds the output page, polls the decoder for its values and sends each change the operator
 * makes as a set command. CreatePage looks up the fields of five groups, binds them to controls
 * and starts a watch that queries them in the same order. OnReceive hands the answers out purely
 * by position, group after group and then the LUT rows, so the bindings and the watch's command
 * list must stay in step. OnControlEvent goes the other way, from a control's id through its
 * binding to the field that forms the command. The restart runs as a task of its own, with a
 * separate event for its end.
 */
#include "control-program/pages/vemo_output_panel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <memory>

#include "control-program/model/escaping.h"
#include "control-program/model/field_registry.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"

namespace {
constexpr int kBorder = 8;
constexpr int kWatchIntervalMs = 1000;
const char* const kGroupTitles[kOutputGroups] = {"General Settings", "Video Settings", "HDMI Output Settings",
                                                 "Override Video output w/o Meta-Data",
                                                 "Override Video/Audio Output"};

}  // namespace

std::vector<PresetField*> OutputPageFields(std::initializer_list<const char*> ids) {
    std::vector<PresetField*> fields;
    for (const char* id : ids) {
        // Some of the page's fields live outside the global list.
        PresetField* f = FindFieldById(id);
        // The scan can only fill a gap: a field found by FindFieldById is kept, and otherwise the
        // first object with this id wins.
        for (PresetField* any : AllFieldObjects())
            if (f == nullptr && any->fieldId == id) f = any;
        if (f) fields.push_back(f);
    }
    return fields;
}

namespace {
// The fields of each group in poll order; the start-up switches decide the
// rows of the first and third group.
std::array<std::vector<PresetField*>, kOutputGroups> GroupFields() {
    const StartupSettings& s = Startup();
    std::array<std::vector<PresetField*>, kOutputGroups> groups;
    groups[0] = s.enableShowAudioTimerSwitch
                    ? OutputPageFields({"standby_video", "standby_delay", "dec_latency", "show_audio", "show_timer"})
                    : OutputPageFields({"standby_video", "standby_delay", "dec_latency"});
    groups[1] = OutputPageFields({"sdi_output", "sdi_out_bits", "ForceRGB", "HDR_OVER_HDMI"});
    groups[2] = s.hideDolbyVisionOutput ? OutputPageFields({"DolbyUHDonly"})
                                        : OutputPageFields({"dolby_vs_output", "ForceNoMeta", "DolbyUHDonly"});
    groups[3] = OutputPageFields({"force_colorspace", "force_rangeinput", "force_oetf", "ForceMasterMin", "ForceMasterMax"});
    const auto& names = FieldGroupNames();
    // If the name is not registered or no list comes back, the fifth group stays empty. Its box is
    // still created, just without fields.
    if (auto it = names.find("dec_ov_video_audio"); it != names.end())
        if (std::unique_ptr<FieldList> list = FieldListForGroups(it->second)) groups[4] = *list;
    return groups;
}
}  // namespace

VemoOutputPanel::VemoOutputPanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) {}

VemoOutputPanel::~VemoOutputPanel() { DebugLevel1Printf("%s() called\n", "VemoOutputPanel::~VemoOutputPanel"); }

void VemoOutputPanel::CreatePage() {
    InitFieldTables();
    // The table gets the dimensions of the page's control arrays, and this has to happen before
    // BuildLutBox asks for the number of slots.
    lutFiles.SetSize(kLutRows, kLutSlots);
    SetScrollRate(10, 10);

    // This one copy feeds both the bindings and the watch's commands, which keeps the two in the
    // same order.
    const auto fields = GroupFields();
    std::array<wxStaticBoxSizer*, kOutputGroups> boxes{};
    for (int g = 0; g < kOutputGroups; ++g) {
        FieldBindings& bindings = groups_[static_cast<size_t>(g)];
        // The binding starts without a control. As long as it has none, OnControlEvent and the
        // text loop in OnReceive pass over it.
        for (PresetField* f : fields[static_cast<size_t>(g)]) bindings.emplace_back(f->label, f, nullptr);
        boxes[static_cast<size_t>(g)] = new wxStaticBoxSizer(wxVERTICAL, this, kGroupTitles[g]);
        boxes[static_cast<size_t>(g)]->Add(
            BuildFieldControls(kGroupTitles[g], fields[static_cast<size_t>(g)], bindings, kBuildNotify), 0, wxALL, 4);
    }

    restart_ = new wxButton(this, wxID_ANY, "restart");
    restart_->Bind(wxEVT_BUTTON, &VemoOutputPanel::OnRestartButton, this);

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(boxes[0], 0, wxEXPAND | wxALL, kBorder);
    left->Add(boxes[1], 0, wxEXPAND | wxALL, kBorder);
    left->Add(restart_, 0, wxALL, kBorder);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(boxes[2], 0, wxEXPAND | wxALL, kBorder);
    right->Add(boxes[3], 0, wxEXPAND | wxALL, kBorder);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    columns->Add(left, 0);
    columns->Add(right, 0);
    auto* below = new wxBoxSizer(wxHORIZONTAL);
    below->Add(boxes[4], 0, wxALL, kBorder);
    // With the switch off, lutStyle_ stays -1 and lutFields_ stays empty, so the poll asks for no
    // LUT files and OnReceive skips the LUT rows.
    if (Startup().enable3dLutConfig) {
        lutFiles.LoadFromPreferences();
        BuildLutBox(below);
    }
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(columns, 0);
    page->Add(below, 0);
    SetSizer(page);
    // Sizes the scrollable area to what the sizer needs, so that the scroll bars reach the whole
    // page when the window is smaller.
    FitInside();

    watchId_ = wxWindow::NewControlId();
    restartDoneId_ = wxWindow::NewControlId();
    // Bound to its own id, so that the end of another task on this page is not taken for the end
    // of a restart.
    Bind(DoneEventType, &VemoOutputPanel::OnRestartDone, this, restartDoneId_);
    auto* watch = new EncWatch(0, kWatchIntervalMs);
    // The order here is the contract with OnReceive: groups 0 to 4, then the LUT fields, one
    // result per field. If the first groups have 3, 4 and 3 fields, their answers start at 0, 3
    // and 7, and the fourth group's at 10.
    for (const auto& group : fields) AddFieldQueries(watch->commands, &group);
    if (!lutFields_.empty()) AddFieldQueries(watch->commands, &lutFields_);
    watch->verbose = 1;
    watch->abortOnFailure = 1;
    StartWatch(watch, watchId_, PageDataEventType, 0, false);
}

// Labels are compared in group order, so if two fields share a label the one in the earlier group
// is returned.
wxWindow* VemoOutputPanel::Control(const std::string& label) const {
    for (const FieldBindings& group : groups_)
        for (const FieldBinding& b : group)
            if (b.field && b.field->label == label) return b.control;
    return nullptr;
}

void VemoOutputPanel::OnControlEvent(wxCommandEvent& event) {
    const FieldBinding* found = nullptr;
    for (const FieldBindings& group : groups_) {
        for (const FieldBinding& b : group)
            if (b.control && b.control->GetId() == event.GetId()) {
                found = &b;
                break;
            }
        if (found) break;
    }
    // An event from a control that belongs to no binding ends here and sends nothing.
    if (found == nullptr || found->field == nullptr) return;
    const PresetField& f = *found->field;
    std::string command;
    // Text goes out as the UTF-8 string from the event. The other kinds report an integer, which
    // ChoiceValue turns into the field's own value before the command is formed.
    if (f.kindCode == kFieldText)
        command = f.SetCommand(std::string(event.GetString().utf8_str()));
    else
        command = f.SetCommandInt(f.ChoiceValue(event.GetInt(), -1));
    if (command.empty()) return;
    // One task per change, after the ones before it: typing "0.01" leaves
    // the decoder on "0.01", never on a text typed before it.
    RunExternalTask({command}, 0);
}

void VemoOutputPanel::OnRestartButton(wxCommandEvent&) {
    // The restart wait runs in the task; the window keeps answering.
    RunExternalTask({"restart"}, kApplyNotify, restartDoneId_, DoneEventType);
}

// Runs when the task reports its end, not at the click, so the message appears after the restart
// wait.
void VemoOutputPanel::OnRestartDone(wxEvent&) { std::printf("## restart command issued\n"); }

void VemoOutputPanel::OnReceive(wxEvent& event) {
    // Results are told apart by the watch's id; an event with another id must not be read as this
    // page's poll.
    if (event.GetId() != watchId_) return;
    PageDataEvent* data = PageDataOf(event, "VemoOutputPanel::OnReceive");
    if (data == nullptr) return;
    EncResultList* results = data->Results();
    std::printf("count:%d\n", results ? static_cast<int>(results->Count()) : 0);
    if (results == nullptr) return;  // a failed poll: every control keeps its value
    int start = 0;
    for (const FieldBindings& group : groups_) {
        ApplyResultsToBindings(group, *results, start);
        // A text written by the poll counts as a change, so the page sends
        // the values it just read back (the decoder's known echo).
        for (size_t i = 0; i < group.size(); ++i) {
            const int n = start + static_cast<int>(i);
            // A short list stops this group's loop, and since start still moves on, the later
            // groups stop at once too. Their text controls are not written here.
            if (n >= static_cast<int>(results->Count())) break;
            const FieldBinding& b = group[i];
            auto* text = dynamic_cast<wxTextCtrl*>(b.control);
            // The cast gives null for other kinds of control and for a missing one. Read-only
            // fields are left to ApplyResultsToBindings.
            if (text == nullptr || b.field == nullptr || b.field->readOnly) continue;
            const std::string& answer = results->entries[static_cast<size_t>(n)].text;
            // Fields marked encodeValue travel in escaped form, so the answer is unescaped before
            // the operator sees it.
            text->SetValue(wxString::FromUTF8(b.field->encodeValue ? UnescapeFieldValue(answer) : answer));
        }
        // Moves on by the full group size, including fields that were skipped above, because each
        // of them took one result in the poll.
        start += static_cast<int>(group.size());
    }
    // After the last group, start is the index of the first LUT answer, which is where the watch
    // placed those queries.
    if (lutStyle_ >= 0) ApplyLutResults(*results, start);
}
