#pragma once
// The control program's main window: a notebook of pages (encoder or
// decoder pages), a status bar the pages write to, the keyboard commands,
// and the encoder checker's title and icons. Only the current page runs
// its watches.
#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/encoder_checker.h"
#include "control-program/shell/startup_settings.h"

class BasePanel;
class wxTaskBarIcon;

class MainFrame : public wxFrame {
public:
    MainFrame(const std::string& title, const StartupSettings& settings, int appMode);
    ~MainFrame() override;

    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnLegal(wxCommandEvent& event);
    void OnPageChanging(wxBookCtrlEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);

    wxNotebook* notebook = nullptr;
    BasePanel* Page(size_t index) const;
    BasePanel* CurrentPage() const;
    // The checker's last outcome as shown (for the window's tests).
    enum class ShownIcon { kNone, kStreaming, kRunning, kNoEncoder };
    ShownIcon Shown() const { return shown_; }
    EncoderChecker* Checker() const { return checker_.get(); }
    const std::string& TitleBase() const { return title_; }
    // What the About command showed last (its version empty before).
    const wxAboutDialogInfo& LastAbout() const { return lastAbout_; }
    // How often the terms were shown.
    int LegalCount() const { return legalCount_; }

private:
    void AddPage(BasePanel* page, const char* title);
    void SetupShortcuts();
    void StartEncoderChecker(const StartupSettings& settings, int appMode);
    void OnCheckerProbes(wxThreadEvent& event);
    void StopEverything();

    std::string title_;
    wxIcon iconBlue_, iconGrey_, iconRed_;
    wxTaskBarIcon* taskBarIcon_ = nullptr;
    std::unique_ptr<wxTimer> checkerTimer_;
    std::unique_ptr<EncoderChecker> checker_;
    ShownIcon shown_ = ShownIcon::kNone;
    wxAboutDialogInfo lastAbout_;
    int legalCount_ = 0;
    bool quitting_ = false;
};

// The About box's contents: the name, "0.2.63", our credit and licence
// with this year, the icon by app mode.
wxAboutDialogInfo AboutInfo(const std::string& appName, int appMode);
// The legal terms, with this year.
std::string LegalText();
// The three 16 x 16 status lamps (0 blue, 1 grey, 2 red) and the 48 x 48
// program icon, from the built-in PNG pictures.
wxIcon StatusIcon(int tone);
wxIcon ProgramIcon();
// The process-wide main window (null when none or quitting).
MainFrame* MainWindow();
