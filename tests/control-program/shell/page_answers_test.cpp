// The readers of the answers the info page shows: sound levels and the
// meter's layout, the statistics pieces, the preview header check, the log
// tail, and the encoder checker's decision.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control-program/shell/encoder_checker_decision.h"
#include "control-program/shell/kopl_stat_split.h"
#include "control-program/shell/log_tail.h"
#include "control-program/shell/preview_header.h"
#include "control-program/shell/sound_levels.h"

namespace {

TEST(SoundLevels, AnswersTable) {
    struct Case {
        std::string answer;
        // The expected return value. It is false only for the rows with a negative count; an
        // answer of plain noise gives true with count 0, which clears the meter.
        bool repaint;
        // Taken from the number at the start of the answer and cut to 32. A negative number leaves
        // the 7 set in the loop.
        int count;
        // These are zero wherever no levels match, in the refused rows too, so the array is
        // cleared before the answer is judged. With "3:1:2" two levels are too few for three
        // channels and none is taken.
        std::vector<int> levels;  // the first channels
    };
    const Case cases[] = {
        {"2:255:0", true, 2, {255, 0, 0}},
        {"0", true, 0, {0}},
        {"3:1:2", true, 3, {0, 0, 0}},  // too few levels: nothing matches
        {"1:300", true, 1, {300}},
        {"-1:5", false, 7, {0}},        // count unchanged
        {" +2:4:9", true, 2, {4, 9}},
        {"x2:4:9", true, 0, {0}},
        {"99999:1:2", true, 32, {0, 0}},
        {"2147483648:1", true, 32, {0}},
        {"-5", false, 7, {0}},
        {"3:a:b:c", true, 3, {0, 0, 0}},
        {"1:99999999999", true, 1, {2147483647}},
        {"noise 2:7:8 tail", true, 0, {0}},
        {"2 junk 5:7:8", true, 2, {7, 8}},  // the first match anywhere
        {std::string(3000, ':'), true, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 40));
        SoundLevels levels;
        // 7 and 66 are marks that show what the parser touches: a count still 7 was left alone,
        // and a level still 66 was not cleared.
        levels.count = 7;
        levels.levels.fill(66);
        EXPECT_EQ(ParseSoundLevels(c.answer, levels), c.repaint);
        EXPECT_EQ(levels.count, c.count);
        for (size_t i = 0; i < c.levels.size(); ++i) EXPECT_EQ(levels.levels[i], c.levels[i]) << i;
    }
}

TEST(SoundLevels, LayoutOfA120By272Meter) {
    SoundLevels levels;
    ASSERT_TRUE(ParseSoundLevels("2:255:0", levels));
    const MeterLayout layout = LayOutMeter(levels, 120, 272);
    std::vector<int> ys;
    for (const MeterTick& t : layout.ticks) ys.push_back(t.y);
    // Eleven ticks span 256 pixels from y 3 to y 259 in steps of 25.6, rounded down: 3 + 25.6 =
    // 28.6 gives 28, and 3 + 2 * 25.6 = 54.2 gives 54.
    EXPECT_EQ(ys, (std::vector<int>{3, 28, 54, 79, 105, 131, 156, 182, 207, 233, 259}));
    // The ticks at the top and in the middle are longer than the one checked between them.
    EXPECT_EQ(layout.ticks[0].x2, 6);
    EXPECT_EQ(layout.ticks[1].x2, 3);
    EXPECT_EQ(layout.ticks[5].x2, 6);
    ASSERT_EQ(layout.bars.size(), 2u);
    // Full scale: x 8..10, y 4..259.
    EXPECT_EQ(layout.bars[0].x, 8);
    EXPECT_EQ(layout.bars[0].width, 3);
    EXPECT_EQ(layout.bars[0].y, 4);
    EXPECT_EQ(layout.bars[0].height, 256);
    // A silent channel keeps its bar entry, with height 0, so bars and labels stay matched by
    // index.
    EXPECT_EQ(layout.bars[1].height, 0);
    ASSERT_EQ(layout.labels.size(), 2u);
    // Channel labels count from 1 and have two digits, so index 1 reads 02.
    EXPECT_EQ(layout.labels[1].text, "02");
    EXPECT_EQ(layout.labels[1].x, 13);
    EXPECT_EQ(layout.labels[1].y, 262);

    ASSERT_TRUE(ParseSoundLevels("1:300", levels));
    // The parser lets 300 through, as the table above shows, so the cut to full scale happens in
    // the layout: 300 gives the same 256 pixels as 255.
    EXPECT_EQ(LayOutMeter(levels, 120, 272).bars[0].height, 256);
    ASSERT_TRUE(ParseSoundLevels("0", levels));
    EXPECT_TRUE(LayOutMeter(levels, 120, 272).bars.empty());
    // Without channels the bars go but the scale stays.
    EXPECT_EQ(LayOutMeter(levels, 120, 272).ticks.size(), 11u);
}

TEST(KoplStatistics, PiecesAreTrimmedAndNeedAValue) {
    // Pieces end at a semicolon, and name and value are trimmed. "bare" has no equals sign and
    // "rtt=" no value, so both are dropped; the value of "x=1=2" ends at the second equals sign.
    const KOPLStat stat = SplitStatInterface(" name = a ;; rate=5; bare ;rtt=; x=1=2");
    std::vector<std::string> items;
    for (const KOPLStatItem& i : stat.items) items.push_back(i.name + "|" + i.value);
    EXPECT_EQ(items, (std::vector<std::string>{"name|a", "rate|5", "x|1"}));
    EXPECT_TRUE(SplitStatInterface("=;==;a=;;").items.empty());
    EXPECT_TRUE(SplitStatInterface("").items.empty());
    // With false the empty piece between the two commas is kept, which matters where the position
    // of a piece counts.
    EXPECT_EQ(SplitAndTrim(" a ,,b", ',', false), (std::vector<std::string>{"a", "", "b"}));
}

TEST(KoplStatistics, CountIsCutToTheEncodersRows) {
    struct Case {
        const char* answer;
        // The length decides before the text does: with 0 or -1 the count is 0 although the text
        // holds a 7.
        int length;
        int count;
    };
    // Counts above 32 become 32, also when the number fits no integer type; negative numbers and
    // text without digits become 0.
    for (const Case c : {Case{"3", 1, 3}, Case{"100000", 6, 32}, Case{"-1", 2, 0}, Case{"abc", 3, 0},
                         Case{"7", 0, 0}, Case{"7", -1, 0}, Case{"99999999999999999999", 20, 32}}) {
        EXPECT_EQ(StatInterfaceCount(c.answer, c.length), c.count) << c.answer;
    }
}

// Builds just enough of a JPEG for a header reader: the start marker, an APP0 segment to step over
// by its length of 4, and a baseline frame header holding the size.
std::vector<unsigned char> Jpeg(int width, int height) {
    std::vector<unsigned char> b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F',   // APP0, cut short
                                    0xFF, 0xC0, 0x00, 0x0B, 0x08};
    // The frame header stores height before width, each with the high byte first.
    b.push_back(static_cast<unsigned char>(height >> 8));
    b.push_back(static_cast<unsigned char>(height));
    b.push_back(static_cast<unsigned char>(width >> 8));
    b.push_back(static_cast<unsigned char>(width));
    // Four bytes complete the one-component frame header, whose length field says 11: 2 for
    // itself, 1 for the precision, 4 for the size and these 4.
    for (int i = 0; i < 4; ++i) b.push_back(1);
    return b;
}

std::vector<unsigned char> Bmp(int width, int height) {
    // 54 bytes are the 14-byte file header and the 40-byte info header of a BMP, without pixels.
    std::vector<unsigned char> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        // Width lies at offset 18 and height at 22, low byte first. The cast to unsigned gives a
        // negative size its two's complement bytes, so -3 is stored as FD FF FF FF.
        b[18 + i] = static_cast<unsigned char>(static_cast<unsigned>(width) >> (8 * i));
        b[22 + i] = static_cast<unsigned char>(static_cast<unsigned>(height) >> (8 * i));
    }
    return b;
}

TEST(PreviewHeader, OnlyJpegAndBmpWithinTheLimitPass) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        PreviewImageKind kind;
        // The size to be reported. A negative BMP height means rows stored top-down and is
        // reported as positive, -3 as 3, while a negative width is refused. Refused images report
        // 0 by 0.
        long long width, height;
    };
    std::vector<unsigned char> cutJpeg = Jpeg(960, 540);
    // Twelve bytes end right after the frame header's length field, so the marker is found but the
    // size is not there.
    cutJpeg.resize(12);
    // Each side may be 4096 at most. 60000 x 60000 would be 3,600,000,000 pixels, more than a
    // 32-bit int can hold.
    const Case cases[] = {
        {"jpeg", Jpeg(960, 540), PreviewImageKind::kJpeg, 960, 540},
        {"jpeg at the limit", Jpeg(4096, 4096), PreviewImageKind::kJpeg, 4096, 4096},
        {"jpeg too wide", Jpeg(4097, 16), PreviewImageKind::kNone, 0, 0},
        {"jpeg of height 0", Jpeg(16, 0), PreviewImageKind::kNone, 0, 0},
        {"cut jpeg", cutJpeg, PreviewImageKind::kNone, 0, 0},
        {"bmp", Bmp(480, 270), PreviewImageKind::kBmp, 480, 270},
        {"bmp top-down", Bmp(3, -3), PreviewImageKind::kBmp, 3, 3},
        {"bmp 60000 x 60000", Bmp(60000, 60000), PreviewImageKind::kNone, 0, 0},
        {"bmp of negative width", Bmp(-5, 5), PreviewImageKind::kNone, 0, 0},
        {"bmp header cut", std::vector<unsigned char>{'B', 'M', 0, 0, 0, 0}, PreviewImageKind::kNone, 0, 0},
        {"png", std::vector<unsigned char>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}, PreviewImageKind::kNone, 0, 0},
        {"gif", std::vector<unsigned char>{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, PreviewImageKind::kNone, 0, 0},
        {"empty", {}, PreviewImageKind::kNone, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewHeader h = CheckPreviewHeader(c.bytes.data(), static_cast<long long>(c.bytes.size()));
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
    }
}

// Writes the bytes by length, so NUL bytes reach the file, and rewinds because the position is at
// the end after writing. The caller of ReadLogTail keeps the file and closes it.
std::string TailOf(const std::string& content) {
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    std::string text = ReadLogTail(f);
    std::fclose(f);
    return text;
}

TEST(LogTail, KeepsTheLastThousandSlots) {
    std::string log;
    for (int i = 0; i < 1500; ++i) log += "line " + std::to_string(i) + "\n";
    const std::string tail = TailOf(log);
    EXPECT_EQ(tail.substr(0, 9), "line 500\n");
    EXPECT_EQ(tail.substr(tail.size() - 10), "line 1499\n");
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1000);

    // 700 characters: three slots of at most 299.
    const std::string tailLong = TailOf(std::string(700, 'a') + "\n");
    // The slots hold 299, 299 and 102 characters plus the line end. They are joined with nothing
    // in between, so the long line comes back unbroken.
    EXPECT_EQ(tailLong, std::string(700, 'a') + "\n");
    const std::string ring = TailOf(std::string(1000 * 299, 'b') + std::string(5, 'c'));
    // The input makes 1000 full slots and one of 5 characters. That is one slot too many, so the
    // oldest goes and 999 full ones remain with the 5.
    EXPECT_EQ(ring.size(), 999u * 299 + 5);

    std::string withNul = "a\0b\n";
    // The length 4 is needed because the literal alone would end at its NUL. The reader drops that
    // byte and goes on with the line.
    withNul.assign("a\0b\n", 4);
    EXPECT_EQ(TailOf(withNul), "ab\n");
    EXPECT_FALSE(ReadLogFileTail("/nonexistent/encoder.log").has_value());
}

TEST(LogTail, AMegabyteLineKeepsItsLastPieces) {
    const std::string tail = TailOf(std::string(1 << 20, 'x') + "\nend\n");
    // 1,048,576 is 3506 * 299 + 282, so the long line ends in a slot of 282 characters and its
    // line end. With "end" in the last slot, 998 full slots are left: 998 * 299 + 283 + 4 =
    // 298,689.
    EXPECT_EQ(tail.size(), 999u * 299 - ((1u << 20) % 299 == 0 ? 0 : 299 - (1u << 20) % 299) + 1 + 4);
    EXPECT_EQ(tail.substr(tail.size() - 5), "\nend\n");
}

TEST(LogTail, ReadsAcrossBlocksAsByteByByte) {
    // Lines of 0 to 900 characters, with NUL bytes in the first megabyte
    // only, over several read blocks; the slots as a byte-by-byte reading
    // makes them.
    std::string log;
    // 37 and 901 share no factor, so the lengths run through every value from 0 to 900 before they
    // repeat.
    for (int i = 0; log.size() < 2500000; ++i) {
        std::string line(static_cast<size_t>((i * 37) % 901), static_cast<char>('a' + i % 26));
        if (i % 7 == 0 && !line.empty() && log.size() < 1000000) line[line.size() / 2] = '\0';
        log += line + "\n";
    }
    // A plain model of the reader: the last slot is always the open one, and a line end or the
    // 299th character closes it. NUL bytes take no room.
    std::vector<std::string> slots(1);
    for (char c : log) {
        if (c == '\0') continue;
        slots.back().push_back(c);
        if (c == '\n' || slots.back().size() == 299) slots.emplace_back();
    }
    // The log ends with a line end, which has just opened an empty slot. Left in, it would take
    // one of the thousand places.
    if (slots.back().empty()) slots.pop_back();
    std::string expected;
    // The subtraction needs at least 1000 slots. 2,500,000 bytes at 299 a slot make more than
    // 8000.
    for (size_t i = slots.size() - 1000; i < slots.size(); ++i) expected += slots[i];
    EXPECT_EQ(TailOf(log), expected);
}

// The checker: one acting tick per row, the state carried from row to row.
TEST(EncoderChecker, DecisionTable) {
    struct Row {
        const char* name;
        CheckerSetup setup;
        CheckerProbes probes;
        const char* title;  // null: unchanged
        CheckerIcon icon;
        const char* tooltip;
        // 0 is off, 2 is QVE-L5 alone and 1 is the other running cases. It also stays 1 in the
        // grace row, where the first missing answer leaves the title alone; the second one turns
        // it to 0.
        int state;
    };
    const CheckerSetup linuxSwitch{0x40, 0, true, "Tollmere"};
    const CheckerSetup linuxPlain{0x40, 0, false, "Tollmere"};
    const CheckerSetup windows{0x08, 0, false, "Tollmere"};
    const CheckerSetup decoder{0x08, 2, false, "Tollmere"};
    const std::optional<std::string> none;
    const Row rows[] = {
        {"switch, answered, streaming", linuxSwitch, {0, 0, 0, "1.2", "1"}, "Tollmere (Service:QVE-L3/5)",
         CheckerIcon::kStreaming, "streaming", 1},
        {"switch, answered, idle", linuxSwitch, {0, 0, 0, "1.2", "0"}, "Tollmere (Service:QVE-L3/5)",
         CheckerIcon::kRunning, "", 1},
        {"switch, no answer: grace", linuxSwitch, {0, 0, 0, none, none}, nullptr, CheckerIcon::kNoEncoder, "N/A", 1},
        {"switch, no answer again: off", linuxSwitch, {0, 0, 0, none, none}, "Tollmere (Service:OFF)",
         CheckerIcon::kNoEncoder, "N/A", 0},
        {"off stays off", linuxSwitch, {0, 0, 0, none, none}, "Tollmere (Service:OFF)", CheckerIcon::kNoEncoder,
         "N/A", 0},
        {"windows, g3", windows, {4, 1, 0, none, "0"}, "Tollmere (Service:QVE-L3)", CheckerIcon::kRunning, "", 1},
        {"windows, g5 only", windows, {1, 4, 0, none, "1"}, "Tollmere (Service:QVE-L5)", CheckerIcon::kStreaming,
         "streaming", 2},
        {"windows, both", windows, {4, 4, 0, none, none}, "Tollmere (Service:QVE-L3/5)", CheckerIcon::kRunning, "", 1},
        {"linux without the switch", linuxPlain, {-1, -1, 0, none, "1"}, nullptr, CheckerIcon::kStreaming,
         "streaming", 1},
        {"decoder mode: icons unchanged", decoder, {0, 0, 4, none, none}, "Tollmere (Service:QVE-L3)",
         CheckerIcon::kUnchanged, "", 1},
    };
    // One state serves the whole table, so the order of the rows matters: "no answer again" gives
    // OFF only because the row before it has used up the grace.
    CheckerState state;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CheckerOutcome out = EncoderCheckerTick(r.setup, r.probes, state);
        ASSERT_TRUE(out.acted);
        EXPECT_EQ(out.title.has_value(), r.title != nullptr);
        // Both must be present before they are compared, as the title of a row may be null and the
        // outcome may hold none. A mismatch is already reported above.
        if (r.title && out.title) {
            EXPECT_EQ(*out.title, r.title);
        }
        EXPECT_EQ(out.icon, r.icon);
        EXPECT_EQ(out.tooltip, r.tooltip);
        EXPECT_EQ(state.state, r.state);
        // Only every tenth tick acts. These nine quiet ones bring the counter round, so the next
        // row starts on an acting tick again.
        for (int quiet = 1; quiet < 10; ++quiet) ASSERT_FALSE(EncoderCheckerTick(r.setup, r.probes, state).acted);
    }
}

TEST(EncoderChecker, AStartWithoutEncoderShowsOffAtTheSecondCheck) {
    const CheckerSetup setup{0x40, 0, true, "T"};
    CheckerState state;
    // The very first tick acts at once, but a first missing answer changes no title yet.
    EXPECT_FALSE(EncoderCheckerTick(setup, {}, state).title.has_value());
    std::vector<int> acting;
    std::optional<std::string> title;
    for (int tick = 1; tick <= 20; ++tick) {
        const CheckerOutcome out = EncoderCheckerTick(setup, {}, state);
        if (out.acted) acting.push_back(tick);
        if (out.title) title = out.title;
    }
    // Counted from the first call, the acting ticks are 0, 10 and 20.
    EXPECT_EQ(acting, (std::vector<int>{10, 20}));
    EXPECT_EQ(title, "T (Service:OFF)");
}

TEST(EncoderChecker, StreamingIsAskedOnlyWhenAnEncoderRuns) {
    const std::optional<std::string> none;
    EXPECT_TRUE(CheckerAsksStreaming({0x40, 0, false, ""}, {}));           // Linux counts as running
    EXPECT_FALSE(CheckerAsksStreaming({0x40, 0, true, ""}, {}));           // switch, no version answer
    // The fourth probe, the version answer, is what counts as a running encoder when the switch is
    // on.
    EXPECT_TRUE(CheckerAsksStreaming({0x40, 0, true, ""}, {0, 0, 0, "v", none}));
    // Neither service probe is 4, the value that the windows rows above treat as running.
    EXPECT_FALSE(CheckerAsksStreaming({0x08, 0, false, ""}, {1, 1, 0, none, none}));
    // With the decoder setup streaming is not asked for, even though all three service probes are
    // 4.
    EXPECT_FALSE(CheckerAsksStreaming({0x08, 2, false, ""}, {4, 4, 4, none, none}));
}

}  // namespace
