/*
 * Runs the transport page and its dialog for guessing congestion windows. CreatePage builds
 * controls from three field lists and starts one watch that polls those fields plus the packet
 * size and bitrate; OnReceive splits the answers up again purely by their position, so the two
 * methods must agree on the order. Polled answers and the operator's clicks meet in
 * ShowProtocolBoxes and EnableManualFields, which decide what is visible and editable. OnGuess
 * seeds the dialog with the polled figures and copies its results into the window fields, and
 * OnApply sends the controls' values as commands.
 */
#include "control-program/pages/kopl_panel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/statbox.h>

#include <algorithm>

#include "control-program/model/decimal_text.h"
#include "control-program/pages/page_fields.h"
#include "control-program/shell/field_queries.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/window_guess.h"

namespace {
// The modal result of "Put Results" alone. It differs from wxID_OK, which lets OnGuess tell that
// button from the plain OK button.
constexpr int kGuessAccepted = 2;

// The number a result holds, or none.
bool ResultInt(const EncResultList& results, int index, int& value) {
    // The index is checked first, so a short list of answers counts as no number rather than being
    // read past its end. The index must not be negative.
    return index < static_cast<int>(results.Count()) && ReadDecimalIntSaturated(results.TextAt(index), value);
}
}  // namespace

KoplGuessDialog::KoplGuessDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                                 const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, position, size, style, name) {}

// Only the row records are deleted here. The spin controls they point to are child windows, which
// wxWidgets destroys with their parent.
KoplGuessDialog::~KoplGuessDialog() {
    for (InputRow* row : inputRows) delete row;
}

// Call this once, after initialPacketSize and initialBitrate have been set: both are read here,
// and later changes to them do not reach the spin controls.
void KoplGuessDialog::BuildContents() {
    struct Row {
        const char* label;
        int initial, low, high;
        const char* tip;
    };
    // OnCalc reads the inputs by index, so these rows must stay in this order. The numbers after
    // each label are the initial, lowest and highest value.
    const Row rows[] = {{"# of Interfaces:", 1, 1, 1000, nullptr},
                        {"Packet Size (Bytes):", initialPacketSize, 1, 20000, nullptr},
                        {"Bitrate (kbps):", initialBitrate, 1, 1000000, nullptr},
                        {"RTT (in ms):", 150, 1, 8000, "LAN: 110-300\nWiFi: 200-400\nLTE: 200-800\nBGAN: 1200"}};
    auto* inputs = new wxStaticBoxSizer(wxVERTICAL, this, "Guess KOPL parameters");
    auto* grid = new wxGridBagSizer(4, 4);
    int r = 0;
    for (const Row& row : rows) {
        auto* input = new InputRow;
        input->label = row.label;
        input->hint = row.tip ? row.tip : "";
        grid->Add(new wxStaticText(inputs->GetStaticBox(), wxID_ANY, row.label), wxGBPosition(r, 0), wxDefaultSpan,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        // A start value outside the row's range is pulled to the nearest end: a packet size of
        // 25000 would start at 20000.
        const int initial = std::clamp(row.initial, row.low, row.high);
        input->spin = new wxSpinCtrl(inputs->GetStaticBox(), wxID_ANY, wxString::Format("%d", initial),
                                     wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS | wxALIGN_RIGHT, row.low,
                                     row.high, initial);
        if (row.tip) input->spin->SetToolTip(row.tip);
        grid->Add(input->spin, wxGBPosition(r, 1), wxDefaultSpan, wxALIGN_RIGHT);
        inputRows.push_back(input);
        ++r;
    }
    // One width for the four, so that their edges line up.
    int width = 0;
    for (const InputRow* row : inputRows) width = std::max(width, row->spin->GetBestSize().x);
    for (InputRow* row : inputRows) row->spin->SetMinSize(wxSize(width, -1));
    inputs->Add(grid, 0, wxALL, 8);

    auto* outputs = new wxStaticBoxSizer(wxVERTICAL, this, "Calculated parameters");
    auto* results = new wxFlexGridSizer(2, 4, 8);
    results->Add(new wxStaticText(outputs->GetStaticBox(), wxID_ANY, "CWND (total):"));
    totalLabel = new wxStaticText(outputs->GetStaticBox(), wxID_ANY, "--");
    results->Add(totalLabel);
    results->Add(new wxStaticText(outputs->GetStaticBox(), wxID_ANY, "CWND_MIN/MAX:"));
    perInterfaceLabel = new wxStaticText(outputs->GetStaticBox(), wxID_ANY, "--");
    results->Add(perInterfaceLabel);
    outputs->Add(results, 0, wxALL, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // This button keeps wxDialog's standard handling, which ends the dialog with wxID_OK. OnGuess
    // does not take that as acceptance, so the figures are dropped.
    buttons->Add(new wxButton(this, wxID_OK), 0, wxLEFT | wxTOP, 10);
    calcButton = new wxButton(this, wxID_ANY, "Calc");
    calcButton->Bind(wxEVT_BUTTON, &KoplGuessDialog::OnCalc, this);
    buttons->Add(calcButton, 0, wxLEFT | wxTOP, 10);
    // The OK id, with its own handler in place of the standard one.
    putButton = new wxButton(this, wxID_OK, "Put Results");
    // OnPutResults does not skip the event, so the standard OK handling does not run after it and
    // the modal result stays kGuessAccepted.
    putButton->Bind(wxEVT_BUTTON, &KoplGuessDialog::OnPutResults, this);
    buttons->Add(putButton, 0, wxLEFT | wxTOP, 10);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(inputs, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 10);
    column->Add(outputs, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 10);
    column->Add(buttons, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(4, 8);
    SetSizerAndFit(column);
}

void KoplGuessDialog::OnCalc(wxCommandEvent&) {
    // Guards the four indexed reads below when BuildContents has not filled the rows.
    if (inputRows.size() < 4) return;
    const WindowGuess guess = GuessWindows(inputRows[0]->spin->GetValue(), inputRows[1]->spin->GetValue(),
                                           inputRows[2]->spin->GetValue(), inputRows[3]->spin->GetValue());
    Level2Printf("CWND_MAX/MIN: %d\n", guess.perInterface);
    Level2Printf("CWND Total  : %d\n", guess.ShownTotal());
    // The labels are also where the results are kept: OnGuess parses their text after the dialog
    // closes, so they must hold plain decimal numbers.
    totalLabel->SetLabel(wxString::Format("%d", guess.ShownTotal()));
    perInterfaceLabel->SetLabel(wxString::Format("%d", guess.perInterface));
    Layout();
}

void KoplGuessDialog::OnPutResults(wxCommandEvent& event) {
    // Calculates again before closing, so the figures handed over match the current inputs even if
    // Calc was never pressed or an input changed after it.
    OnCalc(event);
    EndModal(kGuessAccepted);
}

void KOPLPanel::CreatePage() {
    InitFieldTables();
    const FieldList protocol = GroupFields("usekopl");
    const FieldList transport = GroupFields("kopl");
    const FieldList udp = GroupFields("udp");
    protocolBindings = BindingsOf(protocol);
    transportBindings = BindingsOf(transport);
    udpBindings = BindingsOf(udp);
    // Entry 0 is the manual switch, a check box that carries its own text, so its separate label
    // is cleared. The other entries get their hints from the field table.
    for (size_t i = 0; i < transportBindings.size(); ++i) {
        if (i == 0)
            transportBindings[i].label.clear();  // the check box shows its own label
        else
            transportBindings[i].hint = transportBindings[i].field->hintText;
    }
    for (FieldBinding& b : udpBindings)
        b.hint = "Multiplex: one stream split (50/50) into two connections\nBroadcast: two duplicated streams to two "
                 "decoders\n";

    pageColumn = new wxBoxSizer(wxVERTICAL);
    wxGridBagSizer* protocolRow = BuildFieldControls("usekopl", protocol, protocolBindings, 0);
    transportBox = new wxStaticBoxSizer(wxVERTICAL, this, "KOPL Settings");
    transportBox->Add(BuildFieldControls("kopl", transport, transportBindings, 0), 0, wxALL, 2);
    udpBox = new wxStaticBoxSizer(wxVERTICAL, this, "UDP Settings");
    udpBox->Add(BuildFieldControls("udp", udp, udpBindings, 0), 0, wxALL, 2);

    // A list may be empty or an entry may have no control, so both are tested before a handler is
    // bound.
    if (!protocolBindings.empty() && protocolBindings[0].control)
        protocolBindings[0].control->Bind(wxEVT_CHOICE, &KOPLPanel::OnProtocolChanged, this);
    if (!transportBindings.empty() && transportBindings[0].control)
        transportBindings[0].control->Bind(wxEVT_CHECKBOX, &KOPLPanel::OnManualChanged, this);
    applyButton_ = new wxButton(this, wxWindow::NewControlId(), "Apply");
    applyButton_->Bind(wxEVT_BUTTON, &KOPLPanel::OnApply, this);
    guessButton_ = new wxButton(this, wxID_ANY, "Guess");
    guessButton_->Bind(wxEVT_BUTTON, &KOPLPanel::OnGuess, this);
    auto* buttons = new wxGridBagSizer(10, 6);
    buttons->Add(applyButton_, wxGBPosition(0, 0));
    buttons->Add(guessButton_, wxGBPosition(0, 1));

    pageColumn->Add(8, 8);
    pageColumn->Add(protocolRow);
    pageColumn->Add(4, 4);
    pageColumn->Add(transportBox);
    pageColumn->Add(4, 4);
    pageColumn->Add(udpBox);
    pageColumn->Add(8, 8);
    pageColumn->Add(buttons);
    LayOutSettingsPage(*this, pageColumn);

    // 13 requests: the three lists, then the packet size and the bitrate.
    EncWatch* watch = StartSettingsWatch(*this, {&protocol, &transport, &udp}, watchId_);
    // When the field table lacks one of these fields, a fixed command is polled instead. Either
    // way exactly two requests are added, packet size first, because OnReceive finds them by
    // counting on from the UDP fields.
    const PresetField* packetSize = FindFieldById("c_packetsize");
    const PresetField* bitrate = FindFieldById("TargetBitrate");
    watch->commands.AddInt(packetSize ? packetSize->GetCommand() : "get::packetsize", 1391);
    watch->commands.AddInt(bitrate ? bitrate->GetCommand() : "get::bitrate", 4001);
}

void KOPLPanel::OnReceive(wxEvent& event) {
    EncResultList* results = ReceivedResults(event, "KOPLPanel::OnReceive");
    if (results == nullptr) return;
    ApplyResultsToBindings(protocolBindings, *results, 0);
    ApplyResultsToBindings(transportBindings, *results, 1);
    // The answers come in request order. With one protocol field, nine transport fields and one
    // UDP field, transport starts at 1, UDP at 10, the packet size is at 11 and the bitrate at 12.
    const int udpStart = 1 + static_cast<int>(transportBindings.size());
    ApplyResultsToBindings(udpBindings, *results, udpStart);
    int value = 0;
    if (ResultInt(*results, 0, value)) ShowProtocolBoxes(value);
    // Any answer other than 0 or 1 leaves the fields enabled or disabled as they were.
    if (ResultInt(*results, 1, value) && (value == 0 || value == 1)) EnableManualFields(value);
    const int polledStart = udpStart + static_cast<int>(udpBindings.size());
    // Held to the dialog's ranges.
    if (ResultInt(*results, polledStart, value)) polledPacketSize = std::clamp(value, 1, 20000);
    if (ResultInt(*results, polledStart + 1, value)) polledBitrate = std::clamp(value, 1, 1000000);
}

void KOPLPanel::OnConfigDone(wxEvent&) { SettingsPageDone(*this); }

void KOPLPanel::OnProtocolChanged(wxCommandEvent& event) {
    Level2Printf("Protocol changed %d\n", event.GetSelection());
    // The index in the choice is used directly as the protocol number, so UDP must stay the first
    // entry and KOPL the second.
    ShowProtocolBoxes(event.GetSelection());
}

void KOPLPanel::OnManualChanged(wxCommandEvent& event) {
    Level2Printf("manual KOPL changed %d\n", event.IsChecked() ? 1 : 0);
    EnableManualFields(event.IsChecked() ? 1 : 0);
}

// Shows the box of the chosen protocol and hides the other: 1 for KOPL, 0 for UDP. Other values,
// such as the -1 of an empty selection, change nothing. Hiding a box alters the page height, hence
// the new layout and the FitInside for the scrolled area.
void KOPLPanel::ShowProtocolBoxes(int protocol) {
    if (protocol != 0 && protocol != 1) return;
    pageColumn->Show(transportBox, protocol == 1);
    pageColumn->Show(udpBox, protocol == 0);
    Layout();
    FitInside();
}

void KOPLPanel::EnableManualFields(int manual) {
    // Starts at 1 to leave the manual switch itself enabled; once disabled, it could not be used
    // to turn the fields back on.
    for (size_t i = 1; i < transportBindings.size(); ++i)
        if (transportBindings[i].control) transportBindings[i].control->Enable(manual != 0);
}

void KOPLPanel::OnApply(wxCommandEvent&) {
    PostStatusText(this, "send...");
    // Commands are gathered from all three lists in a fixed order, protocol first, whichever
    // protocol box is showing.
    std::vector<std::string> commands = CommandsOfControls(protocolBindings);
    for (const FieldBindings* list : {&transportBindings, &udpBindings}) {
        const std::vector<std::string> more = CommandsOfControls(*list);
        commands.insert(commands.end(), more.begin(), more.end());
    }
    RunExternalTask(std::move(commands), kApplyRestart | kApplyNotify);
}

void KOPLPanel::OnGuess(wxCommandEvent&) {
    KoplGuessDialog dialog(this, wxID_ANY, "Calculate KOPL params", wxDefaultPosition, wxDefaultSize,
                           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialogBox");
    // Both figures must be in place before BuildContents, which copies them into the spin
    // controls.
    dialog.initialPacketSize = polledPacketSize;
    dialog.initialBitrate = polledBitrate;
    dialog.BuildContents();
    dialog.Centre(wxBOTH);
    if (dialog.ShowModal() != kGuessAccepted) return;
    Level3Printf("get the guessed figures...\n");
    int total = 0;
    int each = 0;
    // The dialog is a local object, so its labels still exist after ShowModal has returned and can
    // be read until this method ends.
    ReadDecimalIntSaturated(std::string(dialog.totalLabel->GetLabel().utf8_str()), total);
    ReadDecimalIntSaturated(std::string(dialog.perInterfaceLabel->GetLabel().utf8_str()), each);
    Level3Printf("total CWND: %d each CWND: %d\n", total, each);
    // The window fields' own ranges hold the figures when Apply reads them.
    auto put = [&](size_t index, int value) {
        if (index >= transportBindings.size()) return;
        if (auto* spin = dynamic_cast<wxSpinCtrl*>(transportBindings[index].control))
            spin->SetValue(std::clamp(value, spin->GetMin(), spin->GetMax()));
    };
    // Entry 1 takes the total window, entries 2 and 3 both take the window per interface. A figure
    // of 900 for a field with a maximum of 512 goes in as 512. Nothing is sent from here; that
    // waits for Apply.
    put(1, total);
    put(2, each);
    put(3, each);
}
