/*
 * Runs the HTTP client twice in a fixed order, since the identifier from the first run becomes
 * part of the broker request of the second. Both runs block the calling thread until the client
 * ends or its time limit passes. The broker's lines are returned unjudged in a RegistrationRun;
 * SessionIdOf then picks the session ID from such lines.
 */
#include "control-program/shell/p2p_registration.h"

#include <cstdio>

#include "control-program/shell/update_check.h"
#include "platform/process.h"

namespace {
constexpr uint32_t kIdentifierTimeLimitMs = 5000;
// Longer than the 10 seconds the client is given by --max-time, so it normally ends by itself
// first.
constexpr uint32_t kBrokerTimeLimitMs = 15000;
// Far more than an identifier or a broker answer needs.
constexpr size_t kOutputLimit = 1 << 20;

// Shared by the identifier check and the encoder; "~" is missing because identifiers may not hold
// it, and PercentEncode adds it for itself.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

plat::ProcessResult Run(const std::vector<std::string>& argv, uint32_t timeLimitMs) {
    std::string line;
    // The joined text is for the trace only; the process gets the separate arguments, so blanks
    // within one need no quoting.
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    std::printf("executing: %s\n", line.c_str());
    plat::ProcessResult result = plat::RunProcess(argv, timeLimitMs, kOutputLimit);
    std::printf("return code: %d\n", result.exitStatus);
    return result;
}
}  // namespace

bool IsInstanceIdentifier(const std::string& text) {
    if (text.empty() || text.size() > kInstanceIdLimit) return false;
    for (unsigned char c : text)
        if (!Unreserved(c)) return false;
    return true;
}

std::string PercentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 128 up give table indexes of 0 to 15: 0xE9 becomes "%E9".
    for (unsigned char c : text) {
        if (Unreserved(c) || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> OutputLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line end adds no empty line, but empty lines in between are kept: "a\r\n\r\nb\n"
    // gives "a", "" and "b".
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string BrokerRequest(const std::string& host, int port, int lifetimeHours, const std::string& identifier) {
    // Widened before multiplying, so large hour counts do not overflow an int; 24 hours give
    // 86400.
    const long long seconds = static_cast<long long>(lifetimeHours) * 3600;
    return "https://" + host + "/light/sbroker.php?req=register&direct=1&port=" + std::to_string(port) +
           "&par=1&lifetime=" + std::to_string(seconds) + "&uin=" + PercentEncode(identifier);
}

RegistrationRun RunRegistration(const StartupSettings& settings, int port, int lifetimeHours) {
    RegistrationRun run;
    const std::string client = ResolveHttpClient(settings.curlCmd);
    const plat::ProcessResult meta = Run({client, "--connect-timeout", "1", settings.p2pMetadataUrl},
                                         kIdentifierTimeLimitMs);
    if (meta.started && meta.exitStatus == 0) {
        for (const std::string& line : OutputLines(meta.output)) {
            // Lines of up to two characters are passed over; the first longer one is the only
            // candidate, and the loop ends there whether it is accepted or not.
            if (line.size() <= 2) continue;
            if (IsInstanceIdentifier(line)) {
                run.identifier = line;
                std::printf("EC2-ID: \"%s\"\n", line.c_str());
            } else {
                std::printf("#ERR: not an instance identifier (%zu bytes), not used\n", line.size());
            }
            break;
        }
    }
    // Covers a client that did not start, a failing exit status, and output without an acceptable
    // line alike.
    if (run.identifier.empty()) run.identifier = kFallbackInstanceId;
    if (settings.p2pBrokerHost.empty()) {
        std::printf("no broker host set (\"p2p-broker-host\"): no session ID asked\n");
        return run;
    }
    const plat::ProcessResult broker =
        Run({client, "--connect-timeout", "10", "--max-time", "10",
             BrokerRequest(settings.p2pBrokerHost, port, lifetimeHours, run.identifier)},
            kBrokerTimeLimitMs);
    // Tells that the request was run, not that it succeeded; the exit status is only traced.
    run.brokerAsked = true;
    run.brokerLines = OutputLines(broker.output);
    return run;
}

std::string SessionIdOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Tested before the trace, as %s would stop at a NUL byte and show a shortened line.
        if (line.size() > kBrokerLineLimit || line.find('\0') != std::string::npos) continue;
        std::printf("received:\"%s\"\n", line.c_str());
        if (line.size() > 2 && line[0] == '$') {
            std::printf("seems to receive SessionID:\"%s\"\n", line.c_str());
            return line;
        }
    }
    return {};
}
