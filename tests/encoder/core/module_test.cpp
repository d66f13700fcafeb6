/*
 * Checks how modules enter two lists, one for the application (index 0) and one for the system
 * (index 1), and in which order the passes call them. Constructing a module links it into its list
 * and destroying it takes it out, so the order of the local variables is the order of the calls.
 * Recording modules write each call into one shared list of strings, which the tests compare with
 * the expected sequence.
 */
#include "encoder/core/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Runs each test over empty module lists, so modules linked into the test
// program do not take part, and puts the program's own lists back after.
class ModuleListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            saved_[i] = *GetModuleList(i);
            *GetModuleList(i) = ModuleList{};
        }
    }
    // The test's own modules are locals and already destroyed by now, so they have unlinked
    // themselves from the temporary lists before these are overwritten.
    void TearDown() override {
        for (int i = 0; i < 2; ++i) *GetModuleList(i) = saved_[i];
    }
    ModuleList saved_[2];
};

// Shared by all recorders and not emptied by the fixture, so a test clears it before it starts.
std::vector<std::string> calls;

// A module that notes each call as "operation:name". The name is kept as a pointer, so it must
// outlive the module, as the string literals here do.
class Recorder : public Module {
public:
    Recorder(int system, const char* name, int createResult = 0) : Module(system), name_(name), create_(createResult) {}
    const char* ModuleName() override { return name_; }
    int ModuleCreate(ProfileSection*, CommandLine*) override { return Note("Create", create_); }
    int ModuleInit() override { return Note("Init", 0); }
    int ModuleStart() override { return Note("Start", 0); }
    void ModuleRestart() override { Note("Restart", 0); }
    void ModuleStopEvent() override { Note("StopEvent", 0); }
    void ModuleStopWait() override { Note("StopWait", 0); }
    void ModuleClose() override { Note("Close", 0); }
    void ModuleDestroy() override { Note("Destroy", 0); }

private:
    int Note(const char* op, int r) {
        calls.push_back(std::string(op) + ":" + name_);
        return r;
    }
    const char* name_;
    int create_;
};

using Calls = std::vector<std::string>;

TEST_F(ModuleListsTest, BaseModuleAnswersNaAndSucceedsInEveryPass) {
    Module sys(1), app(0);
    EXPECT_STREQ(sys.ModuleName(), "N/A");
    LogCapture log;
    // System: create, init, start; application: create, init.
    EXPECT_EQ(CreateModules(nullptr, nullptr), 5);
    // Only the application module is left to start, as the system module was started during
    // creation.
    EXPECT_EQ(StartModules(), 1);
    EXPECT_TRUE(log.Contains("MODL: Exec ModuleCreate(pSect, pLine) for N/A"));
}

TEST_F(ModuleListsTest, PassesRunInListOrderSystemModulesFirst) {
    calls.clear();
    Recorder a1(0, "A1"), s1(1, "S1"), a2(0, "A2", -1), s2(1, "S2");
    LogCapture log;

    // A failing create is only counted; the module still gets every later call.
    EXPECT_EQ(CreateModules(nullptr, nullptr), 9);
    EXPECT_EQ(calls, (Calls{"Create:S1", "Create:S2", "Init:S1", "Init:S2", "Start:S1", "Start:S2", "Create:A1",
                            "Create:A2", "Init:A1", "Init:A2"}));
    calls.clear();
    EXPECT_EQ(StartModules(), 2);
    RestartModules();
    StopModules();
    // Stopping leaves the system modules alone. All stop events go out before the first wait, so
    // the modules can wind down at the same time.
    EXPECT_EQ(calls, (Calls{"Start:A1", "Start:A2", "Restart:S1", "Restart:S2", "Restart:A1", "Restart:A2",
                            "StopEvent:A1", "StopEvent:A2", "StopWait:A1", "StopWait:A2"}));

    calls.clear();
    // Drops the lines of the earlier passes, so that the count below covers closing alone.
    log.Clear();
    CloseModules();
    // Application modules are not stopped again here; system modules are.
    EXPECT_EQ(calls, (Calls{"Close:A1", "Close:A2", "Destroy:A1", "Destroy:A2", "StopEvent:S1", "StopEvent:S2",
                            "StopWait:S1", "StopWait:S2", "Close:S1", "Close:S2", "Destroy:S1", "Destroy:S2"}));
    auto lines = log.Lines();
    // One line for each of the 12 calls, between an opening and a closing line.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines.front().substr(0, 1), ">");
    EXPECT_NE(lines.front().find("MODL: Close Modules"), std::string::npos);
    EXPECT_NE(lines[1].find("MODL: Exec ModuleClose() for A1"), std::string::npos);
    EXPECT_NE(lines[12].find("MODL: Exec ModuleDestroy() for S2"), std::string::npos);
    EXPECT_EQ(lines.back().substr(0, 1), ">");
    EXPECT_NE(lines.back().find("MODL: Modules Closed"), std::string::npos);
}

TEST_F(ModuleListsTest, DestructionUnlinksAndKeepsTheTailRight) {
    calls.clear();
    ModuleList* app = GetModuleList(0);
    Recorder first(0, "first");
    {
        Recorder last(0, "last");
        EXPECT_EQ(app->count, 2u);
    }
    EXPECT_EQ(app->count, 1u);
    // If the tail still pointed at the destroyed node, the next module would be linked behind
    // freed memory and never be reached from the head.
    EXPECT_EQ(app->tail, app->head);
    Recorder again(0, "again");  // appended behind the remaining node
    EXPECT_EQ(app->head->next->module, &again);

    Module stranger(1);
    // The module is in the system list, so the application list does not find it: the answer is
    // null and the count stays at 2.
    ModuleNode* none = app->Remove(&stranger);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(app->count, 2u);
}

}  // namespace
