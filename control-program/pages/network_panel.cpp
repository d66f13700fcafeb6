/*
 * Lays out the network settings in three boxes, fills them from polled answers and sends them back
 * as one task with a restart. CreatePage cuts one field group into slices for the boxes and
 * queries the same fields with one watch, so OnReceive can hand out the answers from fixed start
 * positions. The decoder note depends on both the address control and the last session tag, so it
 * is worked out again after a reading and after a server is chosen.
 */
#include "control-program/pages/network_panel.h"

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "control-program/pages/page_fields.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/network_page_rules.h"
#include "control-program/shell/prints.h"

namespace {
constexpr int kAddressWidth = 128;
// The ends are exclusive and count the group before the placeholder goes in: rate 0..2, decoder
// 3..6, error correction from 7. The starts count positions after it went in, so error correction
// begins at 8.
constexpr size_t kRateEnd = 3;
constexpr size_t kDecoderEnd = 7;
constexpr int kDecoderStart = 3;
constexpr int kFecStart = 8;

// Copies the pointers from `from` up to but not including `to`, and stops early on a short list: a
// group of 5 cut at 3 and 7 gives entries 3 and 4.
FieldList Slice(const FieldList& list, size_t from, size_t to) {
    FieldList part;
    for (size_t i = from; i < to && i < list.size(); ++i) part.push_back(list[i]);
    return part;
}

wxStaticBoxSizer* Boxed(wxWindow* page, const char* title, wxSizer* rows) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, page, title);
    box->Add(rows, 0, wxALL, 2);
    return box;
}
}  // namespace

void NetworkPanel::CreatePage() {
    InitFieldTables();
    FieldList group = GroupFields("network");
    const FieldList rate = Slice(group, 0, kRateEnd);
    FieldList decoder = Slice(group, kRateEnd, kDecoderEnd);
    const FieldList fec = Slice(group, kDecoderEnd, group.size());
    rateBindings = BindingsOf(rate);
    decoderBindings = BindingsOf(decoder);
    fecBindings = BindingsOf(fec);
    if (!decoderBindings.empty()) decoderBindings[0].width = kAddressWidth;
    // The note's place: the read-only placeholder after the address.
    PresetField* placeholder = FindFieldById("dummy");
    if (placeholder && !decoder.empty()) {
        // Fields and bindings go to BuildFieldControls side by side, so both get the placeholder
        // at index 1. In the group that is index 4, which exists as an insert position because a
        // non-empty decoder slice means at least four entries.
        decoderBindings.insert(decoderBindings.begin() + 1, FieldBinding("", placeholder, nullptr));
        decoder.insert(decoder.begin() + 1, placeholder);
        group.insert(group.begin() + static_cast<long>(std::min<size_t>(4, group.size())), placeholder);
    }
    // Asked last and given no binding, so OnReceive finds it at the end and Apply does not send
    // it.
    if (PresetField* session = FindFieldById("Meta_Network1")) group.push_back(session);

    wxGridBagSizer* rateRows = BuildFieldControls("rate", rate, rateBindings, 0);
    wxGridBagSizer* decoderRows = BuildFieldControls("decoder", decoder, decoderBindings, 0);
    wxGridBagSizer* fecRows = BuildFieldControls("fec", fec, fecBindings, 0);
    applyButton_ = new wxButton(this, wxWindow::NewControlId(), "Apply");
    applyButton_->Bind(wxEVT_BUTTON, &NetworkPanel::OnApply, this);
    liveButton_ = new wxButton(this, wxWindow::NewControlId(), "live IP");
    liveButton_->Bind(wxEVT_BUTTON, &NetworkPanel::OnLiveServer, this);
    decoderRows->Add(liveButton_, wxGBPosition(0, 2), wxDefaultSpan, wxALIGN_RIGHT | wxLEFT | wxRIGHT, 4);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(Boxed(this, "Bitrate and Buffer", rateRows));
    column->Add(8, 8);
    column->Add(Boxed(this, "Target Decoder", decoderRows));
    column->Add(8, 8);
    column->Add(Boxed(this, "Forward Error Collection", fecRows));
    column->Add(8, 8);
    column->Add(applyButton_);
    LayOutSettingsPage(*this, column);

    // Results: 0..2 rate, 3..7 decoder (4 the placeholder, not asked),
    // 8 and 9 error correction, 10 the session tag.
    StartSettingsWatch(*this, {&group}, watchId_);
}

void NetworkPanel::OnReceive(wxEvent& event) {
    EncResultList* results = ReceivedResults(event, "NetworkPanel::OnReceive");
    if (results == nullptr) return;
    ApplyResultsToBindings(rateBindings, *results, 0);
    ApplyResultsToBindings(decoderBindings, *results, kDecoderStart);
    ApplyResultsToBindings(fecBindings, *results, kFecStart);
    // Index -1 takes the last answer, the session tag. With no answers the earlier text stays.
    if (results->Count() > 0) sessionText = results->TextAt(-1);
    UpdateDecoderNote();
}

void NetworkPanel::OnConfigDone(wxEvent&) { SettingsPageDone(*this); }

void NetworkPanel::UpdateDecoderNote() {
    if (decoderBindings.size() < 2) return;
    auto* address = dynamic_cast<wxTextCtrl*>(decoderBindings[0].control);
    if (address == nullptr) return;
    // Index 1 is the note only when CreatePage found the placeholder, so the control's type is
    // checked before use.
    auto* note = dynamic_cast<wxStaticText*>(decoderBindings[1].control);
    if (note == nullptr) {
        Level1Printf("# NOT TXT FLD:%p\n", static_cast<void*>(decoderBindings[1].control));
        return;
    }
    const DecoderNote shown =
        DecoderNoteOf(LiveServers(), std::string(address->GetValue().utf8_str()), sessionText);
    switch (shown.colour) {
        case NoteColour::kWindowText: note->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)); break;
        case NoteColour::kOk: note->SetForegroundColour(wxColour(Colours().ok)); break;
        case NoteColour::kAlert: note->SetForegroundColour(wxColour(Colours().alert)); break;
    }
    note->SetLabel(wxString::FromUTF8(shown.text));
    // The new text may be wider or narrower, so the sizers have to run again.
    Layout();
}

void NetworkPanel::OnLiveServer(wxCommandEvent&) {
    std::printf("-----\n");
    auto* address = decoderBindings.empty() ? nullptr : dynamic_cast<wxTextCtrl*>(decoderBindings[0].control);
    if (address == nullptr) return;
    const LiveServerList& servers = LiveServers();
    // The dialog lives until the function returns and owns its children, so choice can still be
    // read after ShowModal.
    wxDialog dialog(this, wxID_ANY, "Choose Live Server", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
                    "dialog");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(&dialog, wxID_ANY, "Choose Live Server"), 0, wxALL, 4);
    auto* choice = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                ToWxArrayString(LiveServerNames(servers)));
    column->Add(choice, 0, wxALL | wxEXPAND, 4);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(&dialog, wxID_OK);
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(new wxButton(&dialog, wxID_CANCEL), 0, wxALL, 4);
    column->Add(buttons, 0, wxALL, 4);
    const std::string typed(address->GetValue().utf8_str());
    std::printf("%s\n", typed.c_str());
    // A negative index means the typed address matches no listed server, and nothing is
    // preselected.
    const int preselected = LiveServerIndexOfIp(servers, typed);
    if (preselected >= 0) choice->SetSelection(preselected);
    // OK copies the chosen server: none chosen, nothing to copy.
    ok->Enable(choice->GetSelection() != wxNOT_FOUND);
    // SetSelection raises no wxEVT_CHOICE, which is why the button's state is also set once by
    // hand before this.
    choice->Bind(wxEVT_CHOICE, [ok, choice](wxCommandEvent&) { ok->Enable(choice->GetSelection() != wxNOT_FOUND); });
    dialog.SetSizerAndFit(column);
    dialog.Centre(wxBOTH);
    const int result = dialog.ShowModal();
    std::printf("r:%d\n", result);
    const int chosen = choice->GetSelection();
    // The position in the choice serves as the index into servers, so LiveServerNames must keep
    // the list's order. wxNOT_FOUND is -1 and fails the range check.
    if (result != wxID_OK || chosen < 0 || chosen >= static_cast<int>(servers.size())) return;
    address->ChangeValue(wxString::FromUTF8(servers[static_cast<size_t>(chosen)].ip));
    // ChangeValue raises no text event, so the note is refreshed by hand. The address is sent only
    // with Apply.
    UpdateDecoderNote();
}

void NetworkPanel::ExpandBitrateSuffix() {
    if (rateBindings.empty()) return;
    auto* text = dynamic_cast<wxTextCtrl*>(rateBindings[0].control);
    if (text == nullptr) return;
    // Without an expanded value the control keeps what was typed.
    if (const auto expanded = ExpandBitrateUnits(std::string(text->GetValue().utf8_str())))
        text->ChangeValue(wxString::FromUTF8(*expanded));
}

void NetworkPanel::OnApply(wxCommandEvent&) {
    Level1Printf("button clicked \n");
    // Must come first: the commands are read from the controls, so the expanded number has to be
    // there already.
    ExpandBitrateSuffix();
    // One task: rate, decoder (the placeholder sends nothing), error
    // correction, then "restart".
    std::vector<std::string> commands = CommandsOfControls(rateBindings);
    for (const FieldBindings* list : {&decoderBindings, &fecBindings}) {
        const std::vector<std::string> more = CommandsOfControls(*list);
        commands.insert(commands.end(), more.begin(), more.end());
    }
    RunExternalTask(std::move(commands), kApplyRestart | kApplyNotify);
}
