// What the status page makes of one info cycle, headless: the stream
// state, the quality and transmission texts, the decoder address marking
// and the preview rate's choice and interval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control-program/shell/info_poll_table.h"
#include "control-program/shell/info_status.h"

namespace {

// Checks the functions that turn polled encoder values into what the status page shows, with plain
// values in and out and no peer or window. The first tests take single pieces: stream state,
// quality and transmission texts, address colours. RowsOfOneCycle then feeds a full result list
// through InfoRowsOf, which puts such pieces into rows. The last test covers the preview rate, as
// list choice and as timer interval. In the state table streaming outranks recording, recording
// outranks the third value, and -1 counts as streaming.
TEST(InfoStatus, StreamStateTable) {
    struct Case {
        int streaming, recording, abn;
        const char* status;
        const char* button;
    };
    for (const Case c : {Case{1, 1, 1, "Streaming", "Stop Stream"}, Case{0, 1, 1, "Recording", "Stop"},
                         Case{0, 0, 1, "ABS..", "Stop"}, Case{0, 0, 0, " - ", "Start Stream"},
                         Case{-1, 0, 0, "Streaming", "Stop Stream"}}) {
        const StreamState s = StreamStateOf(c.streaming, c.recording, c.abn);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.button, c.button);
    }
    EXPECT_EQ(QualityText("30-28-1"), "30/28/1");
    EXPECT_EQ(TransmissionText(1), "KOPL");
    EXPECT_EQ(TransmissionText(0), "UDP");
    EXPECT_EQ(TransmissionText(2), "UDP");
}

TEST(InfoStatus, DecoderAddressMarkingTable) {
    // The servers stand in the list in the opposite order to their addresses, so a lookup has to
    // go by ip and not by position.
    LiveServerList servers(2);
    servers[0].ip = "10.1.1.2";
    servers[0].hostname = "relay-q";
    servers[0].sessID = "Q";
    servers[1].ip = "10.1.1.1";
    servers[1].hostname = "relay-p";
    servers[1].sessID = "P";
    struct Case {
        const char* name;
        const char* address;
        AddressColour colour;
        const char* tooltip;  // null: removed
    };
    const Case cases[] = {
        {"10.1.1.1", "$P42", AddressColour::kGreen, "relay-p"},
        {"10.1.1.1", "$A1", AddressColour::kRed, "relay-p"},
        {"10.1.1.1", "10.0.0.9", AddressColour::kWindowText, "relay-p"},
        {"unknown", "$P42", AddressColour::kRed, ""},
        {"unknown", "10.0.0.9", AddressColour::kWindowText, ""},
        {"10.1.1.1", "", AddressColour::kWindowText, "relay-p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.address);
        const AddressMark mark = MarkDecoderAddress(c.name, c.address, servers);
        EXPECT_EQ(mark.colour, c.colour);
        // Tested before the value is read. An empty tooltip text is still a value, different from
        // no tooltip.
        ASSERT_TRUE(mark.tooltip.has_value());
        EXPECT_EQ(*mark.tooltip, c.tooltip);
    }
}

TEST(InfoStatus, RowsOfOneCycle) {
    EncResultList results;
    for (size_t i = 0; i < kInfoPollRows; ++i) {
        EncCmd r("", std::to_string(i));
        r.type = InfoPollTable[i].type;
        // Each entry carries its own index as value, so a number in a finished row tells which
        // poll entry it came from.
        r.intValue = static_cast<int>(i);
        results.entries.push_back(r);
    }
    // The quality row is made from text, so it needs a dashed value in place of the index: "1-2-3"
    // becomes "1/2/3".
    results.entries[kInfoQuality].text = "1-2-3";
    const InfoRows rows = InfoRowsOf(results);
    ASSERT_EQ(rows.video.size(), 8u);
    ASSERT_EQ(rows.network.size(), 8u);
    EXPECT_EQ(rows.video[4], (std::pair<std::string, std::string>{"Quality(cur/avg)", "1/2/3"}));
    EXPECT_EQ(rows.video[7], (std::pair<std::string, std::string>{"SDI Errors", "6"}));
    // The page's order is not the poll order: the first three network rows come from entries 20,
    // 18 and 17. Moving an entry in InfoPollTable changes these numbers.
    EXPECT_EQ(rows.network[0].second, "20");
    EXPECT_EQ(rows.network[1].second, "18");
    EXPECT_EQ(rows.network[2].second, "17");
    EXPECT_EQ(rows.network[7].second, "UDP");  // 22 is not 1
    EXPECT_EQ(rows.stream.status, "Streaming");
}

TEST(InfoStatus, PreviewRates) {
    std::vector<std::string> list;
    const std::vector<std::string> choices = PreviewRateChoices(list);
    EXPECT_EQ(choices, (std::vector<std::string>{"30", "10", "5", "2", "1", "0.5", "0.1", "Off"}));
    // The call fills the list it is given with the seven rates. "Off" is added to the returned
    // choices only, which makes eight.
    EXPECT_EQ(list.size(), 7u);
    struct Case {
        float rate;
        int selection;
        int interval;
    };
    // The interval is 1000 divided by the rate, without the fraction: 30 gives 33 and 4 gives 250.
    // A rate of 4 is not in the list and selects "5" at index 3, while 0.05 selects nothing but
    // still gives 20000. 0 selects "Off", and a negative rate selects nothing; both give interval
    // 0.
    for (const Case c : {Case{30, 0, 33}, Case{4, 3, 250}, Case{0, 7, 0}, Case{0.05f, -1, 20000}, Case{1, 4, 1000},
                         Case{-1, -1, 0}}) {
        EXPECT_EQ(PreviewRateSelection(c.rate, choices), c.selection) << c.rate;
        EXPECT_EQ(PreviewIntervalMs(c.rate), c.interval) << c.rate;
    }
    EXPECT_EQ(PreviewIntervalOfChoice("0.1"), 10000);
    // By division this would be 10,000,000 ms, but so low a rate counts as off. Text that is no
    // number gives 0 as well.
    EXPECT_EQ(PreviewIntervalOfChoice("0.0001"), 0);
    EXPECT_EQ(PreviewIntervalOfChoice("fast"), 0);
}

}  // namespace
