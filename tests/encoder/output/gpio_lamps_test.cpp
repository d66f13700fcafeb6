// GPIO lines and indicator lamps over a folder standing in for
// "/sys/class/gpio": initialisation, blinking phase, the delayed lamps,
// the set and read operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/output/gpio_lamps.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace {

class GpioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GpioLampsInit ignores a second call, so without this reset a test would run with the
        // lamps of the one before.
        GpioLampsResetForTest();
        GpioSetRootForTest(dir_.Path().c_str());
        dir_.Write("export", "");
        for (int line : {5, 6, 7}) {
            plat::MakeDirectory(dir_.File("gpio" + std::to_string(line)).c_str());
            dir_.Write("gpio" + std::to_string(line) + "/direction", "in");
            dir_.Write("gpio" + std::to_string(line) + "/value", "0");
        }
    }
    void TearDown() override {
        GpioLampsResetForTest();
        GpioSetRootForTest(nullptr);
    }
    // Reads the first character as a digit, so the value file must not be empty.
    int Value(int line) const { return dir_.Read("gpio" + std::to_string(line) + "/value")[0] - '0'; }
    TempDir dir_;
};

TEST_F(GpioTest, LineHelpersWriteTheSysfsFiles) {
    // A negative line is accepted as "nothing to do": success, and the export file stays empty.
    EXPECT_EQ(GpioExport(-1), 0);
    EXPECT_EQ(dir_.Read("export"), "");
    EXPECT_EQ(GpioExport(5), 0);
    // The terminating zero is written along with the digit, hence two bytes.
    EXPECT_EQ(dir_.Read("export"), std::string("5\0", 2));
    EXPECT_EQ(GpioSetDirection(5, 1), 0);
    EXPECT_EQ(dir_.Read("gpio5/direction").substr(0, 3), "out");
    // Any non-zero value is meant to go out as 1; here 7 is read back as 1.
    EXPECT_EQ(GpioWriteValue(5, 7), 0);
    EXPECT_EQ(GpioReadValue(5), 1);
    EXPECT_EQ(GpioWriteValue(9, 1), -1);  // no such line
    EXPECT_EQ(GpioReadValue(9), -1);
}

TEST_F(GpioTest, InitConfiguresOnceAndBlinksWhenTheCounterPasses800) {
    const GpioLampConfig config[] = {{0, 5, 0, 1, 2}, {7, 6, 0, 0, 1}};
    EXPECT_EQ(GpioLampsInit(config, 2), 0);
    EXPECT_EQ(dir_.Read("gpio5/direction").substr(0, 3), "out");
    EXPECT_EQ(GpioLampForTest(0).mode, 2);
    EXPECT_EQ(GpioLampForTest(1).pin, -1);  // id 7 is no lamp
    EXPECT_EQ(GpioLampsInit(nullptr, 0), 0);  // a second call does nothing
    EXPECT_EQ(GpioLampForTest(0).pin, 5);
    std::vector<int> on;
    for (int tick = 1; tick <= 14; ++tick) {
        GpioLampsTick(100);
        if (Value(5)) on.push_back(tick);
    }
    // The lamp is lit for one tick in four, first on the fifth: a short flash, not equal halves.
    EXPECT_EQ(on, (std::vector<int>{5, 9, 13}));
    GpioLampsAtExit();
    EXPECT_EQ(Value(5), 1);  // its exit value
}

TEST_F(GpioTest, StatusFourBlinksLampsTwoAndFourAfterTheDelay) {
    const GpioLampConfig config[] = {{2, 6, 0, 0, 0}, {4, 7, 0, 0, 0}};
    ASSERT_EQ(GpioLampsInit(config, 2), 0);
    GpioLampsSetStatus(3, 1);
    GpioLampsSetStatus(4, 1);
    int elapsed = 0;
    // Runs 49 ticks, up to 4900; the tick after the loop reaches 5000 and starts the blinking.
    while (elapsed + 100 < 5000) {
        GpioLampsTick(100);
        elapsed += 100;
        ASSERT_EQ(GpioLampForTest(2).mode, 1) << elapsed;  // steady by status 3
        ASSERT_EQ(GpioLampForTest(4).mode, 0) << elapsed;
    }
    GpioLampsTick(100);
    EXPECT_EQ(GpioLampForTest(2).mode, 2);
    EXPECT_EQ(GpioLampForTest(4).mode, 2);
    // Clearing 4, 7 and 8 resets the delay.
    GpioLampsSetStatus(4, 0);
    GpioLampsTick(100);
    // Status 3 is still set, so lamp 2 falls back to steady while lamp 4 goes out.
    EXPECT_EQ(GpioLampForTest(2).mode, 1);
    EXPECT_EQ(GpioLampForTest(4).mode, 0);
    GpioLampsSetStatus(8, 1);
    GpioLampsTick(100);
    // Status 8 has to wait out a full delay of its own; had the old count survived, lamp 2 would
    // blink at once.
    EXPECT_EQ(GpioLampForTest(2).mode, 1);
}

TEST_F(GpioTest, SetReadAndStatusSlots) {
    const GpioLampConfig config[] = {{1, 5, 0, 0, 0}};
    ASSERT_EQ(GpioLampsInit(config, 1), 0);
    const struct {
        int lamp, value, result, line;
    } cases[] = {{1, 1, 0, 1}, {1, 2, 0, 0}, {1, 2, 0, 1}, {1, 3, 0, 1}, {1, 4, -1, 1}, {5, 1, -1, 1}, {0, 1, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(GpioLampsSet(c.lamp, c.value), c.result) << c.lamp << "/" << c.value;
        EXPECT_EQ(Value(5), c.line) << c.lamp << "/" << c.value;
    }
    EXPECT_EQ(GpioLampsRead(1), 1);
    EXPECT_EQ(GpioLampsRead(0), 0);  // no line
    EXPECT_EQ(GpioLampsRead(5), -1);
    EXPECT_EQ(GpioLampsSetStatus(8, 3), 0);
    // The slot keeps the number as given, 3, and does not reduce it to 0 or 1.
    EXPECT_EQ(GpioLampsGetStatus(8), 3);
    EXPECT_EQ(GpioLampsSetStatus(9, 1), -1);
    // An unknown slot reads as 0, just like a cleared one; the failure shows only when setting.
    EXPECT_EQ(GpioLampsGetStatus(9), 0);
}

}  // namespace
