#pragma once
// The control program prints what it reads on standard output; a fuzz run
// would print it a million times. Standard error stays for the reports.
#include <cstdio>

namespace {
[[maybe_unused]] const bool kQuietStdout = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
}
