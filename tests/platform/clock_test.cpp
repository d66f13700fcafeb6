#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, CountersAgreeWithEachOther) {
    EXPECT_EQ(plat::PerformanceFrequency(), 10000000);
    const int64_t c0 = plat::PerformanceCounter();
    const uint32_t m0 = plat::MultimediaTimeMs();
    const int64_t w0 = plat::WallClockMicros();
    const int64_t t0 = plat::WallClockTicks();
    plat::SleepMs(20);
    const int64_t c1 = plat::PerformanceCounter();
    const uint32_t m1 = plat::MultimediaTimeMs();
    const int64_t c2 = plat::PerformanceCounter();
    EXPECT_GE(c1 - c0, 20 * 10000);
    EXPECT_GE(static_cast<uint32_t>(m1 - m0), 19u);
    // Multimedia time is the same clock, in milliseconds cut to 32 bits: it
    // lies between the counter readings taken around it, however long the
    // thread was descheduled in between.
    EXPECT_LE(static_cast<int32_t>(static_cast<uint32_t>(c1 / 10000) - m1), 1);
    EXPECT_LE(static_cast<int32_t>(m1 - static_cast<uint32_t>(c2 / 10000)), 1);
    EXPECT_NEAR(static_cast<double>(t0 / 10 - w0), 0.0, 1e5);
}

TEST(Clock, SleepMicrosWaitsAtLeastThatLong) {
    const int64_t c0 = plat::PerformanceCounter();
    plat::SleepMicros(1500);
    EXPECT_GE(plat::PerformanceCounter() - c0, 15000);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
    plat::LocalTime t = plat::GetLocalTime();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
}

}  // namespace
