/*
 * Fetches documents by HTTP GET, either over its own socket or by running the curl program.
 * HttpGetUrl splits the address, resolves the host and calls HttpGetRaw, which sends one request
 * and reads the reply through a Reader. The body then follows one of three paths: chunked, counted
 * by Content-Length, or everything up to the end of the connection. Limits and the curl path are
 * shared under one mutex, and each request works on a copy taken at its start, so a change affects
 * only later requests.
 */
#include "encoder/core/http_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/core/version.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace {

// Also the most a reply header may take: its closing blank line must lie within the first 4096
// bytes. A chunk's size line is bound by the same buffer.
constexpr size_t kBufSize = 4096;

// Guards both limits and curlPath.
std::mutex limitsLock;
HttpLimits limits;
std::string curlPath = "/usr/bin/curl";

#define HLOG(level, ...) LogPrint(level, AppTimeMs(), "HTTP", __VA_ARGS__)

// Finds a header field by name at the start of a line (names are matched
// without regard to case, as HTTP defines them) and returns the text after
// the first blank behind the name, up to the CR.
bool HeaderValue(const std::string& header, const char* name, std::string& value) {
    // The name is passed with its colon, so a longer field name with the same beginning does not
    // match. When a field is repeated, the first one counts.
    const size_t n = std::strlen(name);
    size_t line = 0;
    while (line < header.size()) {
        size_t eol = header.find("\r\n", line);
        if (eol == std::string::npos) eol = header.size();
        if (eol - line >= n && strncasecmp(header.c_str() + line, name, n) == 0) {
            // The search for a blank runs on through the whole header, so a hit at or beyond eol
            // belongs to a later line and counts as no value.
            size_t blank = header.find(' ', line + n);
            if (blank == std::string::npos || blank >= eol) value.clear();
            else value = header.substr(blank + 1, eol - blank - 1);
            return true;
        }
        line = eol + 2;
    }
    return false;
}

// Works on a local copy cut to 259 characters; the result is turned into a std::string before that
// buffer goes away.
std::string TrimAlnumEnds(const std::string& s) {
    char text[260];
    strlcpy(text, s.c_str(), sizeof text);
    return TrimNonAlnum(text);
}

// One connection's receive side: a 4096-byte buffer with unread bytes in
// [start, end), refilled from the socket under the per-call deadline.
class Reader {
public:
    Reader(plat::Socket socket, int64_t deadline, unsigned ioMs) : socket_(socket), deadline_(deadline), ioMs_(ioMs) {}
    char buf[kBufSize];
    // start <= end <= kBufSize holds throughout. Readers consume bytes by advancing start.
    size_t start = 0, end = 0;

    size_t Buffered() const { return end - start; }
    // Moves the unread rest to the front and receives into the free part.
    // > 0 bytes received, 0 peer closed, < 0 failed or out of time.
    long Fill() {
        // Unread bytes change their place here, so pointers into buf taken before a Fill must be
        // worked out again after it.
        if (start > 0) {
            std::memmove(buf, buf + start, end - start);
            end -= start;
            start = 0;
        }
        // No room is left because all 4096 bytes are unread; the caller has to consume some before
        // asking for more.
        if (end >= kBufSize) return -1;
        return Recv(buf + end, kBufSize - end, true);
    }
    // advance is true only when receiving into buf itself; callers that pass their own memory
    // leave the buffer's indexes alone. Each wait is the smaller of the time left and the per-call
    // limit: with 300 ms left and a limit of 5000 it waits 300, so a slow peer cannot stretch the
    // total.
    long Recv(char* to, size_t room, bool advance) {
        const int64_t left = deadline_ - MonotonicMs();
        if (left <= 0) {
            if (!timedOut_) HLOG(5, "HTTP time limit passed");
            timedOut_ = true;
            return -1;
        }
        const int wait = static_cast<int>(left < ioMs_ ? left : ioMs_);
        const long got = plat::SocketReceive(socket_, to, room, wait);
        if (got > 0 && advance) end += static_cast<size_t>(got);
        return got;
    }

private:
    plat::Socket socket_;
    int64_t deadline_;
    unsigned ioMs_;
    bool timedOut_ = false;
};

// Chunked transfer coding; 2 on a complete body, 0 otherwise.
int ReadChunked(Reader& r, std::vector<char>& body, size_t maxBody) {
    // Set once a chunk's data has been taken, because the CR LF behind that data must be passed
    // before the next size line.
    bool afterData = false;
    for (;;) {
        if (afterData) {
            // CR and LF may arrive in separate receives, so both must be buffered before they are
            // compared.
            while (r.Buffered() < 2) {
                if (r.Fill() <= 0) {
                    HLOG(5, "HTTP Incomplete message body");
                    return 0;
                }
            }
            if (r.buf[r.start] == '\r' && r.buf[r.start + 1] == '\n') r.start += 2;
        }
        char* line = r.buf + r.start;
        char* crlf = nullptr;
        for (;;) {
            // Taken anew on every round, as Fill may have moved the unread bytes to the front.
            line = r.buf + r.start;
            crlf = static_cast<char*>(memmem(line, r.Buffered(), "\r\n", 2));
            if (crlf) break;
            // A full buffer without a line end cannot be a size line. Testing it here reports a
            // format error, where Fill would only return -1 and look like a cut body.
            if (r.start == 0 && r.end == kBufSize) {
                HLOG(5, "HTTP Incorrect Chunked mode format");
                return 0;
            }
            if (r.Fill() <= 0) {
                HLOG(5, "HTTP Incomplete message body");
                return 0;
            }
        }
        // The size must be hexadecimal digits only, ending at the CR LF, so
        // chunk extensions and signs are refused.
        uint64_t size = 0;
        // Only noted at first, so that the remaining characters are still checked as hexadecimal
        // digits.
        bool overLimit = false;
        if (crlf == line) {
            HLOG(5, "HTTP Incorrect Chunked mode format");
            return 0;
        }
        for (char* p = line; p < crlf; ++p) {
            int d;
            if (*p >= '0' && *p <= '9') d = *p - '0';
            else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
            else {
                HLOG(5, "HTTP Incorrect Chunked mode format");
                return 0;
            }
            // Tested before multiplying, so size cannot overflow. With a limit of 1000 the bound
            // is 62: "3f" is 63, and one more digit would make at least 1008. A result such as 62
            // * 16 + 15 = 1007 is caught by the check after the loop.
            if (size > (maxBody >> 4)) overLimit = true;
            else size = size * 16 + static_cast<unsigned>(d);
        }
        r.start = static_cast<size_t>(crlf + 2 - r.buf);
        // The subtraction cannot go below zero, since body starts empty and every earlier chunk
        // passed this same check. With a limit of 1000 and 900 bytes held, a chunk of 101 is
        // refused.
        if (overLimit || size > maxBody - body.size()) {
            HLOG(5, "HTTP Chunk size over the body limit of %zu bytes", maxBody);
            return 0;
        }
        // A zero-size chunk ends the body. Trailer fields behind it are left unread, as the
        // connection is closed afterwards.
        if (size == 0) return 2;
        size_t want = static_cast<size_t>(size);
        while (want > 0) {
            // Receives only when the buffer is empty, so a chunk larger than the buffer passes
            // through in pieces of at most 4096 bytes.
            if (r.Buffered() == 0 && r.Fill() <= 0) {
                HLOG(5, "HTTP Incomplete message body");
                return 0;
            }
            size_t take = r.Buffered() < want ? r.Buffered() : want;
            body.insert(body.end(), r.buf + r.start, r.buf + r.start + take);
            r.start += take;
            want -= take;
        }
        afterData = true;
    }
}

// Content-Length value: decimal digits only, within the body limit.
int ParseLength(const std::string& text, size_t maxBody, size_t& length) {
    // Returns 1 with length set, 0 when no number is found, and -1 for a signed number or one over
    // the limit. In the last two cases length is untouched.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) return -1;
        return 0;
    }
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checking before each further digit lets v grow at most one digit past the limit. With a
        // limit of 1000, "99999" stops when v has reached 9999.
        if (v > maxBody) return -1;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (v > maxBody) return -1;
    length = static_cast<size_t>(v);
    return 1;
}

// Bytes that came in with the header are used first and the rest is received straight into body. A
// length of 0 succeeds with an empty body without touching the socket.
int ReadLength(Reader& r, std::vector<char>& body, size_t length) {
    size_t have = r.Buffered() < length ? r.Buffered() : length;
    body.assign(r.buf + r.start, r.buf + r.start + have);
    // Sized in full beforehand, so that data() + have is valid memory to receive into; a short
    // body is cut back to the received bytes below.
    body.resize(length);
    while (have < length) {
        // Small pieces make Recv check the deadline between them.
        size_t room = length - have < kBufSize ? length - have : kBufSize;
        long got = r.Recv(body.data() + have, room, false);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
        HLOG(3, "HTTP recv %li total %li of %li", static_cast<long>(got), static_cast<long>(have),
             static_cast<long>(length));
    }
    if (have < length) {
        HLOG(5, "HTTP Incomplete message body, %li of %li", static_cast<long>(have),
             static_cast<long>(length));
        body.resize(have);
        return 0;
    }
    return 2;
}

void CloseConnection(plat::Socket socket) {
    plat::SocketShutdown(socket, plat::kShutdownBoth);
    plat::SocketClose(socket);
}

}  // namespace

HttpLimits HttpGetLimits() {
    std::lock_guard<std::mutex> lk(limitsLock);
    return limits;
}

void HttpSetLimits(const HttpLimits& l) {
    std::lock_guard<std::mutex> lk(limitsLock);
    limits = l;
}

// Null or an empty path restores the default program.
void HttpSetCurlPath(const char* path) {
    std::lock_guard<std::mutex> lk(limitsLock);
    curlPath = path && *path ? path : "/usr/bin/curl";
}

const char* parseURL(const char* url, char* scheme, size_t schemeSize, char* host, size_t hostSize,
                     UrlParts* parts) {
    if (!url || !*url) return nullptr;
    if (scheme && schemeSize) scheme[0] = 0;
    if (host && hostSize) host[0] = 0;
    if (parts) parts->port = 80;
    const char* p = url;
    if (const char* sep = std::strstr(url, "://")) {
        if (scheme && schemeSize) {
            size_t n = static_cast<size_t>(sep - url);
            if (n >= schemeSize) n = schemeSize - 1;
            std::memcpy(scheme, url, n);
            scheme[n] = 0;
        }
        p = sep + 3;
    }
    const char* hostEnd = p + std::strcspn(p, ":/");
    if (host && hostSize) {
        size_t n = static_cast<size_t>(hostEnd - p);
        if (n >= hostSize) n = hostSize - 1;
        std::memcpy(host, p, n);
        host[n] = 0;
    }
    p = hostEnd;
    if (*p == ':') {
        ++p;
        // A colon without digits behind it leaves the port at 80.
        if (*p >= '0' && *p <= '9') {
            long port = 0;
            while (*p >= '0' && *p <= '9') {
                // Stops the number from growing without bound: "99999999" ends as 999999, which
                // still fits an int and which HttpGetRaw then refuses as above 65535.
                if (port < 100000) port = port * 10 + (*p - '0');
                ++p;
            }
            if (parts) parts->port = static_cast<int>(port);
        }
        const char* slash = std::strchr(p, '/');
        return slash ? slash : p + std::strlen(p);
    }
    return p;
}

// Returns 2 for a complete body and 0 when the body failed, in which case body may hold a part of
// it. Negative results are -1 for bad arguments, -2 for no socket, -3 for connect, -4 for send and
// -5 for the header. A status outside 200 to 299 gives its hundreds digit, so 404 returns 4.
int HttpGetRaw(const char* ip, int port, std::vector<char>& body, std::string* header, const char* host,
               const char* path, const char* userAgent, const char* accept) {
    const HttpLimits lim = HttpGetLimits();
    body.clear();
    if (!ip || !*ip) {
        HLOG(5, "HTTP IP addr not specified");
        return -1;
    }
    plat::SocketAddress addr;
    if (!plat::ParseIPv4(ip, addr.ip)) {
        HLOG(5, "HTTP incorrect IP specified: \"%s\"", ip);
        return -1;
    }
    if (port == 0) {
        HLOG(4, "HTTP Port not specified, use default 80");
        port = 80;
    }
    if (port < 0 || port > 65535) {
        HLOG(5, "HTTP incorrect port specified: %i", port);
        return -1;
    }
    addr.port = static_cast<uint16_t>(port);

    // Fixed before connecting, so time spent on connect and send is taken from what the reply may
    // use.
    const int64_t deadline = MonotonicMs() + lim.totalMs;
    const int ioMs = static_cast<int>(lim.ioMs < 0x7FFFFFFFu ? lim.ioMs : 0x7FFFFFFFu);
    plat::Socket fd = plat::SocketCreate(plat::kSocketTcp);
    if (!fd.Valid()) return -2;

    if (!path || !*path) path = "/";
    if (!userAgent) userAgent = "KWT (empty)";
    if (!accept) accept = "*/*";
    if (!host) host = ip;

    if (!plat::SocketConnect(fd, addr, ioMs)) {
        plat::SocketClose(fd);
        HLOG(5, "HTTP connection to %s %s:%i FAILS", host, ip, port);
        return -3;
    }

    char request[4096];
    int len;
    // The Host field names the port only when it is not 80. Both forms ask for identity coding,
    // because nothing here unpacks a body, and for a close after the reply, which the reading
    // below relies on.
    if (port == 80)
        len = snprintf_len(request, sizeof request,
                           "GET %s HTTP/1.1\r\nUser-Agent: %s\r\nAccept: %s\r\nAccept-Encoding: identity\r\n"
                           "Host: %s\r\nConnection: close\r\n\r\n",
                           path, userAgent, accept, host);
    else
        len = snprintf_len(request, sizeof request,
                           "GET %s HTTP/1.1\r\nUser-Agent: %s\r\nAccept: %s\r\nAccept-Encoding: identity\r\n"
                           "Host: %s:%hu\r\nConnection: close\r\n\r\n",
                           path, userAgent, accept, host, static_cast<unsigned short>(port));
    if (len < 0 || len >= static_cast<int>(sizeof request)) {
        // A request that does not fit would go out cut: never send half a line.
        HLOG(5, "HTTP send to %s %s:%i FAILS", host, ip, port);
        CloseConnection(fd);
        return -4;
    }
    const long sent = plat::SocketSendAll(fd, request, static_cast<size_t>(len), ioMs);
    if (sent > 0) HLOG(3, "HTTP sent %liB to %s %s:%i", sent, host, ip, port);
    if (sent < len) {
        HLOG(5, "HTTP send to %s %s:%i FAILS", host, ip, port);
        CloseConnection(fd);
        return -4;
    }

    Reader r(fd, deadline, lim.ioMs);
    // Reads on past the header until the buffer is full or receiving ends, so a short reply is
    // held whole. A server that keeps the connection open delays this by one receive wait.
    while (r.end < kBufSize && r.Fill() > 0) {
    }
    const bool full = r.end == kBufSize;
    char* blank = static_cast<char*>(memmem(r.buf, r.end, "\r\n\r\n", 4));
    if (!blank) {
        HLOG(5, "HTTP No header!");
        CloseConnection(fd);
        return -5;
    }
    // The header keeps the CR LF of its last field, while start skips all four bytes: a blank line
    // found at offset 200 gives a 202-byte header and a body from 204.
    std::string head(r.buf, static_cast<size_t>(blank - r.buf) + 2);
    // Handed over before the status is judged, so the caller also gets the header of an error
    // reply.
    if (header) *header = head;
    r.start = static_cast<size_t>(blank - r.buf) + 4;

    int status = 0;
    if (std::sscanf(head.c_str(), "%*s %i %*s", &status) != 1) {
        HLOG(5, "HTTP Bad HTTP header");
        CloseConnection(fd);
        return -5;
    }
    // Redirects are not followed: 301 returns 3 with an empty body.
    if (status < 200 || status > 299) {
        HLOG(5, "HTTP Not Success respond %i", status);
        CloseConnection(fd);
        return status / 100;
    }

    int result;
    std::string value;
    // Looked for before Content-Length, so chunked coding decides when a reply carries both.
    if (HeaderValue(head, "Transfer-Encoding:", value)) {
        value = TrimAlnumEnds(value);
        if (value == "chunked") {
            result = ReadChunked(r, body, lim.maxBody);
        } else {
            HLOG(5, "HTTP Unsupported Transfer-Mode: %s", value.c_str());
            result = 0;
        }
    } else if (HeaderValue(head, "Content-Length:", value)) {
        size_t length = 0;
        int ok = ParseLength(value, lim.maxBody, length);
        if (ok < 0) {
            HLOG(5, "HTTP Content-Length \"%s\" refused, limit %zu", value.c_str(), lim.maxBody);
            result = 0;
        } else if (ok == 0) {
            result = 0;
        } else {
            result = ReadLength(r, body, length);
        }
    } else {
        body.assign(r.buf + r.start, r.buf + r.end);
        result = 2;
        // If the buffer never filled, receiving has already ended and the body is complete as it
        // stands. Only a full buffer can have more behind it.
        if (full) {
            char piece[kBufSize];
            for (;;) {
                long got = r.Recv(piece, sizeof piece, false);
                if (got <= 0) break;
                // Checked before appending, so the piece that would pass the limit is dropped and
                // what was gathered before stays in body.
                if (body.size() + static_cast<size_t>(got) > lim.maxBody) {
                    HLOG(5, "HTTP body over the limit of %zu bytes", lim.maxBody);
                    result = 0;
                    break;
                }
                body.insert(body.end(), piece, piece + got);
                HLOG(3, "HTTP recv %li total %li data %li ", static_cast<long>(got),
                     static_cast<long>(body.size()), static_cast<long>(body.size()));
            }
        }
    }
    CloseConnection(fd);
    if (result == 2) HLOG(3, "HTTP received Success respond %liB", static_cast<long>(body.size()));
    return result;
}

// Adds -6, for a host name that cannot be resolved, to the results of HttpGetRaw. path points into
// url, which must therefore stay valid until the call returns.
int HttpGetUrl(const char* url, std::vector<char>& body, std::string* header) {
    char host[256];
    UrlParts parts;
    const char* path = parseURL(url, nullptr, 0, host, sizeof host, &parts);
    if (!path) {
        HLOG(5, "parseURL err, url: \"%s\"", url ? url : "");
        return -1;
    }
    char ip[64];
    if (!GetHostIP4(host, ip, sizeof ip)) {
        HLOG(5, "GetHostIP4 err, name is %s", host);
        return -6;
    }
    return HttpGetRaw(ip, parts.port, body, header, host, path, GetVersionText(), nullptr);
}

// An empty result stands for a failed request as well as for an empty document.
std::string HttpGetString(const char* url) {
    std::vector<char> body;
    if (HttpGetUrl(url, body, nullptr) == 2 && !body.empty()) return std::string(body.begin(), body.end());
    return std::string();
}

std::string HttpGetViaCurl(const char* url) {
    const HttpLimits lim = HttpGetLimits();
    std::string client;
    {
        // The path is copied in its own scope, so the lock is free again while curl runs.
        std::lock_guard<std::mutex> lk(limitsLock);
        client = curlPath;
    }
    // The URL goes behind "--" so that a URL beginning with "-" is never read
    // as an option; -q ignores the user's curl configuration files and -f
    // turns an HTTP error page into no output and a non-zero status.
    const unsigned totalSec = lim.totalMs / 1000 ? lim.totalMs / 1000 : 1;
    // curl gets whole seconds, at least 1: a total of 2500 ms becomes 2, and 500 ms becomes 1.
    // Connecting may use at most 5 of them.
    const unsigned connectSec = totalSec > 5 ? 5 : totalSec;
    std::vector<std::string> argv = {client, "-q", "-s", "-f", "--connect-timeout", std::to_string(connectSec),
                                     "--max-time", std::to_string(totalSec), "--", url ? url : ""};
    // The process gets 2 seconds more than the total, so that curl's own time limit normally ends
    // it first and leaves an exit status to log.
    plat::ProcessResult pr = plat::RunProcess(argv, lim.totalMs + 2000, lim.maxBody);
    int status = pr.started ? pr.exitStatus : -1;
    if (!pr.started || pr.exitStatus != 0) HLOG(5, "curl call error = %i", status);
    return pr.output;
}

// The copy comes from malloc and the caller releases it with free. Null means only that the
// allocation failed; a fetch without output gives an empty string.
char* HttpGetViaCurlDup(const char* url) {
    std::string s = HttpGetViaCurl(url);
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = 0;
    return copy;
}
