// CDI output's transport at full speed: 1080p 10-bit 4:2:2 payloads (two
// pixels in five bytes, 5,184,000 bytes) through CdiAvmTxPayload to the
// project's CDI test receiver over the layer's libfabric "tcp" endpoint,
// each one waited for until the receiver holds it whole; beside a bare
// libfabric send of the same bytes on a connected endpoint of the same
// provider, in 1 MiB messages (goal: at most 1.2x its time).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rdma/fabric.h>
#include <rdma/fi_cm.h>
#include <rdma/fi_domain.h>
#include <rdma/fi_endpoint.h>
#include <rdma/fi_errno.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cdi/cdi_api.h"
#include "platform/cdi/cdi_layer.h"

namespace {

// Both benchmarks send the same picture over loopback and wait on Arrivals until the receiving
// side has counted it, so one picture is under way at a time. The first goes through the CDI calls
// to a receiver whose callbacks do the counting. The second sets up a libfabric connection by
// hand, with a listening endpoint, two event queues and two Endpoint objects, and counts bytes on
// a thread of its own. Connection set-up comes before the timed loop in both, and both report
// bytes and pictures per second of wall time.
constexpr int kPayloadBytes = 1920 * 1080 * 5 / 2;
// A picture of 5,184,000 bytes goes out as four full messages and a last one of 989,696 bytes.
constexpr size_t kChunk = 1u << 20;

// What arrived whole, counted for the sender to wait on.
struct Arrivals {
    // Guards payloads and connected; the connection callback sets connected under this lock and
    // signals cv itself.
    std::mutex m;
    std::condition_variable cv;
    uint64_t payloads = 0;
    bool connected = false;
    void Add() {
        std::lock_guard<std::mutex> g(m);
        ++payloads;
        cv.notify_all();
    }
    // n is a running total, not a count of new arrivals, so a payload that landed before the call
    // is still seen. Returns false if the total is not reached within ten seconds.
    bool WaitFor(uint64_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return payloads >= n; });
    }
};

std::atomic<int> txDone{0};
void OnTxDone(const CdiAvmTxCbData*) { txDone.fetch_add(1); }
void OnConnection(const CdiCoreConnectionCbData*) {}
void QuietLog(const CdiLogMessageCbData*) {}

void CdiAvmPayload1080p10(benchmark::State& state) {
    // Declared before rx, whose callbacks refer to it, so that it is destroyed after the receiver.
    Arrivals arrivals;
    cdilayer::Receiver rx;
    // Started with port 0; the port to send to is read back through rx.Port() below.
    if (!rx.Start(0, [&](const cdilayer::ReceivedPayload&) { arrivals.Add(); },
                  [&](bool up) {
                      std::lock_guard<std::mutex> g(arrivals.m);
                      arrivals.connected = up;
                      arrivals.cv.notify_all();
                  })) {
        state.SkipWithError("receiver did not start");
        return;
    }
    // Static because the core and connection configurations take its address, which must stay
    // valid across repeated calls of this function.
    static const CdiLogMethodData logMethod{kLogMethodCallback, &QuietLog, nullptr};
    // The library may call this function several times, but the core is initialised once per
    // process; the static keeps that one result for later calls.
    static const bool core = [] {
        CdiLoggerInitialize();
        CdiCoreConfigData config{kLogError, &logMethod, nullptr};
        return CdiCoreInitialize(&config) == kCdiStatusOk;
    }();
    CdiAdapterData adapter{"127.0.0.1", 799718400ull, nullptr, kCdiAdapterTypeEfa};
    CdiAdapterHandle adapterHandle = nullptr;
    if (!core || CdiCoreNetworkAdapterInitialize(&adapter, &adapterHandle) != kCdiStatusOk) {
        state.SkipWithError("no adapter");
        return;
    }
    CdiTxConfigData tx{};
    tx.adapter_handle = adapterHandle;
    tx.dest_ip_addr_str = "127.0.0.1";
    tx.dest_port = rx.Port();
    tx.thread_core_num = -1;
    tx.connection_name_str = "bench";
    tx.connection_log_method_data_ptr = &logMethod;
    tx.connection_cb_ptr = &OnConnection;
    CdiConnectionHandle connection = nullptr;
    if (CdiAvmTxCreate(&tx, &OnTxDone, &connection) != kCdiStatusOk) {
        state.SkipWithError("transmitter not made");
        CdiCoreNetworkAdapterDestroy(adapterHandle);
        return;
    }
    CdiAvmBaselineConfig baseline{};
    baseline.payload_type = kCdiAvmVideo;
    CdiAvmVideoConfig& v = baseline.video_config;
    v.version = {1, 0};
    v.width = 1920;
    v.height = 1080;
    v.sampling = kCdiAvmVidYCbCr422;
    v.depth = kCdiAvmVidBitDepth10;
    // This rate only describes the stream. The loop is paced by arrivals, so the measured fps may
    // go beyond 59.94.
    v.frame_rate_num = 60000;
    v.frame_rate_den = 1001;
    v.colorimetry = kCdiAvmVidColorimetryBT709;
    v.par_width = v.par_height = 1;
    v.vertical_size = 1080;
    v.horizontal_size = 1920;
    CdiAvmConfig config{};
    int unit = 0;
    // Turns the baseline description into the config sent with each payload and yields the unit
    // size, which payload needs below.
    CdiAvmMakeBaselineConfiguration(&baseline, &config, &unit);
    std::vector<uint8_t> picture(kPayloadBytes, 0x5A);
    CdiSglEntry entry{picture.data(), kPayloadBytes, nullptr, nullptr};
    // The single entry is both head and tail of the list, and the list's total size must equal the
    // entry's.
    CdiSgList sgl{kPayloadBytes, &entry, &entry, nullptr};
    CdiAvmTxPayloadConfig payload{};
    payload.core_config_data.unit_size = unit;
    {
        // Waits for the connection before the loop so that the handshake is not timed. The flag is
        // checked under the lock, so a connection made before this point is not missed.
        std::unique_lock<std::mutex> g(arrivals.m);
        if (!arrivals.cv.wait_for(g, std::chrono::seconds(10), [&] { return arrivals.connected; })) {
            state.SkipWithError("never connected");
            return;
        }
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        payload.core_config_data.core_extra_data_payload_user_data = sent;
        // Not connected yet, or every payload slot in flight: again.
        while (CdiAvmTxPayload(connection, &payload, &config, &sgl, 16000) != kCdiStatusOk) std::this_thread::yield();
        ++sent;
        // sent was raised just before, so this waits for the payload just handed over, and the
        // next one is not started until it has arrived.
        if (!arrivals.WaitFor(sent)) {
            state.SkipWithError("payload never arrived");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayloadBytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The connection goes before the adapter it was created on, and the receiver stops last.
    CdiCoreConnectionDestroy(connection);
    CdiCoreNetworkAdapterDestroy(adapterHandle);
    rx.Stop();
}

// ---- the peer: bare libfabric ----

fi_info* TcpInfo(const char* node, const char* service, uint64_t flags) {
    fi_info* hints = cdilayer::TcpEndpointHints();
    fi_info* info = nullptr;
    const int r = fi_getinfo(FI_VERSION(1, 9), node, service, flags, hints, &info);
    fi_freeinfo(hints);
    return r == 0 ? info : nullptr;
}

// One connected endpoint with its own domain, event and completion queues.
struct Endpoint {
    fid_domain* domain = nullptr;
    fid_eq* eq = nullptr;
    fid_cq* cq = nullptr;
    fid_ep* ep = nullptr;
    // waitable: a completion queue that blocking reads wait on, as the
    // test receiver's.
    bool Open(fid_fabric* fabric, fi_info* info, fid_eq* sharedEq, bool waitable) {
        fi_cq_attr cqa{};
        cqa.format = FI_CQ_FORMAT_MSG;
        // FI_WAIT_NONE permits only non-blocking reads; the receiving thread's fi_cq_sread needs a
        // queue with a wait object.
        cqa.wait_obj = waitable ? FI_WAIT_UNSPEC : FI_WAIT_NONE;
        cqa.size = 256;
        return fi_domain(fabric, info, &domain, nullptr) == 0 && fi_cq_open(domain, &cqa, &cq, nullptr) == 0 &&
               fi_endpoint(domain, info, &ep, nullptr) == 0 && fi_ep_bind(ep, &sharedEq->fid, 0) == 0 &&
               fi_ep_bind(ep, &cq->fid, FI_TRANSMIT | FI_RECV) == 0 && fi_enable(ep) == 0;
    }
    void Close() {
        // The endpoint is closed first because it is bound to the completion queue, and both
        // belong to the domain, which cannot close while they are open.
        if (ep) fi_close(&ep->fid);
        if (cq) fi_close(&cq->fid);
        if (domain) fi_close(&domain->fid);
        ep = nullptr;
        cq = nullptr;
        domain = nullptr;
    }
};

// Reads one event of eq; the other queue is read meanwhile, as the
// provider makes progress on a connection only when its queues are read.
uint32_t WaitEvent(fid_eq* eq, fid_eq* other, fi_info** info) {
    for (int i = 0; i < 100000; ++i) {
        uint32_t event = 0;
        fi_eq_cm_entry entry{};
        const ssize_t r = fi_eq_read(eq, &event, &entry, sizeof entry, 0);
        if (r > 0) {
            // A connection request carries an fi_info that the reader owns. It is passed to the
            // caller, who must free it, or freed here when the caller did not ask for it.
            if (info) *info = entry.info;
            else if (entry.info) fi_freeinfo(entry.info);
            return event;
        }
        if (r == -FI_EAVAIL) {
            fi_eq_err_entry e{};
            // An error entry blocks the queue until it is read, so it is taken off before
            // returning.
            fi_eq_readerr(eq, &e, 0);
            return 0;
        }
        if (other) {
            uint32_t ignored = 0;
            fi_eq_cm_entry otherEntry{};
            // FI_PEEK leaves the event in the queue, so a later WaitEvent on that queue still
            // finds it.
            fi_eq_read(other, &ignored, &otherEntry, sizeof otherEntry, FI_PEEK);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return 0;
}

void BareFabricSend1080p10(benchmark::State& state) {
    // Service "0" lets the system pick a free port, which fi_getname reads back once the endpoint
    // is listening.
    fi_info* passive = TcpInfo("127.0.0.1", "0", FI_SOURCE);
    if (!passive) {
        state.SkipWithError("no tcp provider");
        return;
    }
    fid_fabric* fabric = nullptr;
    fid_eq* listenEq = nullptr;
    fid_eq* sendEq = nullptr;
    fid_pep* pep = nullptr;
    fi_eq_attr eqa{};
    eqa.wait_obj = FI_WAIT_NONE;
    fi_fabric(passive->fabric_attr, &fabric, nullptr);
    fi_eq_open(fabric, &eqa, &listenEq, nullptr);
    fi_eq_open(fabric, &eqa, &sendEq, nullptr);
    fi_passive_ep(fabric, passive, &pep, nullptr);
    fi_pep_bind(pep, &listenEq->fid, 0);
    fi_listen(pep);
    sockaddr_in a{};
    size_t len = sizeof a;
    fi_getname(&pep->fid, &a, &len);
    const std::string port = std::to_string(ntohs(a.sin_port));

    fi_info* active = TcpInfo("127.0.0.1", port.c_str(), 0);
    Endpoint tx, rxe;
    // fi_connect only starts the handshake. It completes through events: the request on listenEq,
    // then, after fi_accept, a connected event on each queue.
    if (!active || !tx.Open(fabric, active, sendEq, false) || fi_connect(tx.ep, active->dest_addr, nullptr, 0) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    fi_info* request = nullptr;
    // The accepting endpoint must be opened from the request's own info, which ties it to the peer
    // that is connecting.
    if (WaitEvent(listenEq, sendEq, &request) != FI_CONNREQ || !rxe.Open(fabric, request, listenEq, true)) {
        state.SkipWithError("no connection request");
        return;
    }
    // The receiver posts chunk-sized buffers before it accepts.
    constexpr int kReceives = 16;
    std::vector<std::vector<uint8_t>> buffers(kReceives, std::vector<uint8_t>(kChunk));
    // One context per posted buffer. A completion hands back its address, from which the receiving
    // thread works out the slot.
    fi_context2 rxContexts[kReceives];
    auto post = [&](int i) {
        while (fi_recv(rxe.ep, buffers[static_cast<size_t>(i)].data(), kChunk, nullptr, 0, &rxContexts[i]) == -FI_EAGAIN) {
        }
    };
    for (int i = 0; i < kReceives; ++i) post(i);
    fi_accept(rxe.ep, nullptr, 0);
    fi_freeinfo(request);
    const uint32_t accepted = WaitEvent(listenEq, sendEq, nullptr);
    // The first wait only peeks at sendEq, so the sender's connected event is still there for the
    // second.
    if (accepted != FI_CONNECTED || WaitEvent(sendEq, listenEq, nullptr) != FI_CONNECTED) {
        state.SkipWithError("not connected");
        return;
    }

    Arrivals arrivals;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        uint64_t bytes = 0;
        while (!stop.load()) {
            fi_cq_msg_entry e[8];
            // Blocks for at most a millisecond, so that stop is noticed soon after it is set. A
            // timeout returns a negative value and the loop below makes no pass.
            const ssize_t n = fi_cq_sread(rxe.cq, e, 8, nullptr, 1);
            if (n == -FI_EAVAIL) {
                fi_cq_err_entry err{};
                fi_cq_readerr(rxe.cq, &err, 0);
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const int slot = static_cast<int>(static_cast<fi_context2*>(e[i].op_context) - rxContexts);
                bytes += e[i].len;
                // Counts bytes rather than messages: after the fifth message of a picture the
                // total reaches 5,184,000, one arrival is added and the count falls back to 0.
                if (bytes >= static_cast<uint64_t>(kPayloadBytes)) {
                    bytes -= kPayloadBytes;
                    arrivals.Add();
                }
                // Posts the same buffer again once its completion has been counted, so the set of
                // 16 does not run dry; one picture uses five.
                post(slot);
            }
        }
    });

    std::vector<uint8_t> picture(kPayloadBytes, 0x5A);
    // A picture needs five messages, so this limit comes into play only with larger pictures or
    // smaller chunks.
    constexpr int kInFlight = 8;
    fi_context2 txContexts[kInFlight];
    uint64_t sent = 0;
    for (auto _ : state) {
        int inFlight = 0, next = 0;
        for (size_t at = 0; at < picture.size(); at += kChunk) {
            const size_t n = std::min(kChunk, picture.size() - at);
            // When the limit is reached or the send is refused, completions are read before the
            // next try. That frees room and also lets the provider make progress.
            while (inFlight == kInFlight || fi_send(tx.ep, picture.data() + at, n, nullptr, 0, &txContexts[next]) != 0) {
                fi_cq_msg_entry e[8];
                const ssize_t done = fi_cq_read(tx.cq, e, 8);
                if (done > 0) inFlight -= static_cast<int>(done);
            }
            ++inFlight;
            next = (next + 1) % kInFlight;
        }
        // Each send must complete before the next iteration, which starts again at context 0 and
        // sends from the same picture buffer.
        while (inFlight > 0) {
            fi_cq_msg_entry e[8];
            const ssize_t done = fi_cq_read(tx.cq, e, 8);
            if (done > 0) inFlight -= static_cast<int>(done);
        }
        if (!arrivals.WaitFor(++sent)) {
            state.SkipWithError("bytes never arrived");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayloadBytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The thread reads rxe's queue and posts on its endpoint, so it has to be joined before rxe is
    // closed.
    stop = true;
    receiver.join();
    tx.Close();
    rxe.Close();
    // Objects opened on the fabric are closed before the fabric itself.
    fi_close(&pep->fid);
    fi_close(&listenEq->fid);
    fi_close(&sendEq->fid);
    fi_close(&fabric->fid);
    fi_freeinfo(active);
    fi_freeinfo(passive);
}

}  // namespace

// Part of the work happens on other threads, so wall time is what compares the two transports.
BENCHMARK(CdiAvmPayload1080p10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareFabricSend1080p10)->UseRealTime()->Unit(benchmark::kMillisecond);
