// The monitor and system pages' headless readings: the level answer as a
// slider position (odd numbers included) and the version text.
#include "control-program/shell/machine_page_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(LevelAnswer, SliderPositions) {
    struct Case {
        const char* answer;
        std::optional<int> position;
    } cases[] = {
        {"0.25", 25}, {"0.999", 99}, {"1.7", 100}, {"-0.3", 0}, {"1", 100}, {"0", 0},
        {"1e300", 100}, {"-1e300", 0}, {"0.5abc", 50},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt}, {"1e400", std::nullopt},
        {"", std::nullopt}, {"abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LevelSliderPosition(c.answer), c.position) << c.answer;
}

TEST(SystemVersionText, WordFileLineTagVersionSuffix) {
    EXPECT_EQ(SystemVersionText("Varnock", "7.1.0"), "Varnock:7.1.0 Tollmere:0.2.63-linux-x86_64");
    EXPECT_EQ(SystemVersionText("Vemo", ""), "Vemo: Tollmere:0.2.63-linux-x86_64");
}

}  // namespace
