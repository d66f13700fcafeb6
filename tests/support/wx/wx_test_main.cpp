// The main of the control program's window tests: one wxApp with the image
// handlers, toolkit assertions failing the running test, one active event
// loop for the pump. Without a display the program says so and fails.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/wx/wx_gui_test.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override {
        wxInitAllImageHandlers();
        return true;
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

}  // namespace

namespace qvtest {

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (loop) loop->DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    return true;
}

void PumpPending() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int i = 0; i < 1000 && loop && loop->Pending(); ++i) loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

namespace {
// GTK draws on its frame clock: give it a few frames after a refresh, so
// the picture shows what the controls hold. Then xwd's options (which
// window) into the artifacts folder.
std::string DrawAndSave(const std::string& page, const std::string& name, const std::string& window) {
    for (wxWindow* top : wxTopLevelWindows) {
        top->Refresh();
        top->Update();
    }
    const auto drawn = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= drawn; });
    const std::string folder = std::string(QV_TEST_ARTIFACTS_DIR) + "/tollmere";
    const std::string path = folder + "/" + page + "-" + name + ".png";
    const std::string command =
        "mkdir -p '" + folder + "' && xwd " + window + " -silent | convert xwd:- 'png:" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}
}  // namespace

std::string SaveScreenshot(const std::string& page, const std::string& name) {
    return DrawAndSave(page, name, "-root");
}

std::string SaveWindowScreenshot(const std::string& title, const std::string& page, const std::string& name) {
    // The window's id from the tree of named windows: `0x... "title": ...`.
    const std::string find = "xwininfo -root -tree | grep -F '\"" + title + "\":' | head -n 1 | awk '{print $1}'";
    FILE* out = popen(find.c_str(), "r");
    if (out == nullptr) return "";
    char id[64] = "";
    const bool found = std::fgets(id, sizeof id, out) != nullptr;
    pclose(out);
    std::string window(id);
    while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
    if (!found || window.rfind("0x", 0) != 0) return "";
    return DrawAndSave(page, name, "-id " + window);
}

}  // namespace qvtest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        std::fprintf(stderr, "no display: the window tests run under tests/support/with_xvfb\n");
        return 1;
    }
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit could not start on display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    int rc = 0;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
