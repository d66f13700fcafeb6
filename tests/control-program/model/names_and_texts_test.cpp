// Built-in names, the escaping of values, number texts and trace texts.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "control-program/model/data_folder.h"
#include "control-program/model/decimal_text.h"
#include "control-program/model/escaping.h"
#include "control-program/model/names.h"
#include "control-program/model/trace_text.h"

namespace {

// Checks the small text helpers of the model: choosing the service name, fixed paths and command
// lines, escaping and its reverse, number reading and writing, and the masking of trace texts. The
// name choice depends on three global settings, which its test sets for each row and puts back at
// the end. The other helpers are checked by plain input and output, with emphasis on what happens
// to malformed, oversized or empty text.
struct GenerationCase {
    const char* name;
    int platform;
    int mode;
    int generation;
    int generationAfter;
    const char* encoderName;
};

// A generation of 5 picks the QVEL5 name and the other rows all end at QVEL3. What differs is
// whether the choice is written back: from -1 it becomes 3 on Linux in mode 1 but remains -1 in
// mode 0, and 0 on the Mac becomes 3.
TEST(Names, EncoderNameFollowsTheGeneration) {
    const GenerationCase cases[] = {
        {"generation 5", kPlatformLinux, 0, 5, 5, "Varnock-QVEL5-BM"},
        {"generation 3", kPlatformLinux, 0, 3, 3, "Varnock-QVEL3-BM"},
        {"nothing recorded on Windows", kPlatformWindows, 0, -1, -1, "Varnock-QVEL3-BM"},
        {"nothing recorded on Linux in mode 1", kPlatformLinux, 1, -1, 3, "Varnock-QVEL3-BM"},
        {"nothing recorded on Linux in mode 0", kPlatformLinux, 0, -1, -1, "Varnock-QVEL3-BM"},
        {"none chosen on the Mac", kPlatformMac, 0, 0, 3, "Varnock-QVEL3-BM"},
    };
    for (const GenerationCase& t : cases) {
        SCOPED_TRACE(t.name);
        PlatformFlags = t.platform;
        ApplicationMode = t.mode;
        ChosenEncoderGeneration = t.generation;
        // A marker value, so that a call which leaves the name alone cannot pass on the previous
        // row's result.
        Names().currentEncoderName = "unset";
        SelectEncoderServiceName();
        EXPECT_EQ(ChosenEncoderGeneration.load(), t.generationAfter);
        EXPECT_EQ(Names().currentEncoderName, t.encoderName);
    }
    // The settings are global, and later tests in the process should not inherit the last row's
    // platform.
    PlatformFlags = kPlatformLinux;
    ApplicationMode = 0;
    ChosenEncoderGeneration = 3;
}

TEST(Names, PathsAndCommandLines) {
    EXPECT_EQ(UserPresetsPathLinux(), ControlDataFolder() + "/userpresets.xml");
    EXPECT_EQ(SystemPresetsPathLinux(), ControlDataFolder() + "/systempresets.xml");
    EXPECT_EQ(Names().serviceStopGen3, "powershell -WindowStyle Hidden -Command stop-service  Varnock3");
    EXPECT_EQ(Names().serviceStartGen5, "powershell -WindowStyle Hidden -Command start-service Varnock5");
    const std::string archive = UpdateArchiveUrl();
    EXPECT_EQ(archive.rfind("https://", 0), 0u);
    // Both endings are 19 characters long, "/latest/" with 8 and the file name with 11. Changing
    // either file name means changing its count.
    EXPECT_EQ(archive.substr(archive.size() - 19), "/latest/varnock.zip");
    EXPECT_EQ(UpdateVersionUrl().substr(UpdateVersionUrl().size() - 19), "/latest/version.txt");
}

// Escaping covers the colon and the percent sign. Decoding is more generous: it takes any two hex
// digits in either case and leaves incomplete or non-hex sequences such as "%zz" and "x%4" as they
// are.
TEST(Escaping, EscapesRoundTrip) {
    EXPECT_EQ(EscapeValue("a:b%c"), "a%3Ab%25c");
    EXPECT_EQ(UnescapeFieldValue("%41"), "A");
    EXPECT_EQ(UnescapeFieldValue("%3a%3A"), "::");
    EXPECT_EQ(UnescapeFieldValue("%zz"), "%zz");
    EXPECT_EQ(UnescapeFieldValue("x%4"), "x%4");
    EXPECT_EQ(UnescapeFieldValue("%"), "%");
    // The length is given explicitly because a string made from "\0" alone would be empty.
    EXPECT_EQ(UnescapeFieldValue("%00"), std::string(1, '\0'));
    // Every byte, and texts built of the escape's own characters.
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // Text that already looks escaped must survive too: "%3A" is stored as "%253A" and comes back
    // as "%3A", not as a colon.
    for (const std::string& x : {every, std::string("%3A"), std::string("%%41:"), std::string(""),
                                 std::string("%2"), std::string(":%")})
        EXPECT_EQ(UnescapeFieldValue(EscapeValue(x)), x);
}

// Reading stops at the first character that does not belong to the number, but refuses a text with
// no number or an integer outside 32 bits.
TEST(DecimalTexts, ReadLikeTheCLocale) {
    int n = 0;
    EXPECT_TRUE(ReadDecimalInt(" -17x", n));
    EXPECT_EQ(n, -17);
    EXPECT_FALSE(ReadDecimalInt("2147483648", n));
    EXPECT_FALSE(ReadDecimalInt("+-1", n));
    EXPECT_FALSE(ReadDecimalInt("", n));
    double d = 0;
    EXPECT_TRUE(ReadDecimalReal("\t0.5000", d));
    EXPECT_EQ(d, 0.5);
    EXPECT_FALSE(ReadDecimalReal("nan", d));
    // Either outcome is accepted: refusing the text, or reading just the 0 before the comma.
    // Getting 0.5 is not.
    EXPECT_FALSE(ReadDecimalReal("0,5", d) && d != 0.0);
    EXPECT_EQ(RealText4(0.5), "0.5000");
    EXPECT_EQ(RealText4(-0.25), "-0.2500");
}

// Unlike ReadDecimalInt, this reader accepts numbers that are too large and holds them at the
// nearest limit, so 2147483648 becomes INT_MAX.
TEST(DecimalTexts, HeldToThirtyTwoBits) {
    const std::pair<const char*, int> held[] = {
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
        {"12abc", 12},            {" +7", 7},                {"-5", -5},             {"99999999999999999999999", INT_MAX},
    };
    for (const auto& [text, value] : held) {
        int n = 0;
        EXPECT_TRUE(ReadDecimalIntSaturated(text, n)) << text;
        EXPECT_EQ(n, value) << text;
    }
    int n = 3;
    for (const char* none : {"", "abc", "+-1", "-", " "}) EXPECT_FALSE(ReadDecimalIntSaturated(none, n)) << none;
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(n, 3);
}

struct TraceCase {
    const char* command;
    const char* shown;
};

// Only the secret part is replaced, so the rest of a trace stays useful. In the live connection
// command the password is the part after the user name; a command too short to have one is shown
// unchanged, and a query is not masked because it carries no value.
TEST(TraceTexts, SecretsArePrintedMasked) {
    const TraceCase cases[] = {
        {"set::EncryptionKey::0123456789abcdef", "set::EncryptionKey::***"},
        {"set::pulldec_pwd::hunter2", "set::pulldec_pwd::***"},
        {"set::IpLiveConn::10.0.0.1::1770::me::secret::rep::grp::prod",
         "set::IpLiveConn::10.0.0.1::1770::me::***::rep::grp::prod"},
        {"set::IpLiveConn::10.0.0.1::1770", "set::IpLiveConn::10.0.0.1::1770"},
        {"set::Meta_Slug::title", "set::Meta_Slug::title"},
        {"get::EncryptionKey", "get::EncryptionKey"},
        {"quit", "quit"},
    };
    for (const TraceCase& t : cases) EXPECT_EQ(CommandTraceText(t.command), t.shown) << t.command;
    EXPECT_EQ(AnswerTraceText("get::EncryptionKey", "1"), "***");
    // An answer lacks the "set" and key parts, so the password is its fourth part here.
    EXPECT_EQ(AnswerTraceText("get::IpLiveConn", "a::1::u::pw::r"), "a::1::u::***::r");
    EXPECT_EQ(AnswerTraceText("get::port", "1802"), "1802");
    // An empty answer stays empty, which keeps "nothing set" distinguishable from a hidden value.
    EXPECT_EQ(AnswerTraceText("get::EncryptionKey", ""), "");
}

}  // namespace
