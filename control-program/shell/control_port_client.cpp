#include "control-program/shell/control_port_client.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "control-program/model/decimal_text.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/socket.h"

namespace {

constexpr size_t kAddressRoom = 100;
char gEncoderAddress[kAddressRoom] = "127.0.0.1";
int gEncoderPort = 1802;

// One wait for readability; the client gives up when the idle time of
// consecutive empty waits exceeds two of them (after the third: 2.4 s).
constexpr int kWaitIntervalMs = 800;
constexpr int kIdleFactor = 2;
// The GUI thread calls the client too, so an unreachable address must not
// block it for the system's full connect time-out.
constexpr int kConnectTimeoutMs = 2400;
constexpr int kSendTimeoutMs = 2400;

enum ReceiveStatus : int { kPeerClosed = 0, kReceiveError = -1, kIdleLimit = -2 };

// Reads into buffer until the peer closes, the capacity less one is
// reached, or the encoder stays silent too long. Bytes read, else a status.
long RecvWithTimeout(plat::Socket socket, char* buffer, size_t capacity) {
    size_t read = 0;
    int idleMs = 0;
    long status = kPeerClosed;
    while (read + 1 < capacity) {
        const int ready = plat::SocketWaitReadable(&socket, 1, nullptr, kWaitIntervalMs);
        if (ready < 0) {
            std::fprintf(stderr, "ERR: select() error: %d\n", plat::LastSocketSystemError());
            status = kReceiveError;
            break;
        }
        if (ready == 0) {
            idleMs += kWaitIntervalMs;
            if (idleMs > kWaitIntervalMs * kIdleFactor) {
                status = kIdleLimit;
                break;
            }
            continue;
        }
        idleMs = 0;
        const long n = plat::SocketReceive(socket, buffer + read, capacity - read - 1, 0);
        if (n < 0) {
            if (plat::LastSocketError() == plat::kSocketWouldBlock) continue;
            std::fprintf(stderr, "WSARecv() failed with error %d\n", plat::LastSocketSystemError());
            status = kReceiveError;
            break;
        }
        if (n == 0) {
            status = kPeerClosed;
            break;
        }
        read += static_cast<size_t>(n);
    }
    return read > 0 ? static_cast<long>(read) : status;
}

// A positive "msleep:N" is a pause on the calling thread, not a command.
bool LocalPauseMs(const char* command, int& ms) {
    static constexpr char kPrefix[] = "msleep:";
    if (std::strncmp(command, kPrefix, sizeof kPrefix - 1) != 0) return false;
    return ReadDecimalInt(command + sizeof kPrefix - 1, ms) && ms > 0;
}

// The last "result=" of the n bytes, searched as bytes.
size_t ValueStart(std::string_view answer) {
    static constexpr std::string_view kResult = "result=";
    const size_t at = answer.rfind(kResult);
    return at == std::string_view::npos ? 0 : at + kResult.size();
}

}  // namespace

bool SetEncoderAddress(const char* address) {
    const size_t length = address ? std::strlen(address) : 0;
    if (length >= kAddressRoom) {
        std::fprintf(stderr, "#ERR: encoder address of %zu characters refused (at most %zu)\n", length,
                     kAddressRoom - 1);
        return false;
    }
    std::memcpy(gEncoderAddress, address ? address : "", length + 1);
    return true;
}

const char* EncoderAddress() { return gEncoderAddress; }
void SetEncoderPort(int port) { gEncoderPort = port; }
int EncoderPort() { return gEncoderPort; }

int HandOnAnswer(const char* answer, size_t n, int mode, char* reply, int size) {
    const bool haveReply = reply != nullptr && size > 0;
    // A reply buffer holds at most size - 1 bytes and the work buffer at
    // most its own less one.
    size_t limit = kControlWorkBufferSize - 1;
    if (haveReply && static_cast<size_t>(size) - 1 < limit) limit = static_cast<size_t>(size) - 1;
    if (n > limit) n = limit;
    std::string_view bytes(answer, n);
    if (mode & kRawCopy) {
        if (!haveReply) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            return 0;
        }
        std::memcpy(reply, bytes.data(), bytes.size());
        reply[bytes.size()] = '\0';
        return static_cast<int>(bytes.size());
    }
    const bool quiet = (mode & kQuiet) != 0;
    if (mode & kOnlyResult) bytes.remove_prefix(ValueStart(bytes));
    if (!haveReply) {
        if (!quiet) {
            // Printed as a text: up to its first zero byte.
            const std::string_view text = bytes.substr(0, bytes.find('\0'));
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        return 0;
    }
    std::memcpy(reply, bytes.data(), bytes.size());
    reply[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

int ControlPortClient(const char* command, const char* address, int port, char* reply, int size, int mode) {
    const bool haveReply = reply != nullptr && size > 0;
    if (haveReply) reply[0] = '\0';
    if (command == nullptr) return -1;
    int pauseMs = 0;
    if (LocalPauseMs(command, pauseMs)) {
        plat::SleepMs(static_cast<uint32_t>(pauseMs));
        return 0;
    }
    uint32_t ip = 0;
    if (address == nullptr || !plat::ParseIPv4(address, ip) || port < 0 || port > 65535) return -1;
    plat::Socket socket = plat::SocketCreate(plat::kSocketTcp);
    if (!socket.Valid()) return -1;
    if (!plat::SocketConnect(socket, {ip, static_cast<uint16_t>(port)}, kConnectTimeoutMs)) {
        plat::SocketClose(socket);
        return -1;
    }
    // The encoder serves what one receive gets as the whole request, so the
    // text goes out whole, however the system splits it.
    const size_t length = std::strlen(command);
    if (plat::SocketSendAll(socket, command, length, kSendTimeoutMs) != static_cast<long>(length)) {
        std::fprintf(stderr, "##ERR: failed to send data: %s\n", plat::SocketErrorText(plat::LastSocketError()));
        plat::SocketClose(socket);
        return -1;
    }
    const size_t workSize = haveReply && size > kControlWorkBufferSize ? static_cast<size_t>(size)
                                                                        : static_cast<size_t>(kControlWorkBufferSize);
    std::unique_ptr<char[]> work(new (std::nothrow) char[workSize]);
    if (!work) {
        std::fprintf(stderr, "##ERR: no memory for the answer (%zu bytes)\n", workSize);
        plat::SocketClose(socket);
        return -1;
    }
    // Without a reply buffer the answer is read whole to be printed.
    const size_t capacity = haveReply && size < kControlWorkBufferSize ? static_cast<size_t>(size)
                                                                       : static_cast<size_t>(kControlWorkBufferSize);
    const long n = RecvWithTimeout(socket, work.get(), capacity);
    int result = 0;
    if (n > 0) {
        work[static_cast<size_t>(n)] = '\0';
        result = HandOnAnswer(work.get(), static_cast<size_t>(n), mode, reply, size);
    }
    plat::SocketShutdown(socket, plat::kShutdownSend);
    plat::SocketClose(socket);
    if (haveReply) reply[result] = '\0';
    return result;
}

int SendEncCmd(const char* command, const char* address, int port, int rawCopy, int onlyResult, char* reply,
               int size) {
    const int mode = (rawCopy ? kRawCopy : 0) + (onlyResult ? kOnlyResult : 0);
    return ControlPortClient(command, address, port, reply, size, mode);
}

int SendEncCmdDefaultSize(const char* command, const char* address, int port, int rawCopy, int onlyResult,
                          DefaultReplyBuffer& reply) {
    return SendEncCmd(command, address, port, rawCopy, onlyResult, reply.bytes, DefaultReplyBuffer::kSize);
}

int SocketsStart() { return plat::SocketStartup() ? 0 : -1; }

int SocketsStop() {
    plat::SocketCleanup();
    return 0;
}
