#pragma once
// The end of a window test's page: its watches stopped and joined, its
// page tasks ended, its frame destroyed and the loop run until it is gone.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "control-program/shell/apply_task.h"
#include "control-program/shell/base_panel.h"
#include "control-program/shell/watches.h"
#include "tests/support/wx/wx_gui_test.h"

namespace qvtest {

inline void EndPageWindow(BasePanel* page, wxFrame* frame) {
    page->StopWatches();
    EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
    EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
    frame->Destroy();
    PumpPending();
}

}  // namespace qvtest
