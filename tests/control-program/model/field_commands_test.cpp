// The commands the settings fields build: value preparation, clamping,
// on/off and slider texts, choices, hooks and read-only rows.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "control-program/model/coding_fields.h"
#include "control-program/model/decoder_network_fields.h"
#include "control-program/model/decoder_output_fields.h"
#include "control-program/model/downmix_lut_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/model/input_monitor_fields.h"
#include "control-program/model/network_fields.h"
#include "control-program/model/status_fields.h"

namespace {

using Commands = std::vector<std::string>;

// Checks the command texts that fields produce for the encoder, from a text, an integer or a
// chosen label. A value is prepared or clamped by its field and then placed after the field's key,
// as in "set::ttl::255"; the list forms wrap that command in a vector, which is empty when there
// is nothing to send. Some fields replace this path and build different commands or several in a
// row. The tests share the global field tables, which the fixture prepares before each test body.
class FieldCommands : public testing::Test {
protected:
    void SetUp() override { InitFieldTables(); }
};

// Two ways of preparing text are compared. The slug replaces troublesome characters, while the
// lookup table's file name escapes them, so that "a:b;c" becomes "a_b_c" in one and "a%3Ab;c" in
// the other.
TEST_F(FieldCommands, TextValuesArePreparedOnce) {
    PresetField& slug = EncoderStatusTable().metaSlug;
    PresetField& lut = DownmixLutTable().lut3D;
    // A colon inside a value would look like part of the "::" separator, and here both it and the
    // semicolon become underscores.
    EXPECT_EQ(slug.SetCommand("a:b;c"), "set::Meta_Slug::a_b_c");
    // The fourteen characters in order: carriage return, line feed, tab,
    // double and single quote, ampersand, semicolon, colon, backslash,
    // asterisk, question mark, less, greater, vertical bar.
    EXPECT_EQ(slug.SetCommand("\r\n\t\"'&;:\\*?<>|"), "set::Meta_Slug::_  ___________");
    // Blanks at both ends are part of the value and are not trimmed.
    EXPECT_EQ(slug.SetCommand("  kept  "), "set::Meta_Slug::  kept  ");
    EXPECT_EQ(lut.SetCommand("a:b;c"), "set::LUT_3d_file::a%3Ab;c");
    // The percent sign is itself escaped, since otherwise a plain "50%" could be mistaken for the
    // start of an escape.
    EXPECT_EQ(lut.SetCommand("50%"), "set::LUT_3d_file::50%25");
    // The list form must not prepare the value a second time: escaping "a%3Ab;c" again would give
    // "a%253Ab;c".
    EXPECT_EQ(lut.SetCommands("a:b;c"), Commands{"set::LUT_3d_file::a%3Ab;c"});
    EXPECT_EQ(slug.SetCommandsCStr("x"), Commands{"set::Meta_Slug::x"});
}

// One row of the integer test; the same expected command serves for the single form and for the
// list form.
struct IntCase {
    const char* name;
    PresetField* field;
    int value;
    const char* command;
};

TEST_F(FieldCommands, IntegersAreClampedAndFormatted) {
    CodingFields& c = CodingTable();
    NetworkFields& n = NetworkTable();
    DecoderNetworkFields& dn = DecoderNetworkTable();
    DownmixLutFields& l = DownmixLutTable();
    InputMonitorFields& i = InputMonitorTable();
    // Out-of-range values are moved to the nearest limit, not refused: 350 becomes 300 and a send
    // window of 0 becomes 1. Lower limits differ by field, since the pull port keeps 0. On/off
    // fields send ON for 1 and 5 and OFF for -3. Sliders clamp first, then divide by 100 and print
    // four decimals, so 50 is "0.5000" and 400 is "1.0000".
    const IntCase cases[] = {
        {"quality above its range", &c.preferQualityI, 350, "set::codecPreferQualityI::300"},
        {"dynamic resolution below", &c.dynamicRes, -5, "set::codecDynamicRes::0"},
        {"send time-out above", &n.koplSndTo, 25000, "set::MPUDP_SND_TO::20000"},
        {"window of 0", &n.koplCwnd, 0, "set::MPUDP_CWND::1"},
        {"shaping of -1", &n.koplMaxBrt, -1, "set::MPUDP_MAX_BRT::0"},
        {"on", &dn.autojitter, 1, "set::network::autojitter::ON"},
        {"negative is off", &dn.autojitter, -3, "set::network::autojitter::OFF"},
        {"large is on", &dn.autojitter, 5, "set::network::autojitter::ON"},
        {"slider half", &l.audioPassLevel, 50, "set::AudioPassLevel::0.5000"},
        {"slider top", &l.audioPassLevel, 100, "set::AudioPassLevel::1.0000"},
        {"slider above", &l.audioPassLevel, 400, "set::AudioPassLevel::1.0000"},
        {"pull port above 16 bits", &i.p2pPort, 70000, "set::PullStreamPort::65535"},
        {"pull port 0", &i.p2pPort, 0, "set::PullStreamPort::0"},
        {"udp port above 16 bits", &n.port, 70000, "set::port::65535"},
        {"time-to-live above 8 bits", &n.ttl, 300, "set::ttl::255"},
        {"negative text of an integer field", &c.keyFrame, -12, "set::iframe::-12"},
    };
    for (const IntCase& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.field->SetCommandInt(t.value), t.command);
        EXPECT_EQ(t.field->SetCommandsInt(t.value), Commands{t.command});
    }
}

// German number format writes a comma as the decimal mark, so a formatter that followed the
// process locale would send "0,5000". The reading direction is checked under the same locale.
TEST_F(FieldCommands, SliderTextIgnoresTheProcessLocale) {
    // The name is copied into a string because setlocale may reuse its buffer at the next call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so leaving the test here needs no restoring.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (scripts/deps.sh)";
    PresetField& level = DownmixLutTable().audioPassLevel;
    const std::string half = level.SetCommandInt(50);
    const std::string top = level.SetCommandInt(100);
    const int quarter = level.AnswerInt("0.25", 0);
    // Results are gathered first and the locale is put back before the comparisons, so later tests
    // do not run under the German one.
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(half, "set::AudioPassLevel::0.5000");
    EXPECT_EQ(top, "set::AudioPassLevel::1.0000");
    EXPECT_EQ(quarter, 25);
}

struct ChoiceCase {
    const char* name;
    PresetField* field;
    const char* label;
    const char* command;
};

// Follows what a page does with a selection: the label's position is turned into a value by
// ChoiceValue, and the value into commands. Labels and values need not resemble each other;
// "59.94" sends 59940 and "45% RS-6/5" sends 23.
TEST_F(FieldCommands, ChoicesSendTheirValues) {
    const ChoiceCase cases[] = {
        {"channels", &CodingTable().audioChannels, "16-ch", "set::channels::16"},
        {"colour space default", &CodingTable().nativeColorSpace, "Default", "set::nativecolorspace::65535"},
        {"error correction", &NetworkTable().fec, "45% RS-6/5", "set::fec::23"},
        {"shuffle depth", &NetworkTable().shuffle, "10", "set::shuffle::10"},
        {"forced resolution", &DownmixLutTable().forceResolution, "UHD", "set::ForceResolution::38402160"},
        {"forced rate", &DownmixLutTable().forceFPS, "59.94", "set::ForceFPS::59940"},
        {"forced colour", &DownmixLutTable().forceRGB, "4:2:2", "set::forcergb::-1"},
        {"monitor sampling", &InputMonitorTable().cdiColSpc, "Force YCrCb 4:4:4", "set::VideoMonitorSpace::-2"},
        {"encryption", &InputMonitorTable().cryptMode, "GOST-15", "set::EncryptionMode::4"},
        {"protocol", &NetworkTable().koplUse, "UDP", "set::UseMPUDP::0"},
    };
    for (const ChoiceCase& t : cases) {
        SCOPED_TRACE(t.name);
        const std::vector<std::string> labels = t.field->GetChoices();
        // Stays -1 when no label matches, which the assertion after the loop turns into a stop
        // before a bad position is used.
        int index = -1;
        for (size_t k = 0; k < labels.size(); ++k)
            if (labels[k] == t.label) index = static_cast<int>(k);
        ASSERT_GE(index, 0);
        EXPECT_EQ(t.field->SetCommandsInt(t.field->ChoiceValue(index, -1)), Commands{t.command});
    }
    // Positions and values are easy to mix up: 6 is a valid channel value but no valid position in
    // the list, and 7 is not a value in it.
    EXPECT_EQ(CodingTable().audioChannels.ChoiceValue(6, -1), -1);
    EXPECT_EQ(CodingTable().audioChannels.ChoiceIndex(7, -1), -1);
}

// These fields do not follow the plain key and value pattern. Genlock and the standby delay map
// each value to an action number, and resolution sends a small sequence.
TEST_F(FieldCommands, HooksBuildTheirOwnCommands) {
    PresetField& resolution = CodingTable().resolution;
    PresetField& genlock = DecoderOutputTable().genlock;
    PresetField& standby = DecoderOutputTable().standbyDelay;
    // The choice value 0 goes out as 3, followed by a 50 ms pause entry and the down-conversion
    // switch. Values from 200 carry that switch turned on: 200 is 0 plus 200, so it sends
    // resolution 3 with downconvert 1, and 203 is 3 plus 200, so it sends resolution 0.
    EXPECT_EQ(resolution.SetCommandsInt(0), (Commands{"set::resolution::3", "msleep:50", "set::downconvert::0"}));
    EXPECT_EQ(resolution.SetCommandsInt(200), (Commands{"set::resolution::3", "msleep:50", "set::downconvert::1"}));
    EXPECT_EQ(resolution.SetCommandsInt(203)[0], "set::resolution::0");
    // The single form yields only the resolution command, without the pause or the switch.
    EXPECT_EQ(resolution.SetCommandInt(4), "set::resolution::4");
    EXPECT_EQ(genlock.GetCommand(), "get::action::4010");
    EXPECT_EQ(genlock.SetCommandsInt(0), Commands{"set::action::4012"});
    EXPECT_EQ(genlock.SetCommandsInt(2), Commands{"set::action::4014"});
    // A value without an action gives an empty list, so nothing is sent.
    EXPECT_EQ(genlock.SetCommandsInt(3), Commands{});
    EXPECT_EQ(standby.GetCommand(), "get::action::4036");
    EXPECT_EQ(standby.SetCommandInt(1), "set::action::5304");
    EXPECT_EQ(standby.SetCommandInt(5), "set::action::5306");
    EXPECT_EQ(standby.SetCommandInt(30), "set::action::5311");
    // Delays that have no action number of their own, such as 7 and 60, share 5303.
    EXPECT_EQ(standby.SetCommandInt(7), "set::action::5303");
    EXPECT_EQ(standby.SetCommandInt(60), "set::action::5303");
}

// A read-only row can still be queried, but every set form must come back empty and the field must
// not count as applied. The rows are called through the base class, as generic page code would
// hold them.
TEST_F(FieldCommands, ReadOnlyAndLocalRowsSendNothing) {
    PresetField* readOnly[] = {&EncoderStatusTable().version, &EncoderStatusTable().cshuffle,
                               &DecoderNetworkTable().ipmodeRo, &DownmixLutTable().space,
                               &EncoderStatusTable().dropEnc};
    for (PresetField* f : readOnly) {
        SCOPED_TRACE(f->fieldId);
        EXPECT_EQ(f->SetCommand("1"), "");
        EXPECT_EQ(f->SetCommandCStr("1"), "");
        EXPECT_EQ(f->SetCommandInt(1), "");
        EXPECT_EQ(f->SetCommands("1"), Commands{});
        EXPECT_EQ(f->SetCommandsCStr("1"), Commands{});
        EXPECT_EQ(f->SetCommandsInt(1), Commands{});
        EXPECT_EQ(f->GetCommand(), "get::" + f->commandKey);
        EXPECT_FALSE(IsAppliedField(*f));
    }
    // The lifetime row is local: it has not even a query, so its GetCommand is empty too.
    PresetField& lifetime = InputMonitorTable().p2pLifetime;
    EXPECT_EQ(lifetime.GetCommand(), "");
    EXPECT_EQ(lifetime.SetCommandsInt(10), Commands{});
    EXPECT_FALSE(IsAppliedField(lifetime));
    EXPECT_TRUE(IsAppliedField(CodingTable().keyFrame));
    // The status copy of the packet size is read-only, while the network field of the same meaning
    // does send.
    EXPECT_EQ(EncoderStatusTable().cPacketsize.SetCommandInt(1392), "");
    EXPECT_EQ(NetworkTable().packetsize.SetCommandInt(1392), "set::packetsize::1392");
}

// Labels and values are parallel lists, so a cut must shorten both or positions would point at the
// wrong value. A field built here is used, which leaves the shared tables untouched. After keeping
// three of five, value 3 is gone from the lookup and from the validity check.
TEST_F(FieldCommands, ChoiceCutKeepsValuesAndLabelsTogether) {
    PresetField_SUB_INT range("capRangeCopy", "Range", "CaptureRange", -1,
                              {{-1, "Auto"}, {0, "Full Range (0-4095)"}, {1, "Legal Range (256-3760)"},
                               {2, "SMPTE Full (16-4079)"}, {3, "Extended (256-4079)"}});
    range.CutChoices(3);
    EXPECT_EQ(range.GetChoices(),
              (std::vector<std::string>{"Auto", "Full Range (0-4095)", "Legal Range (256-3760)"}));
    EXPECT_EQ(range.choiceValues, (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(range.ChoiceIndex(3, -1), -1);
    EXPECT_FALSE(range.IsValid(3));
}

}  // namespace
