// The send thread: drains the ring through the transport, paced by two byte
// buckets, with stuffing, interleaving, rate measurement and impairments.
#include <algorithm>
#include <cstdlib>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/system_timer.h"
#include "encoder/core/text.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/pacing.h"
#include "encoder/net/packet_header.h"
#include "encoder/net/send_layer_state.h"
#include "platform/clock.h"
#include "platform/thread.h"

// One thread takes ready packets from the ring, waits until the pacer allows the next one, and
// hands it to the transport. PacingSetup has to run before StartSendThread, because the thread
// uses the pacer, the interleaver and the read cursor without a lock. Other threads reach it
// through atomics: acceleration requests, simulated impairments and the published rates. A packet
// leaves the ring once it is sent, dropped on purpose, discarded because streaming is off, or too
// old; until then it is tried again. The mark below holds the step the loop last reached.
std::atomic<int> NET_ThreadMark{0};

using namespace netl;

namespace {

#define NETW_LOG(level, ...) LogPrint(level, AppTimeMs(), "NETW", __VA_ARGS__)

NetPacer pacer;
NetRateMeter meter;
NetInterleave interleave;
std::atomic<uint32_t> historyRate{0}, windowRate{0};
// A one-place mailbox: -1 means no request, and the thread takes the value by exchanging -1 back
// in. A newer request replaces one not yet taken.
std::atomic<double> accelerateRequest{-1};
std::atomic<double> outageUntil{0}, stallUntil{0};
std::atomic<int> lossPercent{0};
int readPos = 0;
// In seconds; the age limits below multiply it by 1000.
double bufferTime = 0;
NetLinkStat linkStats[kNetLinkStats];

double Now() { return MonotonicUs() * 1e-6; }

void WaitTick(uint32_t ms) {
    if (plat::Event* tick = SystemTimerEvent()) tick->Wait(ms);
    else plat::SleepMs(ms);
}

// Copies the meter's results into atomics, so that the bitrate getters never touch the meter
// itself.
void PublishRates() {
    historyRate = meter.HistoryRate();
    windowRate = meter.WindowRate();
}

// The impairment test in front of the transport: true drops the packet.
bool Impaired(double now) {
    const double stall = stallUntil.load();
    if (stall > 0) {
        // The sleep is capped at one second per call, so a long stall does not keep the thread
        // from seeing a stop for its whole length.
        if (now < stall) plat::SleepMs(static_cast<uint32_t>(std::min(1000.0, (stall - now) * 1000)));
        else stallUntil = 0;
    }
    const double outage = outageUntil.load();
    if (outage > 0) {
        if (now < outage) return true;
        // Cleared here, when a packet is tested after the end time, so NET_IsSimulationActive can
        // stay true for a while after the outage has run out.
        outageUntil = 0;
    }
    const int p = lossPercent.load();
    // The draw divided by 327 lies between 0 and 100. A setting of 5 drops draws 0 to 5, which is
    // 1962 of 32768 values or about 6 percent; 100 drops everything, and 0 is excluded beforehand.
    return p != 0 && p >= (std::rand() & 0x7FFF) / 327;
}

// The next slot to send, -1 when none is ready or a stop came.
int ChooseSlot(SendLayer& L) {
    if (L.fec.depth > 0 && L.fec.mode != kFecOff) {
        for (int n = 0; n < kRingSlots && !L.stop.load(); ++n) {
            const int pos = interleave.Position();
            // The cursor stays on the slot it returns, so a failed send finds the same packet on
            // the next pass; ReleaseSlot moves it on. The acquire load of the length makes the
            // packet bytes written before it visible here.
            if (SlotLength(L.ring[pos])) return pos;
            interleave.Next();
        }
        return -1;
    }
    // At most one lap of the ring, so the search ends even if the count says there are packets but
    // no slot is marked ready.
    for (int n = 0; n < kRingSlots && !L.stop.load(); ++n) {
        if (SlotLength(L.ring[readPos])) return readPos;
        readPos = (readPos + 1) % kRingSlots;
    }
    return -1;
}

// The position must be the one ChooseSlot just returned, since the cursor in use steps on from
// there. The length is cleared before the packet count falls, because that count is what tells
// QueueOne there is room; the other way round, a newly written slot could have its mark wiped.
void ReleaseSlot(SendLayer& L, int pos, int length) {
    L.queuedBytes.fetch_sub(length, std::memory_order_relaxed);
    SetSlotLength(L.ring[pos], 0);
    L.queuedPackets.fetch_sub(1, std::memory_order_relaxed);
    if (L.fec.depth > 0 && L.fec.mode != kFecOff) interleave.Next();
    else readPos = (readPos + 1) % kRingSlots;
}

// Recording without sending: nothing drains the ring, so the packets go as
// sent and the record file (written at queueing) keeps every packet.
void DiscardQueued(SendLayer& L) {
    while (L.queuedPackets.load() > 0 && !L.stop.load()) {
        const int pos = ChooseSlot(L);
        if (pos < 0) break;
        ReleaseSlot(L, pos, SlotLength(L.ring[pos]));
    }
}

// The age limit of a packet that cannot be sent: the packets behind one
// dropped for its age that are past the limit too go with it, not one per
// pass of failed sends (a decoder gone for a minute would otherwise get a
// minute-old backlog when it comes back).
void DropStale(SendLayer& L, double limitMs) {
    while (L.queuedPackets.load() > 0 && !L.stop.load()) {
        const int pos = ChooseSlot(L);
        if (pos < 0) return;
        NetQueueSlot& slot = L.ring[pos];
        // Moving oldestTime up to the packet at the cursor makes NET_GetBufferDelay measure that
        // packet's age. With a limit of 5500 and a newest time of 20000, a packet stamped 14000
        // goes and one stamped 14500 stays.
        if (TimeStampLater(slot.timeStamp, L.oldestTime.load())) L.oldestTime = slot.timeStamp;
        if (NET_GetBufferDelay() <= limitMs) return;
        ReleaseSlot(L, pos, SlotLength(slot));
    }
}

void* SendPacketsThread(void*) {
    SendLayer& L = Layer();
    NETW_LOG(3, "SendPacketsThread thread started TID=%u", plat::CurrentThreadId());
    NET_ThreadMark = 1;
    meter.Reset(static_cast<uint32_t>(pacer.target()), bufferTime);
    PublishRates();
    double now = Now();
    pacer.Restart(now);
    // Half a second back, so that the first status line can come after 0.5 s rather than a full
    // second.
    double lastStatus = now - 0.5;
    int pendingBytes = 0, stuffed = 0;
    while (!L.stop.load()) {
        now = Now();
        const double accel = accelerateRequest.exchange(-1);
        if (accel >= 0) pacer.AccelerateFor(now, static_cast<int>(accel));
        if (EncoderRunning() && NET_IsStreaming()) {
            // When the meter does not take the sample, the bytes stay in pendingBytes and are
            // offered again with those of later packets.
            if (meter.AddSample(now, pendingBytes)) {
                pendingBytes = 0;
                PublishRates();
            }
        } else {
            meter.Reset(static_cast<uint32_t>(pacer.target()), bufferTime);
            PublishRates();
            // With no stream running, the pacer is restarted on each pass, so an idle spell does
            // not count as sending time once the stream begins.
            pacer.Restart(now);
        }
        if (!NET_IsStreaming()) {
            NET_ThreadMark = 2;
            DiscardQueued(L);
            L.queuedEvent.Wait(16);
            continue;
        }
        const bool queueShort = L.queuedPackets.load() < L.threshold;
        // The buckets are drained for the time passed before Paced looks at them; otherwise the
        // test would use an old fill level.
        pacer.Drain(now, queueShort);
        if (pacer.Paced()) {
            NET_ThreadMark = 4;
            WaitTick(1);
            continue;
        }
        if (queueShort) {
            if (StuffingEnabled.load() && MetaStored()) {
                if (pacer.ShapingOver()) {
                    NET_ThreadMark = 5;
                    WaitTick(1);
                } else if (NET_SendStuffing()) {
                    ++stuffed;
                }
            } else {
                NET_ThreadMark = 9;
                // The time-out bounds how long a stop or a change of the streaming flag can go
                // unnoticed if nobody sets the event.
                L.queuedEvent.Wait(16);
            }
            continue;
        }
        const int pos = ChooseSlot(L);
        if (pos < 0) continue;
        NetQueueSlot& slot = L.ring[pos];
        const int length = SlotLength(slot);
        if (!L.oldestSet.load() || TimeStampLater(slot.timeStamp, L.oldestTime.load())) {
            L.oldestTime = slot.timeStamp;
            L.oldestSet = 1;
        }
        NET_ThreadMark = 20;
        bool sent = false;
        if (Impaired(now)) {
            sent = true;  // dropped on purpose: it leaves the ring as sent
        } else {
            TransportSend send = L.send.load();
            // Up to 16 tries in a pass, cut short by a stop or by streaming going off. With no
            // transport set, nothing is sent and the packet keeps its slot.
            for (int attempt = 0; attempt < 16 && NET_IsStreaming() && !L.stop.load(); ++attempt) {
                if (send && send(slot.packet, length)) {
                    sent = true;
                    break;
                }
            }
        }
        if (sent || !NET_IsStreaming()) {
            // Pacing and rate count what goes on the link: a 1316-byte packet with a transport
            // overhead of 28 counts as 1344.
            const int wire = length + L.transportOverhead.load();
            pacer.Add(wire);
            pendingBytes += wire;
            ReleaseSlot(L, pos, length);
        } else if (NET_GetBufferDelay() > 1000 * bufferTime + 5000) {
            ReleaseSlot(L, pos, length);
            DropStale(L, 1000 * bufferTime + 5000);
        }
        if (now - lastStatus > 1.0) {
            NETW_LOG(3,
                     "Buffer status: resendq=%7d mainq=%7d packets BytesInBuffer=%7d NetBufferDelay=%7d Stuff+%i",
                     0, L.queuedPackets.load(), L.queuedBytes.load(), NET_GetBufferDelay(), stuffed);
            stuffed = 0;
            lastStatus = now;
        }
        NET_ThreadMark = 25;
    }
    NETW_LOG(3, "SendPacketsThread encoding thread exit.");
    return nullptr;
}

}  // namespace

namespace netl {

void PacingSetup() {
    ProfileSection* s = ProfileGlobal();
    // Without a profile, the defaults given in the calls below apply.
    auto get = [s](const char* key, int def) { return s ? s->GetInt(key, def) : def; };
    SendLayer& L = Layer();
    bufferTime = GetEncoderBufferTime();
    pacer.Setup(GetTargetBitrate(), get("ShapingLimit", 150), get("ShapingPeakBand", 300), bufferTime,
                NET_GetIpPackSize(), L.shaping.load() != 0);
    pacer.Restart(Now());
    interleave.Setup(L.fec.depth, L.fec.GroupSize(), kRingSlots);
    readPos = 0;
    // Throws away a request left over from before this set-up.
    accelerateRequest = -1;
    NETW_LOG(3, "Mode %s Shaping %s Stuffing %s", L.kopl.load() ? "KOPL" : "UDP", L.shaping.load() ? "ON" : "OFF",
             StuffingEnabled.load() ? "ON" : "OFF");
    NETW_LOG(3, "BR Target:%iKbps Accelerated:%iKbps Peak:%iKbps", pacer.target(), pacer.accelerated(),
             pacer.peak());
}

void StartSendThread() {
    SendLayer& L = Layer();
    L.thread = plat::ThreadStart(&SendPacketsThread, nullptr);
    // A refused priority is not an error: the thread runs on, and the message appears once per
    // process.
    if (L.thread && !plat::SetThreadPriority(L.thread, plat::ThreadPriority::Highest)) {
        static std::atomic<int> once{0};
        if (!once.exchange(1)) NETW_LOG(3, "SendPacketsThread: highest priority refused, runs at normal priority");
    }
}

void ResetRateMeter(bool toZero) {
    meter.Reset(toZero ? 0 : static_cast<uint32_t>(pacer.target()), bufferTime);
    PublishRates();
}

}  // namespace netl

bool NET_SendStuffing() {
    SendLayer& L = Layer();
    // Does not wait for the lock, so a producer holding it cannot hold up the send thread; false
    // simply means another try on a later pass.
    if (!L.lock.TryEnter()) return false;
    NET_ThreadMark = 41;
    bool queued = false;
    if ((NET_IsStreaming() || EncoderRunning()) && MetaStored()) {
        static uint8_t body[4096];  // under the layer lock
        // Under KOPL four bytes are left free, so a maxPayload of 1400 gives a body of 1396. A
        // result of zero or less queues nothing.
        const int size = std::min<int>(L.maxPayload.load() - (L.kopl.load() ? 4 : 0), sizeof body);
        const int n = MetaCopy(body, sizeof body);
        // Behind the META's own bytes the stuffing carries nothing of meaning.
        if (n < size) std::fill(body + n, body + size, 0);
        if (size > 0) queued = QueueOne(L.newestTime.load(), kKindMeta, body, size, 1) != Queued::Refused;
    }
    L.lock.Leave();
    NET_ThreadMark = 43;
    return queued;
}

// Negative times become 0, which keeps -1 free to mean "no request".
void NET_AccelerateFor(int ms) { accelerateRequest = std::max(0, ms); }
int NET_GetCurrentBitrate() { return static_cast<int>(historyRate.load()); }
int NET_GetWindowBitrate() { return static_cast<int>(windowRate.load()); }
int NET_IsShapingEnabled() { return Layer().shaping.load(); }

void NET_SimulateOutage(int ms) { outageUntil = Now() + ms / 1000.0; }
void NET_SimulateStall(int ms) { stallUntil = Now() + ms / 1000.0; }
void NET_SimulateLoss(int percent) {
    if (percent != 0) std::srand(static_cast<unsigned>(MonotonicMs()));
    lossPercent = std::min(percent, 100);
}
bool NET_IsSimulationActive() { return outageUntil.load() > 0 || stallUntil.load() > 0 || lossPercent.load() != 0; }

void NetLinkStat::Reset() {
    state = 0;
    name[0] = 0;
    address[0] = 0;
    bytesSent = 0;
    packetsSent = 0;
    rate = 0;
    rttPeak = rttAverage = rttCurrent = cwndActual = cwndMin = cwndMax = 0;
    lost = 0;
}

int NetLinkStat::Format(const NetLinkStat& r, char* buffer, size_t size) {
    static const char* const states[] = {"DISABLED", "STARTUP", "ONLINE", "DEAD"};
    const int st = r.state.load();
    int n = splprintf(buffer, size, "state=%s;name=%s;addr=%s;sent=%zu;pack=%u;rate=%u",
                      st >= 0 && st <= 3 ? states[st] : "N/A", r.name, r.address,
                      static_cast<size_t>(r.bytesSent.load()), r.packetsSent.load(), r.rate.load());
    // The KOPL figures are added only if the first part left room in the buffer.
    if (KoplInUse() && static_cast<size_t>(n) < size)
        n += splprintf_at(buffer, size, static_cast<size_t>(n),
                          ";lost=%u;rtt_curr=%i;rtt_peak=%i;rtt_avrg=%i;cwnd_act=%i;cwnd_min=%i;cwnd_max=%i",
                          r.lost.load(), r.rttCurrent.load(), r.rttPeak.load(), r.rttAverage.load(),
                          r.cwndActual.load(), r.cwndMin.load(), r.cwndMax.load());
    return n;
}

// An index out of range gets the nearest record, so -1 returns record 0 and the caller always has
// a valid reference.
NetLinkStat& NET_LinkStat(int index) { return linkStats[std::clamp(index, 0, kNetLinkStats - 1)]; }

int NET_CountActiveLinks() {
    int n = 0;
    // Any state but 0 counts, including DEAD.
    for (const auto& r : linkStats) n += r.state.load() != 0;
    return n;
}
