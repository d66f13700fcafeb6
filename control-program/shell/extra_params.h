#pragma once
// The extra parameters: one registry from which both the ini reader and the
// option table are built, so each is an ini key and a long option at once.
#include <string>
#include <vector>

#include "control-program/shell/startup_settings.h"

struct ExtraParam {
    enum Kind { kSwitch, kNumber, kText };
    const char* longName;
    const char* description;
    Kind kind;
    bool StartupSettings::*flag = nullptr;
    long StartupSettings::*number = nullptr;
    std::string StartupSettings::*text = nullptr;
};

// In registration order.
const std::vector<ExtraParam>& ExtraParams();
