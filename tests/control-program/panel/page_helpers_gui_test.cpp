// The pages' small window services: the dark-mode level and the clipboard.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "control-program/shell/page_helpers.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

TEST(PageHelpers, DarkModeLevelTable) {
    struct Case {
        unsigned char r, g, b;
        int level;
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{127, 127, 127, 0}, Case{128, 0, 0, 1}, Case{10, 255, 20, 128},
                         Case{200, 200, 250, 123}})
        EXPECT_EQ(DarkModeLevelOf(c.r, c.g, c.b), c.level);
    // The test server's default theme writes dark text.
    EXPECT_EQ(DarkModeLevel(), 0);
}

TEST(PageHelpers, TextReachesTheClipboard) {
    ASSERT_EQ(CopyTextToClipboard("P-4711 relay-p"), 0);
    qvtest::PumpPending();
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(data.GetText(), "P-4711 relay-p");
}

}  // namespace
