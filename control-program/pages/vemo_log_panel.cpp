/*
 * Shows the log text that a periodic watch delivers, and lets the operator pause it. CreatePage
 * starts the watch, OnReceive takes its deliveries and ShowLogText replaces or extends the text on
 * the page. The toggle sets fetching and starts or stops the timers, and OnReceive checks the same
 * flag. OnPageSize keeps the text fitted to the page.
 */
#include "control-program/pages/vemo_log_panel.h"

#include <wx/sizer.h>

#include <cstdio>
#include <cstring>

#include "control-program/shell/app_folders.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/startup_settings.h"

namespace {
constexpr int kLogPeriodMs = 2000;
// Taken off the configured window size at first and off the client size later: a client area of
// 1000 by 700 gives a text of 920 by 540.
constexpr int kWidthMargin = 80;
constexpr int kHeightMargin = 160;

// Each delivery replaces the text: on Windows, and wherever the watch reads
// the file itself.
bool DeliveriesReplace() { return IsWindowsPlatform() || Startup().encoderLogUseGets; }
}  // namespace

void VemoLogPanel::CreatePage() {
    const StartupSettings& settings = Startup();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    toggle_ = new wxToggleButton(this, wxWindow::NewControlId(), "enable fetching");
    toggle_->SetValue(true);
    toggle_->Bind(wxEVT_TOGGLEBUTTON, &VemoLogPanel::OnFetchToggle, this);
    row->Add(toggle_);
    const wxSize size(settings.guiWinWidth - kWidthMargin, settings.guiWinHeight - kHeightMargin);
    text_ = new wxTextCtrl(this, wxWindow::NewControlId(), "", wxDefaultPosition, size,
                           wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row);
    column->Add(4, 4);
    column->Add(text_);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    SetSizer(outer);
    Layout();

    auto* watch = new EncLogWatch(0, kLogPeriodMs);
    watch->path = settings.encoderLogFile;
    logId_ = wxWindow::NewControlId();
    StartWatch(watch, logId_, PageDataEventType, kLogPeriodMs, false);
    Bind(wxEVT_SIZE, &VemoLogPanel::OnPageSize, this);
}

void VemoLogPanel::OnFetchToggle(wxCommandEvent& event) {
    const int pressed = event.IsChecked() ? 1 : 0;
    std::printf("Selection: %d %d \n", pressed, pressed);
    fetching = pressed != 0;
    if (fetching)
        StartWatches();
    else
        StopWatchTimers();
}

void VemoLogPanel::OnReceive(wxEvent& event) {
    PageDataEvent* data = PageDataOf(event, "VemoLogPanel");
    if (data == nullptr) return;
    // A delivery already under way when the toggle was released can still arrive; it is dropped,
    // so the text stays still while paused.
    if (!fetching) {
        StopWatchTimers();
        return;
    }
    const char* text = reinterpret_cast<const char*>(data->Buffer());
    // The buffer is a C string: the watch leaves NUL bytes out of the tail.
    ShowLogText(text, text ? std::strlen(text) : 0);
}

void VemoLogPanel::ShowLogText(const char* text, size_t length) {
    if (text_ == nullptr) return;
    // FromUTF8 returns an empty string when the bytes are not valid UTF-8, so an empty result with
    // a nonzero length marks a failed conversion. A tail that starts in the middle of a multi-byte
    // character is such a case, and the whole delivery then takes the fallback.
    const wxString shown = text && length ? wxString::FromUTF8(text, length) : wxString();
    // Bytes that are not UTF-8 still show, byte by byte.
    const wxString visible = shown.empty() && length ? wxString::From8BitData(text, length) : shown;
    if (DeliveriesReplace()) {
        // An empty delivery keeps the text already shown instead of blanking the page.
        if (length == 0) return;
        text_->Clear();
        text_->AppendText(visible);
        return;
    }
    std::printf("rec'd:%d\n", static_cast<int>(length));
    if (length == 0) return;
    // Type 1 replaces the text with each delivery; other types add to it, so the text grows while
    // the page is fetching.
    if (Startup().encoderLogFetchType == 1) {
        text_->Clear();
        text_->AppendText(visible);
        std::printf("lines: %d\n", text_->GetNumberOfLines());
    } else {
        text_->AppendText(visible);
    }
}

void VemoLogPanel::OnPageSize(wxSizeEvent& event) {
    // Skipping lets the window's own size handling run as well.
    event.Skip();
    if (text_ == nullptr) return;
    const wxSize client = GetClientSize();
    std::printf("size (%d,%d)\n", client.x, client.y);
    const wxSize size(client.x - kWidthMargin, client.y - kHeightMargin);
    text_->SetMinSize(size);
    text_->SetSize(size);
    Layout();
}
