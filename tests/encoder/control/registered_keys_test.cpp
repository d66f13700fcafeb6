/*
 * Registers control keys for small recording handlers, runs them by name and checks which handler
 * answered, with which id and argument. The registry is shared by the whole process and holds
 * pointers to the handlers, so each test has to take its handlers out again before they are
 * destroyed. Registration also needs a port to be set, which the fixture does first and undoes
 * last. The final test covers the fixed-size reply that the handlers write into.
 */
#include "encoder/control/registered_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes its answer into the reply and notes the call in `last`. The answer is added even when the
// handler then declines by returning false, so a test can see that such a reply is not used.
class NamedHandler : public ControlKeyHandler {
public:
    explicit NamedHandler(const char* answer, bool answers = true) : answer_(answer), answers_(answers) {}
    bool HandleGet(int id, const char* argument, ControlReply* reply) override {
        last = "get " + std::to_string(id) + " " + argument;
        PhpReplyAddPair(reply, "result", answer_);
        return answers_;
    }
    bool HandleSet(int id, const char* argument, ControlReply* reply) override {
        last = "set " + std::to_string(id) + " " + argument;
        PhpReplyAddPair(reply, "result", answer_);
        return answers_;
    }
    std::string last;

private:
    const char* answer_;
    bool answers_;
};

class RegisteredKeysTest : public ::testing::Test {
protected:
    // With port 0 registrations are refused, so a port is needed before any key can be added.
    void SetUp() override { PhpKeysSetPort(1802); }
    void TearDown() override {
        PhpUnregisterKeys(&first);
        PhpUnregisterKeys(&second);
        PhpKeysSetPort(0);
    }
    std::string Run(const char* key, bool set, const char* argument = "") {
        ControlReply reply;
        if (!PhpRunRegisteredKey(key, set, argument, &reply)) return "<none>";
        return reply.text;
    }
    NamedHandler first{"one"};
    NamedHandler second{"two"};
};

TEST_F(RegisteredKeysTest, RegisteredHandlerAnswersLowerCasedKeyWithItsId) {
    // Registered in mixed case and found in lower case. The whole name has to match, so one letter
    // less finds nothing, and an argument such as "x::y" arrives undivided.
    ASSERT_TRUE(PhpRegisterKey("VideoMonitorState", 7, &first));
    EXPECT_EQ(Run("videomonitorstate", false, "x::y"), "result=one");
    EXPECT_EQ(first.last, "get 7 x::y");
    EXPECT_EQ(Run("videomonitorstate", true, "3"), "result=one");
    EXPECT_EQ(first.last, "set 7 3");
    EXPECT_EQ(Run("videomonitorstat", false), "<none>");
}

TEST_F(RegisteredKeysTest, FirstRegistrationStaysAndUnregisteringDoesNotRestoreTheSecond) {
    ASSERT_TRUE(PhpRegisterKey("shared", 1, &first));
    // The second registration reports success but is dropped, not queued behind the first.
    EXPECT_TRUE(PhpRegisterKey("SHARED", 2, &second));
    EXPECT_EQ(Run("shared", false), "result=one");
    PhpUnregisterKeys(&first);
    EXPECT_EQ(Run("shared", false), "<none>");
}

TEST_F(RegisteredKeysTest, LongNamesKeepTheirFirst63Characters) {
    const std::string name(70, 'k');
    ASSERT_TRUE(PhpRegisterKey(name.c_str(), 1, &first));
    EXPECT_EQ(Run(name.substr(0, 63).c_str(), false), "result=one");
    // Only the registered name is cut, not the one asked for, so all 70 characters find nothing.
    EXPECT_EQ(Run(name.c_str(), false), "<none>");
}

TEST_F(RegisteredKeysTest, RefusedRegistrations) {
    EXPECT_FALSE(PhpRegisterKey(nullptr, 1, &first));
    EXPECT_FALSE(PhpRegisterKey("key", 1, nullptr));
    EXPECT_FALSE(PhpRegisterKey("1key", 1, &first));
    // A name has to start with a letter: a digit, an underscore and a byte above 127 are refused.
    EXPECT_FALSE(PhpRegisterKey("_key", 1, &first));
    EXPECT_FALSE(PhpRegisterKey("\xC4key", 1, &first));
    PhpKeysSetPort(0);
    EXPECT_FALSE(PhpRegisterKey("key", 1, &first));
}

TEST_F(RegisteredKeysTest, DecliningHandlerLeavesTheKeyUnanswered) {
    NamedHandler declines("no", false);
    ASSERT_TRUE(PhpRegisterKey("declines", 1, &declines));
    EXPECT_EQ(Run("declines", false), "<none>");
    // This handler is local to the test and unknown to TearDown, so it is taken out before it goes
    // out of scope.
    PhpUnregisterKeys(&declines);
}

TEST_F(RegisteredKeysTest, UnregisterOneKeyKeepsTheOthers) {
    ASSERT_TRUE(PhpRegisterKey("alpha", 1, &first));
    ASSERT_TRUE(PhpRegisterKey("alpine", 2, &first));
    EXPECT_TRUE(PhpUnregisterKey("ALPHA"));
    // The key is gone by now, so removing it again reports false, as does a name never registered.
    EXPECT_FALSE(PhpUnregisterKey("alpha"));
    EXPECT_FALSE(PhpUnregisterKey("9"));
    EXPECT_EQ(Run("alpha", false), "<none>");
    EXPECT_EQ(Run("alpine", false), "result=one");
}

TEST(ControlReplyTest, PairsJoinWithAmpersandAndAPairThatDoesNotFitIsLeftOut) {
    ControlReply reply;
    PhpReplyAddResult(&reply, -5);
    PhpReplyAddPair(&reply, "a", "1");
    EXPECT_STREQ(reply.text, "result=-5&a=1");
    // "result=-5" has 9 characters and "&a=1" has 4.
    EXPECT_EQ(reply.length, 13u);
    const std::string big(4096 - 13 - 3, 'v');  // "&b=", the value and the NUL: one byte too many
    PhpReplyAddPair(&reply, "b", big.c_str());
    EXPECT_EQ(reply.length, 13u);
    // One character less fits exactly: 13 + 3 + 4079 = 4095, and the NUL takes the last of the
    // 4096 bytes.
    PhpReplyAddPair(&reply, "b", big.substr(1).c_str());
    EXPECT_EQ(reply.length, 4095u);
    PhpReplyClear(&reply);
    EXPECT_EQ(reply.length, 0u);
    EXPECT_STREQ(reply.text, "");
}

}  // namespace
