#pragma once
// The one path from a worker thread to a page: a payload is posted as a
// queued event unless the program, the poster or the page says no, and is
// released at once when it is not posted.
#include <wx/event.h>

#include <atomic>
#include <memory>
#include <string>

#include "control-program/shell/page_data.h"

// Set once by the main window's quit handler; every watch, worker and
// poster reads it.
extern std::atomic<bool> programStopping;

// Posts data (one reference, taken over) to page with id and type. Drops it
// when the program is stopping, *posterStopping (may be null) is set or
// page is null, testing again just before queueing. True when queued.
bool PostPageData(wxEvtHandler* page, int id, wxEventType type, PageData* data,
                  const std::atomic<bool>* posterStopping = nullptr);

// The payload kinds the watches, the worker and the pages post.
bool PostResults(wxEvtHandler* page, int id, wxEventType type, EncResultList* results,
                 const std::atomic<bool>* posterStopping = nullptr);
// buffer: malloc'd bytes, owned by the payload from here on.
bool PostBuffer(wxEvtHandler* page, int id, wxEventType type, unsigned char* buffer, int number,
                const std::atomic<bool>* posterStopping = nullptr);
bool PostStatistics(wxEvtHandler* page, int id, wxEventType type, std::unique_ptr<KOPLStatList> statistics,
                    const std::atomic<bool>* posterStopping = nullptr);
// An empty payload: the page's commands are done.
bool PostConfigDone(wxEvtHandler* page, int id, wxEventType type);
// A heap copy of text (number = length + 1) as the page's status line
// (the status bar's text, cleared after 1 s).
bool PostStatusText(wxEvtHandler* page, const std::string& text);
// A heap copy of text (number = length + 1) as the page's message.
bool PostPageText(wxEvtHandler* page, const std::string& text);
