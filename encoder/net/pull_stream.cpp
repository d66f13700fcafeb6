// The pull-stream module: one UDP socket per usable IPv4 address, a worker
// that checks the requests and schedules the main loop's start and stop,
// and the calls through which the send layer takes the port over and hands
// the requests it receives back.
#include "encoder/net/pull_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "encoder/capture/capture_task.h"
#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/pull_request.h"
#include "platform/socket.h"
#include "platform/sync.h"

#define PSTR_LOG(level, ...) LogPrint(level, AppTimeMs(), "PSTR", __VA_ARGS__)

namespace {

constexpr int kMinPort = 1001;
constexpr int kMaxPort = 65535;
constexpr int kDefaultStepMs = 500;
constexpr int kDefaultTimeoutSeconds = 15;
// Datagrams the worker receives itself; longer ones were cut by the receive
// and are dropped.
constexpr long kMaxReceived = 2046;
constexpr size_t kCommandBytes = 256;
constexpr size_t kStreamNameBytes = 16;
constexpr size_t kAddressBytes = 22;

// Above 0 it replaces the default step; StartWorker reads it once for each start.
std::atomic<int> stepForTest{0};

// One request on its way to Handle. The link is part of the record, so a record can be in only one
// queue at a time.
struct PullRecord {
    uint8_t data[kPullRecordBytes];
    uint64_t length = 0;
    plat::SocketAddress source;
    plat::SocketAddress local;  // ip 0: not known (a forwarded request)
    PullRecord* next = nullptr;
};

// First in, first out, over the records' own links: the receive paths of
// the send layer hand requests over without allocating.
class RecordQueue {
public:
    // The record must not be in a queue already, as its link is overwritten. The queue has no lock
    // of its own: callers hold lock_.
    void Push(PullRecord* r) {
        r->next = nullptr;
        if (tail_) tail_->next = r;
        else head_ = r;
        tail_ = r;
    }
    PullRecord* Pop() {
        PullRecord* r = head_;
        if (!r) return nullptr;
        head_ = r->next;
        // Taking the last record must also reset the tail, or the next Push would link to a record
        // that is no longer queued.
        if (!head_) tail_ = nullptr;
        r->next = nullptr;
        return r;
    }
    // Only forgets the records; they belong to the records_ array, and Push resets each link when
    // it is used again.
    void Clear() { head_ = tail_ = nullptr; }

private:
    PullRecord* head_ = nullptr;
    PullRecord* tail_ = nullptr;
};

bool ValidPort(int port) { return port >= kMinPort && port <= kMaxPort; }

// The module methods start and stop the worker, the Task methods run on it, and the send layer
// calls in from outside. lock_ guards the sockets, both queues, the client's data and the stream
// name. The main loop's start and stop are scheduled only after lock_ is released.
class PullStream final : public Module, public CaptureTask {
public:
    PullStream() : Module(kApplicationModules) {}
    // The worker uses the members of this object, so it must have ended before they are destroyed.
    ~PullStream() override { Stop(plat::kInfinite); }

    const char* ModuleName() override { return "PullStream"; }

    // A "pull" option on the command line decides alone: with a bad port the module stays
    // disabled, and the profile's PullStream is not consulted. The result is 0 either way, so a
    // bad port does not count as a failed create.
    int ModuleCreate(ProfileSection* settings, CommandLine* line) override {
        settings_ = settings;
        enabled_ = false;
        fromCommandLine_ = false;
        if (line && line->Has("pull")) {
            const int port = line->GetInt("pull", kPullDefaultPort);
            if (!ValidPort(port)) {
                PSTR_LOG(5, "Incorrect Port number for PullStream: %i", port);
            } else {
                port_ = port;
                enabled_ = true;
                // Tells ModuleRestart to keep this port and to ignore the profile's switch and
                // port.
                fromCommandLine_ = true;
            }
        } else if (Setting("PullStream", 0) != 0) {
            const int port = Setting("PullStreamPort", kPullDefaultPort);
            if (!ValidPort(port)) {
                PSTR_LOG(5, "Incorrect Port number for PullStream: %i", port);
            } else {
                port_ = port;
                enabled_ = true;
            }
        }
        {
            plat::LockGuard g(lock_);
            ReadSettingsLocked();
            if (enabled_) PSTR_LOG(6, "%s enabled on Port #%i DRM:%s", ModuleName(), port_.load(), streamName_);
        }
        return 0;
    }

    int ModuleInit() override { return 0; }

    int ModuleStart() override {
        if (!enabled_) return 0;
        return StartWorker();
    }

    // Applies changed settings to a running module. Name, time-out and login are replaced in
    // place; only a new port, or switching off, ends the worker. Going from port 7770 to 7800
    // stops the worker, stores 7800 and starts it again, while a port such as 80 fails ValidPort
    // and leaves the module stopped.
    void ModuleRestart() override {
        bool wanted = true;
        int port = port_;
        if (!fromCommandLine_) {
            wanted = Setting("PullStream", 0) != 0;
            port = Setting("PullStreamPort", kPullDefaultPort);
        }
        if (wanted && !ValidPort(port)) {
            PSTR_LOG(5, "Incorrect Port number for PullStream: %i", port);
            wanted = false;
        }
        lock_.Enter();
        ReadSettingsLocked();
        const bool portChanges = port != port_;
        if (enabled_ && (!wanted || portChanges)) {
            // The worker's end takes the lock: never wait for it holding it.
            enabled_ = false;
            lock_.Leave();
            Stop(plat::kInfinite);
            lock_.Enter();
        }
        if (wanted && !enabled_) {
            // The port is stored before the start because TaskInit opens the sockets on port_. If
            // the start fails, enabled_ stays false and a later restart tries again.
            port_ = port;
            if (StartWorker() == 0) enabled_ = true;
        }
        lock_.Leave();
    }

    // Only signals the worker and returns; ModuleStopWait does the waiting.
    void ModuleStopEvent() override {
        if (enabled_ && running.load()) RequestStop();
    }

    void ModuleStopWait() override {
        if (!enabled_) return;
        // Cleared before the wait, so that OpenSockets and CloseSockets return at their first test
        // from here on.
        enabled_ = false;
        Stop(plat::kInfinite);
    }

    // ---- worker ----

    int TaskInit() override {
        PSTR_LOG(6, "Starting %s...", ModuleName());
        plat::LockGuard g(lock_);
        PullSetLogin(login_.c_str());
        // recvmsg with IP_PKTINFO is always there on Linux: there is no
        // extension function to look up first.
        OpenSocketsLocked();
        // Each start begins with an empty pending queue and every record free, whatever the last
        // run left behind.
        pending_.Clear();
        free_.Clear();
        for (PullRecord& r : records_) free_.Push(&r);
        return 0;
    }

    // Works until nothing is left to do: forwarded requests first, then one round over the
    // sockets, and again. The time-out is checked after that, so a repeat that is already waiting
    // is handled before the stream can be judged silent.
    int TaskStep() override {
        while (!stopRequest.load()) {
            PullRecord* r;
            {
                plat::LockGuard g(lock_);
                r = pending_.Pop();
            }
            if (r) {
                // Handle runs without lock_, which it takes itself. The record is in neither queue
                // meanwhile, so HandleRequest cannot overwrite it.
                Handle(*r);
                plat::LockGuard g(lock_);
                free_.Push(r);
                continue;
            }
            if (!ReceiveFromSockets()) break;
        }
        CheckTimeout();
        return 0;
    }

    // A stream still running when the worker ends is stopped here, since nobody would watch its
    // time-out any more. The exchange makes sure that the stop is scheduled for an active stream
    // only.
    int TaskFinish(int last) override {
        bool wasActive;
        {
            plat::LockGuard g(lock_);
            wasActive = active_.exchange(false);
        }
        if (wasActive) ScheduleStopStream();
        plat::LockGuard g(lock_);
        CloseSocketsLocked();
        pending_.Clear();
        free_.Clear();
        return last;
    }

    // ---- calls of the send layer and the KOPL paths ----

    // The client (local false) or the local side of the pulled stream.
    bool GetAddress(bool local, char* address, size_t size, int* port) {
        plat::LockGuard g(lock_);
        if (!active_) return false;
        if (address && size) strlcpy(address, local ? localAddress_ : clientAddress_, std::min(size, kAddressBytes));
        if (port) *port = local ? localPort_ : clientPort_;
        return true;
    }

    void OpenSockets() {
        if (!enabled_) return;
        plat::LockGuard g(lock_);
        // Sockets that are already open are kept; a second set could not be told from the first in
        // sockets_.
        if (socketCount_ == 0) OpenSocketsLocked();
    }

    void CloseSockets() {
        if (!enabled_) return;
        plat::LockGuard g(lock_);
        CloseSocketsLocked();
    }

    // Queues a request the send layer received while it owns the port. Length must be 35 to 2048:
    // the 34 characters of the prefix and at least one more, up to the size of a record. The cheap
    // tests come before the lock, so other traffic does not wait for it.
    void HandleRequest(const uint8_t* data, int length, uint32_t fromIp, uint16_t fromPort) {
        if (!active_ || !data || length < static_cast<int>(kPullRequestPrefixLength) + 1 ||
            length > kPullRecordBytes || std::memcmp(data, kPullRequestPrefix, kPullRequestPrefixLength) != 0)
            return;
        plat::LockGuard g(lock_);
        PullRecord* r = free_.Pop();
        if (!r) return;  // all records wait for the worker: dropped
        std::memcpy(r->data, data, static_cast<size_t>(length));
        r->length = static_cast<uint64_t>(length);
        r->source = plat::SocketAddress{fromIp, fromPort};
        // A zero local address marks the record as forwarded; Handle then lets it prolong a stream
        // but not start one.
        r->local = plat::SocketAddress{};
        pending_.Push(r);
    }

    int SocketCount() {
        plat::LockGuard g(lock_);
        return socketCount_;
    }

    // Public and atomic, because the free functions at the end of the file read both without
    // lock_.
    std::atomic<bool> enabled_{false};
    std::atomic<bool> active_{false};

private:
    struct SocketEntry {
        plat::Socket socket;
        uint32_t address = 0;  // the interface it is bound to
    };

    int Setting(const char* key, int def) const { return settings_ ? settings_->GetInt(key, def) : def; }

    void RequestStop() {
        // The flag is set before the wake-up, so the woken worker finds it.
        stopRequest = 1;
        Wake();
    }

    // Gives 0 when the worker was started, and -1 when one is still running or none could be
    // created. The sleep time has to be set before Run.
    int StartWorker() {
        if (running.load()) return -1;
        if (!Create(0)) return -1;
        const int step = stepForTest.load();
        sleepTime = step > 0 ? step : kDefaultStepMs;
        Run();
        return 0;
    }

    // Stream name, time-out and login, as create and restart read them.
    void ReadSettingsLocked() {
        streamName_[0] = 0;
        if (settings_) {
            settings_->GetString("PullStreamDRM", streamName_, "", sizeof streamName_);
            if (!streamName_[0]) settings_->GetString("Meta_Network1", streamName_, "", sizeof streamName_);
        }
        // A negative time-out counts as 0. The value is widened before the multiplication: 3000000
        // seconds make 3000000000 ms, too much for a 32-bit int.
        timeoutMs_ = static_cast<int64_t>(std::max(0, Setting("PullStreamTimeout", kDefaultTimeoutSeconds))) * 1000;
        char login[128] = "";
        if (settings_) settings_->GetString("PullStreamLogin", login, PullDefaultLogin(), sizeof login);
        login_ = login[0] ? login : PullDefaultLogin();
        PullSetLogin(login_.c_str());
    }

    // The caller holds lock_. An interface whose socket cannot be created or bound is skipped, so
    // the worker may run with fewer sockets, or with none.
    void OpenSocketsLocked() {
        char address[kAddressBytes];
        const int port = port_;
        // index counts adapters and socketCount_ counts successes, so the entries stay packed. If
        // the second of three adapters fails to bind, the third lands in entry 1. The loop ends at
        // the first index without an adapter or at 32 sockets.
        for (int index = 0; socketCount_ < kPullMaxSockets && GetAdapterIP4(index, address, nullptr); ++index) {
            PSTR_LOG(6, "Opening socket for interface %s:%d", address, port);
            uint32_t ip = 0;
            plat::ParseIPv4(address, ip);
            plat::Socket s = plat::SocketCreate(plat::kSocketUdp);
            if (!s.Valid()) {
                PSTR_LOG(5, "Cannot create socket");
                continue;
            }
            if (!plat::SocketBind(s, plat::SocketAddress{ip, static_cast<uint16_t>(port)})) {
                PSTR_LOG(5, "Cannot bind to IP:%s, port %d", address, port);
                // Ports 1001 to 1023 pass ValidPort but are privileged on Linux, hence the extra
                // hint.
                if (port < 1024) PSTR_LOG(4, "Unix systems require ROOT access for <1024 port number.");
                plat::SocketClose(s);
                continue;
            }
            PSTR_LOG(6, "Bound to %s:%d, sock %d", address, port, s.id);
            int size = 0;
            if (!plat::SocketGetOption(s, plat::kSocketReceiveBuffer, size)) PSTR_LOG(4, "Cant read size of socket buffer");
            else PSTR_LOG(6, "Socket buffer size=%d", size);
            // The receive runs under lock_, so it must not block when a datagram reported as
            // readable turns out to be gone.
            plat::SocketSetNonBlocking(s, true);
            // Not fatal: without the packet information ReceiveFromSockets uses the address the
            // socket is bound to.
            if (!plat::SocketSetOption(s, plat::kSocketReceiveLocalAddress, 1)) PSTR_LOG(5, "Can't set IP_PKTINFO option");
            PSTR_LOG(6, "IP Socket is ready");
            sockets_[socketCount_++] = SocketEntry{s, ip};
        }
    }

    // The caller holds lock_. With no socket open this does nothing, so it may be called twice.
    void CloseSocketsLocked() {
        for (int i = 0; i < socketCount_; ++i) {
            plat::SocketShutdown(sockets_[i].socket, plat::kShutdownBoth);
            plat::SocketClose(sockets_[i].socket);
            sockets_[i] = SocketEntry{};
        }
        socketCount_ = 0;
    }

    // One datagram from every socket with data, each handled in turn; false
    // when nothing was received.
    bool ReceiveFromSockets() {
        plat::Socket sockets[kPullMaxSockets];
        bool ready[kPullMaxSockets] = {};
        int count;
        {
            plat::LockGuard g(lock_);
            count = socketCount_;
            if (count == 0) return false;
            // The handles are copied because lock_ is released between the wait and each receive;
            // the copies later show whether an entry is still the same socket.
            for (int i = 0; i < count; ++i) sockets[i] = sockets_[i].socket;
            // The wait time is 0 because lock_ is held: this only polls, and the pause between
            // polls is the worker's sleep.
            const int n = plat::SocketWaitReadable(sockets, static_cast<size_t>(count), ready, 0);
            if (n == 0) return false;
            if (n < 0) {
                // A failed wait does not tell which socket is bad, so all of them are opened anew.
                CloseSocketsLocked();
                OpenSocketsLocked();
                return false;
            }
        }
        bool received = false, failed = false;
        for (int i = 0; i < count; ++i) {
            if (!ready[i]) continue;
            long n;
            {
                plat::LockGuard g(lock_);
                // The send layer may have closed the sockets meanwhile.
                if (i >= socketCount_ || !(sockets_[i].socket == sockets[i])) continue;
                n = plat::SocketReceiveWithLocal(sockets[i], own_.data, sizeof own_.data, &own_.source, &own_.local, 0);
                if (n < 0 && plat::LastSocketError() != plat::kSocketWouldBlock) failed = true;
                // Each socket is bound to one address: it is the local one
                // should the packet information be missing.
                if (n >= 0 && own_.local.ip == 0) own_.local.ip = sockets_[i].address;
            }
            if (n < 0) continue;
            // Set before the length test: a dropped datagram still counts as received, so TaskStep
            // comes back at once for what is queued behind it.
            received = true;
            if (n == 0 || n > kMaxReceived) continue;
            own_.length = static_cast<uint64_t>(n);
            // own_ serves all sockets in turn, so it must be handled before the next receive
            // overwrites it.
            Handle(own_);
        }
        // The sockets are rebuilt only when no socket gave data. A failure beside a successful
        // receive is left for the next round, which follows immediately. After a rebuild the
        // result is false, so the worker goes on to sleep instead of spinning.
        if (!received && failed) {
            plat::LockGuard g(lock_);
            CloseSocketsLocked();
            OpenSocketsLocked();
        }
        return received;
    }

    // Runs on the worker without lock_ held. Datagrams from the sockets have not been tested for
    // the prefix yet, so it is compared here, for forwarded ones a second time. Requests that fail
    // a check are dropped without an answer.
    void Handle(PullRecord& r) {
        if (r.length < kPullRequestPrefixLength + 1 ||
            std::memcmp(r.data, kPullRequestPrefix, kPullRequestPrefixLength) != 0)
            return;
        r.local.port = static_cast<uint16_t>(port_.load());
        PSTR_LOG(6, "Request received from %s", plat::SocketAddressText(r.source).c_str());
        if (r.local.ip) PSTR_LOG(6, "Request received on   %s", plat::SocketAddressText(r.local).c_str());
        char command[kCommandBytes] = "";
        const char* text = reinterpret_cast<const char*>(r.data) + kPullRequestPrefixLength;
        if (!PullCheckRequest(text, r.length - kPullRequestPrefixLength, command, sizeof command)) return;
        if (std::strcmp(command, "close") == 0) {
            bool stop = false;
            {
                plat::LockGuard g(lock_);
                // Only the address and port that started the stream may close it; a "close" from
                // elsewhere is ignored.
                if (active_ && r.source == client_) {
                    PSTR_LOG(6, "Pull Stop command received");
                    active_ = false;
                    stop = true;
                }
            }
            if (stop) ScheduleStopStream();
            return;
        }
        // A start command begins with '$', so an empty configured stream name can never match one.
        if (command[0] != '$') return;
        bool start = false;
        {
            plat::LockGuard g(lock_);
            if (std::strcmp(command, streamName_) != 0) return;
            if (active_) {
                // While a stream runs, only its own client prolongs it. The same request from
                // another source changes nothing until the stream has stopped.
                if (r.source == client_) lastRequestMs_ = MonotonicMs();
            } else if (r.local.ip != 0) {
                // A forwarded request has no local address: it never starts
                // a stream, only keeps one.
                PSTR_LOG(6, "New Pull Stream command received");
                // All client and local data are filled in under the same lock_ as active_, so
                // GetAddress cannot return a half-written client.
                active_ = true;
                lastRequestMs_ = MonotonicMs();
                client_ = r.source;
                strlcpy(clientAddress_, plat::IPv4Text(r.source.ip).c_str(), sizeof clientAddress_);
                clientPort_ = r.source.port;
                strlcpy(localAddress_, plat::IPv4Text(r.local.ip).c_str(), sizeof localAddress_);
                localPort_ = port_;
                start = true;
            }
        }
        if (start) ScheduleStartStream(1);
    }

    // Compares the time since the client's last accepted request with the limit. At the default of
    // 15 seconds, 15000 ms still pass and 15001 ms stop the stream. It is noticed only at a worker
    // step, so the stop can come a step late.
    void CheckTimeout() {
        bool stop = false;
        {
            plat::LockGuard g(lock_);
            if (!active_) return;
            const int64_t elapsed = MonotonicMs() - lastRequestMs_;
            if (elapsed > timeoutMs_) {
                PSTR_LOG(4, "Stream Pull timedout, %llu > %llu", static_cast<unsigned long long>(elapsed),
                         static_cast<unsigned long long>(timeoutMs_));
                active_ = false;
                stop = true;
            }
        }
        if (stop) ScheduleStopStream();
    }

    std::atomic<bool> fromCommandLine_{false};
    std::atomic<int> port_{kPullDefaultPort};
    ProfileSection* settings_ = nullptr;
    int64_t lastRequestMs_ = 0;
    char localAddress_[kAddressBytes] = "";
    int localPort_ = 0;
    char clientAddress_[kAddressBytes] = "";
    int clientPort_ = 0;
    plat::SocketAddress client_;
    plat::CriticalSection lock_;
    // Entries 0 to socketCount_ - 1 are open; the rest are empty.
    SocketEntry sockets_[kPullMaxSockets];
    int socketCount_ = 0;
    int64_t timeoutMs_ = kDefaultTimeoutSeconds * 1000;
    char streamName_[kStreamNameBytes] = "";
    std::string login_ = PullDefaultLogin();
    // While the worker runs, each record is in pending_, in free_ or being moved or handled. With
    // none free, new forwarded requests are dropped.
    RecordQueue pending_, free_;
    PullRecord records_[kPullRecords];
    PullRecord own_;  // what the worker receives itself
};

// The cast is valid because PullStreamModule returns its static PullStream object.
PullStream& Instance() { return static_cast<PullStream&>(PullStreamModule()); }

}  // namespace

Module& PullStreamModule() {
    static PullStream module;  // constructing it registers it
    return module;
}

int PullStreamSocketCount() { return Instance().SocketCount(); }
void PullStreamSetStepForTest(int ms) { stepForTest = ms; }

int PullStreamIsEnabled() { return Instance().enabled_.load() ? 1 : 0; }
int PullStreamIsActive() { return Instance().active_.load() ? 1 : 0; }
bool PullStreamGetClient(char* address, size_t size, int* port) { return Instance().GetAddress(false, address, size, port); }
bool PullStreamGetLocal(char* address, size_t size, int* port) { return Instance().GetAddress(true, address, size, port); }
void PullStreamOpenSockets() { Instance().OpenSockets(); }
void PullStreamCloseSockets() { Instance().CloseSockets(); }
void PullStreamHandleRequest(const uint8_t* data, int length, uint32_t fromIp, uint16_t fromPort) {
    Instance().HandleRequest(data, length, fromIp, fromPort);
}
