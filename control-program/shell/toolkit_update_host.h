#pragma once
// The update check's host for a page: the toolkit's message boxes, the
// client run through the toolkit, the system opener.
#include <wx/window.h>

#include "control-program/shell/update_check.h"

class ToolkitUpdateHost : public UpdateCheckHost {
public:
    explicit ToolkitUpdateHost(wxWindow* parent) : parent_(parent) {}
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    // The argument-vector form, synchronous without disabling the windows;
    // the output comes through a redirected process (the toolkit's
    // line-collecting forms take only a command text, which a shell would
    // split).
    bool RunAndCollect(const std::vector<std::string>& argv, std::string& output) override;
    void Open(const std::vector<std::string>& argv) override;

private:
    wxWindow* parent_;
};
