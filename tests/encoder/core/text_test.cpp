/*
 * Pins down the text helpers by their exact results: bounded formatting and copying, unit and hex
 * conversion, percent escapes, line measures and edits in place. The central question is what
 * happens when the output is too small, and the answer differs by family: some cut the text, some
 * leave an empty text, some leave the old content. Return values differ as well, between
 * characters stored, length wanted and length including the terminator. A caller moving from one
 * helper to another has to check both points.
 */
#include "encoder/core/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/log_capture.h"

namespace {

// vsplprintf_s takes a va_list, which only a variadic function can produce, so the tests go
// through this one. The result is held in r because va_end must run before the return.
long CallVsplprintfS(char* out, long size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    long r = vsplprintf_s(out, size, format, ap);
    va_end(ap);
    return r;
}

TEST(Splprintf, WritesAtPositionAndAppendsPieceByPiece) {
    char buf[16];
    int n = splprintf(buf, sizeof buf, "%s-%d", "ab", 7);
    EXPECT_EQ(n, 4);
    // Returns only the length of the new piece, 3, so the sum in n remains the next position.
    // splcatprintf below returns the whole length instead, 7 + 3 = 10, and must not be added up
    // this way.
    n += splprintf_at(buf, sizeof buf, static_cast<size_t>(n), "+%s", "cd");
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(buf, "ab-7+cd");
    EXPECT_EQ(splcatprintf(buf, sizeof buf, "%03d", 5), 10);
    EXPECT_STREQ(buf, "ab-7+cd005");
    char fixed[64] = "x";
    EXPECT_EQ(splcatprintf_64(fixed, "%s", "yz"), 3);
    EXPECT_STREQ(fixed, "xyz");
}

TEST(Splprintf, TextThatDoesNotFitLeavesThePositionEmpty) {
    char buf[8] = "abcdefg";
    // From position 2 six bytes remain, room for five characters and the terminator. Six
    // characters do not fit, so none are kept and the terminator goes to position 2.
    EXPECT_EQ(splprintf_at(buf, sizeof buf, 2, "%s", "123456"), 0);
    EXPECT_STREQ(buf, "ab");
    char small[16];
    // Sixteen characters need seventeen bytes, so a text exactly as long as the array already
    // fails.
    EXPECT_EQ(splprintf_16(small, "%s", "0123456789abcdef"), 0);
    EXPECT_STREQ(small, "");
}

TEST(Splprintf, LastByteGetsOnlyTheTerminatorAndBadCallsAreLogged) {
    LogCapture log;
    char buf[8] = "abcdefg";
    EXPECT_EQ(splprintf_at(buf, sizeof buf, sizeof buf - 1, "%s", "x"), 0);
    EXPECT_STREQ(buf, "abcdefg");  // position 7 held the terminator already
    // Overwrites the terminator to prove that the next call writes one, even though there is no
    // room for text. This case is not an error and logs nothing.
    buf[7] = 'Z';
    EXPECT_EQ(splprintf_at(buf, sizeof buf, sizeof buf - 1, "%s", "x"), 0);
    EXPECT_EQ(buf[7], 0);
    EXPECT_TRUE(log.Lines().empty());

    // A position equal to the size lies outside the buffer. This call and the three after it each
    // return 0 and log one line, hence four lines.
    EXPECT_EQ(splprintf_at(buf, sizeof buf, sizeof buf, "%s", "x"), 0);
    EXPECT_EQ(splprintf(nullptr, 8, "x"), 0);
    EXPECT_EQ(splprintf(buf, 0, "x"), 0);
    EXPECT_EQ(splprintf(buf, sizeof buf, nullptr), 0);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) EXPECT_NE(l.find("*"), std::string::npos) << l;
    EXPECT_NE(lines[0].find(": SBLB: vsplprintf invalid params"), std::string::npos) << lines[0];
}

TEST(VsnprintfLen, CutsButReportsTheWholeLength) {
    char buf[4];
    EXPECT_EQ(snprintf_len(buf, sizeof buf, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "012");
    // A null buffer of size 0 is allowed and only measures the text, which lets a caller find the
    // length before reserving memory.
    EXPECT_EQ(snprintf_len(nullptr, 0, "%d", 12345), 5);
    EXPECT_EQ(snprintf_len(buf, sizeof buf, nullptr), -1);
}

TEST(VsplprintfS, RejectsBadArgumentsAndKeepsOutputOnFailure) {
    char out[8] = "keep";
    errno = 0;
    EXPECT_EQ(CallVsplprintfS(out, 0, "x"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(CallVsplprintfS(out, -5, "x"), -1);
    EXPECT_EQ(CallVsplprintfS(nullptr, 8, "x"), -1);
    // The text has 13 characters for 8 bytes: the result is 0, not -1, and the old content stays.
    // With a size of 1, further down, the result is also 0 but the buffer ends up empty.
    EXPECT_EQ(CallVsplprintfS(out, sizeof out, "%s", "too long text"), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(CallVsplprintfS(out, sizeof out, "%d", 42), 2);
    EXPECT_STREQ(out, "42");
    EXPECT_EQ(CallVsplprintfS(out, 1, "%d", 42), 0);
    EXPECT_STREQ(out, "");
}

TEST(Copies, FollowTheBsdContracts) {
    char d[8];
    // The result is the length of the source, 10, although only 7 characters were stored; a result
    // not below the size means the text was cut. Size 0 writes nothing and still reports the
    // length.
    EXPECT_EQ(strlcpy(d, "0123456789", sizeof d), 10u);
    EXPECT_STREQ(d, "0123456");
    EXPECT_EQ(strlcpy(d, "ab", 0), 2u);
    EXPECT_STREQ(d, "0123456");

    char c[8] = "abc";
    // 3 + 5 = 8 is the length the joined text would need. It is not below the size of 8, so the
    // last letter was dropped.
    EXPECT_EQ(strlcat(c, "defgh", sizeof c), 8u);
    EXPECT_STREQ(c, "abcdefg");
    // No terminator within size: size + source length, nothing written.
    char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(strlcat(full, "12", sizeof full), 6u);
    EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);

    char s[4];
    // Unlike strlcpy this returns the characters actually copied, 3 of 6.
    EXPECT_EQ(safecpy(s, "abcdef", sizeof s), 3u);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(safecpy(s, "x", 0), 0u);
    // Addresses as low as 1000 and 16 cannot be real buffers here; the call has to turn them down
    // by value, since touching them would crash the test.
    EXPECT_EQ(safecpy(reinterpret_cast<char*>(uintptr_t{1000}), "x", 4), 0u);
    EXPECT_EQ(safecpy(s, reinterpret_cast<const char*>(uintptr_t{16}), 4), 0u);
}

TEST(FormatWithUnit, FiveCharactersWithUnitLetters) {
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "    0"},          {9999, " 9999"},         {-9999, "-9999"},         {10000, "10.0K"},
        {12345, "12.3K"},      {99999, "99.9K"},        {123456, "123.K"},        {999999, "999.K"},
        {1000000, "1.00M"},    {1234567, "1.23M"},      {1500000000000, "1.50T"}, {INT64_MAX, "9.22E"},
        {-12345, "-12.3K"},
    };
    for (const Case& c : cases) {
        char buf[16];
        EXPECT_STREQ(FormatWithUnit(c.value, buf, sizeof buf), c.text) << c.value;
    }
}

TEST(FormatWithUnit, OwnBufferIsPerThread) {
    const char* mine = FormatWithUnit(12345, nullptr, 0);
    std::string other;
    // The result is copied into a string inside the thread, because a buffer belonging to that
    // thread is gone after the join.
    std::thread t([&] { other = FormatWithUnit(1234567, nullptr, 0); });
    t.join();
    EXPECT_STREQ(mine, "12.3K");
    EXPECT_EQ(other, "1.23M");
}

TEST(TextUtilities, AddressAndHexConversions) {
    char ip[16];
    // The lowest byte comes first in the text: C0, A8, 01, 0A become 192.168.1.10.
    EXPECT_STREQ(FormatIP4(0x0A01A8C0u, ip, sizeof ip), "192.168.1.10");

    const unsigned char bytes[] = {0xAB, 0x01, 0xFF};
    char hex[8];
    EXPECT_EQ(BytesToHex(hex, sizeof hex, bytes, 3), 6u);
    EXPECT_STREQ(hex, "ab01ff");
    // Five bytes take two pairs and the terminator. The third byte is left out whole, never as
    // half a pair.
    EXPECT_EQ(BytesToHex(hex, 5, bytes, 3), 4u);
    EXPECT_STREQ(hex, "ab01");

    struct Case {
        const char* text;
        size_t bytes;
    } cases[] = {{"", 0}, {"0aFf", 2}, {"abc", 0}, {"0g", 0}, {"12 4", 0}, {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(HexTextBytes(c.text), c.bytes) << (c.text ? c.text : "null");

    unsigned char out[4] = {9, 9, 9, 9};
    // The limit of 2 stops before the third pair, so out[2] keeps its 9. The refused texts below
    // write nothing, which is why out[0] still holds 0x0A at the end.
    EXPECT_EQ(HexToBytes("0aFf10", out, 2), 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(HexToBytes("0aF", out, 4), 0u);
    EXPECT_EQ(HexToBytes("0x12", out, 4), 0u);
    EXPECT_EQ(out[0], 0x0A);
}

TEST(PercentEncode, EscapesTheSetAndStopsWhereOutputEnds) {
    char out[16];
    // The count includes the terminator: one, three and one characters plus the zero make 6.
    EXPECT_EQ(PercentEncode(out, "a b", sizeof out, " "), 6u);
    EXPECT_STREQ(out, "a%20b");
    EXPECT_EQ(PercentEncode(out, "a b", sizeof out, nullptr), 4u);
    EXPECT_STREQ(out, "a b");
    // An escape that no longer fits ends the text before it.
    EXPECT_EQ(PercentEncode(out, "ab c", 5, " "), 3u);
    EXPECT_STREQ(out, "ab");
    // Plain characters filling the room: that count.
    EXPECT_EQ(PercentEncode(out, "abcdef", 4, " "), 3u);
    EXPECT_STREQ(out, "abc");

    // Bytes from 0x80 up pass through unchanged, so the two-byte letter stays whole: 1 + 3 + 1 + 3
    // + 2 characters and the terminator make 11.
    EXPECT_EQ(PercentEncodeAlnum(out, "a/b~\xC3\xA9", sizeof out), 11u);
    EXPECT_STREQ(out, "a%2Fb%7E\xC3\xA9");
    char text[16] = "k=";
    // The size is that of the whole array, not of the space left behind "k=".
    PercentEncodeAlnumAppend(text, "x y", sizeof text);
    EXPECT_STREQ(text, "k=x%20y");
}

TEST(TextUtilities, LineMeasures) {
    struct Case {
        const char* text;
        size_t lines, first, longest;
    } cases[] = {
        {nullptr, 0, 0, 0},     {"", 1, 0, 0},           {"abc", 1, 3, 3},
        {"ab\ncdef\n", 3, 2, 4}, {"abc\r\nde", 2, 3, 3}, {"\r\nxyz", 2, 0, 3},
    };
    for (const Case& c : cases) {
        const char* name = c.text ? c.text : "null";
        EXPECT_EQ(CountLines(c.text), c.lines) << name;
        EXPECT_EQ(FirstLineLength(c.text), c.first) << name;
        EXPECT_EQ(MaxLineLength(c.text), c.longest) << name;
    }
}

TEST(TextUtilities, FindBytes) {
    const char data[] = "abcabd";
    EXPECT_EQ(FindBytes(data, 6, "abd", 3), reinterpret_cast<const uint8_t*>(data + 3));
    EXPECT_EQ(FindBytes(data, 6, "abx", 3), nullptr);
    EXPECT_EQ(FindBytes(data, 2, "abc", 3), nullptr);
    // An empty pattern finds nothing here, unlike strstr, which would return the start.
    EXPECT_EQ(FindBytes(data, 6, "a", 0), nullptr);
    EXPECT_EQ(FindBytes(nullptr, 6, "a", 1), nullptr);
}

TEST(TextUtilities, InPlaceEdits) {
    struct Case {
        char* (*edit)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {StripNonAlnum, "a-b c!1", "abc1"},
        {TrimNonAlnum, "  \"chunked\";\r", "chunked"},
        {TrimNonAlnum, "--", ""},
        {CleanKeyChars, "a b/c-d.e:f_g\t", "a_b_c-d.e:f_g_"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The edits write into their argument, so each input is first copied from its literal into
        // a writable array. The check uses the returned pointer, which is the one that refers to
        // the result.
        strlcpy(buf, c.in, sizeof buf);
        EXPECT_STREQ(c.edit(buf), c.out) << c.in;
    }
    char t[16] = "xx-abc-xy";
    // Only the two ends are trimmed, each up to the first character outside the set.
    EXPECT_STREQ(TrimChars(t, "xy"), "-abc-");
    char r[16] = "a,b;c";
    EXPECT_STREQ(ReplaceChars(r, ",;", ' '), "a b c");
    char u[16] = "MiXeD1";
    EXPECT_EQ(StrToLower(u), 6u);
    EXPECT_STREQ(u, "mixed1");
    EXPECT_EQ(StrToUpper(u), 6u);
    EXPECT_STREQ(u, "MIXED1");
    EXPECT_EQ(StrToLower(nullptr), 0u);
    EXPECT_EQ(TrimNonAlnum(nullptr), nullptr);
}

}  // namespace

TEST(FixedText, CopiesAndFormatsStayInsideTheirArrays) {
    const std::string source(300, 'x');
    char path[256];
    EXPECT_EQ(strlcpy_256(path, source.c_str()), 300u);  // 256 or more: the copy was cut
    EXPECT_EQ(std::strlen(path), 255u);
    char wide[260];
    EXPECT_EQ(strlcpy_260(wide, source.c_str()), 300u);
    EXPECT_EQ(std::strlen(wide), 259u);
    char small[64];
    EXPECT_EQ(splprintf_64(small, "%s", source.c_str()), 0);  // did not fit: an empty text
    EXPECT_STREQ(small, "");
    char text[320];
    // A doubled percent sign prints one: 1 + 18 + 1 + 1 + 11 = 32 characters.
    EXPECT_EQ(splprintf_320(text, "%%%s%%/%s", "NDI_RUNTIME_DIR_V5", "libndi.so.5"), 32);
    EXPECT_STREQ(text, "%NDI_RUNTIME_DIR_V5%/libndi.so.5");
}
