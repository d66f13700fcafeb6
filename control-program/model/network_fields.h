/*
 * Lists the stream settings as field objects, with a default in each and limits where a number has
 * a fixed range. The members are built in declaration order, which is also the order of the
 * table's field list. Hint texts for many of the KOPL members come later, from InstallFieldSetup,
 * which names the members directly.
 */
#pragma once
// How the encoder sends its stream: bitrate and buffer, error correction,
// decoder address, port, time-to-live, packet size, stuffing, shuffling,
// plain UDP or KOPL with its settings, bitrate negotiation, multiplexing.
#include "control-program/model/preset_field.h"

struct NetworkFields {
    // Kept as text, as is the VBR buffer with its fraction 0.5; a plain PresetField is given a
    // string default and no limits.
    PresetField targetBitrate{"TargetBitrate", "Target Bitrate (kbps)", "bitrate", "4000"};
    PresetField vbr{"VBR", "VBR Buffer", "vbr", "0.5"};
    // The value is a code, not a percentage. For codes 1 to 11 the share is about one packet in
    // the given count: 20p is 1 / 20 = 5%. In the RS labels it is about the second number over the
    // sum: RS-8/2 is 2 / (8 + 2) = 20%.
    PresetField_SUB_INT fec{"FEC", "FEC", "fec", 0,
                            {{0, "OFF"},          {1, "1%,100p"},      {2, "2%,50p"},       {3, "2.5%,40p"},
                             {4, "5%,20p"},       {5, "10%,10p"},      {6, "12.5%,8p"},     {7, "16%,6p"},
                             {8, "20%,5p"},       {9, "25%,4p"},       {10, "33%,3p"},      {11, "50%,2p"},
                             {12, "3% RS-64/2"},  {13, "6% RS-32/2"},  {14, "8% RS-24/2"},  {15, "11% RS-16/2"},
                             {16, "20% RS-8/2"},  {17, "25% RS-6/2"},  {18, "33% RS-4/2"},  {19, "7% RS-64/5"},
                             {20, "10% RS-48/5"}, {21, "14% RS-32/5"}, {22, "38% RS-8/5"},  {23, "45% RS-6/5"},
                             {24, "14% RS-64/10"}, {25, "18% RS-48/10"}, {26, "23% RS-32/10"}, {27, "38% RS-16/10"},
                             {28, "34% RS-64/32"}, {29, "40% RS-48/32"}, {30, "42% RS-64/48"}}};
    PresetField decoderIP{"decoderIP", "Decoder IP", "decoderip", "127.0.0.1"};
    // A UDP port is 16 bits: a larger value would stream to another port.
    PresetField_INT_RANGE port{"port", "UDP Port", "port", 1802, 1, 65535};
    // The IP header's 8-bit time-to-live; 175 is the encoder's own default.
    PresetField_INT_RANGE ttl{"ttl", "Multicast TTL", "ttl", 175, 1, 255};
    PresetField_INT_RANGE packetsize{"packetsize", "IP Packet size", "packetsize", 1392, 1, 2000000};
    PresetField_ZERO_ONE stuffing{"stuffing", "Packet Stuffing", "enablestuffing", 1};
    // The values are the shuffle settings themselves, not positions in the list, so 1, 2 and 4 are
    // not among the choices.
    PresetField_SUB_INT shuffle{"shuffle", "Shuffling", "shuffle", 0,
                                {{0, "Off"}, {3, "3"}, {5, "5"}, {10, "10"}, {20, "20"}}};
    PresetField_SUB_INT koplUse{"kopl-use", "Transport Protocol", "UseMPUDP", 1, {{0, "UDP"}, {1, "KOPL"}}};
    PresetField_ZERO_ONE koplManual{"kopl-manual", "Manual KOPL Settings", "ManualKOPL", 0};
    PresetField_INT_RANGE koplCwnd{"kopl-cwnd", "Cwnd", "MPUDP_CWND", 200, 1, 20000};
    PresetField_INT_RANGE koplCwndMin{"kopl-cwndmin", "KOPL Min Cwnd", "MPUDP_CWND_MIN", 200, 1, 20000};
    PresetField_INT_RANGE koplCwndMax{"kopl-cwndmax", "KOPL Max Cwnd", "MPUDP_CWND_MAX", 200, 1, 20000};
    PresetField_INT_RANGE koplAckTo{"kopl-ackto", "KOPL ACK Timeout", "MPUDP_ACK_TO", 720, 1, 20000};
    PresetField_INT_RANGE koplSndTo{"kopl-sndto", "KOPL Send Timeout", "MPUDP_SND_TO", 2000, 1, 20000};
    // 0 is allowed here, whereas the window sizes and timeouts above start at 1.
    PresetField_INT_RANGE koplRttm{"kopl-rttm", "RTT Multiplier", "JITTER_RTT_X", 2, 0, 20000};
    // By its hint 100 stands for twice the delay, so the upper limit of 300 is no slip: the
    // percentage may exceed 100.
    PresetField_INT_RANGE koplJitter2p{"kopl-jitter2p", "Pre-buffer for delay", "JITTER2_PERCENT", 10, 0, 300};
    PresetField_INT_RANGE koplMaxBrt{"kopl-maxbrt", "Shaping Percent", "MPUDP_MAX_BRT", 120, 0, 300};
    PresetField_INT_RANGE abnMaxb{"abn_maxb", "ABN Max Bitrate", "MaxBitrate", 200, 1, 100000};
    PresetField_INT_RANGE abnTime{"abn_time", "ABN Time", "ABN_TIME", 200, 1, 100000};
    PresetField_INT abnAvg{"abn_avg", "ABN Average", "ABN_AVG", 20};
    PresetField_ZERO_ONE abnUseabn{"abn_useabn", "Use ABN", "useabn", 0};
    PresetField_INT_RO abnBitrate{"abn_bitrate", "ABN Bitrate", "abn_bitrate", 0};
    PresetField_INT_RO abnMaxDelay{"abn_max_delay", "ABN Max Delay", "abn_max_delay", 0};
    PresetField_INT_RO abnMinBitrate{"abn_min_bitrate", "ABN Min bitrate", "abn_min_bitrate", 0};
    PresetField_INT_RO networkTestMaxMs{"NetworkTestMaxMs", "Network Test Max (ms) ", "NetworkTestMaxMs", 0};
    PresetField_ZERO_ONE force2ch{"force2ch", "Force 2ch", "abn_OverwriteAudio", 0};
    // The default 2 is a value, not a count, and selects Single, the last pair.
    PresetField_SUB_INT multiplex{"multiplex", "Multiplexing", "networkmultiplex", 2,
                                  {{0, "Broadcast"}, {1, "Multiplex"}, {2, "Single"}}};
};

NetworkFields& NetworkTable();
// Its field objects in table order.
const std::vector<PresetField*>& NetworkTableFields();
