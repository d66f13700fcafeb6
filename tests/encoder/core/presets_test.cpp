#include "encoder/core/presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoder/control/front_panel.h"
#include "encoder/core/text.h"
#include "tests/support/scoped_profile.h"

namespace {

std::string K(int n, const char* what) { return "_Preset_" + std::to_string(n) + "_" + what; }

class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override { PresetsResetForTest(); }
    void Use(int n, const char* name, int flags) {
        p_->SetInt(K(n, "Present").c_str(), flags);
        p_->SetString(K(n, "Name").c_str(), name);
    }
    ScopedProfile p_;
};

// The first save on a fresh profile takes place 0, not the last place (a
// free place without a name key no longer counts as carrying the name).
TEST_F(PresetsTest, FirstSaveTakesTheFirstFreePlaceAndTheSecondReusesIt) {
    p_->SetInt("TargetBitrate", 4000);
    ASSERT_EQ(StorePreset(-1, 1), 1);
    EXPECT_EQ(p_->GetInt(K(0, "Present").c_str(), 0), 7);
    EXPECT_EQ(p_.Get(K(0, "Name").c_str()), "My preset");
    EXPECT_EQ(p_->GetInt("_Preset_0__TargetBitrate", 0), 4000);
    EXPECT_EQ(p_.Get("_Preset_0__downconvert"), "0");
    EXPECT_EQ(p_.Get("_Preset_0__Meta_Slug"), "<absent>");  // metadata is not in flags 7
    EXPECT_EQ(p_.Get(K(39, "Present").c_str()), "<absent>");
    p_->SetInt("TargetBitrate", 5000);
    StorePreset(-1, 1);
    EXPECT_EQ(p_->GetInt("_Preset_0__TargetBitrate", 0), 5000);
    EXPECT_EQ(p_.Get(K(1, "Present").c_str()), "<absent>");
}

TEST_F(PresetsTest, SaveByNameTakesTheLastMatchElseFreeElsePlace39) {
    Use(2, "News", 1);
    Use(5, "News", 1);
    strlcpy(PendingPresetName, "News", sizeof PendingPresetName);
    PendingPresetFlags = 8;
    StorePreset(0, 0);
    EXPECT_EQ(p_->GetInt(K(5, "Present").c_str(), 0), 8);
    EXPECT_EQ(p_->GetInt(K(2, "Present").c_str(), 0), 1);

    for (int i = 0; i < kPresetCount; ++i) Use(i, ("P" + std::to_string(i)).c_str(), 1);
    strlcpy(PendingPresetName, "Other", sizeof PendingPresetName);
    PendingPresetFlags = 1;
    StorePreset(3, 0);
    EXPECT_EQ(p_.Get(K(39, "Name").c_str()), "Other");
    EXPECT_EQ(p_.Get(K(3, "Name").c_str()), "P3");
}

TEST_F(PresetsTest, ApplyClampsTheNumberAndCopiesOnlyItsGroups) {
    struct Case {
        int asked, used;
    } cases[] = {{55, 39}, {-4, 0}, {7, 7}};
    for (const auto& c : cases) {
        Use(c.used, "x", kPresetEncoder | kPresetNetwork | kPresetInput);
        p_->SetInt(("_Preset_" + std::to_string(c.used) + "__TargetBitrate").c_str(), 900 + c.used);
        p_->SetString("Meta_Slug", "kept");
        EXPECT_EQ(ApplyPreset(c.asked), 1) << c.asked;
        EXPECT_EQ(CurrentPresetNumber(), c.used);
        EXPECT_EQ(p_->GetInt("TargetBitrate", 0), 900 + c.used);
        EXPECT_EQ(p_.Get("Meta_Slug"), "kept");
        EXPECT_EQ(p_->GetInt("downconvert", 0), 1);  // absent copy: applied default
    }
    EXPECT_EQ(ApplyPreset(12), 0);  // a free place

    // An empty address copy leaves the address alone.
    p_->SetString("DecoderIP", "10.1.2.3");
    EXPECT_EQ(ApplyPreset(7), 1);
    EXPECT_EQ(p_.Get("DecoderIP"), "10.1.2.3");

    // The defaults: every group but metadata.
    p_->SetInt("udp_port", 9);
    p_->SetString("Meta_Reporter", "r");
    EXPECT_EQ(ApplyPreset(-1), 1);
    EXPECT_EQ(p_->GetInt("udp_port", 0), 1770);
    EXPECT_EQ(p_.Get("BufferSuze"), "5");
    EXPECT_EQ(p_.Get("Meta_Reporter"), "r");
}

TEST_F(PresetsTest, NameInEffect) {
    p_->SetInt("TargetBitrate", 2500);
    StorePreset(-1, 1);
    // A setting still absent reads as "" against its stored default: apply
    // the preset so that every setting holds its copy.
    UpdateCurrentPresetName();
    EXPECT_EQ(p_.Get("PresetCurrentName"), "custom");
    p_->SetInt("PresetCurrentNum", 0);
    UpdateCurrentPresetName();
    EXPECT_EQ(p_.Get("PresetCurrentName"), "custom");
    ASSERT_EQ(ApplyPreset(0), 1);
    UpdateCurrentPresetName();
    EXPECT_EQ(p_.Get("PresetCurrentName"), "My preset");

    p_->SetInt("TargetBitrate", 2600);
    UpdateCurrentPresetName();
    EXPECT_EQ(p_.Get("PresetCurrentName"), "custom");

    p_->SetInt("TargetBitrate", 2500);
    p_->SetString("E1", "1");  // never copied into a preset
    UpdateCurrentPresetName();
    EXPECT_EQ(p_.Get("PresetCurrentName"), "custom");

    p_->SetInt("PresetCurrentNum", -2);
    p_->SetString("PresetCurrentName", "left");
    UpdateCurrentPresetName();
    EXPECT_EQ(p_.Get("PresetCurrentName"), "left");
}

}  // namespace
