/*
 * Builds the encoder status page and keeps it current. CreatePage lays out the controls and then
 * starts the watches, whose answers come back as page data events: status texts to OnReceive,
 * pictures to OnPreviewData, meter levels to OnAudioLevels and, when the grid is switched on,
 * interface statistics to OnKoplStats. The preview and level watches are later found by their
 * place in the watches list, so the order in which they are started matters. The stream button's
 * label doubles as state: ShowStatus sets it and OnStreamButton reads it to choose the command.
 */
#include "control-program/pages/info_panel.h"

#include <wx/gbsizer.h>
#include <wx/grid.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>

#include "control-program/model/names.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/control_events.h"
#include "control-program/shell/encoder_checker.h"
#include "control-program/shell/info_poll_table.h"
#include "control-program/shell/info_status.h"
#include "control-program/shell/kopl_stat_split.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"

namespace {
constexpr int kInfoIntervalMs = 1000;
constexpr int kLevelIntervalMs = 350;
// Places in the watches list, fixed by the start order in CreatePage: the status watch takes 0,
// then come these two. A watch started ahead of them would make OnPreviewRate act on the wrong
// one.
constexpr int kPreviewPlace = 1;
constexpr int kLevelPlace = 2;
constexpr int kStatIntervalMs = 1000;

}  // namespace

InfoPanel::InfoPanel(wxWindow* parent, wxWindowID id) : BasePanel(parent, id) {}

InfoPanel::~InfoPanel() = default;

// Searches the video rows, then the network rows, for an exact label. The result is null for an
// unknown label, and for any label before CreatePage has filled the rows, so callers test it.
wxStaticText* InfoPanel::Value(const std::string& label) const {
    for (const auto* rows : {&videoRows_, &networkRows_})
        for (const StatusRow& row : *rows)
            if (row.label == label) return row.value;
    return nullptr;
}

void InfoPanel::CreatePage() {
    auto* page = new wxGridBagSizer();
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Status");
    auto* grid = new wxGridBagSizer(4, 6);
    grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, " - Video - "), wxGBPosition(0, 0));
    grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, " - Network - "), wxGBPosition(0, 2));
    // The labels are also the keys by which ShowStatus finds the text to replace, so a label
    // changed here must change in the rows it receives too; otherwise that value stays at its
    // initial text.
    videoRows_ = {{"Signal", "---"},   {"Net Mode", "test"},           {"Status", ""},
                  {"Bitrate", ""},     {"Quality(cur/avg)", ""},       {"Dropped Cap Frames", ""},
                  {"Dropped Enc Frames", ""}, {"SDI Errors", ""}};
    networkRows_ = {{"Encoder IP", ""}, {"Decoder IP", ""}, {"MTU", ""},          {"Shuffle", ""},
                    {"Buffer", ""},     {"Bytes", ""},      {"Packets Sent", ""}, {"Transmission", ""}};
    for (int column : {0, 2}) {
        auto& rows = column == 0 ? videoRows_ : networkRows_;
        for (size_t k = 0; k < rows.size(); ++k) {
            // Row 0 holds the two headings, so the eight entries of each list take rows 1 to 8 and
            // the spacer below goes in row 9. Video uses columns 0 and 1, network 2 and 3.
            const int row = static_cast<int>(k) + 1;
            grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, rows[k].label + ":"), wxGBPosition(row, column));
            rows[k].value = new wxStaticText(box->GetStaticBox(), wxID_ANY, rows[k].initial);
            grid->Add(rows[k].value, wxGBPosition(row, column + 1));
        }
    }
    grid->Add(4, 4, wxGBPosition(9, 0));
    box->Add(grid, 1, wxEXPAND | wxALL, 4);
    top->Add(box, 0, wxALL, 2);
    streamButton_ = new wxButton(this, wxWindow::NewControlId(), "Start Stream");
    streamButton_->Bind(wxEVT_BUTTON, &InfoPanel::OnStreamButton, this);
    top->Add(streamButton_, 0, wxALL, 8);
    page->Add(top, wxGBPosition(0, 0));

    StartupSettings& settings = Startup();
    // Set even when the format switch is hidden, since OnPreviewFormat can then never set it.
    previewBmpFlag = settings.bmpPreview;
    auto* choices = new wxBoxSizer(wxHORIZONTAL);
    if (!settings.hidePreviewFmtSwitch) {
        const wxString formats[] = {"BMP", "jpeg"};
        formatChoice_ = new wxRadioBox(this, wxWindow::NewControlId(), "Preview Data Type", wxDefaultPosition,
                                       wxDefaultSize, 2, formats, 1, wxRA_SPECIFY_ROWS, wxDefaultValidator, "radioBox");
        // Index 1 is jpeg. For BMP nothing needs selecting, because a radio box starts on its
        // first item.
        if (!settings.bmpPreview) formatChoice_->SetSelection(1);
        if (settings.disablePreviewFmtSwitch) formatChoice_->Disable();
        formatChoice_->Bind(wxEVT_RADIOBOX, &InfoPanel::OnPreviewFormat, this);
        choices->Add(formatChoice_, 0, wxALL, 2);
    }
    const std::vector<std::string> rates = PreviewRateChoices(settings.previewFpsList);
    rateChoice_ = new wxRadioBox(this, wxWindow::NewControlId(), "PreviewFPS", wxDefaultPosition, wxDefaultSize,
                                 ToWxArrayString(rates), 1, wxRA_SPECIFY_ROWS, wxDefaultValidator, "radioBox");
    rateChoice_->Bind(wxEVT_RADIOBOX, &InfoPanel::OnPreviewRate, this);
    choices->Add(rateChoice_, 0, wxALL, 2);
    // A negative rate means none was set. The first choice then supplies it, and the result is
    // written back into the startup settings as well as used here.
    if (settings.initialPreviewFps < 0) settings.initialPreviewFps = static_cast<float>(std::atof(rates[0].c_str()));
    const float rate = settings.initialPreviewFps;
    std::printf("PREVIEW_FPS:%.2f\n", rate);
    const int selection = PreviewRateSelection(rate, rates);
    // A rate that matches no choice leaves the radio box on its first item, while the preview
    // watch below is still started with the rate itself.
    if (selection >= 0) rateChoice_->SetSelection(selection);
    page->Add(choices, wxGBPosition(1, 0));

    auto* pictures = new wxBoxSizer(wxHORIZONTAL);
    pane_ = new PreviewPane(this);
    meter_ = new SoundLevel(this);
    pictures->Add(pane_, 0);
    pictures->AddSpacer(4);
    pictures->Add(meter_, 0);
    page->Add(pictures, wxGBPosition(2, 0));

    if (settings.showKoplStatList) {
        // The keys pick the values out of each interface's statistics; the titles only head the
        // columns. A key without a title is shown itself: keys a,b,c with titles X,Y give the
        // headings X, Y, c.
        statKeys_ = SplitAndTrim(settings.koplIdList, ',', true);
        statTitles_ = SplitAndTrim(settings.koplLabelList, ',', true);
        statGrid_ = new wxGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "grid");
        statGrid_->SetRowLabelSize(0);
        statGrid_->SetColLabelSize(0);
        // Both label strips have size 0, so the single row created here serves as the heading row.
        // The grid keeps at least one column even with no keys, and stays hidden until statistics
        // for an interface arrive.
        statGrid_->CreateGrid(1, std::max<int>(1, static_cast<int>(statKeys_.size())), wxGrid::wxGridSelectCells);
        for (size_t k = 0; k < statKeys_.size(); ++k)
            statGrid_->SetCellValue(0, static_cast<int>(k),
                                    wxString::FromUTF8(k < statTitles_.size() ? statTitles_[k] : statKeys_[k]));
        statGrid_->Hide();
        page->Add(statGrid_, wxGBPosition(3, 0));
    }

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(page, 1, wxTOP | wxLEFT, 8);
    SetSizer(outer);
    ShowPreviewMessage("App Starting up...");
    Layout();

    infoId_ = wxWindow::NewControlId();
    previewId_ = wxWindow::NewControlId();
    levelId_ = wxWindow::NewControlId();
    auto* info = new EncInfoWatch(0, 0);
    FillInfoPollList(info->commands);
    info->abortOnFailure = 1;
    // Started before the others so that it takes place 0 and leaves places 1 and 2 to the preview
    // and level watches. The optional statistics watch comes last for the same reason: its absence
    // shifts nothing.
    StartWatch(info, infoId_, PageDataEventType, kInfoIntervalMs, false);
    StartPreviewAndLevelWatches(rate);
    if (statGrid_) {
        statId_ = wxWindow::NewControlId();
        StartWatch(new KOPLWatch(0, 0), statId_, PageDataEventType, kStatIntervalMs, false,
                   static_cast<Handler>(&InfoPanel::OnKoplStats));
    }
    info->signalAtStart = 1;
}

// The preview watch has to be started before the level watch. Swapped, a new preview rate would
// restart the sound meter's watch at the picture interval.
void InfoPanel::StartPreviewAndLevelWatches(float rate) {
    auto* preview = new PreviewWatch(0, 0);
    StartWatch(preview, previewId_, PageDataEventType, PreviewIntervalMs(rate), false,
               static_cast<Handler>(&InfoPanel::OnPreviewData));
    auto* levels = new SoundLevelWatch(0, 0);
    levels->commands.AddText("get::audiolevels", "");
    levels->abortOnFailure = 1;
    StartWatch(levels, levelId_, PageDataEventType, kLevelIntervalMs, false,
               static_cast<Handler>(&InfoPanel::OnAudioLevels));
}

void InfoPanel::OnKoplStats(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "InfoPanel");
    if (data == nullptr || data->Data() == nullptr || !data->Data()->statistics || statGrid_ == nullptr) return;
    // The list is moved out of the event's data, so this method owns it until it returns and the
    // event no longer holds any statistics.
    std::unique_ptr<KOPLStatList> list = std::move(data->Data()->statistics);
    const size_t n = list->size();
    std::printf("nIF: %lu\n", static_cast<unsigned long>(n));
    for (size_t i = 0; i < n; ++i) {
        std::printf("--IF-%d--\n", static_cast<int>(i));
        (*list)[i].Dump();
        std::printf("\n");
    }
    // With no interfaces the grid is only hidden. Its old rows stay and are brought to the right
    // number when the next non-empty list comes.
    if (n == 0) {
        statGrid_->Hide();
        Layout();
        return;
    }
    // The heading row is not counted. With 3 interfaces shown and 2 wanted, DeleteRows(3, 1) drops
    // the last row; with 1 shown and 3 wanted, 2 rows are appended. Row 0 is never touched.
    const int shown = statGrid_->GetNumberRows() - 1;
    const int wanted = static_cast<int>(n);
    if (shown < wanted)
        statGrid_->AppendRows(wanted - shown);
    else if (shown > wanted)
        statGrid_->DeleteRows(wanted + 1, shown - wanted);
    for (int i = 0; i < wanted; ++i)
        for (size_t j = 0; j < statKeys_.size(); ++j)
            statGrid_->SetCellValue(i + 1, static_cast<int>(j), wxString::FromUTF8((*list)[i].Find(statKeys_[j])));
    statGrid_->AutoSizeColumns(false);
    statGrid_->Show();
    Layout();
}

// Takes only the status watch's events, told by their id. The service message is tried first, so
// it can appear even when the event carries no results.
void InfoPanel::OnReceive(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "InfoPanel");
    if (data == nullptr || event.GetId() != infoId_) return;
    DebugPrintf("## receive: %s[%d] of [%d] [%d], at(%p)\n", "InfoPanel::OnReceive", event.GetId(), infoId_,
                event.GetEventType(), static_cast<void*>(&event));
    ShowPreviewMessage(nullptr);
    if (EncResultList* results = data->Results()) ShowStatus(*results);
}

// Texts whose label has no row on this page are skipped. The final Layout is needed because new
// texts can be wider than the old ones.
void InfoPanel::ShowStatus(const EncResultList& results) {
    const InfoRows rows = InfoRowsOf(results);
    for (const auto& [label, text] : rows.video)
        if (wxStaticText* v = Value(label)) v->SetLabel(wxString::FromUTF8(text));
    for (const auto& [label, text] : rows.network)
        if (wxStaticText* v = Value(label)) v->SetLabel(wxString::FromUTF8(text));
    // More than a caption: OnStreamButton looks for "Start" or "Stop" in this text to decide what
    // a click does.
    streamButton_->SetLabel(rows.stream.button);
    if (wxStaticText* decoder = Value("Decoder IP")) {
        const AddressMark mark = MarkDecoderAddress(results.TextAt(kInfoMetaNetwork1), results.TextAt(kInfoD0),
                                                    LiveServers());
        // Without a new tooltip the old one is removed, so that it cannot outlive the address it
        // described.
        if (mark.tooltip)
            decoder->SetToolTip(wxString::FromUTF8(*mark.tooltip));
        else
            decoder->UnsetToolTip();
        switch (mark.colour) {
            case AddressColour::kWindowText:
                decoder->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
                break;
            case AddressColour::kGreen: decoder->SetForegroundColour(wxColour(0, 255, 0)); break;
            case AddressColour::kRed: decoder->SetForegroundColour(wxColour(255, 0, 0)); break;
            case AddressColour::kUnchanged: break;
        }
    }
    Layout();
}

void InfoPanel::ShowPreviewMessage(const char* text) {
    // A null text outside mode 1, or while the running state is not 0, draws nothing, so the
    // picture or message already in the pane stays.
    if (text == nullptr) {
        if (AppMode() != 1 || EncoderRunningState() != 0) return;
        pane_->ShowMessage("Varnock Service is OFF", *wxBLUE_BRUSH);
        return;
    }
    pane_->ShowMessage(text, wxBrush(wxColour(45, 45, 45)));
}

void InfoPanel::OnPreviewData(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "InfoPanel");
    if (data == nullptr || event.GetId() != previewId_) return;
    DebugPrintf("PreviewData[%ld] data:(%p %d)\n", static_cast<long>(data->Serial()),
                static_cast<void*>(data->Buffer()), data->Number());
    wxImage picture;
    // The buffer and its length are tested before decoding starts. A frame that is empty or fails
    // to decode leaves the last picture in place.
    const bool ok = data->Buffer() && data->Number() > 0 && DecodePreviewImage(data->Buffer(), data->Number(), picture);
    if (!ok) {
        DebugPrintf(" wI:%d  \n", 0);
        return;
    }
    DebugPrintf(" wI:%d (%dx%d) \n", 1, picture.GetWidth(), picture.GetHeight());
    pane_->ShowPicture(picture);
    Layout();
}

void InfoPanel::OnAudioLevels(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "InfoPanel");
    if (data == nullptr) return;
    EncResultList* results = data->Results();
    if (results == nullptr || results->Count() == 0) return;
    // The level watch sends a single command, so its answer is result 0.
    const std::string text = results->TextAt(0);
    DebugPrintf("DS: %s\n", text.c_str());
    if (meter_) meter_->SetLevels(text);
}

// Index 0 is BMP, following the order of the formats array in CreatePage.
void InfoPanel::OnPreviewFormat(wxCommandEvent& event) { previewBmpFlag = event.GetSelection() == 0; }

void InfoPanel::OnPreviewRate(wxCommandEvent& event) {
    auto* box = dynamic_cast<wxRadioBox*>(event.GetEventObject());
    if (box == nullptr) box = rateChoice_;
    const int selection = event.GetSelection();
    std::printf("Selection: %d %d \n", selection, selection);
    // The last choice means off, whatever its text says: with five choices, selection 4 gives
    // interval 0 without its label being read.
    const bool off = selection == static_cast<int>(box->GetCount()) - 1;
    const int interval = off ? 0 : PreviewIntervalOfChoice(std::string(box->GetString(selection).utf8_str()));
    // Both watches are used below, so nothing is done until the list reaches the level watch's
    // place.
    if (watches.size() <= kLevelPlace) return;
    BaseWatch* preview = watches[kPreviewPlace];
    BaseWatch* levels = watches[kLevelPlace];
    preview->Restart(interval);
    if (interval == 0) {
        // Switching the preview off also halts the sound meter. Choosing a rate again therefore
        // has to start polling on both watches, not just on the preview.
        if (levels->timer) levels->timer->Stop();
        return;
    }
    preview->StartPolling();
    levels->StartPolling();
}

// Before the first status answer the label is still "Start Stream", so a click then runs start. A
// label with neither word runs nothing.
void InfoPanel::OnStreamButton(wxCommandEvent&) {
    const std::string label(streamButton_->GetLabel().utf8_str());
    if (label.find("Start") != std::string::npos)
        RunExternalTask({"start"}, kApplyNotify);
    else if (label.find("Stop") != std::string::npos)
        RunExternalTask({"stop"}, kApplyNotify);
    else
        std::printf("N/A\n");
}
