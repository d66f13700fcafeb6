/*
 * Turns the raw results of one status cycle into the texts, labels and colours to display, and
 * converts preview rates to choices and timer intervals. InfoRowsOf drives the first part: it
 * picks results by their index in InfoPollTable and passes some through the small text functions.
 * The preview functions share one convention: "Off" is the last choice and stands for rate 0.
 * Nothing here touches a control or keeps state between calls.
 */
#include "control-program/shell/info_status.h"

#include <cstdlib>

// The order of the tests is the priority: an encoder that streams and records at once shows
// "Streaming". Any value other than 0 counts as set.
StreamState StreamStateOf(int isStreaming, int isRecording, int abnStatus) {
    if (isStreaming != 0) return {"Streaming", "Stop Stream"};
    if (isRecording != 0) return {"Recording", "Stop"};
    if (abnStatus != 0) return {"ABS..", "Stop"};
    return {" - ", "Start Stream"};
}

std::string QualityText(const std::string& answer) {
    std::string text = answer;
    for (char& c : text)
        if (c == '-') c = '/';
    return text;
}

std::string TransmissionText(int useMpUdp) { return useMpUdp == 1 ? "KOPL" : "UDP"; }

// The first server whose ip equals the name decides, and later duplicates are ignored. An address
// starting with "$" is green when the server's session id follows directly: "$ab12:5" matches the
// id "ab12". Without a matching server it is red.
AddressMark MarkDecoderAddress(const std::string& name, const std::string& address, const LiveServerList& servers) {
    const bool dollar = !address.empty() && address[0] == '$';
    AddressMark mark;
    if (!dollar) mark.colour = AddressColour::kWindowText;
    for (const LiveServer& server : servers) {
        if (server.ip != name) continue;
        mark.tooltip = server.hostname;
        if (dollar) mark.colour = address.compare(1, server.sessID.size(), server.sessID) == 0 ? AddressColour::kGreen
                                                                                            : AddressColour::kRed;
        return mark;
    }
    mark.tooltip = std::string();
    if (dollar) mark.colour = AddressColour::kRed;
    return mark;
}

namespace {
std::string Text(const EncResultList& r, int i) { return r.Count() ? r.TextAt(i) : std::string(); }
// A missing result counts as 0. A text result is read by its leading digits, so "12 ms" gives 12.
int Number(const EncResultList& r, int i) {
    const EncCmd* e = r.At(i);
    return e ? (e->type == 'i' ? e->intValue : std::atoi(e->text.c_str())) : 0;
}
}  // namespace

InfoRows InfoRowsOf(const EncResultList& r) {
    InfoRows rows;
    rows.stream = StreamStateOf(Number(r, 3), Number(r, 4), Number(r, 5));
    rows.video = {{"Signal", Text(r, 0)},
                  {"Net Mode", Text(r, 1)},
                  {"Status", rows.stream.status},
                  {"Bitrate", Text(r, 2)},
                  {"Quality(cur/avg)", QualityText(Text(r, 9))},
                  {"Dropped Cap Frames", std::to_string(Number(r, 7))},
                  {"Dropped Enc Frames", std::to_string(Number(r, 8))},
                  {"SDI Errors", std::to_string(Number(r, 6))}};
    rows.network = {{"Encoder IP", Text(r, 20)},
                    {"Decoder IP", Text(r, 18)},
                    {"MTU", std::to_string(Number(r, 17))},
                    {"Shuffle", std::to_string(Number(r, 11))},
                    {"Buffer", Text(r, 12)},
                    {"Bytes", Text(r, 13)},
                    {"Packets Sent", Text(r, 14)},
                    {"Transmission", TransmissionText(Number(r, 22))}};
    return rows;
}

// An empty list is filled in place, so the caller's list and the choices agree by index; only
// "Off" is extra.
std::vector<std::string> PreviewRateChoices(std::vector<std::string>& list) {
    if (list.empty()) list = {"30", "10", "5", "2", "1", "0.5", "0.1"};
    std::vector<std::string> choices = list;
    choices.push_back("Off");
    return choices;
}

// Takes the first choice not above the rate, which is the nearest one only if the list descends.
// With the defaults, 7 selects "5" at index 2, and 0.05 finds nothing and gives -1. The loop stops
// before the last entry because that is "Off".
int PreviewRateSelection(float rate, const std::vector<std::string>& choices) {
    if (rate < 0) return -1;
    if (rate == 0) return static_cast<int>(choices.size()) - 1;  // "Off"
    for (size_t i = 0; i + 1 < choices.size(); ++i) {
        const double v = std::atof(choices[i].c_str());
        if (v >= 0.001 && v <= rate) return static_cast<int>(i);
    }
    return -1;
}

// The rate is a 32-bit float, as start-up keeps it: 0.05 gives 20000.
int PreviewIntervalMs(float rate) { return rate >= 0.001f ? static_cast<int>(1000.0f / rate) : 0; }

int PreviewIntervalOfChoice(const std::string& choice) {
    // "Off" reads as 0 and so gives interval 0, while "0.5" gives 2000.
    return PreviewIntervalMs(static_cast<float>(std::atof(choice.c_str())));
}
