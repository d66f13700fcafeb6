/*
 * Turns the session history into a menu, and a menu id back into a history position. Both
 * directions rely on the same id block and the same reversal of order, so they must change
 * together.
 */
#include "control-program/pages/session_candidates.h"

#include <wx/window.h>

namespace {
// A tag as a menu label: "&" is not a mnemonic, a tab no accelerator.
wxString MenuLabel(const std::string& tag) {
    wxString label = wxString::FromUTF8(tag);
    label.Replace("&", "&&");
    label.Replace("\t", " ");
    return label;
}
}  // namespace

int SessionCandidateBaseId() {
    static const int base = wxWindow::NewControlId(kSessionCandidates);
    return base;
}

MDSessCandPopMenu::MDSessCandPopMenu(const std::vector<std::string>& history) {
    const size_t count = history.size();
    const size_t n = count < kSessionCandidates ? count : kSessionCandidates;
    for (size_t i = 0; i < n; ++i)
        Append(SessionCandidateBaseId() + static_cast<int>(i), MenuLabel(history[count - 1 - i]), "");
}

int SessionCandidatePosition(int id, size_t historyCount) {
    const int k = id - SessionCandidateBaseId();
    if (k < 0 || k >= kSessionCandidates || k >= static_cast<int>(historyCount)) return -1;
    // With 7 tags, k = 0 gives 6, the newest, and k = 4 gives 2, the oldest one offered.
    return static_cast<int>(historyCount) - 1 - k;
}
