/*
 * Gives the update check its dialogs, its program runs and its opener through the toolkit, with
 * the page's window as parent of the dialogs. RunAndCollect blocks until the program has ended and
 * only then reads its output.
 */
#include "control-program/shell/toolkit_update_host.h"

#include <wx/msgdlg.h>
#include <wx/process.h>
#include <wx/stream.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>

#include "control-program/shell/processes.h"

void ToolkitUpdateHost::ShowMessage(const std::string& text) {
    wxMessageDialog(parent_, wxString::FromUTF8(text), "Message", wxOK).ShowModal();
}

bool ToolkitUpdateHost::AskYesNo(const std::string& question) {
    wxMessageDialog dialog(parent_, wxString::FromUTF8(question), "", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    return dialog.ShowModal() == wxID_YES;
}

bool ToolkitUpdateHost::RunAndCollect(const std::vector<std::string>& argv, std::string& output) {
    if (argv.empty()) return false;
    std::vector<wxString> strings;
    for (const std::string& a : argv) strings.push_back(wxString::FromUTF8(a));
    // These pointers lead into the texts held by strings, so strings must be complete before the
    // first is taken and must outlive the run.
    std::vector<const wxChar*> args;
    for (const wxString& s : strings) args.push_back(s.wc_str());
    args.push_back(nullptr);
    wxProcess process;
    process.Redirect();
    std::fflush(stdout);
    // A synchronous run returns the exit code: a client ending with 22 still counts as run, and
    // only a negative status gives false.
    const long status = wxExecute(args.data(), wxEXEC_SYNC | wxEXEC_NODISABLE, &process);
    if (status < 0) return false;
    output.clear();
    if (wxInputStream* in = process.GetInputStream()) {
        char chunk[4096];
        // The toolkit kept what the client wrote while it ran; reading
        // ends at the pipe's end (the client has exited).
        while (output.size() < kUpdateOutputLimit) {
            in->Read(chunk, sizeof chunk);
            const size_t n = in->LastRead();
            if (n == 0) break;
            // The last piece is cut to the room left: with 1048000 bytes held, a 4096-byte chunk
            // adds 576.
            output.append(chunk, std::min(n, kUpdateOutputLimit - output.size()));
        }
    }
    return true;
}

void ToolkitUpdateHost::Open(const std::vector<std::string>& argv) {
    if (!argv.empty()) RunHidden(argv);
}
