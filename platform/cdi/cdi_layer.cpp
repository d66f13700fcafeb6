// The CDI SDK's functions over libfabric: a transmitter is one connected
// endpoint (FI_EP_MSG) of the "tcp" provider, named so that no hardware
// provider is tried; the connection's thread reads the event queue
// (connect, shutdown; reconnecting while down) and the completion queue
// (payloads done). Payloads go as this layer's own records (cdi_wire.h).
#include <rdma/fabric.h>
#include <rdma/fi_cm.h>
#include <rdma/fi_domain.h>
#include <rdma/fi_endpoint.h>
#include <rdma/fi_errno.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cdi/cdi_api.h"
#include "platform/cdi/cdi_layer.h"
#include "platform/cdi/cdi_wire.h"

namespace {

// Guards the two flags and g_log below; connections do not share it, each has its own mutex.
std::mutex g_coreLock;
bool g_loggerUp = false, g_coreUp = false;
CdiLogMessageCallback g_log = nullptr;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Copies the callback under the lock and calls it after letting go, so a callback that comes back
// into the SDK functions does not wait on g_coreLock. Text past 511 characters is cut, and both
// text and record live on this stack, so they are good only during the call.
void Log(const char* format, ...) {
    CdiLogMessageCallback cb;
    {
        std::lock_guard<std::mutex> g(g_coreLock);
        cb = g_log;
    }
    if (!cb) return;
    char text[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    CdiLogMessageCbData d{kLogInfo, 0, "", 0, 1, text};
    cb(&d);
}

}  // namespace

// The last argument makes setenv replace a value that is already in the environment.
void cdilayer::SelectTcpProvider() { setenv("FI_PROVIDER", "tcp", 1); }

// Null when libfabric cannot allocate. FI_CONTEXT promises the provider a context structure for
// each operation, which is why every Chunk and receive slot carries an fi_context2. With mr_mode 0
// no memory registration is offered, and the sends pass no descriptors.
fi_info* cdilayer::TcpEndpointHints() {
    fi_info* h = fi_allocinfo();
    if (!h) return nullptr;
    h->ep_attr->type = FI_EP_MSG;
    h->caps = FI_MSG;
    h->mode = FI_CONTEXT;
    h->domain_attr->threading = FI_THREAD_SAFE;
    h->domain_attr->mr_mode = 0;
    // A heap copy, because fi_freeinfo frees this string with the rest.
    h->fabric_attr->prov_name = strdup("tcp");
    return h;
}

// Owns the mapping at buffer; size is kept because munmap needs the same length again.
struct CdiAdapterState {
    std::string address;
    void* buffer = nullptr;
    uint64_t size = 0;
};

namespace {

// One message of a payload. The provider may read the header and write the context until the
// message completes, so a Chunk must neither move nor be freed before then.
struct Chunk {
    fi_context2 context;  // first: completions hand back its address
    struct Payload* payload;
    cdiwire::Header header;
};

// One payload in flight, owned by the connection's inFlight map. left counts chunks not yet
// completed, including those not yet posted; the payload is finished when it reaches 0. failed
// sticks once a chunk fails, so one bad chunk fails the whole payload.
struct Payload {
    uint64_t id = 0;
    int left = 0;
    bool failed = false;
    CdiUserCbParameter user = nullptr;
    uint64_t userData = 0;
    uint16_t stream = 0;
    std::vector<Chunk> chunks;
};

}  // namespace

// One transmitter. Its thread owns connecting and the event queue, while callers of
// CdiAvmTxPayload share the endpoint, the completion queue and inFlight with it under m. User
// callbacks are made without m held, so they may send again.
struct CdiConnectionState {
    CdiAdapterState* adapter = nullptr;
    std::string destination;
    int port = 0;
    int maxInFlight = 8;
    CdiCoreConnectionCallback onConnection = nullptr;
    CdiUserCbParameter connectionUser = nullptr;
    CdiAvmTxCallback onDone = nullptr;

    fi_info* info = nullptr;
    fid_fabric* fabric = nullptr;
    fid_domain* domain = nullptr;
    fid_eq* eq = nullptr;
    fid_cq* cq = nullptr;
    fid_ep* ep = nullptr;

    // Atomic because senders test connected before they take m. A non-null ep is not enough to go
    // by: it is also set while a connect is still under way.
    std::atomic<bool> connected{false}, stop{false};
    std::mutex m;  // in-flight payloads and the endpoint
    std::condition_variable wake;
    std::map<uint64_t, std::unique_ptr<Payload>> inFlight;
    uint64_t next = 1;
    std::thread thread;

    bool OpenEndpoint();
    void CloseEndpoint();
    void Report(bool up, const char* error);
    void FailAll();
    int DrainCompletions();
    void Run();
};

// Call with m held. Success means only that the connect has started; FI_CONNECTED or an error
// arrives later on eq. Both queues must be bound before fi_enable, and on failure ep is null
// again, so a later attempt starts fresh.
bool CdiConnectionState::OpenEndpoint() {
    if (!domain) return false;
    if (fi_endpoint(domain, info, &ep, nullptr) != 0) return false;
    if (fi_ep_bind(ep, &eq->fid, 0) != 0 || fi_ep_bind(ep, &cq->fid, FI_TRANSMIT | FI_RECV) != 0 || fi_enable(ep) != 0 ||
        fi_connect(ep, info->dest_addr, nullptr, 0) != 0) {
        fi_close(&ep->fid);
        ep = nullptr;
        return false;
    }
    return true;
}

// Call with m held, and before FailAll: the flushed contexts must be out of the queue before the
// payloads they point into are freed.
void CdiConnectionState::CloseEndpoint() {
    if (!ep) return;
    fi_close(&ep->fid);
    ep = nullptr;
    // Closing flushes the endpoint's unfinished sends into the queue, which
    // outlives it. Their contexts point into payloads that are about to be
    // handed back and freed, so they are read away here, unlooked at.
    if (!cq) return;
    for (;;) {
        fi_cq_entry entries[16];
        const ssize_t n = fi_cq_read(cq, entries, 16);
        // An error entry blocks ordinary reads until fi_cq_readerr takes it, so it is removed and
        // the loop goes on.
        if (n == -FI_EAVAIL) {
            fi_cq_err_entry e{};
            if (fi_cq_readerr(cq, &e, 0) <= 0) return;
        } else if (n <= 0) {
            return;
        }
    }
}

// The address is copied into a local buffer, cut at 63 characters. The callback must copy what it
// wants to keep, as the record and the address end with this call.
void CdiConnectionState::Report(bool up, const char* error) {
    if (!onConnection) return;
    char remote[64];
    std::snprintf(remote, sizeof remote, "%s", destination.c_str());
    CdiCoreConnectionCbData d{up ? kCdiConnectionStatusConnected : kCdiConnectionStatusDisconnected, error, remote, port,
                              connectionUser};
    onConnection(&d);
}

// Payloads still in flight when the connection goes: handed back failed.
void CdiConnectionState::FailAll() {
    // The map is emptied in one step under the lock, then the callbacks run without it. A payload
    // is thus reported either here or by DrainCompletions, not by both, and it is freed when this
    // function returns.
    std::map<uint64_t, std::unique_ptr<Payload>> gone;
    {
        std::lock_guard<std::mutex> g(m);
        gone.swap(inFlight);
    }
    for (auto& [id, p] : gone) {
        CdiAvmTxCbData d{};
        d.core_cb_data.status_code = kCdiStatusNotConnected;
        d.core_cb_data.err_msg_str = "connection closed";
        d.core_cb_data.connection_handle = this;
        d.core_cb_data.core_extra_data_payload_user_data = p->userData;
        d.core_cb_data.user_cb_param = p->user;
        d.avm_extra_data_stream_identifier = p->stream;
        if (onDone) onDone(&d);
    }
}

// Reads the queue until it is empty and returns the number of payloads finished, not chunks. It
// takes m itself, so call it without m. Both the connection's thread and a sender waiting for
// queue room call it, so the done callback can run on either.
int CdiConnectionState::DrainCompletions() {
    int done = 0;
    for (;;) {
        fi_cq_entry entries[16];
        ssize_t n;
        {
            std::lock_guard<std::mutex> g(m);
            if (!cq) return done;
            n = fi_cq_read(cq, entries, 16);
        }
        if (n == -FI_EAVAIL) {
            fi_cq_err_entry e{};
            {
                std::lock_guard<std::mutex> g(m);
                fi_cq_readerr(cq, &e, 0);
            }
            // The failed operation is passed on as a batch of one, so it lowers left like a good
            // completion and the payload is still reported once, as failed.
            entries[0].op_context = e.op_context;
            n = 1;
            if (e.op_context) static_cast<Chunk*>(e.op_context)->payload->failed = true;
        }
        if (n <= 0) return done;
        for (ssize_t i = 0; i < n; ++i) {
            auto* c = static_cast<Chunk*>(entries[i].op_context);
            if (!c) continue;
            std::unique_ptr<Payload> finished;
            {
                std::lock_guard<std::mutex> g(m);
                Payload* p = c->payload;
                // Only the last chunk goes on. With 3 chunks, left runs 3, 2, 1, 0 and the first
                // two completions stop here.
                if (--p->left > 0) continue;
                auto it = inFlight.find(p->id);
                if (it == inFlight.end()) continue;
                // Taken out of the map under the lock but kept alive by finished until the
                // callback has returned; its place under maxInFlight is already free, so the
                // callback can send the next payload.
                finished = std::move(it->second);
                inFlight.erase(it);
            }
            ++done;
            CdiAvmTxCbData d{};
            d.core_cb_data.status_code = finished->failed ? kCdiStatusFabricError : kCdiStatusOk;
            d.core_cb_data.err_msg_str = finished->failed ? "send failed" : nullptr;
            d.core_cb_data.connection_handle = this;
            d.core_cb_data.core_extra_data_payload_user_data = finished->userData;
            d.core_cb_data.user_cb_param = finished->user;
            d.avm_extra_data_stream_identifier = finished->stream;
            if (onDone) onDone(&d);
        }
    }
}

void CdiConnectionState::Run() {
    // The earliest time for the next connect attempt: now at the start, 200 ms on after a failure
    // or a shutdown, so an absent receiver is not tried in a tight loop.
    auto down = std::chrono::steady_clock::now();
    bool waiting = false;  // an endpoint is connecting
    while (!stop) {
        if (!waiting && !connected && std::chrono::steady_clock::now() >= down) {
            std::lock_guard<std::mutex> g(m);
            waiting = OpenEndpoint();
            if (!waiting) down = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        uint32_t event = 0;
        fi_eq_cm_entry entry{};
        const ssize_t r = fi_eq_read(eq, &event, &entry, sizeof entry, 0);
        if (r == -FI_EAVAIL) {
            fi_eq_err_entry e{};
            fi_eq_readerr(eq, &e, 0);
            // Remembers whether the connection had been up: a refused attempt comes through here
            // too, and without this each retry would report a disconnect. connected falls before
            // the endpoint closes, so new payloads are turned away first.
            const bool was = connected.exchange(false);
            {
                std::lock_guard<std::mutex> g(m);
                CloseEndpoint();
            }
            waiting = false;
            // Payloads are handed back before the disconnect is reported, so the connection
            // callback comes after their done callbacks.
            FailAll();
            if (was) Report(false, fi_strerror(e.err));
            down = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        } else if (r > 0 && event == FI_CONNECTED) {
            waiting = false;
            connected = true;
            Report(true, nullptr);
        } else if (r > 0 && event == FI_SHUTDOWN) {
            // The same order as for an error: refuse new payloads, close and flush the endpoint,
            // fail what was in flight, then report.
            connected = false;
            {
                std::lock_guard<std::mutex> g(m);
                CloseEndpoint();
            }
            FailAll();
            Report(false, nullptr);
            down = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        const int done = DrainCompletions();
        // Rests only after a pass that brought neither an event nor a finished payload. With
        // nothing in flight the pause is at most 500 microseconds, which also bounds how late an
        // event or a stop is noticed.
        if (r <= 0 && done == 0) {
            std::unique_lock<std::mutex> g(m);
            // The provider moves a payload's bytes only while its queue is
            // read: with payloads in flight the thread reads on without
            // pausing, as a sleep or a yield lasts a scheduler slice on a
            // loaded machine.
            if (inFlight.empty()) wake.wait_for(g, std::chrono::microseconds(500), [&] { return stop.load(); });
        }
    }
}

// ---- SDK functions ----

extern "C" {

bool CdiLoggerInitialize() {
    std::lock_guard<std::mutex> g(g_coreLock);
    g_loggerUp = true;
    return true;
}

// Needs CdiLoggerInitialize first, and adapters in turn need this call. Without a callback log
// method g_log is null and Log drops its messages.
CdiReturnStatus CdiCoreInitialize(const CdiCoreConfigData* config) {
    if (!config) return kCdiStatusInvalidParameter;
    std::lock_guard<std::mutex> g(g_coreLock);
    if (!g_loggerUp) return kCdiStatusNotInitialized;
    const CdiLogMethodData* m = config->global_log_method_data_ptr;
    g_log = m && m->log_method == kLogMethodCallback ? m->callback : nullptr;
    g_coreUp = true;
    return kCdiStatusOk;
}

// Clears only the flag and the log callback. Adapters and connections are not tracked here, so
// their owners must destroy them.
CdiReturnStatus CdiCoreShutdown() {
    std::lock_guard<std::mutex> g(g_coreLock);
    g_coreUp = false;
    g_log = nullptr;
    return kCdiStatusOk;
}

const char* CdiCoreStatusToString(CdiReturnStatus s) {
    switch (s) {
        case kCdiStatusOk: return "Ok";
        case kCdiStatusFatal: return "Fatal error";
        case kCdiStatusNotEnoughMemory: return "Not enough memory";
        case kCdiStatusNotInitialized: return "Not initialized";
        case kCdiStatusInvalidParameter: return "Invalid parameter";
        case kCdiStatusNotConnected: return "Not connected";
        case kCdiStatusQueueFull: return "Queue full";
        case kCdiStatusInvalidConnectionType: return "Invalid connection type";
        case kCdiStatusNonFatal: return "Non-fatal error";
        case kCdiStatusFabricError: return "Fabric error";
        default: return "Unknown status";
    }
}

// The caller gets the buffer through ret_tx_buffer_ptr, but the adapter keeps ownership; it is
// unmapped by CdiCoreNetworkAdapterDestroy, not freed by the caller.
CdiReturnStatus CdiCoreNetworkAdapterInitialize(CdiAdapterData* a, CdiAdapterHandle* handle) {
    if (!a || !handle || !a->adapter_ip_addr_str || !a->tx_buffer_size_bytes) return kCdiStatusInvalidParameter;
    {
        std::lock_guard<std::mutex> g(g_coreLock);
        if (!g_coreUp) return kCdiStatusNotInitialized;
    }
    // The buffer is address space only: pages are given when first written.
    void* p = mmap(nullptr, a->tx_buffer_size_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return kCdiStatusNotEnoughMemory;
    auto* s = new CdiAdapterState;
    s->address = a->adapter_ip_addr_str;
    s->buffer = p;
    s->size = a->tx_buffer_size_bytes;
    a->ret_tx_buffer_ptr = p;
    *handle = s;
    Log("Adapter %s initialized with a TX buffer of %llu bytes", s->address.c_str(),
        static_cast<unsigned long long>(s->size));
    return kCdiStatusOk;
}

// Payload bytes are sent from where they lie, so connections still sending out of this buffer must
// be done before it is unmapped.
CdiReturnStatus CdiCoreNetworkAdapterDestroy(CdiAdapterHandle a) {
    if (!a) return kCdiStatusInvalidParameter;
    munmap(a->buffer, a->size);
    delete a;
    return kCdiStatusOk;
}

// Opens the fabric objects and starts the thread, then returns without waiting for the receiver.
// Success therefore does not mean connected: that comes through the connection callback, and
// payloads are refused until then.
CdiReturnStatus CdiAvmTxCreate(CdiTxConfigData* config, CdiAvmTxCallback callback, CdiConnectionHandle* handle) {
    if (!config || !handle || !config->adapter_handle || !config->dest_ip_addr_str || config->dest_port <= 0 ||
        config->dest_port > 65535)
        return kCdiStatusInvalidParameter;
    auto c = std::make_unique<CdiConnectionState>();
    c->adapter = config->adapter_handle;
    c->destination = config->dest_ip_addr_str;
    c->port = config->dest_port;
    c->maxInFlight = config->max_simultaneous_tx_payloads > 0 ? config->max_simultaneous_tx_payloads : 8;
    c->onConnection = config->connection_cb_ptr;
    c->connectionUser = config->connection_user_cb_param;
    c->onDone = callback;
    fi_info* hints = cdilayer::TcpEndpointHints();
    if (!hints) return kCdiStatusNotEnoughMemory;
    const std::string service = std::to_string(c->port);
    // Without FI_SOURCE the host and port name the far end, which fills the dest_addr that
    // OpenEndpoint connects to.
    const int r = fi_getinfo(FI_VERSION(1, 9), c->destination.c_str(), service.c_str(), 0, hints, &c->info);
    fi_freeinfo(hints);
    if (r != 0 || !c->info) {
        // libfabric returns negative error codes, while fi_strerror wants the positive one.
        Log("No tcp provider for %s:%d: %s", c->destination.c_str(), c->port, fi_strerror(-r));
        return kCdiStatusFabricError;
    }
    fi_eq_attr eqa{};
    // No wait object, so both queues can only be polled, as Run does.
    eqa.wait_obj = FI_WAIT_NONE;
    fi_cq_attr cqa{};
    // This format yields bare fi_cq_entry records with only the context, the type that both
    // readers of the queue use.
    cqa.format = FI_CQ_FORMAT_CONTEXT;
    cqa.wait_obj = FI_WAIT_NONE;
    cqa.size = 1024;
    if (fi_fabric(c->info->fabric_attr, &c->fabric, nullptr) != 0 ||
        fi_domain(c->fabric, c->info, &c->domain, nullptr) != 0 || fi_eq_open(c->fabric, &eqa, &c->eq, nullptr) != 0 ||
        fi_cq_open(c->domain, &cqa, &c->cq, nullptr) != 0) {
        // Copes with a half-built connection: no thread to join, null objects skipped, nothing in
        // flight to report.
        CdiCoreConnectionDestroy(c.release());
        return kCdiStatusFabricError;
    }
    CdiConnectionState* raw = c.release();
    // Started last, when every field is set. From here callbacks can arrive on the new thread,
    // even before this function returns.
    raw->thread = std::thread([raw] { raw->Run(); });
    *handle = raw;
    Log("Connection to %s:%d created", raw->destination.c_str(), raw->port);
    return kCdiStatusOk;
}

// The thread is joined first, so nothing else polls the queues while they close. Do not call it
// from a callback on that thread, which would be joining itself. Objects then close from child to
// parent: endpoint, queues, domain, fabric.
CdiReturnStatus CdiCoreConnectionDestroy(CdiConnectionHandle c) {
    if (!c) return kCdiStatusInvalidParameter;
    c->stop = true;
    c->wake.notify_all();
    if (c->thread.joinable()) c->thread.join();
    {
        std::lock_guard<std::mutex> g(c->m);
        c->CloseEndpoint();
    }
    c->FailAll();
    if (c->connected.exchange(false)) c->Report(false, nullptr);
    if (c->cq) fi_close(&c->cq->fid);
    if (c->eq) fi_close(&c->eq->fid);
    if (c->domain) fi_close(&c->domain->fid);
    if (c->fabric) fi_close(&c->fabric->fid);
    if (c->info) fi_freeinfo(c->info);
    delete c;
    return kCdiStatusOk;
}

// Cuts the scatter list into chunks and posts each as one message. Nothing is copied, so the
// payload bytes and the configuration must stay unchanged until the done callback.
CdiReturnStatus CdiAvmTxPayload(CdiConnectionHandle c, const CdiAvmTxPayloadConfig* pc, const CdiAvmConfig* config,
                                const CdiSgList* sgl, int) {
    if (!c || !pc || !sgl || !sgl->sgl_head_ptr) return kCdiStatusInvalidParameter;
    if (!c->connected) return kCdiStatusNotConnected;
    uint64_t total = 0;
    for (const CdiSglEntry* e = sgl->sgl_head_ptr; e; e = e->next_ptr) total += static_cast<uint64_t>(e->size_in_bytes);
    if (total == 0 || total > cdiwire::kMaxPayloadBytes) return kCdiStatusInvalidParameter;
    const uint32_t configBytes =
        config && config->data_size > 0 ? static_cast<uint32_t>(std::min(config->data_size, kCdiMaxConfigPayloadSize)) : 0;
    auto p = std::make_unique<Payload>();
    p->user = pc->core_config_data.user_cb_param;
    p->userData = pc->core_config_data.core_extra_data_payload_user_data;
    p->stream = pc->avm_extra_data_stream_identifier;
    size_t count = 0;
    // Rounded up for each entry, since a chunk does not span two entries. An entry of 2,500,000
    // bytes gives (2,500,000 + 1,048,575) / 1,048,576 = 3 chunks.
    for (const CdiSglEntry* e = sgl->sgl_head_ptr; e; e = e->next_ptr)
        count += (static_cast<uint32_t>(e->size_in_bytes) + cdiwire::kChunkBytes - 1) / cdiwire::kChunkBytes;
    // Sized once, before any post: growing the vector later would move contexts the provider
    // holds.
    p->chunks.resize(count);
    std::unique_lock<std::mutex> g(c->m);
    if (static_cast<int>(c->inFlight.size()) >= c->maxInFlight) return kCdiStatusQueueFull;
    if (!c->ep) return kCdiStatusNotConnected;
    p->id = c->next++;
    // The full count is set before the first post, so chunks that complete while others still wait
    // cannot finish the payload early.
    p->left = static_cast<int>(count);
    Payload* raw = p.get();
    c->inFlight.emplace(p->id, std::move(p));
    size_t i = 0;
    uint32_t offset = 0;
    // offset runs on across entries while at restarts in each. The 2,500,000-byte entry goes as
    // 1,048,576, 1,048,576 and 402,848 bytes, at offsets 0, 1,048,576 and 2,097,152 if it is
    // first.
    for (const CdiSglEntry* e = sgl->sgl_head_ptr; e; e = e->next_ptr) {
        auto* bytes = static_cast<uint8_t*>(e->address_ptr);
        for (uint32_t at = 0; at < static_cast<uint32_t>(e->size_in_bytes); at += cdiwire::kChunkBytes, ++i) {
            Chunk& ch = raw->chunks[i];
            ch.payload = raw;
            cdiwire::Header& h = ch.header;
            h.stream = raw->stream;
            h.payload = raw->id;
            h.total = static_cast<uint32_t>(total);
            h.offset = offset;
            h.bytes = std::min(cdiwire::kChunkBytes, static_cast<uint32_t>(e->size_in_bytes) - at);
            h.configBytes = i == 0 ? configBytes : 0;
            h.ptpSeconds = pc->core_config_data.core_extra_data_origination_ptp.seconds;
            h.ptpNanoseconds = pc->core_config_data.core_extra_data_origination_ptp.nanoseconds;
            h.userData = raw->userData;
            iovec iov[3];
            size_t n = 0;
            iov[n++] = {&h, cdiwire::kHeaderBytes};
            if (h.configBytes) iov[n++] = {const_cast<uint8_t*>(config->data), h.configBytes};
            iov[n++] = {bytes + at, h.bytes};
            offset += h.bytes;
            for (;;) {
                const ssize_t r = fi_sendv(c->ep, iov, nullptr, n, 0, &ch.context);
                if (r == 0) break;
                if (r != -FI_EAGAIN) {
                    // The chunks already posted complete (or fail) on their own.
                    raw->failed = true;
                    // Takes off the chunks that were not posted: with 3 chunks and a refusal at i
                    // = 1, left drops by 2.
                    raw->left -= static_cast<int>(count - i);
                    if (raw->left <= 0) c->inFlight.erase(raw->id);
                    return kCdiStatusFabricError;
                }
                // The provider's queue is full: make progress and try again.
                g.unlock();
                c->DrainCompletions();
                g.lock();
                // The connection went down while m was free. FailAll hands the payload back and
                // may already have freed it, so raw is not touched.
                if (!c->ep) return kCdiStatusNotConnected;
            }
        }
    }
    // The layer's thread moves the bytes on: it starts at once.
    c->wake.notify_one();
    return kCdiStatusOk;
}

}  // extern "C"
