// Turning the encoder's answers into the values a page shows.
#include <gtest/gtest.h>

#include <string>

#include "control-program/model/coding_fields.h"
#include "control-program/model/decoder_network_fields.h"
#include "control-program/model/decoder_output_fields.h"
#include "control-program/model/decoder_status_fields.h"
#include "control-program/model/downmix_lut_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/model/input_monitor_fields.h"
#include "control-program/model/network_fields.h"

namespace {

// Checks how text answers from the encoder turn into the integers, choice labels and texts that
// fields give a page. Each test first calls InitFieldTables and then reads fields from the shared
// tables, so no object is built by hand except the two long-default fields at the end. Integer
// cases run through AnswerInt with a fallback; label cases go on from that integer to a choice
// position and then to its label. Both kinds live in tables whose row name is traced on failure.
struct AnswerCase {
    const char* name;
    PresetField* field;
    const char* answer;
    int fallback;
    int value;
};

TEST(FieldAnswers, AnswersBecomeValuesOrTheFallback) {
    InitFieldTables();
    CodingFields& c = CodingTable();
    DownmixLutFields& l = DownmixLutTable();
    DecoderNetworkFields& dn = DecoderNetworkTable();
    // The fallback column decides what an unusable answer becomes. For keyFrame an empty text
    // gives 200, the field's default, when the fallback is 0, but gives -1 when the fallback is
    // -1. Sliders differ: "abc" with fallback 0 gives 0. A usable slider answer is scaled by 100
    // and held to 0 to 100, so "0.25" becomes 25 and "2.0" becomes 100. Resolution swaps two
    // values: the encoder's 0 is 3 here and its 3 is 0, while 5 stays 5.
    const AnswerCase cases[] = {
        {"number then letters", &c.keyFrame, "12abc", 0, 12},
        {"leading blanks", &c.keyFrame, "  42", 0, 42},
        {"plus sign", &c.keyFrame, "+7", 0, 7},
        {"empty with -1", &c.keyFrame, "", -1, -1},
        {"empty with 0", &c.keyFrame, "", 0, 200},
        {"beyond 32 bits", &c.keyFrame, "99999999999", 0, 200},
        {"beyond 32 bits below", &c.keyFrame, "-99999999999", 0, 200},
        {"32-bit minimum", &c.keyFrame, "-2147483648", 0, -2147483647 - 1},
        {"slider quarter", &l.audioPassLevel, "0.25", 0, 25},
        {"slider above", &l.audioPassLevel, "2.0", 0, 100},
        {"slider letters", &l.audioPassLevel, "abc", 0, 0},
        {"slider overflow", &l.audioPassLevel, "1e999", 0, 0},
        {"slider huge", &l.audioPassLevel, "1e300", 0, 100},
        {"slider negative", &l.audioPassLevel, "-3", 0, 0},
        {"slider infinity", &l.audioPassLevel, "inf", -1, -1},
        {"on/off lower case", &dn.autojitter, "on", 0, 0},
        {"on/off ON", &dn.autojitter, "ON", 0, 1},
        {"on/off 1", &dn.autojitter, "1", 0, 1},
        {"on/off OFF", &dn.autojitter, "OFF", 0, 0},
        {"down-conversion 1", &InputMonitorTable().downconvertHD, "1", 0, 1},
        {"down-conversion on", &InputMonitorTable().downconvertHD, "on", 0, 0},
        {"down-conversion out of range", &InputMonitorTable().downconvertHD, "7", 0, 7},
        {"range rejects", &NetworkTable().koplCwnd, "25000", 0, 200},
        {"range rejects with -1", &NetworkTable().koplCwnd, "0", -1, -1},
        {"resolution 0", &c.resolution, "0", 0, 3},
        {"resolution 3", &c.resolution, "3", 0, 0},
        {"resolution 5", &c.resolution, "5", 0, 5},
        {"resolution unreadable", &c.resolution, "x", -1, -1},
        {"genlock INP1", &DecoderOutputTable().genlock, "INP1", 0, 2},
        {"genlock REF", &DecoderOutputTable().genlock, "REF", 0, 1},
        {"genlock lower case", &DecoderOutputTable().genlock, "ref", 0, 0},
    };
    for (const AnswerCase& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.field->AnswerInt(t.answer, t.fallback), t.value);
    }
}

// One row of the label test; an empty label means that the value matches no choice, which is
// itself an expected outcome.
struct LabelCase {
    const char* name;
    PresetField* field;
    const char* answer;
    const char* label;  // "" for no label
};

// Goes from answer to value, from value to position, and from position to label. ChoiceIndex is
// given -1 for a value outside the choices, so that case ends as "" instead of showing some other
// row's label. For resolution "3" the value is 0, whose label is "FULL".
std::string ShownLabel(const PresetField& field, const std::string& answer) {
    const int index = field.ChoiceIndex(field.AnswerInt(answer, 0), -1);
    const auto labels = field.GetChoices();
    // The sign is tested before the cast, because -1 turned into size_t would be a huge number.
    return index >= 0 && static_cast<size_t>(index) < labels.size() ? labels[static_cast<size_t>(index)] : "";
}

TEST(FieldAnswers, ChoiceAnswersShowTheirLabels) {
    InitFieldTables();
    const LabelCase cases[] = {
        {"channels 6", &CodingTable().audioChannels, "6", "5.1ch"},
        {"channels 3 is the default", &CodingTable().audioChannels, "3", "2-ch(Stereo)"},
        {"multiplex 5 is the default", &NetworkTable().multiplex, "5", "Single"},
        {"protocol", &NetworkTable().koplUse, "1", "KOPL"},
        {"bits 8", &DecoderOutputTable().sdiOutBits, "8", "8 bit"},
        {"bits 0 has no label", &DecoderOutputTable().sdiOutBits, "0", ""},
        {"transfer off", &DecoderOutputTable().forceOetf, "-1", "OFF"},
        {"transfer PQ", &DecoderOutputTable().forceOetf, "2", "PQ SMPTE-2084"},
        {"resolution 0", &CodingTable().resolution, "0", "1/2"},
        {"resolution 3", &CodingTable().resolution, "3", "FULL"},
        {"resolution 5", &CodingTable().resolution, "5", "QVGA"},
        {"ip mode", &DecoderNetworkTable().ipmodeRo, "3", "Multicast"},
        {"encryption", &DecoderStatusTable().vemoCrypt, "4", "GOST-15"},
    };
    for (const LabelCase& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(ShownLabel(*t.field, t.answer), t.label);
    }
    // AnswerChoice accepts only values that are in the choice list. 7 is no channel count there,
    // so fallback 0 yields the default 2 and fallback -1 comes back unchanged.
    PresetField_SUB_INT& channels = CodingTable().audioChannels;
    EXPECT_EQ(channels.AnswerChoice("6", 0), 6);
    EXPECT_EQ(channels.AnswerChoice("7", 0), 2);
    EXPECT_EQ(channels.AnswerChoice("7", -1), -1);
}

TEST(FieldAnswers, TextAnswersAndDefaults) {
    InitFieldTables();
    EXPECT_EQ(CodingTable().keyFrame.AnswerText("abc", 0), "abc");
    EXPECT_EQ(DecoderOutputTable().forceMasterMin.ValueText(0), "0.005");
    EXPECT_EQ(DecoderOutputTable().forceMasterMin.FallbackText("x", 0), "0.005");
    EXPECT_EQ(CodingTable().keyFrame.FallbackInt("x", 0), 200);
    EXPECT_EQ(CodingTable().resolution.FallbackInt("2", 0), 1);
    // Default texts are cut when the field is built: 300 characters leave 255 here, and 254 in the
    // spacing row below.
    PresetField longDefault("long", "Long", "long", std::string(300, 'x'));
    EXPECT_EQ(longDefault.defaultText.size(), 255u);
    PresetField_SPACE longSpace("sp", "Space", "sp", std::string(300, 'x'));
    EXPECT_EQ(longSpace.defaultText.size(), 254u);
    EXPECT_TRUE(longSpace.allowEmptyAnswer && longSpace.blankRow && longSpace.readOnly);
}

}  // namespace
