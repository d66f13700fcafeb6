/*
 * Runs a small TCP request server on a thread of its own and, apart from that, sends a UDP
 * announcement datagram. A CCMUSender loads its stored answer before it starts the thread, which
 * then loops through waiting, accepting, serving one connection and closing it. A broken listen
 * socket is replaced by Open, which keeps trying until the object is being destroyed. Owner and
 * thread share stop_, stopEvent_ and listenId_, through which the destructor gets the thread out
 * of its waits before it joins.
 */
#include "encoder/output/dolby_emulation.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/regular_file.h"
#include "encoder/output/dolby_metadata.h"
#include "platform/fs.h"
#include "platform/thread.h"

#define DLBY_LOG(level, ...) LogPrint(level, AppTimeMs(), "DLBY", __VA_ARGS__)

namespace {

constexpr size_t kAnswerFileBytes = 64000;
constexpr size_t kRequestBytes = 2048;
constexpr int kProbeBytes = 272;
constexpr uint32_t kRetryMs = 2000;
constexpr int kWaitMs = 1000;
constexpr char kProfileRequest[] = "GET /api/GetProfileInfo";

std::atomic<bool> bindLoopback{false};
std::mutex pathLock;
std::string answerPaths[2] = {"GetProfileInfo", "/var/lib/halvoy/GetProfileInfo"};

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void CCMUSenderBindLoopbackForTest(bool on) { bindLoopback.store(on); }

// Affects only listeners made afterwards, since the paths are read once, in the constructor.
void CCMUSenderSetAnswerPathsForTest(const char* first, const char* second) {
    std::lock_guard<std::mutex> g(pathLock);
    answerPaths[0] = first ? first : "GetProfileInfo";
    answerPaths[1] = second ? second : "/var/lib/halvoy/GetProfileInfo";
}

CCMUSender::CCMUSender(int port) : port_(port) {
    if (port == 81) {
        answerFile_.assign(kAnswerFileBytes, 0);
        std::string paths[2];
        {
            // The paths are copied out so that the lock is not held during the file reads below.
            std::lock_guard<std::mutex> g(pathLock);
            paths[0] = answerPaths[0];
            paths[1] = answerPaths[1];
        }
        for (const std::string& path : paths) {
            const int file = OpenRegularFile(path.c_str());
            if (file == plat::kNoFile) continue;
            const int64_t got = plat::FileReadAll(file, answerFile_.data(), answerFile_.size());
            plat::FileClose(file);
            // An empty or unreadable file leaves answerSize_ at 0 and lets the second path be
            // tried; the first file with content wins.
            if (got > 0) {
                answerSize_ = static_cast<int>(got);
                break;
            }
        }
        answerMode_ = true;
    }
    // Started last, since the thread reads answerFile_ and answerSize_ without a lock.
    if (port != 0) thread_ = plat::ThreadStart(&CCMUSender::ThreadMain, this);
}

CCMUSender::~CCMUSender() {
    DLBY_LOG(3, "%s", "~CCMUSender");
    if (thread_) {
        // Repeated until the join succeeds: between two rounds the thread may have put a new
        // listen socket into listenId_, which the earlier shutdown did not reach.
        do {
            stop_.store(true);
            stopEvent_.Set();
            const int id = listenId_.load();
            if (id >= 0) plat::SocketShutdown(plat::Socket{id}, plat::kShutdownReceive);
        } while (!plat::ThreadJoinTimed(thread_, 10));
    }
    plat::SocketClose(plat::Socket{listenId_.exchange(-1)});
}

bool CCMUSender::WaitListeningForTest(uint32_t timeoutMs) { return listening_.Wait(timeoutMs) == plat::kWaitObject0; }

void* CCMUSender::ThreadMain(void* self) {
    static_cast<CCMUSender*>(self)->ThreadFunc();
    return nullptr;
}

// With waitMs 0 the first attempt is made at once; a failure then sets waitMs to 2000, so later
// attempts wait first. The delay is a wait on stopEvent_, so stopping does not have to sit it out.
bool CCMUSender::Open(uint32_t waitMs) {
    plat::SocketClose(plat::Socket{listenId_.exchange(-1)});
    boundPort_.store(0);
    listening_.Reset();
    while (!stop_.load()) {
        if (waitMs && stopEvent_.Wait(waitMs) == plat::kWaitObject0) break;
        plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
        if (s.Valid() && !plat::SocketSetOption(s, plat::kSocketReuseAddress, 1))
            DLBY_LOG(5, "CCMUSender - setsockopt SO_REUSEADDR failed. Ignoring !!!");
        const bool loopback = bindLoopback.load();
        // Port 0 lets the system choose, which is why the real number is read back from the bound
        // socket below.
        const plat::SocketAddress local{loopback ? plat::kLoopbackAddress : plat::kAnyAddress,
                                        static_cast<uint16_t>(loopback ? 0 : port_)};
        // The system caps the backlog at its own maximum.
        if (s.Valid() && plat::SocketBind(s, local) && plat::SocketListen(s, 4096)) {
            plat::SocketAddress bound;
            if (plat::SocketLocalAddress(s, bound)) boundPort_.store(bound.port);
            listenId_.store(s.id);
            DLBY_LOG(3, "CCMUSender - communication socket opened on port  on port %d", port_);
            // Set after boundPort_ and listenId_ are stored, so that whoever it wakes finds both
            // in place.
            listening_.Set();
            return true;
        }
        DLBY_LOG(5, "CCMUSender - Cannot open socket  on port %d", port_);
        plat::SocketClose(s);
        if (waitMs == 0) waitMs = kRetryMs;
    }
    return false;
}

void CCMUSender::ThreadFunc() {
    threadId_.store(plat::CurrentThreadId());
    DLBY_LOG(3, "CCMUSender::ThreadFunc() started TID=%u", threadId_.load());
    // The result can be ignored: Open gives false only once stopping has begun, and then the loop
    // below does not run.
    Open(0);
    while (!stop_.load()) {
        const plat::Socket listener{listenId_.load()};
        const int ready = plat::SocketWaitReadable(&listener, 1, nullptr, kWaitMs);
        // Checked before the result is judged, since the destructor's shutdown can end the wait
        // too and must not be taken for a broken socket.
        if (stop_.load()) break;
        if (ready < 0) {
            DLBY_LOG(5, "CCMUSender Listen socket %d was broken", listener.id);
            Open(kRetryMs);
            continue;
        }
        if (ready == 0) continue;
        const plat::Socket connection = plat::SocketAccept(listener, nullptr, 0);
        if (stop_.load()) {
            plat::SocketClose(connection);
            break;
        }
        if (!connection.Valid()) {
            DLBY_LOG(5, "CCMUSender Accept error. Listen socket %d was broken", listener.id);
            Open(kRetryMs);
            continue;
        }
        Serve(connection);
        plat::SocketClose(connection);
    }
    threadId_.store(0);
    DLBY_LOG(3, "CCMUSender::ThreadFunc END");
}

void CCMUSender::Serve(plat::Socket connection) {
    char text[kRequestBytes + 1];
    if (plat::SocketWaitReadable(&connection, 1, nullptr, kWaitMs) <= 0) return;
    const long n = plat::SocketReceive(connection, text, kRequestBytes, kWaitMs);
    // A receive that fills all 2048 bytes is dropped, as the request may go on beyond them. The
    // extra byte in text leaves room for the terminator that the log line and the comparison need.
    if (n <= 0 || n >= static_cast<long>(kRequestBytes)) return;
    text[n] = 0;
    answer_.clear();
    DLBY_LOG(3, "Dolby message(p:%d sz:%d) %s", port_, static_cast<int>(n), text);
    // Only the start of the request is compared, so whatever follows the path is accepted. A
    // listener without a loaded file logs the request and sends nothing back.
    if (std::strncmp(text, kProfileRequest, sizeof kProfileRequest - 1) != 0 || answerSize_ == 0) return;
    const char* file = reinterpret_cast<const char*>(answerFile_.data());
    // The answer ends at the file's first zero byte, or at answerSize_ when it has none.
    answer_.assign(file, strnlen(file, static_cast<size_t>(answerSize_)));
    if (answerMode_) DLBY_LOG(3, "answer: %s", answer_.c_str());
    plat::SocketSendAll(connection, answer_.data(), answer_.size(), kWaitMs);
}

long DolbySendProbe(const char* address, const char* port) {
    plat::SocketAddress to;
    if (!address || !plat::ParseIPv4(address, to.ip)) {
        DolbyConsole("Unable to create sending socket\n");
        return -1;
    }
    to.port = static_cast<uint16_t>(port ? std::strtol(port, nullptr, 10) : 0);
    const ProfileSection* settings = ProfileGlobal();
    const int id = settings ? settings->GetInt("CorvaselDolbyID", 1) : 1;
    char name[257] = "Corvastel";
    if (settings) settings->GetString("CorvaselDolbyName", name, "Corvastel", sizeof name);
    uint8_t probe[kProbeBytes] = {};
    // Four little-endian words fill bytes 0 to 15, the first one as 01 4C 1B D0. The name takes up
    // to 256 bytes from offset 16, which makes 272, and the rest stays zero.
    PutLe32(probe, 0xD01B4C01u);
    PutLe32(probe + 4, 200000);
    PutLe32(probe + 8, static_cast<uint32_t>(id));
    PutLe32(probe + 12, 0x04B50051u);
    std::memcpy(probe + 16, name, strnlen(name, 256));
    plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
    if (!s.Valid()) {
        DolbyConsole("Unable to create sending socket\n");
        return -1;
    }
    DolbyConsole("Dolby Sending probe packet to '%s', port %s', name %s', id %d\n", address, port ? port : "", name, id);
    if (!plat::SocketBind(s, plat::SocketAddress{plat::kAnyAddress, 0})) {
        plat::SocketClose(s);
        DolbyConsole("Unable to create bind sending socket\n");
        return -1;
    }
    const long sent = plat::SocketSendTo(s, probe, sizeof probe, to, kWaitMs);
    DolbyConsole("Sent %ld bytes\n", sent);
    plat::SocketClose(s);
    return sent;
}
