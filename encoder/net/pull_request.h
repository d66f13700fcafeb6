#pragma once
// Checking a pull-stream request: the XML after the 34-character prefix
// carries the login and the encrypted part; the decrypted inner XML gives
// the command.
#include <cstddef>

constexpr const char kPullRequestPrefix[] = "CORVASTEL_TRANSPORT_CLIENT_REQUEST";
constexpr size_t kPullRequestPrefixLength = sizeof kPullRequestPrefix - 1;  // 34

// The login a request must carry and, from it, the RC6 key text (the MD5
// hex of the login). The default is the build's login, which requesting
// decoders share; the module sets the value of "PullStreamLogin".
void PullSetLogin(const char* login);
const char* PullDefaultLogin();

// Checks and decrypts the request text (length bytes, or up to an earlier
// zero byte) and copies its command bounded by size. Each failure logs its
// line and gives false.
bool PullCheckRequest(const char* text, size_t length, char* command, size_t size);
