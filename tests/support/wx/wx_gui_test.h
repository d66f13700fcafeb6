#pragma once
// Window tests of the control program: one application object for the
// whole test program (made by wx_test_main.cpp, on the X server that
// tests/support/with_xvfb started), a pump that runs the event loop until a
// state holds, and screenshots of the screen as a person would see it.
#include <functional>
#include <string>

namespace qvtest {

// Runs the toolkit's event loop (timers, queued events, idle, paints)
// until done() holds; false when 10 s (or timeoutMs) pass first.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the loop until nothing is left to do right now.
void PumpPending();
// The screen as a PNG: <build>/test-artifacts/tollmere/<page>-<name>.png.
// Returns the path, empty when it could not be written.
std::string SaveScreenshot(const std::string& page, const std::string& name);
// The top-level window titled title alone (a modal dialog, which the
// screen's picture shows black under Xvfb), same place and naming.
std::string SaveWindowScreenshot(const std::string& title, const std::string& page, const std::string& name);

}  // namespace qvtest
