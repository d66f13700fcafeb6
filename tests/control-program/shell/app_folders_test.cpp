/*
 * Checks how the mode, the folders, the file paths and the status colours follow from the startup
 * settings, the environment and the text colour. Data and configuration paths keep only the last
 * part of the name they are given, put it under their folder and create that folder on the way.
 * Merely asking for the data folder or filling in the default paths creates nothing. SelectAppMode
 * and FixDefaultPaths write into the shared startup settings, so the order of calls within a test
 * counts.
 */
#include "control-program/shell/app_folders.h"

#include "platform/fs.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

using AppFolders = StartupTest;

TEST_F(AppFolders, ModeFromTheTextAndTheProgramName) {
    struct Case {
        const char* text;
        int mode;
        const char* pref;
    } cases[] = {
        {"MyVemoSite", 2, "vemo_pref.xml"}, {"varnock", 1, "varnock_pref.xml"}, {"Varnock", 1, "varnock_pref.xml"},
        {"VarnockVemo", 1, "varnock_pref.xml"}, {"Normal", 0, "varnock_pref.xml"}, {"Original", 0, "varnock_pref.xml"},
        {"", 1, "varnock_pref.xml"},
    };
    for (const Case& c : cases) {
        // All cases share one Startup, so the second also proves that the preference file name is
        // set back after the Vemo mode. "VarnockVemo" gives 1: Varnock wins when both names occur.
        EXPECT_EQ(SelectAppMode(c.text, Startup()), c.mode) << c.text;
        EXPECT_EQ(Startup().prefFileName, c.pref) << c.text;
    }
    EXPECT_EQ(AppModeFromProgramName("/opt/bin/TollmereVemo"), "Vemo");
    // Only the program's own name counts, not a folder above it.
    EXPECT_EQ(AppModeFromProgramName("/opt/Vemo/Tollmere"), "");
    EXPECT_EQ(AppModeFromProgramName("Tollmere"), "");
}

TEST_F(AppFolders, FileNamesLoseTheirFoldersEitherSeparator) {
    StreamCapture capture;
    EXPECT_EQ(DataFolderPath("sub\\x.xml"), dir.File("data") + "/x.xml");
    EXPECT_EQ(DataFolderPath("/elsewhere/y.xml"), dir.File("data") + "/y.xml");
    EXPECT_TRUE(plat::IsDirectory(dir.File("data").c_str()));
    EXPECT_NE(capture.Out().find("--- trying to create folder: \"" + dir.File("data") + "\" ###"), std::string::npos);
    EXPECT_EQ(UserConfFolderPath("varnock_pref.xml"), dir.File("home") + "/Corvastel/VarnockUI/conf/varnock_pref.xml");
    EXPECT_TRUE(plat::IsDirectory(dir.File("home/Corvastel/VarnockUI/conf").c_str()));
    EXPECT_EQ(ExeFolderPath("C:\\tools\\prep.sh"), ProgramFolderPath() + "/prep.sh");
    Startup().appDataDir.clear();
    EXPECT_EQ(DataFolder(), ControlDataFolder());  // computed, never made by asking
}

TEST_F(AppFolders, EncoderLogUnderTheConfigurationFolder) {
    StreamCapture capture;
    // Unlike the data paths, the log keeps its relative folder "a".
    EXPECT_EQ(EncoderLogPath("a/b.log"), dir.File("xdg") + "/a/b.log");
    EXPECT_NE(capture.Out().find("### ### encoder-log relative dir: a ###"), std::string::npos);
    EXPECT_EQ(EncoderLogPath("b.log"), dir.File("xdg") + "/b.log");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(EncoderLogPath("a/b.log"), dir.File("home") + "/.config/a/b.log");
}

TEST_F(AppFolders, ThemeByTheTextColoursIntensity) {
    struct Case {
        int r, g, b;
        const char* ok;
        const char* alert;
    } cases[] = {
        {112, 0, 0, "#70FF70", "#FF8888"},
        {111, 111, 111, "#00A000", "#FF0000"},
        {0, 0, 255, "#70FF70", "#FF8888"},
        {0, 0, 0, "#00A000", "#FF0000"},
    };
    // The strongest channel decides, with the limit between 111 and 112. Red 112 alone counts as
    // light text, while 111 in all three channels, a larger sum, still counts as dark.
    for (const Case& c : cases) {
        const StatusColours colours = ColoursForText(c.r, c.g, c.b);
        EXPECT_STREQ(colours.ok, c.ok);
        EXPECT_STREQ(colours.alert, c.alert);
    }
}

TEST_F(AppFolders, DataFolderMovedByTheSettingTakesTheDefaultPaths) {
    StreamCapture capture;
    FixDefaultPaths(Startup());
    EXPECT_EQ(Startup().systemPresetFile, dir.File("data") + "/systempresets.xml");
    EXPECT_EQ(Startup().userPresetFile, dir.File("home") + "/Corvastel/VarnockUI/conf/userpresets.xml");
    EXPECT_NE(capture.Out().find("--- ProgramData Dir: " + dir.File("data") + " ###"), std::string::npos);
    EXPECT_NE(capture.Out().find("portlist_file  : " + dir.File("data") + "/portlist.xml\n"), std::string::npos);
    EXPECT_NE(capture.Out().find("pulldec_file   : " + dir.File("data") + "/PULL_DEC.xml\n"), std::string::npos);
    EXPECT_FALSE(plat::PathExists(dir.File("data").c_str()));  // reported, not made
}

}  // namespace
