/*
 * Builds the main window with one of two page sets, chosen by the application mode, and runs it
 * until it closes. Pages are created through AddPage; page-change events then stop the watch
 * timers of the page being left and start the watches of the one shown. If enabled, a timer ticks
 * the encoder checker, whose probes come back as events that set the title and icons. Closing ends
 * in OnClose, which raises programStopping before StopEverything and leaves the deletion to
 * Destroy.
 */
#include "control-program/shell/main_frame.h"

#include <wx/accel.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/taskbar.h>

#include "control-program/model/names.h"
#include "control-program/pages/audio_video_panel.h"
#include "control-program/pages/cdi_mon_panel.h"
#include "control-program/pages/encrypt_panel.h"
#include "control-program/pages/info_panel.h"
#include "control-program/pages/kopl_panel.h"
#include "control-program/pages/metadata_panel.h"
#include "control-program/pages/network_panel.h"
#include "control-program/pages/service_panel.h"
#include "control-program/pages/source_panel.h"
#include "control-program/pages/system_panel.h"
#include "control-program/pages/vemo_encrypt_panel.h"
#include "control-program/pages/vemo_info_panel.h"
#include "control-program/pages/vemo_log_panel.h"
#include "control-program/pages/vemo_network_panel.h"
#include "control-program/pages/vemo_output_panel.h"
#include "control-program/shell/icon_pixels.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/preset_panel.h"
#include "control-program/shell/prints.h"

namespace {
// Set at the end of the constructor and cleared on closing, so MainWindow() gives null before and
// after that span.
MainFrame* mainWindow = nullptr;
// Reserved once for the process; the shortcut entry and its handler must use the same id.
const wxWindowID kLegalId = wxWindow::NewControlId();
constexpr int kCheckerTickMs = 200;

int ThisYear() { return wxDateTime::Now().GetYear(); }
}  // namespace

MainFrame* MainWindow() { return mainWindow; }

namespace {
wxIcon IconOf(const EmbeddedPng& png) {
    // The pictures are built in; a toolkit without its PNG reader gets one.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    // Silences the toolkit's log while the picture is decoded; a picture that fails gives an empty
    // icon instead of a message.
    wxLogNull quiet;
    wxMemoryInputStream in(png.bytes, png.size);
    wxImage image(in, wxBITMAP_TYPE_PNG);
    wxIcon icon;
    if (image.IsOk()) icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}
}  // namespace

// Tone 0 is blue, 1 grey and 2 red; a tone outside that range falls back to grey.
wxIcon StatusIcon(int tone) { return IconOf(kStatusLampPng[tone < 0 || tone > 2 ? 1 : tone]); }

wxIcon ProgramIcon() { return IconOf(kProgramIconPng); }

wxAboutDialogInfo AboutInfo(const std::string& appName, int appMode) {
    wxAboutDialogInfo info;
    info.SetName(wxString::FromUTF8(appName));
    info.SetVersion("0.2.63");
    info.SetDescription("Control program for live contribution encoders and decoders");
    info.SetCopyright(wxString::Format("(C) %d Corvastel", ThisYear()));
    info.SetLicence(wxString::Format("Licensed for use with Corvastel encoders and decoders, %d.", ThisYear()));
    info.SetIcon(appMode == 2 ? StatusIcon(1) : ProgramIcon());
    return info;
}

std::string LegalText() {
    return "Terms of Use\n\nThis program controls encoders and decoders of the Corvastel family. It is provided "
           "as is, without warranty of any kind.\n\n(C) " +
           std::to_string(ThisYear()) + " Corvastel";
}

// The order matters: pages first, then the initial selection, then its watches, and the
// page-change handlers last, so that filling the notebook does not run them.
MainFrame::MainFrame(const std::string& title, const StartupSettings& s, int appMode)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | (s.stayOnTop ? wxSTAY_ON_TOP : 0), "frame"),
      title_(title) {
    notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    SetSize(s.guiWinWidth, s.guiWinHeight);
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "statusBar");
    iconBlue_ = StatusIcon(0);
    iconGrey_ = StatusIcon(1);
    iconRed_ = StatusIcon(2);
    SetIcon(ProgramIcon());

    if (appMode == 2) {
        AddPage(new VemoInfoPanel(notebook, wxID_ANY), "Info");
        AddPage(new VemoOutputPanel(notebook, wxID_ANY), "Output");
        AddPage(new VemoNetworkPanel(notebook, wxID_ANY), "Network");
        AddPage(new VemoEncryptPanel(notebook, wxID_ANY), "Encryption");
        AddPage(new SystemPanel(notebook, wxID_ANY), "System");
        AddPage(new VemoLogPanel(notebook, wxID_ANY), "Log");
    } else {
        AddPage(new InfoPanel(notebook, wxID_ANY), "Info");
        AddPage(new NetworkPanel(notebook, wxID_ANY), "Network");
        AddPage(new KOPLPanel(notebook, wxID_ANY), "Transport");
        AddPage(new AudioVideoPanel(notebook, wxID_ANY), "Audio/Video");
        AddPage(new MetadataPanel(notebook, wxID_ANY), "Metadata");
        AddPage(new EncryptPanel(notebook, wxID_ANY), "Encryption");
        AddPage(new PresetPanel(notebook, wxID_ANY), "Presets");
        if (s.addSourcePane) AddPage(new SourcePanel(notebook, wxID_ANY), "Source");
        if (s.addCdiMonPane) AddPage(new CDIMonPanel(notebook, wxID_ANY), "Monitor");
        if (s.showServicePane) AddPage(new ServicePanel(notebook, wxID_ANY), "Service");
        AddPage(new SystemPanel(notebook, wxID_ANY), "System");
    }
    // The upper bound is the number of pages really added, which varies with the mode and the
    // optional panes: mode 2 has six pages and accepts 1 to 5. Page 0 needs no change, and a value
    // out of range leaves the selection alone.
    if (s.initialPage > 0 && s.initialPage < static_cast<int>(notebook->GetPageCount())) {
        if (BasePanel* current = CurrentPage()) current->StopWatchTimers();
        // ChangeSelection sends no page-change events, so the timers are stopped above and the
        // watches started below by hand.
        notebook->ChangeSelection(static_cast<size_t>(s.initialPage));
    }
    if (BasePanel* current = CurrentPage()) current->StartWatches();
    if (s.enableTaskbarIcon) {
        taskBarIcon_ = new wxTaskBarIcon();
        taskBarIcon_->SetIcon(iconBlue_, "");
    }
    SetupShortcuts();
    // Needs the icons loaded above, since probe results choose among them.
    if (s.appIconIsEncStatus) StartEncoderChecker(s, appMode);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &MainFrame::OnPageChanging, this);
    notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::OnPageChanged, this);
    Centre();
    // Pages built above that ask for MainWindow() while being created still get null.
    mainWindow = this;
    Show();
}

// Also covers a window deleted without OnClose; after a normal close StopEverything runs a second
// time here.
MainFrame::~MainFrame() {
    StopEverything();
    if (mainWindow == this) mainWindow = nullptr;
}

void MainFrame::AddPage(BasePanel* page, const char* title) {
    // The page builds its controls before the notebook takes it in; from then on the notebook owns
    // it.
    page->CreatePage();
    notebook->AddPage(page, title, false);
}

BasePanel* MainFrame::Page(size_t index) const {
    // Null for an index past the end and for a page that is not a BasePanel, so callers test the
    // result.
    return index < notebook->GetPageCount() ? dynamic_cast<BasePanel*>(notebook->GetPage(index)) : nullptr;
}

BasePanel* MainFrame::CurrentPage() const {
    const int selection = notebook->GetSelection();
    // The notebook reports -1 when nothing is selected.
    return selection >= 0 ? Page(static_cast<size_t>(selection)) : nullptr;
}

// The window has no menu bar; the accelerators send menu events by themselves, and the handlers
// are bound to those ids.
void MainFrame::SetupShortcuts() {
    wxAcceleratorEntry entries[3];
    entries[0].Set(wxACCEL_CTRL, 'Q', wxID_EXIT);
    entries[1].Set(wxACCEL_CTRL, 'A', wxID_ABOUT);
    entries[2].Set(wxACCEL_CTRL, 'L', kLegalId);
    SetAcceleratorTable(wxAcceleratorTable(3, entries));
    Bind(wxEVT_MENU, &MainFrame::OnQuit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &MainFrame::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &MainFrame::OnLegal, this, kLegalId);
    DebugPrintf("setupShortcut() called\n");
}

void MainFrame::StartEncoderChecker(const StartupSettings& s, int appMode) {
    CheckerSetup setup{PlatformFlags, appMode, s.pollingAppsPhpPort, title_};
    checker_ = std::make_unique<EncoderChecker>(setup, this);
    // Bound before the timer starts, so the handler is in place for the first probes.
    Bind(CheckerProbesEventType, &MainFrame::OnCheckerProbes, this);
    checkerTimer_ = std::make_unique<wxTimer>(this, wxWindow::NewControlId());
    // Bound to the timer's own id, so other timers of this window do not drive the checker.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { if (checker_) checker_->Tick(); }, checkerTimer_->GetId());
    checkerTimer_->Start(kCheckerTickMs);
    Level3Printf("Encoder checker started\n");
}

void MainFrame::OnCheckerProbes(wxThreadEvent& event) {
    // Probes may already be queued when the window closes; they are dropped once the checker is
    // gone or the program is stopping.
    if (!checker_ || programStopping.load()) return;
    const CheckerOutcome out = checker_->Apply(event.GetPayload<CheckerProbes>());
    if (out.title) SetTitle(wxString::FromUTF8(*out.title));
    const wxIcon* icon = nullptr;
    switch (out.icon) {
        case CheckerIcon::kStreaming: icon = &iconRed_; shown_ = ShownIcon::kStreaming; break;
        case CheckerIcon::kRunning: icon = &iconBlue_; shown_ = ShownIcon::kRunning; break;
        case CheckerIcon::kNoEncoder: icon = &iconGrey_; shown_ = ShownIcon::kNoEncoder; break;
        // Leaves icon null, so the window icon, the taskbar icon and shown_ stay as they are; a
        // new title is still applied above.
        case CheckerIcon::kUnchanged: break;
    }
    if (icon) {
        SetIcon(*icon);
        if (taskBarIcon_) taskBarIcon_->SetIcon(*icon, wxString::FromUTF8(out.tooltip));
    }
}

void MainFrame::OnPageChanging(wxBookCtrlEvent& event) {
    // The selection has not moved yet, so CurrentPage() is still the page being left.
    if (BasePanel* left = CurrentPage()) left->StopWatchTimers();
    event.Skip();
}

void MainFrame::OnPageChanged(wxBookCtrlEvent& event) {
    DebugPrintf("%s() called\n", "MainFrame::OnPageChanged");
    // The index comes from the event, which names the page now shown. Skip below lets the
    // toolkit's own handling go on.
    const int selection = event.GetSelection();
    if (BasePanel* shown = selection >= 0 ? Page(static_cast<size_t>(selection)) : nullptr) shown->StartWatches();
    event.Skip();
}

void MainFrame::OnAbout(wxCommandEvent& event) {
    std::printf("OnAbout\n");
    std::printf("%p\n", static_cast<void*>(&event));
    std::fflush(stdout);
    lastAbout_ = AboutInfo(std::string(wxTheApp->GetAppName().utf8_str()), ApplicationMode);
    wxAboutBox(lastAbout_, this);
}

void MainFrame::OnLegal(wxCommandEvent&) {
    wxDialog dialog(this, wxID_ANY, "Terms of Use", wxDefaultPosition, wxDefaultSize,
                    wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new wxStaticBitmap(&dialog, wxID_ANY, wxBitmap(ApplicationMode == 2 ? iconGrey_ : ProgramIcon())), 0,
             wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    box->Add(new wxTextCtrl(&dialog, wxID_ANY, wxString::FromUTF8(LegalText()), wxDefaultPosition, wxSize(600, 300),
                            wxTE_MULTILINE | wxTE_READONLY),
             1, wxEXPAND | wxALL, 8);
    box->Add(dialog.CreateStdDialogButtonSizer(wxOK), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    dialog.SetSizerAndFit(box);
    // Counted before ShowModal, which returns only when the dialog is closed.
    ++legalCount_;
    dialog.ShowModal();
}

// May run more than once, from OnClose and again from the destructor, so what it deletes is set to
// null and each part is tested first. The checker goes before the pages, and its timer before the
// checker, so that no tick reaches a deleted checker.
void MainFrame::StopEverything() {
    if (checkerTimer_) checkerTimer_->Stop();
    checkerTimer_.reset();
    checker_.reset();
    if (!notebook) return;
    if (BasePanel* current = CurrentPage()) current->StopWatches();
    // Reaches the current page a second time, so StopWatches must allow repeated calls.
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (BasePanel* page = Page(i)) page->StopWatches();
    if (taskBarIcon_) {
        taskBarIcon_->RemoveIcon();
        // The taskbar icon is not a child window, so the toolkit does not delete it with the
        // frame.
        delete taskBarIcon_;
        taskBarIcon_ = nullptr;
    }
}

// Takes the same path as the close box, so the shutdown steps exist only in OnClose.
void MainFrame::OnQuit(wxCommandEvent&) { Close(true); }

void MainFrame::OnClose(wxCloseEvent& event) {
    // Destroy only schedules the deletion, so another close request can still arrive before the
    // window is gone.
    if (quitting_) return;
    quitting_ = true;
    DebugPrintf("### __OnQuit() called\n");
    mainWindow = nullptr;
    // Raised before anything is stopped, so that probe events delivered from here on are ignored.
    programStopping.store(true);
    StopEverything();
    Destroy();
    (void)event;
}
