// The formats of a run as the open device's detection and the settings
// decide them.
#include <gtest/gtest.h>

#include <string>

#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_control.h"
#include "encoder/pipeline/proc_block.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/video/image_converter.h"
#include "tests/support/fake_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/temp_dir.h"

namespace {

// Every test here works the same way: the fake device is given a detection, Decide() runs, and the
// formats, options and log are read back. The device, converter, options and run state are reached
// through process-wide accessors, so TearDown has to put them back or one test's look-up table or
// decimation would leak into the next.
class FormatDecisionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = &TestCaptureSource();
        profile_->SetString("CaptureDriver", "FAKE");
        // Built only when the converter holds no table, so one that is already there is kept.
        if (!EncoderImageConverter().Lut) EncoderImageConverter().CreateColourLut();
        // The driver setting goes into the profile before the device is opened. A failure here
        // skips the test body, but TearDown still runs.
        ASSERT_EQ(CaptureOpen(), 1);
    }
    void TearDown() override {
        CaptureClose();
        EncoderImageConverter().LoadLutFile(nullptr);
        Options().lutActive = 0;
        ResetRunStateForTest();
    }
    // Returns the detection state, which the tests compare with the code they gave to Detect. Call
    // it after each Detect and before reading Formats().
    int Decide() { return CaptureUpdateResolution(); }
    ScopedProfile profile_;
    LogCapture log_;
    // Not owned: SetUp takes the address of the shared test source.
    FakeCaptureDevice* source_ = nullptr;
};

// One row: the detected input, up to two settings, and the expected formats. A null key means that
// the slot sets nothing.
struct DecisionCase {
    const char* name;
    uint32_t w, h;
    int32_t rate;
    int interlaced;
    const char* key1;
    int value1;
    const char* key2;
    int value2;
    uint32_t streamW, streamH;
    int32_t streamRate, processRate;
    int streamInterlaced, subRes;
};

TEST_F(FormatDecisionsTest, TableOfInputsAndSettings) {
    // Rates are in thousandths of a frame per second, and interlaced input counts frames, so 59.94
    // fields are 29970. Halving touches the process rate alone: 59940 in gives a stream rate of
    // 59940 and a process rate of 29970, while -1 leaves both at 59940. Resolution 9 is out of
    // range and ends as 3.
    const DecisionCase cases[] = {
        {"1080i59.94 downconvert", 1920, 1080, 29970, 1, "downconvert", 1, nullptr, 0, 720, 480, 29970, 29970, 1, 3},
        {"1080i59.94 progressive", 1920, 1080, 29970, 1, "downconvert", 1, "downconvert_progressive", 1, 720, 480,
         29970, 29970, 0, 3},
        {"576i25 stays", 720, 576, 25000, 1, "downconvert", 1, nullptr, 0, 720, 576, 25000, 25000, 1, 3},
        {"HD resolution 5 is 4", 1920, 1080, 25000, 0, "resolution", 5, nullptr, 0, 1920, 1080, 25000, 25000, 0, 4},
        {"half frame rate", 1280, 720, 59940, 0, "codecHalfFrameRate", 1, nullptr, 0, 1280, 720, 59940, 29970, 0, 3},
        {"negative half frame rate", 1280, 720, 59940, 0, "codecHalfFrameRate", -1, nullptr, 0, 1280, 720, 59940,
         59940, 0, 3},
        {"resolution out of range", 1920, 1080, 25000, 0, "resolution", 9, nullptr, 0, 1920, 1080, 25000, 25000, 0, 3},
        {"UHD halved", 3840, 2160, 25000, 0, "downconvertHD", 1, nullptr, 0, 1920, 1080, 25000, 25000, 0, 3},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanks all five keys first, so a row does not inherit the settings of the row before it.
        for (const char* k : {"downconvert", "downconvert_progressive", "downconvertHD", "resolution",
                              "codecHalfFrameRate"})
            profile_->SetString(k, "");
        if (c.key1) profile_->SetInt(c.key1, c.value1);
        if (c.key2) profile_->SetInt(c.key2, c.value2);
        source_->Detect(kCaptureValid, c.w, c.h, c.rate, 1, 10, c.interlaced);
        EXPECT_EQ(Decide(), kCaptureValid);
        // Read after Decide(), so that the checks see this row's result.
        const RunFormats& F = Formats();
        EXPECT_EQ(F.stream.width, c.streamW);
        EXPECT_EQ(F.stream.height, c.streamH);
        EXPECT_EQ(F.stream.rate, c.streamRate);
        EXPECT_EQ(F.stream.interlaced, c.streamInterlaced);
        EXPECT_EQ(F.process.rate, c.processRate);
        EXPECT_EQ(ResolutionMode(), c.subRes);
        EXPECT_GE(PipelineInputs().decimation.load(), 0);
    }
    // The corrected code is stored.
    profile_->SetInt("resolution", 5);
    source_->Detect(kCaptureValid, 1920, 1080, 25000);
    Decide();
    // The setting was written as 5 and reads back as 4, so the correction reaches the profile as
    // well as the run.
    EXPECT_EQ(profile_.Get("resolution"), "4");
    // Code 4 halves the height that is processed: 1080 lines become 540.
    EXPECT_EQ(Formats().process.height, 540u);
}

// When the device accepts the process rate, it delivers 29970 out of 59940 itself. Both decimation
// values must then be 0, or the pictures would be thinned a second time.
TEST_F(FormatDecisionsTest, DeviceThatThinsItselfTakesTheProcessRate) {
    profile_->SetInt("codecHalfFrameRate", 1);
    source_->acceptFormats = 1;
    source_->Detect(kCaptureValid, 1280, 720, 59940);
    Decide();
    EXPECT_TRUE(log_.Contains("Accept with ProcFPS"));
    EXPECT_EQ(Formats().capture.rate, 29970);
    EXPECT_EQ(Options().decimation.load(), 0);
    EXPECT_EQ(PipelineInputs().decimation.load(), 0);
}

TEST_F(FormatDecisionsTest, LastKnownFormatWithoutInput) {
    // The setting packs the size as width * 10000 + height: 38402160 is 3840 x 2160. 99999999
    // would be 9999 x 9999 and is limited to 4096 x 2160, while 5 and the negative value fall back
    // to 1920 x 1080.
    struct Case {
        int type;
        uint32_t w, h;
    } cases[] = {{38402160, 3840, 2160}, {99999999, 4096, 2160}, {5, 1920, 1080}, {-20000000, 1920, 1080}};
    for (const auto& c : cases) {
        profile_->SetInt("video_type", c.type);
        // No size is passed, so the native format has to come from the stored setting.
        source_->Detect(kCaptureDetecting);
        EXPECT_EQ(Decide(), kCaptureDetecting);
        EXPECT_TRUE(log_.Contains("-----> Capture reports no valid detected"));
        EXPECT_EQ(Formats().native.width, c.w) << c.type;
        EXPECT_EQ(Formats().native.height, c.h) << c.type;
    }
}

TEST_F(FormatDecisionsTest, LookUpFileMakesTheCaptureRgb444TwelveBit) {
    TempDir dir;
    std::string cube = "LUT_3D_SIZE 2\n";
    // A cube of size 2 needs 2 * 2 * 2 = 8 rows. The bits of i give the three columns, the first
    // changing fastest, so i = 6 writes "0 1 1" and the table maps each corner to itself.
    for (int i = 0; i < 8; ++i) cube += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string(i >> 2) + "\n";
    dir.Write("look.cube", cube);
    profile_->SetString("LUT_3d_file", (dir.Path() + "/look.cube").c_str());
    source_->Detect(kCaptureValid, 1920, 1080, 25000, 1, 10);
    Decide();
    EXPECT_EQ(Options().lutActive.load(), 1);
    EXPECT_EQ(Formats().capture.mode, 1u);
    EXPECT_EQ(Formats().capture.sampling, 2u);
    EXPECT_EQ(Formats().capture.bits, 12u);
    // The control port's setter: a FIFO or a folder is no LUT file.
    EXPECT_EQ(SetLut3dFile(dir.Path().c_str()), -1);
    // A refused path also switches off the table that was active before; the old one does not stay
    // in use.
    EXPECT_EQ(Options().lutActive.load(), 0);
    EXPECT_EQ(SetLut3dFile((dir.Path() + "/look.cube").c_str()), 0);
    EXPECT_TRUE(log_.Contains("Lut3D settings changed, restart to select new stream format"));
}

// Control-port settings out of range read as their defaults or limits.
TEST_F(FormatDecisionsTest, OutOfRangeSettingsTable) {
    // withInput chooses the detection. The video_type and video_rate rows run without input, since
    // that is when the stored values stand in for a detected format.
    struct Case {
        const char* key;
        const char* value;
        bool withInput;
    } cases[] = {{"video_type", "2147483647", false}, {"video_type", "-1", false}, {"video_type", "abc", false},
                 {"video_rate", "0", false},          {"video_rate", "-99999", false},
                 {"nativecolorspace", "99999", true}, {"nativecolorspace", "-7", true},
                 {"force_3d", "99", true},            {"force_3d", "-3", true},
                 {"resolution", "-1", true},          {"resolution", "1000000", true}};
    source_->inPlace = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        profile_->SetString(c.key, c.value);
        if (c.withInput) source_->Detect(kCaptureValid, 1920, 1080, 25000);
        else source_->Detect(kCaptureDetecting);
        Decide();
        const RunFormats& F = Formats();
        // The same limits are checked for every row, whichever key it sets, so a bad value may not
        // push any of these fields out of range.
        EXPECT_GT(F.native.width, 0u);
        EXPECT_LE(F.native.width, 4096u);
        EXPECT_LE(F.native.height, 2160u);
        EXPECT_GE(F.native.rate, 100);
        EXPECT_GE(Options().packing3d, 0);
        EXPECT_LE(Options().packing3d, 5);
        EXPECT_GE(ResolutionMode(), 0);
        EXPECT_LE(ResolutionMode(), 7);
        EXPECT_LE(F.stream.space, 9u);
        // Cleared so that the next row, which may use another key, starts without this value.
        profile_->SetString(c.key, "");
    }
}

// Compares two strengths of match. The -1 in range does not count as a difference against 1, so
// the first pair still passes as the same input.
TEST_F(FormatDecisionsTest, InputComparisons) {
    VideoFormat old;
    old.width = 1920;
    old.height = 1080;
    old.rate = 25000;
    old.sampling = 1;
    old.range = -1;
    old.otf = -1;
    VideoFormat stream = old;
    VideoFormat next = old;
    next.rate = 25001;  // the same after rounding to hundredths
    next.range = 1;
    EXPECT_TRUE(SameInputFormat(old, stream, next));
    EXPECT_TRUE(CompatibleInputFormat(old, stream, next));
    // Sampling 1 to 2 is a different input but still a compatible one; 1 to 0 is neither.
    next.sampling = 2;
    EXPECT_FALSE(SameInputFormat(old, stream, next));
    EXPECT_TRUE(CompatibleInputFormat(old, stream, next));
    next.sampling = 0;
    EXPECT_FALSE(CompatibleInputFormat(old, stream, next));
    // Starts again from the old format, so that the width is the only difference.
    next = old;
    next.width = 1280;
    EXPECT_FALSE(CompatibleInputFormat(old, stream, next));
}

}  // namespace
