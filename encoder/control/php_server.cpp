// The control port's module and server thread: socket preparation that
// never gives up, the peer filter, the one-receive request framing, and the
// answer sent once.
#include <cstring>
#include <string>

#include "encoder/control/php_sender.h"
#include "encoder/control/registered_keys.h"
#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/net/net_layer.h"
#include "platform/thread.h"

// Runs the control port on one thread. ModuleCreate takes the port and access mode from the
// profile, ModuleStart launches the thread, and Serve prepares the listening socket once, then
// loops over Accept, Receive and ServeOne until it sees the stop mark. A connection carries one
// request and is closed by Serve after the answer. What the thread shares with its controllers is
// held in atomics and one event, and ModuleStopWait joins the thread before it closes the
// listening socket.
#define PHP_LOG(level, ...) LogPrint(level, AppTimeMs(), "PHPP", __VA_ARGS__)

namespace {

// Receive drops a request of 2047 bytes or more, so the longest one accepted has 2046 bytes and a
// NUL can still be appended inside the buffer.
constexpr size_t kRequestBuffer = 2048;
// How long a connected peer may stay silent before it is dropped; no other peer is served
// meanwhile.
constexpr int kRequestWaitMs = 3000;
// The listening socket's receive time-out: accept returns this often, so
// the thread sees the stop mark without a connection.
constexpr int kAcceptWaitMs = 500;
// Bounds every write to a peer, so a peer that stops reading cannot hold
// the one server thread for ever.
constexpr int kSendWaitMs = 10000;

// Lets Dispatch write an answer straight to the peer. It does not own the socket: Serve closes it.
class SocketSink : public ByteSink {
public:
    explicit SocketSink(plat::Socket s) : s_(s) {}
    long Write(const void* data, size_t size) override { return plat::SocketSendAll(s_, data, size, kSendWaitMs); }

private:
    plat::Socket s_;
};

}  // namespace

PhpPeerAccess PhpDecidePeer(int accessMode, uint32_t peerIp, const char* decoder0, const char* decoder1) {
    if (peerIp == plat::kLoopbackAddress) return PhpPeerAccess::kFull;
    if (accessMode == 3) return PhpPeerAccess::kFull;
    if (accessMode != 1 && accessMode != 2) return PhpPeerAccess::kRefused;
    const std::string peer = plat::IPv4Text(peerIp);
    const bool decoder = (decoder0 && peer == decoder0) || (decoder1 && peer == decoder1);
    if (decoder) return PhpPeerAccess::kFull;
    return accessMode == 2 ? PhpPeerAccess::kReadOnly : PhpPeerAccess::kRefused;
}

CPHPSender::CPHPSender() : Module(0) {}

CPHPSender::~CPHPSender() {
    ModuleStopWait();
    PhpKeysSetPort(0);
}

const char* CPHPSender::ModuleName() { return "PhpLcd"; }

int CPHPSender::ModuleCreate(ProfileSection* pSect, CommandLine* pLine) {
    // Port 0 is what disables the module: ModuleStart starts a thread only for a port above 0.
    if (pLine && (pLine->Has("nophp") || pLine->Has("recv") || pLine->Has("test"))) {
        PHP_LOG(4, "PHP Module disabled");
        port_ = 0;
        PhpKeysSetPort(0);
        return 0;
    }
    // Without a section the global profile is used, and without either the defaults stand: port
    // 1802, access mode 1.
    ProfileSection* s = pSect ? pSect : ProfileGlobal();
    const auto setting = [s](const char* key, int def) { return s ? s->GetInt(key, def) : def; };
    debug_ = setting("EnableDebugPHP", 0) != 0 || (pLine && pLine->Has("phplog"));
    accessMode_ = setting("RemoteModePHP", 1);
    port_ = setting("PHPENCODER", 1802);
    PHP_LOG(3, "PHP subsystem Initialized, port # %d Access=%i Debug=%i", port_.load(), accessMode_.load(),
            debug_.load());
    PhpKeysSetPort(port_);
    return 0;
}

int CPHPSender::ModuleStart() {
    if (port_ > 0 && !thread_) {
        // The marks of an earlier run are cleared before the thread exists; otherwise it would see
        // the old stop mark and end at once.
        stop_ = 0;
        prepared_ = 0;
        stopEvent_.Reset();
        thread_ = plat::ThreadStart(ThreadFunc, this);
        if (!thread_) PHP_LOG(5, "CPHPSender: the server thread could not start");
    }
    return 0;
}

void CPHPSender::ModuleStopEvent() {
    // The mark goes first, so a thread woken from Pause by the event finds Stopping() true.
    stop_ = 1;
    stopEvent_.Set();
}

void CPHPSender::ModuleStopWait() {
    if (!thread_) return;
    // Closing a socket does not wake a thread blocked in accept on this
    // system; shutting it down does. The socket is closed only once the
    // thread has ended, so its number cannot be reused under the thread.
    do {
        // Repeated until the join succeeds, because the thread may publish its listening socket
        // only after an earlier round found none to shut down.
        stop_ = 1;
        stopEvent_.Set();
        const int id = listenId_.load();
        if (id >= 0) plat::SocketShutdown(plat::Socket{id}, plat::kShutdownBoth);
    } while (!plat::ThreadJoinTimed(thread_, 10));
    thread_ = nullptr;
    const int id = listenId_.exchange(-1);
    if (id >= 0) plat::SocketClose(plat::Socket{id});
}

bool CPHPSender::WaitPreparedForTest(unsigned timeoutMs) {
    for (unsigned waited = 0; !prepared_.load(); waited += 1) {
        if (waited >= timeoutMs) return false;
        SleepUs(1000);
    }
    return true;
}

void CPHPSender::Pause(unsigned ms) { stopEvent_.Wait(ms); }

void* CPHPSender::ThreadFunc(void* self) { return static_cast<CPHPSender*>(self)->Serve(); }

void* CPHPSender::Serve() {
    threadId_ = plat::CurrentThreadId();
    PHP_LOG(3, "CPHPSender::ThreadFunc() started TID=%u", threadId_.load());
    const bool open = OpenSocket(retryDelayForTest_);
    prepared_ = 1;
    if (!open && !Stopping()) {
        PHP_LOG(5, "ERROR: port %d is busy", port_.load());
        SystemEmergencyExit("PHP port is busy");
    } else {
        char request[kRequestBuffer];
        while (!Stopping()) {
            bool readOnly = false;
            plat::Socket connection = Accept(&readOnly);
            if (!connection.Valid()) continue;
            const size_t count = Receive(request, sizeof request, connection);
            // Receive counts the NUL, which Dispatch's length leaves out.
            if (count > 0) ServeOne(connection, request, count - 1, readOnly);
            plat::SocketClose(connection);
        }
    }
    threadId_ = 0;
    PHP_LOG(3, "CPHPSender::ThreadFunc END");
    return nullptr;
}

void CPHPSender::ServeOne(plat::Socket connection, const char* request, size_t length, bool readOnly) {
    ControlReply reply;
    SocketSink sink(connection);
    if (!Dispatch(request, length, sink, readOnly, reply)) return;
    if (Debug()) PHP_LOG(3, "answer: %s", reply.text);
    // One send, its result not checked: the connection closes either way.
    plat::SocketSend(connection, reply.text, static_cast<size_t>(reply.length), kSendWaitMs);
}

bool CPHPSender::OpenSocket(unsigned retryDelayMs) {
    // Creation failures start over with a new socket, while bind and listen are retried on the
    // same one. Each loop tests the stop mark, so a port that stays busy cannot hold up a stop.
    const unsigned delay = retryDelayMs ? retryDelayMs : 1000;
    const int old = listenId_.exchange(-1);
    if (old >= 0) plat::SocketClose(plat::Socket{old});
    while (!Stopping()) {
        plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
        if (!s.Valid() || !plat::SocketSetOption(s, plat::kSocketReuseAddress, 1)) {
            PHP_LOG(5, "setsockopt SO_REUSEADDR failed, retry...");
            plat::SocketClose(s);
            Pause(delay);
            continue;
        }
        const int port = anyPortForTest_ ? 0 : port_.load();
        while (!Stopping()) {
            // The range test comes before the cast to 16 bits, which would turn 65537 into port 1.
            if (port >= 0 && port <= 65535 &&
                plat::SocketBind(s, plat::SocketAddress{plat::kAnyAddress, static_cast<uint16_t>(port)}))
                break;
            PHP_LOG(5, "bind to port %d failed (%s), retry...", port_.load(),
                    port > 65535 ? "port out of range" : plat::SocketErrorText(plat::LastSocketError()));
            Pause(delay);
        }
        while (!Stopping() && !plat::SocketListen(s, 0x7FFFFFFF)) {
            PHP_LOG(5, "listen failed, retry...");
            Pause(delay);
        }
        if (Stopping()) {
            plat::SocketClose(s);
            return false;
        }
        if (anyPortForTest_) {
            plat::SocketAddress local;
            if (plat::SocketLocalAddress(s, local)) port_ = local.port;
        }
        PHP_LOG(3, "socket prepared on port %d", port_.load());
        // Published once the socket listens, so ModuleStopWait never shuts down a half-prepared
        // one.
        listenId_ = s.id;
        return true;
    }
    return false;
}

plat::Socket CPHPSender::Accept(bool* readOnly) {
    plat::SocketAddress peer;
    plat::Socket connection = plat::SocketAccept(plat::Socket{listenId_.load()}, &peer, kAcceptWaitMs);
    // Tested before the result is used, since the shutdown in ModuleStopWait also ends the accept.
    // An invalid socket sends Serve back to its loop test.
    if (Stopping()) {
        plat::SocketClose(connection);
        return plat::Socket{};
    }
    if (!connection.Valid()) return connection;
    // Read once, so a concurrent SetAccessMode cannot change the mode in the middle of the
    // decision.
    const int mode = accessMode_.load();
    const PhpPeerAccess access = mode == 3 ? PhpPeerAccess::kFull
                                           : PhpDecidePeer(mode, peer.ip, NET_GetTargetIP(0).text, NET_GetTargetIP(1).text);
    if (access == PhpPeerAccess::kRefused) {
        plat::SocketClose(connection);
        return plat::Socket{};
    }
    *readOnly = access == PhpPeerAccess::kReadOnly;
    return connection;
}

// Takes what one receive delivers as the whole request and returns its size with the NUL, or 0 to
// drop it. "ttl" sent without a NUL arrives as 3 bytes and gives 4; sent with its NUL it arrives
// as 4 and also gives 4.
size_t CPHPSender::Receive(char* buffer, size_t size, plat::Socket connection) {
    if (plat::SocketWaitReadable(&connection, 1, nullptr, kRequestWaitMs) <= 0) return 0;
    const long n = plat::SocketReceive(connection, buffer, size, 0);
    if (n <= 0 || n >= static_cast<long>(size) - 1) return 0;
    if (buffer[n - 1] == 0) return static_cast<size_t>(n);
    buffer[n] = 0;
    return static_cast<size_t>(n) + 1;
}

CPHPSender& PhpLcdModule() {
    static CPHPSender module;
    return module;
}
