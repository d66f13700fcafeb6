#pragma once
// The session-history menu: the remembered session tags, newest first,
// item i with the window id SessionCandidateBaseId() + i.
#include <wx/menu.h>

#include <string>
#include <vector>

constexpr int kSessionCandidates = 5;
// The first of kSessionCandidates consecutive window ids, reserved once
// (the toolkit's counter frees none, so no later control takes them).
int SessionCandidateBaseId();

class MDSessCandPopMenu : public wxMenu {
public:
    // history: oldest first, as the preference file keeps it.
    explicit MDSessCandPopMenu(const std::vector<std::string>& history);
};

// The history position a menu id stands for (history oldest first); -1
// for an id outside the menu.
int SessionCandidatePosition(int id, size_t historyCount);
