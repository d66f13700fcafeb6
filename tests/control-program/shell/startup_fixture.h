/*
 * Gives each start-up test its own home, configuration and data folders by pointing the
 * environment at a temporary directory. Settings and platform flags are process-wide, so they are
 * set before each test and put back afterwards. Tests that reset the settings midway lose the data
 * folder and must set it again if they need it.
 */
#pragma once
// A scratch home, configuration folder and data folder for the start-up
// code, the settings at their defaults, the Linux platform word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "control-program/shell/app_folders.h"
#include "control-program/model/data_folder.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/startup_settings.h"
#include "tests/support/temp_dir.h"

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldHome_ = Env("HOME");
        oldXdg_ = Env("XDG_CONFIG_HOME");
        setenv("HOME", dir.File("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.File("xdg").c_str(), 1);
        ResetStartupSettings();
        Startup().appDataDir = dir.File("data");
        PlatformFlags = kPlatformLinux;
        SelectAppMode("", Startup());
    }
    void TearDown() override {
        setenv("HOME", oldHome_.c_str(), 1);
        // An empty saved value stands for a variable that was not set, so it is removed again.
        if (oldXdg_.empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
        ResetStartupSettings();
        PlatformFlags = kPlatformLinux;
    }
    static std::string Env(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "";
    }
    TempDir dir;

private:
    std::string oldHome_, oldXdg_;
};
