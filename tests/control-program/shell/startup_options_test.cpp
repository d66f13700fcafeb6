/*
 * Feeds command lines through the real option table and parser and then through the step that
 * applies them to the start-up settings. Run returns the outcome, while the tests read the effects
 * from the global settings, the captured output and the preference file under the scratch home. As
 * those effects outlast a Run, tests that call it several times reset the settings or delete the
 * file in between where a later check depends on it.
 */
#include "control-program/shell/startup_steps.h"

#include <wx/cmdline.h>
#include <wx/init.h>

#include "control-program/shell/xml_conf.h"
#include "platform/fs.h"
#include "tests/control-program/shell/startup_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

class StartupOptions : public StartupTest {
protected:
    // Parses and applies; the parse's own result in parsed.
    OptionsOutcome Run(std::vector<std::string> args, bool* parsed = nullptr, int* notices = nullptr) {
        // The parser takes the first entry as the program name, so the options have to start at
        // the second.
        args.insert(args.begin(), "Tollmere");
        std::vector<wxString> strings;
        for (auto& a : args) strings.push_back(wxString::FromUTF8(a));
        std::vector<const wxChar*> argv;
        // The pointers refer into strings, which is complete by now; adding to it later could move
        // the text and leave them dangling.
        for (auto& s : strings) argv.push_back(s.wc_str());
        wxCmdLineParser parser(static_cast<int>(argv.size()), const_cast<wxChar**>(argv.data()));
        FillOptionTable(parser);
        // Parse gives 0 on success, a negative value for a help request and a positive one for a
        // syntax error. Passing false keeps it from showing the usage text.
        const bool ok = parser.Parse(false) == 0;
        if (parsed) *parsed = ok;
        // A parser refusal returns before anything is applied, and notices keeps the value the
        // caller gave it.
        if (!ok) return OptionsOutcome::kRefused;
        int count = 0;
        const OptionsOutcome outcome = ApplyParsedOptions(parser, Startup(), [&] { ++count; });
        if (notices) *notices = count;
        return outcome;
    }
    std::string PrefFile() const { return dir.File("home/Corvastel/VarnockUI/conf/varnock_pref.xml"); }
    wxInitializer toolkit;
};

TEST_F(StartupOptions, PortRefusedBelowOneHundredAndAboveSixteenBits) {
    struct Case {
        const char* value;
        bool accepted;
    } cases[] = {{"99", false}, {"100", true}, {"65535", true}, {"65536", false}, {"0", false}};
    for (const Case& c : cases) {
        ResetStartupSettings();
        // The reset also covers the data folder chosen in SetUp, so each row sets it again.
        Startup().appDataDir = dir.File("data");
        StreamCapture capture;
        const OptionsOutcome outcome = Run({"-p", c.value});
        EXPECT_EQ(outcome == OptionsOutcome::kGoOn, c.accepted) << c.value;
        const std::string out = capture.Out();
        EXPECT_NE(out.find(std::string("## encoder port:") + c.value + "\n"), std::string::npos) << c.value;
        // Compares two truth values: the error line must be there for a refused port and must be
        // missing for an accepted one.
        EXPECT_EQ(out.find(std::string("ERR: encoder port:") + c.value + "\n") != std::string::npos, !c.accepted)
            << c.value;
        if (c.accepted) EXPECT_EQ(Startup().encPort, std::stoi(c.value));
        EXPECT_EQ(plat::PathExists(PrefFile().c_str()), c.accepted) << c.value;  // refused before the file
        // Without this, the file of an accepted row would still be there when the next refused row
        // checks that none was written.
        std::remove(PrefFile().c_str());
    }
}

TEST_F(StartupOptions, PreviewRateAndRateList) {
    StreamCapture capture;
    Run({"-f", "abc"});
    // Text that is not a number ends as 0 and is no error, while -1 below is kept as typed.
    EXPECT_EQ(Startup().initialPreviewFps, 0.0f);
    ResetStartupSettings();
    Run({"-f", "-1"});
    EXPECT_EQ(Startup().initialPreviewFps, -1.0f);
    const std::vector<std::string> defaults = Startup().previewFpsList;
    Run({"-F", "0"});
    // A list without a usable rate leaves the defaults in place. In "30,0.0005" the tiny rate is
    // dropped and the 30 remains.
    EXPECT_EQ(Startup().previewFpsList, defaults);
    Run({"-F", "30,0.0005"});
    EXPECT_EQ(Startup().previewFpsList, std::vector<std::string>{"30"});
}

TEST_F(StartupOptions, SwitchesOverrideTheIniAndTheTestBoxGoesThroughItsSeam) {
    StreamCapture capture;
    int notices = 0;
    EXPECT_EQ(Run({"--stay-on-top", "--gui-win-width", "1000", "--gui-win-height", "800", "-D", "1", "-t",
                   "--app-title-suffix", "Studio", "--app-mode", "Vemo", "--ws-name-varnock5", "V5b"},
                  nullptr, &notices),
              OptionsOutcome::kGoOn);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(Startup().stayOnTop);
    EXPECT_EQ(Startup().guiWinWidth, 1000);
    EXPECT_EQ(Startup().guiWinHeight, 800);
    // The stored level is not the typed number: 1 ends as 0 here, and 9 ends as 1 below.
    EXPECT_EQ(Startup().debugLevel, 0);
    // The suffix gains a leading space so that it can be appended directly to a title.
    EXPECT_EQ(Startup().appTitleSuffix, " Studio");
    EXPECT_EQ(AppMode(), 2);
    EXPECT_EQ(Startup().wsNameVarnock5, "V5b");
    EXPECT_NE(capture.Out().find("## app-mode: Vemo\n"), std::string::npos);
    // The application mode also picks the preference file, so this run writes vemo_pref.xml and
    // not the name in PrefFile.
    EXPECT_TRUE(plat::PathExists(dir.File("home/Corvastel/VarnockUI/conf/vemo_pref.xml").c_str()));
    Run({"-D", "9"});
    EXPECT_EQ(Startup().debugLevel, 1);
}

TEST_F(StartupOptions, ParserRefusalsAndTheSelfTest) {
    StreamCapture capture;
    bool parsed = true;
    // All four fail in the parser itself, so ApplyParsedOptions never runs for them.
    for (std::vector<std::string> args : {std::vector<std::string>{"/x"}, {"-p", "abc"}, {"--nosuch"}, {"-p"}}) {
        EXPECT_EQ(Run(args, &parsed), OptionsOutcome::kRefused) << args[0];
        EXPECT_FALSE(parsed) << args[0];
    }
    EXPECT_EQ(Run({"-E", std::string(10000, '1')}), OptionsOutcome::kRefused);
    EXPECT_EQ(Run({"-E", std::string(99, '1')}), OptionsOutcome::kGoOn);
    // Removes what the accepted run before it wrote, so that the check after the self-test can
    // show that it writes no file.
    std::remove(PrefFile().c_str());
    // The self-test takes precedence over the port, as 99 alone would be refused.
    EXPECT_EQ(Run({"--unit-test", "-p", "99"}), OptionsOutcome::kExitZero);
    EXPECT_FALSE(plat::PathExists(PrefFile().c_str()));
    const std::string out = capture.Out();
    EXPECT_NE(out.find("Debug Window Initialized\n\n=========== Escape/Unescape enc-opt test ===========\n"
                       "\tesp ampersand=%.\n\tesp colon=:.\n\tesp colon=:.\n\tesp broken esc=%3.\n"
                       "\tune [esc]ampersand=%25.\n\tune [esc]colon=%3A.\n\n"),
              std::string::npos)
        << out;
}

TEST_F(StartupOptions, BackgroundGenerationFromThePreferenceFile) {
    StreamCapture capture;
    struct Case {
        const char* text;
        int generation;
    } cases[] = {
        {"<conf><bgEncoder><QVELVer>5</QVELVer></bgEncoder></conf>", 5},
        {"<conf><bgEncoder><QVELVer>3</QVELVer></bgEncoder></conf>", 3},
        {"<conf><bgEncoder/></conf>", -1},
        {"<conf/>", -1},
        {"<conf><bgEncoder><QVELVer>x</QVELVer></bgEncoder></conf>", -1},
    };
    for (const Case& c : cases) {
        dir.Write("p.xml", c.text);
        PersistentPref pref;
        ASSERT_TRUE(pref.Load(dir.File("p.xml"), false));
        EXPECT_EQ(ReadBackgroundGeneration(pref), c.generation) << c.text;
        // Reading also adds the element when it is missing: after "<conf/>" the root has a
        // bgEncoder child although the result is -1.
        EXPECT_NE(pref.document.RootElement()->FirstChildElement("bgEncoder"), nullptr);
    }
}

}  // namespace
