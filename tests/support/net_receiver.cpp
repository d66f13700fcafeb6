/*
 * Receives what a sender transmits over UDP, or over TCP with a length before each frame, and
 * stores every packet with its arrival time for a test to wait on and copy out. One thread
 * receives and appends through Add, and m_ guards what it shares with the test. Separately,
 * RecoverFec rebuilds lost data packets from parity, by XOR or by solving equations over GF(2^8),
 * and ReadRecordFile splits a file into its length-prefixed records.
 */
#include "tests/support/net_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "encoder/net/fec.h"
#include "encoder/net/kopl_wire.h"
#include "tests/support/kopl_peer.h"

NetTestReceiver::NetTestReceiver(Transport transport, uint32_t address) : transport_(transport) {
    socket_ = plat::SocketCreate(transport == kTcp ? plat::kSocketTcp : plat::kSocketUdp);
    plat::SocketBind(socket_, plat::SocketAddress{address, 0});
    if (transport == kTcp) plat::SocketListen(socket_, 4);
    else plat::SocketSetOption(socket_, plat::kSocketReceiveBuffer, 8 << 20);
    plat::SocketAddress a;
    plat::SocketLocalAddress(socket_, a);
    port_ = a.port;
    thread_ = std::thread([this] { Serve(); });
}

NetTestReceiver::~NetTestReceiver() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    // The loop polls the flag between receives of at most 100 ms.
    thread_.join();
    plat::SocketClose(socket_);
}

void NetTestReceiver::SendRaw(const plat::SocketAddress& to, const std::vector<uint8_t>& bytes) {
    plat::SocketSendTo(socket_, bytes.data(), bytes.size(), to, 1000);
}

// A second call keeps the existing state, so the pointer that Serve copied under the lock stays
// usable after the lock is dropped.
void NetTestReceiver::AcknowledgeKopl() {
    std::lock_guard<std::mutex> lk(m_);
    if (!kopl_) kopl_ = std::make_unique<KoplReceiveState>();
}

void NetTestReceiver::Add(const uint8_t* data, size_t length) {
    ReceivedPacket p;
    if (length >= static_cast<size_t>(kNetHeaderBytes)) p.header = NetPacketHeader::Read(data);
    p.bytes.assign(data, data + length);
    p.arrivedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> lk(m_);
    packets_.push_back(std::move(p));
    cv_.notify_all();
}

void NetTestReceiver::Serve() {
    auto stopped = [this] {
        std::lock_guard<std::mutex> lk(m_);
        return stop_;
    };
    std::vector<uint8_t> buffer(65536);
    if (transport_ == kUdp) {
        while (!stopped()) {
            plat::SocketAddress from;
            const long n = plat::SocketReceiveFrom(socket_, buffer.data(), buffer.size(), &from, 100);
            if (n <= 0) continue;
            KoplReceiveState* kopl;
            {
                std::lock_guard<std::mutex> lk(m_);
                kopl = kopl_.get();
            }
            if (!kopl) {
                Add(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            if (n < kKoplHeaderBytes) continue;
            std::vector<uint8_t> ack;
            const bool fresh = kopl->Take(buffer.data(), static_cast<size_t>(n), &ack);
            // An acknowledgement goes out whatever Take returned. Only datagrams it reports as
            // fresh, with bytes after the KOPL header, are stored, and without that header.
            plat::SocketSendTo(socket_, ack.data(), ack.size(), from, 100);
            if (fresh && n > kKoplHeaderBytes) Add(buffer.data() + kKoplHeaderBytes, static_cast<size_t>(n - kKoplHeaderBytes));
        }
        return;
    }
    plat::Socket peer;
    while (!stopped() && !peer.Valid()) peer = plat::SocketAccept(socket_, nullptr, 100);
    std::vector<uint8_t> stream;
    while (!stopped() && peer.Valid()) {
        const long n = plat::SocketReceive(peer, buffer.data(), buffer.size(), 100);
        if (n == 0) break;
        if (n < 0) continue;
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
        size_t pos = 0;
        // TCP keeps no frame boundaries, so bytes gather in stream until a little-endian length
        // and that many bytes are there. The bytes 05 01 announce 261 bytes; with only 200 behind
        // them the loop stops and the partial frame waits for the next receive.
        while (stream.size() - pos >= 2) {
            const size_t len = stream[pos] | stream[pos + 1] << 8;
            if (len == 0 || len > 2000) {
                std::lock_guard<std::mutex> lk(m_);
                ++badFrames_;
            }
            if (stream.size() - pos - 2 < len) break;
            Add(stream.data() + pos + 2, len);
            pos += 2 + len;
        }
        stream.erase(stream.begin(), stream.begin() + static_cast<long>(pos));
    }
    plat::SocketClose(peer);
}

bool NetTestReceiver::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= count; });
}

std::vector<ReceivedPacket> NetTestReceiver::Packets() {
    std::lock_guard<std::mutex> lk(m_);
    return packets_;
}

size_t NetTestReceiver::Count() {
    std::lock_guard<std::mutex> lk(m_);
    return packets_.size();
}

int NetTestReceiver::BadFrames() {
    std::lock_guard<std::mutex> lk(m_);
    return badFrames_;
}

namespace {

bool IsParity(uint8_t kind) { return kind == kKindFecXor || kind == kKindFecErasure; }

// Gauss-Jordan inversion over GF(2^8); false when a pivot stays zero.
bool Invert(std::vector<std::vector<uint8_t>>& m) {
    const GfTables& gf = Gf();
    const size_t n = m.size();
    std::vector<std::vector<uint8_t>> inv(n, std::vector<uint8_t>(n, 0));
    for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
    for (size_t c = 0; c < n; ++c) {
        // A zero pivot has no inverse, so a lower row with a nonzero entry in column c is swapped
        // up. Every step done to m is repeated on inv, which turns the identity into the inverse.
        size_t p = c;
        while (p < n && m[p][c] == 0) ++p;
        if (p == n) return false;
        std::swap(m[p], m[c]);
        std::swap(inv[p], inv[c]);
        const uint8_t f = gf.inv[m[c][c]];
        for (size_t k = 0; k < n; ++k) {
            m[c][k] = gf.mul[f][m[c][k]];
            inv[c][k] = gf.mul[f][inv[c][k]];
        }
        for (size_t r = 0; r < n; ++r) {
            if (r == c || m[r][c] == 0) continue;
            // g is a copy because the loop below overwrites m[r][c]. Subtraction is XOR in this
            // field, so the loop clears column c from row r.
            const uint8_t g = m[r][c];
            for (size_t k = 0; k < n; ++k) {
                m[r][k] ^= gf.mul[g][m[c][k]];
                inv[r][k] ^= gf.mul[g][inv[c][k]];
            }
        }
    }
    m.swap(inv);
    return true;
}

// XORing the packets that arrived back out of the parity leaves the missing one, padded with
// zeros. The length word works the same way: for sizes 100 and 60 it is 88, and 88 XOR 100 gives
// back 60.
void RecoverXor(const ReceivedPacket& parity, const std::map<uint16_t, const ReceivedPacket*>& data, FecRecovery& out) {
    const uint8_t* p = parity.bytes.data() + kNetHeaderBytes;
    const size_t plen = parity.bytes.size() - kNetHeaderBytes;
    if (plen < 5) return;
    const uint16_t first = GetLe16(p);
    const int count = p[2];
    uint16_t lengthWord = GetLe16(p + 3);
    std::vector<uint8_t> acc(p + 5, p + plen);
    int missing = -1, lost = 0;
    for (int i = 0; i < count; ++i) {
        // The cast wraps sequence numbers: first 65534 and i 3 give 1.
        const uint16_t seq = static_cast<uint16_t>(first + i);
        auto it = data.find(seq);
        if (it == data.end()) {
            missing = seq;
            ++lost;
            continue;
        }
        const auto& b = it->second->bytes;
        lengthWord ^= static_cast<uint16_t>(b.size());
        for (size_t k = 0; k < b.size() && k < acc.size(); ++k) acc[k] ^= b[k];
    }
    if (lost == 0) return;
    // One parity can supply only one unknown packet, and a length beyond acc would ask for bytes
    // the parity does not hold.
    if (lost > 1 || lengthWord > acc.size()) {
        ++out.groupsLeft;
        return;
    }
    acc.resize(lengthWord);
    out.rebuilt[static_cast<uint16_t>(missing)] = acc;
}

// Solves for d records with d equations. A received packet gives an identity row, and a parity row
// stands in for each missing one; the inverted matrix then holds the weights that rebuild a record
// from the known ones. parities must not be empty, because the group's first sequence, d and
// length come from its first entry.
void RecoverErasure(const std::vector<const ReceivedPacket*>& parities,
                    const std::map<uint16_t, const ReceivedPacket*>& data, FecRecovery& out) {
    const uint8_t* h = parities[0]->bytes.data() + kNetHeaderBytes;
    const uint16_t first = GetLe16(h);
    const int d = h[2];
    const int length = GetLe16(h + 4);
    std::vector<int> missing;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < d; ++i) {
        auto it = data.find(static_cast<uint16_t>(first + i));
        if (it == data.end()) {
            missing.push_back(i);
            continue;
        }
        std::vector<uint8_t> row(static_cast<size_t>(d), 0);
        row[static_cast<size_t>(i)] = 1;
        rows.push_back(row);
        // A record is the packet's size in two bytes, the packet, then zeros up to length, so all
        // records line up and a rebuilt one states its own size. With length 102, a 40-byte packet
        // is followed by 60 zeros.
        std::vector<uint8_t> rec(static_cast<size_t>(length), 0);
        const auto& b = it->second->bytes;
        PutLe16(rec.data(), static_cast<uint32_t>(b.size()));
        std::copy(b.begin(), b.begin() + std::min<long>(static_cast<long>(b.size()), length - 2), rec.begin() + 2);
        records.push_back(rec);
    }
    if (missing.empty()) return;
    if (missing.size() > parities.size()) {
        ++out.groupsLeft;
        return;
    }
    const GfTables& gf = Gf();
    for (size_t k = 0; k < missing.size(); ++k) {
        const uint8_t* q = parities[k]->bytes.data() + kNetHeaderBytes;
        const int j = q[3];
        std::vector<uint8_t> row(static_cast<size_t>(d));
        // Powers of a nonzero field element repeat after 255, so the exponent can be reduced: i 20
        // and j 13 give 260, which is power 5.
        for (int i = 0; i < d; ++i) row[static_cast<size_t>(i)] = gf.Power(i * j % 255);
        rows.push_back(row);
        records.emplace_back(q + kFecErasureHeaderBytes, q + kFecErasureHeaderBytes + length);
    }
    if (!Invert(rows)) {
        ++out.groupsLeft;
        return;
    }
    for (int i : missing) {
        std::vector<uint8_t> rec(static_cast<size_t>(length), 0);
        for (int k = 0; k < d; ++k) {
            const uint8_t c = rows[static_cast<size_t>(i)][static_cast<size_t>(k)];
            if (!c) continue;
            for (int b = 0; b < length; ++b) rec[static_cast<size_t>(b)] ^= gf.mul[c][records[static_cast<size_t>(k)][static_cast<size_t>(b)]];
        }
        // This size is a result of the calculation, so it is checked against the record before it
        // bounds the copy.
        const int n = GetLe16(rec.data());
        if (n == 0 || n > 4094 || n > length - 2) {
            ++out.groupsLeft;
            continue;
        }
        out.rebuilt[static_cast<uint16_t>(first + i)] = std::vector<uint8_t>(rec.begin() + 2, rec.begin() + 2 + n);
    }
}

}  // namespace

FecRecovery RecoverFec(const std::vector<ReceivedPacket>& packets) {
    FecRecovery out;
    std::map<uint16_t, const ReceivedPacket*> data;
    std::map<uint16_t, std::vector<const ReceivedPacket*>> erasure;  // by first sequence
    // Data packets are indexed in a pass of their own because parity may arrive before the packets
    // it covers. A repeated sequence counts once and its first copy is kept. The maps point into
    // packets, which must outlive them.
    for (const auto& p : packets) {
        if (p.bytes.size() < static_cast<size_t>(kNetHeaderBytes)) continue;
        if (IsParity(p.header.kind)) continue;
        if (data.emplace(p.header.sequence, &p).second) ++out.dataReceived;
    }
    for (const auto& p : packets) {
        if (p.header.kind == kKindFecXor) RecoverXor(p, data, out);
        if (p.header.kind == kKindFecErasure && p.bytes.size() >= static_cast<size_t>(kNetHeaderBytes + 6))
            erasure[GetLe16(p.bytes.data() + kNetHeaderBytes)].push_back(&p);
    }
    for (auto& [first, list] : erasure) {
        // Ordering by parity index makes the choice of parities independent of arrival order. The
        // size check before insertion keeps this byte within the packet.
        std::sort(list.begin(), list.end(), [](const ReceivedPacket* a, const ReceivedPacket* b) {
            return a->bytes[kNetHeaderBytes + 3] < b->bytes[kNetHeaderBytes + 3];
        });
        RecoverErasure(list, data, out);
    }
    return out;
}

std::vector<std::vector<uint8_t>> ReadRecordFile(const std::string& path, size_t skipHeader) {
    std::vector<std::vector<uint8_t>> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<uint8_t> all;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
    std::fclose(f);
    size_t pos = skipHeader;
    // A record is the byte 0xB6, a four-byte little-endian length and the payload. Length bytes 2C
    // 01 00 00 mean 300, so pos moves on by 305. Another marker or a record cut short ends the
    // loop, and the records before it are still returned.
    while (pos + 5 <= all.size() && all[pos] == 0xB6) {
        const size_t len = all[pos + 1] | all[pos + 2] << 8 | all[pos + 3] << 16 | static_cast<size_t>(all[pos + 4]) << 24;
        if (pos + 5 + len > all.size()) break;
        out.emplace_back(all.begin() + static_cast<long>(pos + 5), all.begin() + static_cast<long>(pos + 5 + len));
        pos += 5 + len;
    }
    return out;
}
