/*
 * Sends one command over TCP to an encoder and prints what comes back. QuibbetMain reads the
 * options, takes the first remaining argument as the request, connects, sends, and hands the
 * socket to ReceiveAnswer, which collects the answer. With -W the answer passes through
 * QuibbetStripResult before it reaches out, while messages and narration go to err. A successful
 * SocketStartup is matched by a SocketCleanup on each later way out, after any valid socket is
 * closed.
 */
#include "tools/client/quibbet.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net.h"
#include "platform/options.h"
#include "platform/socket.h"

namespace {

constexpr int kFailed = 255;  // the status a -1 exit leaves on this system
constexpr size_t kAnswerRoom = 4000;

void Usage(std::FILE* out) {
    std::fputs("help: cmd [options] encoder-command\n", out);
    std::fputs("\t\t-E [ip address ] : specify encoder's IPv4 address\n", out);
    std::fputs("\t\t   (default:127.0.0.1)\n", out);
    std::fputs("\t\t-p [port number] : specify port number (default:1802)\n", out);
    std::fputs("\t\t-d : output debug info to stderr\n", out);
    std::fputs("\t\t-W : remove the prefix \"result=\"\n", out);
}

// A decimal number as the whole text; false for anything else.
bool ReadPort(const char* text, long& out) {
    // An empty text is refused first, since strtol would leave end on its terminating zero, which
    // looks like a complete read.
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // refuse a good number.
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == 0;
}

// Arguments travel through C varargs, so strings must be passed as char pointers; they are
// evaluated even when on is false.
struct Narrator {
    std::FILE* err;
    bool on;
    template <typename... A>
    void operator()(const char* format, A... args) const {
        if (on) std::fprintf(err, format, args...);
    }
    // Preferred for a text without arguments; fputs prints it as it stands, so percent signs have
    // no meaning here.
    void operator()(const char* text) const {
        if (on) std::fputs(text, err);
    }
};

// Reads until the encoder closes, a failure, or the room is full: an
// answer that arrives in several pieces is read whole.
long ReceiveAnswer(plat::Socket s, char* buffer, size_t room) {
    size_t got = 0;
    // With room 4000, pieces of 1500, 1500 and 1000 end the loop without a close. A shorter answer
    // ends only when the peer closes or the receive fails, as the wait has no limit.
    while (got < room) {
        const long n = plat::SocketReceive(s, buffer + got, room - got, plat::kSocketWaitForever);
        // A failure after some bytes counts as a shorter answer: with 1200 bytes held the caller
        // gets 1200.
        if (n < 0) return got ? static_cast<long>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

}  // namespace

const char* QuibbetStripResult(const char* text) {
    static const char kPrefix[] = "result=";
    const char* at = text;
    // Each hit moves at past the seven characters of the prefix, so "result=5;result=7" gives
    // first "5;result=7" and then "7". A text ending in the prefix gives an empty string.
    for (const char* p = std::strstr(text, kPrefix); p; p = std::strstr(p + 1, kPrefix)) at = p + sizeof kPrefix - 1;
    return at;
}

int QuibbetMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::string address = "127.0.0.1";
    uint32_t ip = plat::kLoopbackAddress;
    uint32_t port = 1802;
    bool debug = false, strip = false;
    plat::OptionScan scan;
    // Options act in the order given: "-d -p 1900" reports the port, "-p 1900 -d" does not,
    // because debug is still false when -p is handled.
    for (int c; (c = plat::ScanOption(argc, argv, "+hp:E:dW", scan)) != -1;) {
        switch (c) {
            case 'E': {
                uint32_t parsed = 0;
                const char* text = scan.value;
                if (std::strlen(text) > 255 || !plat::ParseIPv4(text, parsed) || parsed == 0 ||
                    parsed == plat::kBroadcastAddress) {
                    std::fprintf(err, "ERR: Invalid IP: %s\n", text);
                    return kFailed;
                }
                address = text;
                ip = parsed;
                if (debug) std::fprintf(err, "#using IP %s (%s)...\n", text, plat::IPv4Text(parsed).c_str());
                break;
            }
            case 'p': {
                long n = 0;
                // The accepted ports run from 80 to 65535, so the later cast to uint16_t loses
                // nothing.
                if (!ReadPort(scan.value, n) || n <= 79 || n > 65535) {
                    std::fprintf(err, "ERR: port not correct:%s\n", scan.value);
                    return kFailed;
                }
                port = static_cast<uint32_t>(n);
                if (debug) std::fprintf(err, "#using port %d...\n", static_cast<int>(port));
                break;
            }
            case 'd': debug = true; break;
            case 'W': strip = true; break;
            case 'h': Usage(out); return 0;
            default: {
                const char* option = std::strchr("hp:E:dW", scan.letter);
                // The letter is tested first because strchr also finds the terminating zero, and
                // option[1] would then lie past the string.
                const bool needsValue = scan.letter && option && option[1] == ':';
                std::fprintf(err, "%s: %s -- %c", argv[0], needsValue ? "option requires an argument" : "illegal option",
                             scan.letter);
                std::fprintf(err, "ERR: invalid option: %c\n", '?');
                break;
            }
        }
    }
    if (scan.index >= argc) {
        std::fputs("ERR: No argment?\n", err);
        return kFailed;
    }
    char request[1024];
    // Keeps at most 1023 bytes and ends them with a zero, which the strlen at the send relies on.
    std::snprintf(request, sizeof request, "%s", argv[scan.index]);
    const Narrator say{err, debug};
    say("command:%s\n", request);

    const bool started = plat::SocketStartup();
    say("Client: Winsock DLL status is %s.\n", started ? "Running" : "Not running");
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    if (!s.Valid()) {
        say("Client: socket() failed! Error code: %ld\n", static_cast<long>(plat::LastSocketSystemError()));
        if (started) plat::SocketCleanup();
        return kFailed;
    }
    say("Client: socket() is OK!\n");
    const plat::SocketAddress peer{ip, static_cast<uint16_t>(port)};
    if (!plat::SocketConnect(s, peer, plat::kSocketWaitForever)) {
        // The error code is read before SocketClose, so that it still belongs to the failed
        // connect.
        say("Client: connect() failed! Error code: %ld\n", static_cast<long>(plat::LastSocketSystemError()));
        plat::SocketClose(s);
        if (started) plat::SocketCleanup();
        return kFailed;
    }
    say("Client: connect() is OK, got connected...\n");
    say("Client: Ready for sending and/or receiving data...\n");
    say("Client: Receiver IP(s) used: %s\n", plat::IPv4Text(peer.ip).c_str());
    say("Client: Receiver port used: %d\n", static_cast<int>(peer.port));

    int status = 0;
    const long sent = plat::SocketSend(s, request, std::strlen(request), plat::kSocketWaitForever);
    if (sent < 0) {
        say("Client: send() error %ld.\n", static_cast<long>(plat::LastSocketSystemError()));
        status = kFailed;
    } else {
        say("Client: send() is OK - bytes sent: %ld\n", sent);
        plat::SocketAddress local;
        plat::SocketLocalAddress(s, local);
        say("Client: Sender IP(s) used: %s\n", plat::IPv4Text(local.ip).c_str());
        say("Client: Sender port used: %d\n", static_cast<int>(local.port));
        say("Client: Those bytes represent: \"%s\"\n", request);
        char answer[4096] = {};
        // At most 4000 of the 4096 zeroed bytes are filled, so answer stays zero-terminated for
        // the text functions below.
        const long got = ReceiveAnswer(s, answer, kAnswerRoom);
        if (got < 0) {
            say("recv failed\n");
            status = kFailed;
        } else {
            say("received #(%d):%s\n", static_cast<int>(got), answer);
            if (got > 0) std::fputs(strip ? QuibbetStripResult(answer) : answer, out);
        }
    }
    // The sending side is shut down only after the answer has been read. A failure here is
    // narrated and leaves status as it was.
    if (plat::SocketShutdown(s, plat::kShutdownSend))
        say("\nClient: shutdown() looks OK...\n");
    else
        say("\nClient: Well, there is something wrong with the shutdown(). \t\t\t\t\tThe error code: %ld\n",
            static_cast<long>(plat::LastSocketSystemError()));
    plat::SocketClose(s);
    say("Client: Closing \"SendingSocket\" socket...\n");
    if (started) plat::SocketCleanup();
    say("Client: WSACleanup() is OK...\n");
    std::fflush(out);
    return status;
}
