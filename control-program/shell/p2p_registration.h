#pragma once
// Registering this encoder at the session broker for point-to-point pulls:
// the machine's instance identifier asked with the HTTP client, then the
// broker's register request, each run as an argument vector (no shell, no
// command text), its output bounded and read line by line.
#include <string>
#include <vector>

#include "control-program/shell/startup_settings.h"

// The identifier used when the machine gives none (or none acceptable).
inline constexpr char kFallbackInstanceId[] = "PELLAM64";
// Longest accepted identifier and broker answer line.
constexpr size_t kInstanceIdLimit = 99;
constexpr size_t kBrokerLineLimit = 79;

// Only [A-Za-z0-9._-], 1 to kInstanceIdLimit characters.
bool IsInstanceIdentifier(const std::string& text);
// Every byte but [A-Za-z0-9._~-] as %XX.
std::string PercentEncode(const std::string& text);
// The output's lines without their line ends ("\r\n" or "\n").
std::vector<std::string> OutputLines(const std::string& output);
// "https://<host>/light/sbroker.php?req=register&direct=1&port=..&par=1&lifetime=<hours x 3600>&uin=.."
std::string BrokerRequest(const std::string& host, int port, int lifetimeHours, const std::string& identifier);

struct RegistrationRun {
    std::string identifier;              // accepted, or kFallbackInstanceId
    bool brokerAsked = false;            // false without a broker host
    std::vector<std::string> brokerLines;  // the broker's output lines, in order
};
// Both runs of the HTTP client ("curl-cmd"), blocking: for a worker.
RegistrationRun RunRegistration(const StartupSettings& settings, int port, int lifetimeHours);
// The session ID: the first line over 2 characters that starts with "$"
// (lines over kBrokerLineLimit or holding a NUL byte are skipped); each
// line examined is traced. Empty when there is none.
std::string SessionIdOf(const std::vector<std::string>& lines);
