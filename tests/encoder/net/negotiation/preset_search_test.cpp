// The visual-settings preset search: the file chosen by the input format,
// the nearest preset of the classes, the values it writes, and the run
// that streams with the presets after a negotiation.
#include <string>
#include <vector>

#include "encoder/net/net_layer.h"
#include "encoder/pipeline/capture_inputs.h"
#include "encoder/pipeline/encoder_state.h"
#include "tests/encoder/net/negotiation/abn_rig.h"

namespace {

// The rate is in thousandths of a frame per second: 25000 is 25 and 29970 is 29.97.
void Input(uint32_t width, uint32_t height, int rate) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    f.rate = rate;
    SetCurrentInputFormat(f);
}

std::string Preset(int delay, int motion, int bitrate, const std::string& children) {
    return "<Preset delay=\"" + std::to_string(delay) + "\" motion=\"" + std::to_string(motion) + "\" bitrate=\"" +
           std::to_string(bitrate) + "\">" + children + "</Preset>";
}

class PresetSearchTest : public AbnRig {
protected:
    void SetUp() override {
        AbnRig::SetUp();
        // Options and the input format are global and outlive a test, so they are set here and put
        // back in TearDown.
        Options().downconvertSD = 0;
        // This format selects auto1080i50, the name under which most of the tests below write
        // their presets.
        Input(1920, 1080, 25000);
    }
    void TearDown() override {
        SetCurrentInputFormat(VideoFormat{});
        Options().downconvertSD = 0;
        AbnRig::TearDown();
    }
    void File(const std::string& name, const std::string& presets) {
        // The rig made this folder the working one, so the search finds the file by its bare name.
        dir_.Write(name + ".xml", "<presets>" + presets + "</presets>");
    }
};

// A format without a file of its own, such as 3840x2160 or 1920x1080 at 50000, ends at auto480i. A
// request for SD, by the argument or by downconvertSD, picks the SD file by the rate: 1280x720 at
// 50000 gives auto576i, 1920x1080 at 29970 gives auto480i. 3840x2160 at 25000 stays at auto480i
// even then.
TEST_F(PresetSearchTest, FileNameFollowsTheInputFormat) {
    struct Case {
        uint32_t width, height;
        int rate;
        bool sdRequested;
        int downconvert;
        const char* name;
    } cases[] = {
        {720, 576, 25000, false, 0, "auto576i"},     {720, 486, 29970, false, 0, "auto480i"},
        {1920, 1080, 23976, false, 0, "auto1080psf"}, {1920, 1080, 25000, false, 0, "auto1080i50"},
        {2048, 1080, 29970, false, 0, "auto1080i60"}, {1920, 1080, 50000, false, 0, "auto480i"},
        {1280, 720, 50000, false, 0, "auto720p50"},   {1280, 720, 59940, false, 0, "auto720p60"},
        {1280, 720, 25000, false, 0, "auto1080psf"},  {3840, 2160, 25000, false, 0, "auto480i"},
        {1280, 720, 50000, true, 0, "auto576i"},      {1920, 1080, 29970, false, 1, "auto480i"},
        {3840, 2160, 25000, true, 1, "auto480i"},
    };
    for (const auto& c : cases) {
        Input(c.width, c.height, c.rate);
        Options().downconvertSD = c.downconvert;
        EXPECT_EQ(VisualSettingsName(c.sdRequested), c.name) << c.width << "x" << c.height << "@" << c.rate;
    }
}

TEST_F(PresetSearchTest, NearestBitrateThenNearestBufferTimeThenTheEarlier) {
    // Each preset has its own KeyFrame value, which tells the checks which one was chosen. The
    // last has a bitrate so far off that its matching VBR of 1.5 must not win, and the third is an
    // exact 3000 but of motion 1, so it is no candidate for motion 0.
    File("auto1080i50", Preset(0, 0, 2500, "<VBR>1.0</VBR><KeyFrame>10</KeyFrame>") +
                            Preset(0, 0, 3500, "<VBR>2.0</VBR><KeyFrame>20</KeyFrame>") +
                            Preset(0, 1, 3000, "<VBR>1.5</VBR><KeyFrame>30</KeyFrame>") +
                            Preset(0, 0, 103000, "<VBR>1.5</VBR><KeyFrame>40</KeyFrame>"));
    struct Case {
        int motion, bitrate;
        double v;
        const char* keyFrame;
        const char* buffer;
    } cases[] = {
        {0, 3000, 1.8, "20", "1.800"},  // equal bitrate distance: the nearer VBR
        {0, 3000, 1.5, "10", "1.500"},  // equal on both: the earlier
        {0, 3000, 0, "10", "1.000"},    // no request: the preset's own buffer time
        {1, 20, 0, "30", "1.500"},      // searched as 64
    };
    for (const auto& c : cases) {
        Reset();
        // For 3000, the presets at 2500 and 3500 are both 500 away. A request of 1.8 is 0.2 from
        // 2.0 and 0.8 from 1.0, so the second wins; 1.5 is 0.5 from both, so the first one stays.
        EXPECT_EQ(PresetSearch(0, c.motion, c.bitrate, c.v), 0);
        EXPECT_EQ(Setting("codecMAXIFrameDistance"), c.keyFrame) << c.v;
        // A requested buffer time is written as asked, not as the preset has it; only a request of
        // 0 takes the preset's own.
        EXPECT_EQ(Setting("BufferSuze"), c.buffer) << c.v;
        EXPECT_EQ(Setting("TargetBitrate"), std::to_string(std::max(c.bitrate, 64)));
        EXPECT_TRUE(log_.Contains("Visual settings file: auto1080i50.xml"));
        // The count covers the whole file and not only the presets of the requested class.
        EXPECT_TRUE(log_.Contains("TotalPreset: 4"));
        EXPECT_TRUE(Did("StopEncoderAndCheckInput"));
        EXPECT_TRUE(Did("ScheduleSetUpNetworkMenu"));
        log_.Clear();
    }
    // The last case chose the preset of motion 1, and its KeyFrame of 30 must have reached the
    // running codec as well as the stored settings.
    EXPECT_EQ(CodecSettingsInEffect().maxIFrameDistance, 30);
}

TEST_F(PresetSearchTest, PresetValuesGoIntoTheSettings) {
    // Some values are translated on their way: Resolution 2 is stored as 1, FrameRate 1 as a
    // codecHalfFrameRate of 34, and AudioCodec 3 as codec 1 with Lowbitrate 1.
    const std::string values =
        "<VBR>0.5</VBR><Resolution>2</Resolution><FrameRate>1</FrameRate><KeyFrame>50</KeyFrame>"
        "<Deinterlace>1</Deinterlace><AudioCodec>3</AudioCodec><AudioChannels>2</AudioChannels>"
        "<SampleRate>32000</SampleRate><ODCT>1</ODCT><RecycleIntra>1</RecycleIntra>"
        "<PreferQuality>1</PreferQuality><PreferQualityI>44</PreferQualityI><PreferQualityP>55</PreferQualityP>";
    File("auto1080i50", Preset(1, 1, 2000, values));
    // Set to 1 so that the search is seen to turn it off.
    Settings()->SetInt("codecAudioOnly", 1);
    EXPECT_EQ(PresetSearch(1, 1, 2000, 0), 0);
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"resolution", "1"},           {"codecHalfFrameRate", "34"},    {"codecMAXIFrameDistance", "50"},
        {"codecEnableDeinterlace", "1"}, {"AudioCodec", "1"},            {"Lowbitrate", "1"},
        {"SoundChannels", "2"},        {"AudioSamplingRate", "32000"},  {"codecEnableOdctF", "1"},
        {"codecRecycleIntraBlock", "1"}, {"codecPreferQuality", "1"},   {"codecPreferQualityI", "44"},
        {"codecPreferQualityP", "55"}, {"codecAudioOnly", "0"},          {"downconvert", "0"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(Setting(key), value) << key;
    EXPECT_TRUE(log_.Contains("GSM LB Audio is selected"));
    EXPECT_TRUE(log_.Contains("Resolution: wasfound=2 is=1 VideoInpType=2 downconvert=0"));
    const CodecSettings& live = CodecSettingsInEffect();
    EXPECT_EQ(live.qualityI, 44);
    EXPECT_EQ(live.qualityP, 55);
    EXPECT_EQ(live.deinterlace, 1);

    // The same preset is searched again with the same arguments, so the change from GSM to AAC can
    // come only from this setting.
    Settings()->SetInt("abn_OverwriteAudio", 1);
    EXPECT_EQ(PresetSearch(1, 1, 2000, 0), 0);
    EXPECT_TRUE(log_.Contains("Overwriting ABN AudioChannels=2"));
    EXPECT_TRUE(log_.Contains("AAC Audio is selected"));
    EXPECT_EQ(Setting("AudioCodec"), "0");
    EXPECT_EQ(Setting("Lowbitrate"), "0");
}

TEST_F(PresetSearchTest, StandardDefinitionPresetRepeatsWithTheSdFile) {
    Input(1280, 720, 50000);
    // Resolution 201 in the HD file makes the search start over with the SD file. The KeyFrame
    // values, 1 here and 2 there, show that the second file's preset is the one applied.
    File("auto720p50", Preset(0, 0, 3000, "<Resolution>201</Resolution><KeyFrame>1</KeyFrame>"));
    // In the SD file both 1 and 201 end as resolution 2.
    for (const char* sd : {"1", "201"}) {
        Reset();
        // Reset does not touch this option, and the first round leaves it at 1; the second would
        // then open the SD file at once and never log the repeat.
        Options().downconvertSD = 0;
        File("auto576i", Preset(0, 0, 2000, std::string("<Resolution>") + sd + "</Resolution><KeyFrame>2</KeyFrame>"));
        EXPECT_EQ(PresetSearch(0, 0, 3000, 1.0), 0);
        EXPECT_TRUE(log_.Contains("Forcing SD and repeating with SD"));
        EXPECT_TRUE(log_.Contains("Visual settings file: auto576i.xml"));
        EXPECT_EQ(Setting("resolution"), "2") << sd;
        EXPECT_EQ(Setting("downconvert"), "1") << sd;
        EXPECT_EQ(Setting("codecMAXIFrameDistance"), "2") << sd;
        EXPECT_EQ(Options().downconvertSD, 1);
        log_.Clear();
    }
}

TEST_F(PresetSearchTest, OtherChildrenCountAsClassZeroAndMissingPresetsChangeNothing) {
    // The Comment element has no attributes, so it counts as delay 0, motion 0 and bitrate 0: it
    // is 100 away from the request, the real preset 4900.
    File("auto1080i50", "<Comment><KeyFrame>77</KeyFrame></Comment>" + Preset(0, 0, 5000, "<KeyFrame>5</KeyFrame>"));
    EXPECT_EQ(PresetSearch(0, 0, 100, 1.0), 0);
    EXPECT_EQ(Setting("codecMAXIFrameDistance"), "77");  // bitrate 0 is nearer 100 than 5000

    // Clears the recorded actions, so that the successful search above does not count in the last
    // check.
    Reset();
    Settings()->SetInt("codecMAXIFrameDistance", 9);
    // No preset has delay 3 and motion 3. The search still returns 0, as it does for a missing
    // file, so only the log tells the failure.
    EXPECT_EQ(PresetSearch(3, 3, 100, 1.0), 0);
    EXPECT_TRUE(log_.Contains(" Preset search ERROR !!!!! Target_Bitrate=100, VBR=1.00 motion=3 delay=3"));
    std::filesystem::remove(dir_.File("auto1080i50.xml"));
    EXPECT_EQ(PresetSearch(0, 0, 100, 1.0), 0);
    EXPECT_TRUE(log_.Contains("ERROR: file not found - auto1080i50.xml"));
    EXPECT_EQ(Setting("codecMAXIFrameDistance"), "9");
    EXPECT_FALSE(Did("StopEncoderAndCheckInput"));
}

TEST_F(PresetSearchTest, StreamRunSearchesPresetsAfterSuccessOnly) {
    File("auto1080i50", Preset(0, 0, 1000, "<KeyFrame>33</KeyFrame>"));
    struct Case {
        int mode;
        const char* command;  // at the second second
        bool searched;
    } cases[] = {{1, nullptr, true}, {1, "abn_cancel", false}, {4, nullptr, false}, {-1, nullptr, false}};
    for (const auto& c : cases) {
        Reset();
        // The limit of 2000 is well above the estimate of 100 that Reset scripts, so the class 1
        // pass succeeds unless it is cancelled.
        dir_.Write("oneclick.xml", "<o><latency_1 start=\"1\" end=\"1\" max_latency=\"2000\"/><pass_1 VBR=\"500\"/></o>");
        // Differs from the preset's 33, so an unchanged 300 proves that no search took place.
        Settings()->SetInt("codecMAXIFrameDistance", 300);
        EnableNetworkSend = 0;
        abnrig::onSecond = [&](int second) {
            if (second == 2 && c.command) Ask(c.command);
        };
        // Called directly, so the negotiation and what follows it are over when it returns.
        StartABN_Thread(c.mode);
        EXPECT_TRUE(log_.Contains("StartABN_Thread started TID="));
        EXPECT_EQ(Setting("codecMAXIFrameDistance"), c.searched ? "33" : "300") << c.mode;
        // Streaming and searching are separate: mode 4 streams without a search, while a cancelled
        // run and mode -1 do neither.
        EXPECT_EQ(Did("StartStream_Internal"), c.command == nullptr && c.mode != -1) << c.mode;
        if (c.command) {
            EXPECT_EQ(EnableNetworkSend.load(), 0);
        }
        log_.Clear();
    }
}

}  // namespace
