#pragma once
// What the encoder status page shows for one info cycle, apart from its
// controls: the stream state and the button's label, the quality text, the
// transmission, the marking of the decoder address, and the preview rate's
// choice and interval.
#include <optional>
#include <string>
#include <vector>

#include "control-program/shell/enc_cmd_list.h"
#include "control-program/shell/live_servers.h"

struct StreamState {
    std::string status;  // the Status row
    std::string button;  // the stream button's label
};
StreamState StreamStateOf(int isStreaming, int isRecording, int abnStatus);
// Every "-" becomes "/".
std::string QualityText(const std::string& answer);
// "KOPL" for exactly 1, else "UDP".
std::string TransmissionText(int useMpUdp);

enum class AddressColour { kWindowText, kGreen, kRed, kUnchanged };
struct AddressMark {
    std::optional<std::string> tooltip;  // none: the tooltip is removed
    AddressColour colour = AddressColour::kUnchanged;
};
// The Decoder IP value's tooltip and colour for the network-name answer
// and the decoder-address answer.
AddressMark MarkDecoderAddress(const std::string& name, const std::string& address, const LiveServerList& servers);

// The row values of one cycle, by row label.
struct InfoRows {
    std::vector<std::pair<std::string, std::string>> video;
    std::vector<std::pair<std::string, std::string>> network;
    StreamState stream;
};
InfoRows InfoRowsOf(const EncResultList& results);

// The preview rate choices (the configured list, else the seven defaults,
// which then become the list), "Off" last.
std::vector<std::string> PreviewRateChoices(std::vector<std::string>& list);
// The choice a configured rate selects (-1: none qualifies, the first stays).
int PreviewRateSelection(float rate, const std::vector<std::string>& choices);
// Whole milliseconds of 1000 / rate; 0 for a rate not above 0 (or a text
// that reads below 0.001).
int PreviewIntervalMs(float rate);
int PreviewIntervalOfChoice(const std::string& choice);
