#pragma once
// Bandwidth exchange with a decoder: probe datagrams at a bounded rate to
// its UDP port 2060 from local port 2059, then an XML request
// ("getBitrate") that the decoder answers with the rate it received
// ("<reply kbps=...>"). Byte layout: bandwidth-exchange.md.
#include <cstddef>
#include <cstdint>

#include "encoder/net/dest_address.h"

constexpr uint16_t kBandwidthLocalPort = 2059;
constexpr uint16_t kBandwidthDecoderPort = 2060;

// Rate in kbit/s the decoder measured, or -1. Runs on the calling thread;
// worker is accepted for the callers' sake and not used. totalMs is not
// used either: the budget is "ABN_TIME".
int BandwidthTest(const char* decoder, int ceilingKbps, int probes, int probeLength, int probeMs, int totalMs,
                  float scale, int warmUpMs, void* worker);
int BandwidthTest_Run(const char* decoder, int ceilingKbps, int probes, int probeLength, int probeMs, int totalMs,
                      float scale, int warmUpMs, void* worker);
// One probe at the offered rate for durationMs, then the question; the
// figure, or -1.
int BandwidthTest_Probe(const NetDestination& peer, int offeredKbps, int probeLength, int durationMs);

// The figure of a reply datagram: the "kbps" attribute of "reply" (0 when
// absent or negative), or -1 when the bytes are not an XML reply.
int BandwidthReplyKbps(const void* data, size_t length);

// Test hook: the probe BandwidthTest_Run calls (null: BandwidthTest_Probe).
using BandwidthProbeFn = int (*)(const NetDestination& peer, int offeredKbps, int probeLength, int durationMs);
void BandwidthSetProbeForTest(BandwidthProbeFn probe);
