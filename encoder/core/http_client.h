#pragma once
// Small HTTP fetches: a plain HTTP/1.1 GET over a connection of its own, and
// the outside command-line client (curl) that the callers use today.
#include <cstddef>
#include <string>
#include <vector>

struct UrlParts {
    int port = 80;
};

// Splits a URL: scheme (before "://", optional), host (up to ":" or "/"),
// port (digits after ":", default 80). Returns where the path starts inside
// url (an empty text means "/"), or null for an absent or empty URL.
const char* parseURL(const char* url, char* scheme, size_t schemeSize, char* host, size_t hostSize,
                     UrlParts* parts);

// Results: 2 success (2xx with a complete body); status / 100 for other
// statuses; 0 body failure; -1 bad address; -2 no socket; -3 connect failed;
// -4 request not sent whole; -5 no header or status line.
int HttpGetRaw(const char* ip, int port, std::vector<char>& body, std::string* header, const char* host,
               const char* path, const char* userAgent, const char* accept);
// Also -1 when the URL does not parse, -6 when the host does not resolve.
int HttpGetUrl(const char* url, std::vector<char>& body, std::string* header);
// The body when the fetch succeeded and the body is not empty, else "".
std::string HttpGetString(const char* url);

// Runs the system's curl without a shell and returns what it printed (empty
// or partial when the fetch failed).
std::string HttpGetViaCurl(const char* url);
// The same as a new zero-terminated copy; the caller frees it with free().
char* HttpGetViaCurlDup(const char* url);

// Limits of one request. ioMs bounds each send and receive (default 1500);
// totalMs bounds a whole HttpGetRaw call or curl run (default 20000), so a
// peer that trickles bytes cannot hold the caller; maxBody caps the body
// (default 16 MiB).
struct HttpLimits {
    unsigned ioMs = 1500;
    unsigned totalMs = 20000;
    size_t maxBody = 16u << 20;
};
HttpLimits HttpGetLimits();
void HttpSetLimits(const HttpLimits& limits);

// The outside client's path (default "/usr/bin/curl"); tests put a fake in.
void HttpSetCurlPath(const char* path);
