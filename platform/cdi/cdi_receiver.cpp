// The layer's receiver: a passive endpoint of the "tcp" provider that takes
// one transmitter at a time, posts chunk-sized receives and reassembles the
// payloads of cdi-wire.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rdma/fabric.h>
#include <rdma/fi_cm.h>
#include <rdma/fi_domain.h>
#include <rdma/fi_endpoint.h>
#include <rdma/fi_errno.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "platform/cdi/cdi_layer.h"
#include "platform/cdi/cdi_wire.h"

namespace cdilayer {

namespace {
constexpr int kReceives = 16;
// Room for the largest message: 48 + 1,024 + 1,048,576 = 1,049,648 bytes, held once for each of
// the 16 slots.
constexpr size_t kMessageBytes = cdiwire::kHeaderBytes + cdiwire::kMaxConfigBytes + cdiwire::kChunkBytes;
}  // namespace

// Everything one listening session holds. After Start only the thread touches the connection, so
// there is no lock; Stop must join the thread before it closes anything.
struct Receiver::State {
    OnPayload onPayload;
    OnConnection onConnection;
    fi_info* info = nullptr;
    fid_fabric* fabric = nullptr;
    fid_eq* eq = nullptr;
    fid_pep* pep = nullptr;
    fid_domain* domain = nullptr;
    fid_cq* cq = nullptr;
    fid_ep* ep = nullptr;
    struct Slot {
        fi_context2 context;
        std::vector<uint8_t> bytes;
    };
    Slot slots[kReceives];
    // Payloads still being put together, by sequence number, with the bytes received so far for
    // each in got. Entries are added and removed in pairs.
    std::map<uint64_t, ReceivedPayload> partial;
    std::map<uint64_t, uint32_t> got;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Gives a slot to the provider, which owns its bytes until the completion. When the provider
    // has no room, a read of zero entries drives progress without consuming a completion.
    void Post(Slot& s) {
        while (ep && fi_recv(ep, s.bytes.data(), s.bytes.size(), nullptr, 0, &s.context) == -FI_EAGAIN) {
            fi_cq_entry e;
            fi_cq_read(cq, &e, 0);
        }
    }
    // Closes child before parent and accepts a half-open state. Partial payloads are dropped,
    // since a new transmitter may use the same sequence numbers again.
    void DropConnection() {
        if (ep) fi_close(&ep->fid);
        if (cq) fi_close(&cq->fid);
        if (domain) fi_close(&domain->fid);
        ep = nullptr;
        cq = nullptr;
        domain = nullptr;
        partial.clear();
        got.clear();
    }
    // A new request replaces the present connection. The caller still owns request and frees it.
    void Accept(fi_info* request) {
        DropConnection();
        fi_cq_attr cqa{};
        cqa.format = FI_CQ_FORMAT_MSG;
        // Waited on: a blocking read moves the bytes as they come.
        cqa.wait_obj = FI_WAIT_UNSPEC;
        cqa.size = 256;
        if (fi_domain(fabric, request, &domain, nullptr) != 0 || fi_cq_open(domain, &cqa, &cq, nullptr) != 0 ||
            fi_endpoint(domain, request, &ep, nullptr) != 0 || fi_ep_bind(ep, &eq->fid, 0) != 0 ||
            fi_ep_bind(ep, &cq->fid, FI_TRANSMIT | FI_RECV) != 0 || fi_enable(ep) != 0) {
            fi_reject(pep, request->handle, nullptr, 0);
            DropConnection();
            return;
        }
        // Receives are posted before the accept, so buffers are waiting when the first message
        // comes.
        for (Slot& s : slots) Post(s);
        if (fi_accept(ep, nullptr, 0) != 0) DropConnection();
    }
    // Adds one message to its payload, then posts the slot again, also when the message was
    // rejected; otherwise the receiver would run out of slots.
    void Take(Slot& s, size_t length) {
        cdiwire::Header h;
        const uint8_t *config = nullptr, *data = nullptr;
        if (cdiwire::ParseMessage(s.bytes.data(), length, h, &config, &data, nullptr)) {
            ReceivedPayload& p = partial[h.payload];
            if (p.bytes.size() != h.total) p.bytes.resize(h.total);
            p.stream = h.stream;
            p.ptpSeconds = h.ptpSeconds;
            p.ptpNanoseconds = h.ptpNanoseconds;
            p.userData = h.userData;
            if (h.configBytes) p.config.assign(reinterpret_cast<const char*>(config), h.configBytes);
            // Stays inside the buffer: ParseMessage has checked offset + bytes against total, and
            // bytes was just sized to total.
            std::memcpy(p.bytes.data() + h.offset, data, h.bytes);
            uint32_t& n = got[h.payload];
            n += h.bytes;
            // Complete by byte count, not by order. For a total of 2,500,000, n goes 1,048,576,
            // 2,097,152, 2,500,000 and the third chunk delivers. The reference passed to the
            // callback ends with the erase.
            if (n >= h.total) {
                if (onPayload) onPayload(p);
                partial.erase(h.payload);
                got.erase(h.payload);
            }
        }
        Post(s);
    }
    void Run() {
        while (!stop) {
            bool idle = true;
            uint32_t event = 0;
            fi_eq_cm_entry entry{};
            const ssize_t r = fi_eq_read(eq, &event, &entry, sizeof entry, 0);
            if (r == -FI_EAVAIL) {
                fi_eq_err_entry e{};
                fi_eq_readerr(eq, &e, 0);
            } else if (r > 0) {
                idle = false;
                if (event == FI_CONNREQ) {
                    Accept(entry.info);
                    // The info of a connection request belongs to the receiver of the event,
                    // whether or not Accept succeeded.
                    fi_freeinfo(entry.info);
                } else if (event == FI_CONNECTED) {
                    if (onConnection) onConnection(true);
                } else if (event == FI_SHUTDOWN) {
                    DropConnection();
                    if (onConnection) onConnection(false);
                }
            }
            if (cq) {
                fi_cq_msg_entry entries[8];
                // Bounded, so that connection events and a stop are seen.
                const ssize_t n = fi_cq_sread(cq, entries, 8, nullptr, 1);
                if (n == -FI_EAVAIL) {
                    fi_cq_err_entry e{};
                    fi_cq_readerr(cq, &e, 0);
                } else {
                    for (ssize_t i = 0; i < n; ++i) {
                        idle = false;
                        if (entries[i].flags & FI_RECV) Take(*static_cast<Slot*>(entries[i].op_context), entries[i].len);
                    }
                }
            }
            // Without a connection there is no blocking read to pace the loop, so it sleeps here.
            if (idle && !cq) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

Receiver::Receiver() = default;
Receiver::~Receiver() { Stop(); }

bool Receiver::Start(uint16_t port, OnPayload onPayload, OnConnection onConnection) {
    Stop();
    auto s = std::make_unique<State>();
    s->onPayload = std::move(onPayload);
    s->onConnection = std::move(onConnection);
    for (auto& slot : s->slots) slot.bytes.resize(kMessageBytes);
    fi_info* hints = TcpEndpointHints();
    if (!hints) return false;
    const std::string service = std::to_string(port);
    // FI_SOURCE makes the address the local one to listen on.
    const int r = fi_getinfo(FI_VERSION(1, 9), "127.0.0.1", service.c_str(), FI_SOURCE, hints, &s->info);
    fi_freeinfo(hints);
    if (r != 0 || !s->info) return false;
    fi_eq_attr eqa{};
    eqa.wait_obj = FI_WAIT_NONE;
    if (fi_fabric(s->info->fabric_attr, &s->fabric, nullptr) != 0 || fi_eq_open(s->fabric, &eqa, &s->eq, nullptr) != 0 ||
        fi_passive_ep(s->fabric, s->info, &s->pep, nullptr) != 0 || fi_pep_bind(s->pep, &s->eq->fid, 0) != 0 ||
        fi_listen(s->pep) != 0) {
        // Handed to state_ so that Stop closes whatever was opened.
        state_ = std::move(s);
        Stop();
        return false;
    }
    sockaddr_in a{};
    size_t len = sizeof a;
    // Reads the bound port back, which is how a request for port 0 learns the system's choice.
    if (fi_getname(&s->pep->fid, &a, &len) == 0) port_ = ntohs(a.sin_port);
    State* raw = s.get();
    s->thread = std::thread([raw] { raw->Run(); });
    state_ = std::move(s);
    return true;
}

// Does nothing when not started. Not for use inside a callback: those run on the thread joined
// here.
void Receiver::Stop() {
    if (!state_) return;
    state_->stop = true;
    if (state_->thread.joinable()) state_->thread.join();
    state_->DropConnection();
    if (state_->pep) fi_close(&state_->pep->fid);
    if (state_->eq) fi_close(&state_->eq->fid);
    if (state_->fabric) fi_close(&state_->fabric->fid);
    if (state_->info) fi_freeinfo(state_->info);
    state_.reset();
}

}  // namespace cdilayer
