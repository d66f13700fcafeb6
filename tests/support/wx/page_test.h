#pragma once
// Steps the page tests share: a control's event as a click would make it,
// and a page's end (its watches and tasks over, its window gone).
#include <gtest/gtest.h>
#include <wx/window.h>

#include "control-program/shell/base_panel.h"
#include "tests/support/wx/wx_gui_test.h"

namespace qvtest {

// The event from control, handled at once by its handler chain.
template <class Event>
void Fire(wxWindow* control, Event event) {
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

// Stops the page's watches, waits (bounded) for every watch and page task
// of the process to end and destroys the window; either may be null.
inline void ClosePage(BasePanel* page, wxWindow* window) {
    if (page) page->StopWatches();
    EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
    EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
    if (window) window->Destroy();
    PumpPending();
}

}  // namespace qvtest
