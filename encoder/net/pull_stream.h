#pragma once
// The pull-stream module ("PullStream"): a decoder asks for the stream with
// a request datagram (the prefix, an XML text with the login and the
// encrypted command) sent to a UDP port on any of this machine's IPv4
// addresses; a start request that names this encoder's stream makes the
// main loop stream to the address and port the request came from, repeats
// keep it, "close" or a time-out stops it. While the pulled stream runs the
// send layer owns the port and forwards the requests it receives
// (PullStreamHandleRequest, declared with the other send-layer calls in
// net_layer.h).
#include <cstdint>

class Module;

// The registered module.
Module& PullStreamModule();

inline constexpr int kPullDefaultPort = 7770;
inline constexpr int kPullRecords = 20;
inline constexpr int kPullMaxSockets = 32;
inline constexpr int kPullRecordBytes = 2048;

// Sockets the worker listens on now (0 while the send layer owns the port).
int PullStreamSocketCount();

// Test hook: milliseconds the worker sleeps between steps (500 by default;
// 0 restores it). Takes effect at the next worker start.
void PullStreamSetStepForTest(int ms);
