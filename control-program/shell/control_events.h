#pragma once
// The control program's own event types and window ids. The window ids
// are constants above the toolkit's range (its new-id counter is
// deprecated); the event types come from the toolkit's counter, in order,
// when the program starts.
#include <wx/defs.h>
#include <wx/event.h>

enum ControlWindowId : int {
    kStatusTextId = wxID_HIGHEST + 1,
    kClearStatusId,
    kMessageId,
    kDoneId,
    kWatchDataId,
    kPageWindowId6,
    kPageWindowId7,
    kPageWindowId8,
};

inline constexpr int kControlEventTypeCount = 15;
// Every event type of the program, in the order they were taken.
extern const wxEventType ControlEventTypes[kControlEventTypeCount];
// Status text and clear status; message; configuration done; the watches'
// result events. The other eleven serve single pages.
extern const wxEventType& PageTextEventType;
extern const wxEventType& MessageEventType;
extern const wxEventType& DoneEventType;
extern const wxEventType& PageDataEventType;
