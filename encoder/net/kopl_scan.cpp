// The machine's third thread: keeps one path per usable interface, reports
// each path once a second and fills the send layer's link statistics.
#include <algorithm>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/net/kopl_machine.h"
#include "encoder/net/net_layer.h"
#include "platform/socket.h"
#include "platform/thread.h"

// One scan pass lists the adapters that pass the filters, then, under the machine lock, reports on
// the paths, drops dead, aged or unwanted ones and creates the absent ones. The scan loop at the
// end drives the rest, and a path's identity throughout is its local address together with its
// name. Removing and creating a path both give up the machine lock midway, so slot contents read
// before such a call have to be read again. Removal comes before creation, so a slot freed in a
// pass can be refilled in that same pass.
#define KOPL_LOG(level, ...) LogPrint(level, AppTimeMs(), "KOPL", __VA_ARGS__)

namespace {

bool StreamRunning() { return EnableNetworkSend.load() == 1; }

bool HasPrefix(const char* text, const std::string& prefix) {
    return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// Gives the log text and, through code, the number stored in the link statistics. READY and BUSY
// share code 2, so the statistics do not tell them apart.
const char* StateText(int state, int* code) {
    switch (state) {
    case MPUDP_flow::kReady: *code = 2; return "READY";
    case MPUDP_flow::kBusy: *code = 2; return "BUSY";
    case MPUDP_flow::kEcho: *code = 1; return "ECHO";
    case MPUDP_flow::kDead: *code = 3; return "DEAD";
    default: *code = 0; return "unknown";
    }
}

}  // namespace

void* MPUDP_MACHINE::ScanEntry(void* self) {
    static_cast<MPUDP_MACHINE*>(self)->ThreadScanUpdateFlows();
    return nullptr;
}

// An entry may name either the address or the adapter description. An empty list matches nothing,
// so the caller has to treat an empty use list separately.
bool MPUDP_MACHINE::Matches(const std::vector<std::string>& list, const Candidate& c, const char* description) const {
    for (const std::string& prefix : list)
        if (HasPrefix(c.addressText, prefix) || HasPrefix(description, prefix)) return true;
    return false;
}

// Fills out with at most kSlots entries and returns their number; out must have room for that
// many.
int MPUDP_MACHINE::ListCandidates(Candidate* out) {
    std::vector<std::string> use, skip;
    {
        // The lists are copied so that walking the adapters and logging run without the machine
        // lock.
        plat::LockGuard lk(lock_);
        use = useList_;
        skip = skipList_;
    }
    int n = 0;
    char address[24], description[264];
    for (int i = 0; n < kSlots && GetAdapterIP4(i, address, description); ++i) {
        Candidate c{};
        strlcpy(c.addressText, address, sizeof c.addressText);
        plat::ParseIPv4(address, c.address);
        // An empty use list admits every adapter, and a skip match overrides a use match.
        const bool used = (use.empty() || Matches(use, c, description)) && !Matches(skip, c, description);
        if (!used) {
            KOPL_LOG(3, "SKIP ip=%s; name=%s;", address, description);
            continue;
        }
        if (!antiJamming_) {
            strlcpy(c.name, description, sizeof c.name);
            KOPL_LOG(3, "USE %d] ip=%s; name=%s;", n, address, c.name);
            out[n++] = c;
            continue;
        }
        // Anti-jamming yields eight candidates per adapter, with equal address but names ending in
        // _A to _H, which is why paths are compared by name too. Four adapters fill the 32 slots.
        for (char letter = 'A'; letter <= 'H' && n < kSlots; ++letter) {
            splprintf(c.name, sizeof c.name, "%s_%c", description, letter);
            KOPL_LOG(3, "USE %d] ip=%s; name=%s;", n, address, c.name);
            out[n++] = c;
        }
    }
    return n;
}

// Steps 3 to 6 of a pass, with the machine lock held.
void MPUDP_MACHINE::ReportAndReap(bool streaming, int* windowSum) {
    // Counts statistics rows separately from slots, so the rows stay contiguous when slots between
    // paths are free.
    int row = 0;
    uint32_t rateSum = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        MPUDP_flow* f = slots_[slot];
        if (!f) continue;
        *windowSum += f->WindowInEffect();
        const MPUDP_flow::Report r = f->TakeReport();
        int code = 0;
        const char* state = StateText(r.state, &code);
        if (streaming) {
            // The added 1 avoids a division by zero before anything was sent. With 5 lost of 99
            // sent this is 5 * 1000000 / 100 * 0.0001 = 5 percent.
            const double totalPercent = static_cast<double>(r.packetsLost) * 1000000.0 / (r.packetsSent + 1) * 0.0001;
            // The lifetime counters less their values at the last report give the figures for this
            // interval alone.
            const uint64_t lost = r.packetsLost - r.lostAtReport;
            const uint64_t sent = r.packetsSent - r.sentAtReport;
            const double percent = static_cast<double>(lost) * 1000000.0 / (sent + 1) * 0.0001;
            const uint64_t sinceRate = f->BytesSinceRate();
            const uint32_t rate = f->Bitrate();
            rateSum += rate;
            char total[32], since[32], current[16];
            FormatWithUnit(static_cast<int64_t>(r.bytesSent), total, sizeof total);
            FormatWithUnit(static_cast<int64_t>(sinceRate), since, sizeof since);
            if (r.currentRtt == kKoplNoRtt) strlcpy(current, "N/A", sizeof current);
            else splprintf(current, sizeof current, "%3d", static_cast<int>(r.currentRtt));
            KOPL_LOG(3, "Flow#%d state=%5s (%c) %16s | sentSZ=%s(+%s)B currBR=%5dKbps sentDP=%+d ackDP=%+d rcvDP=%+d",
                     slot, state, r.slowStart ? 'F' : ' ', f->AddressText(), total, since, static_cast<int>(rate),
                     static_cast<int>(sent), static_cast<int>(r.acksProcessed), static_cast<int>(r.packetsReceived));
            KOPL_LOG(3,
                     "   AckTO=%3d RealRTT=%3d AckRTT=%3d PeakRTT=%3d CurrRTT=%s  | Cwnd=%3d AckQ=%3d | ActRS=%u "
                     "PeakRS=%u Lost=%5lli(%2.2f%%)+%d(%d%%)",
                     static_cast<int>(ackTimeout_.load()), static_cast<int>(r.realRtt), static_cast<int>(r.ackRtt),
                     static_cast<int>(r.peakRtt), current, r.window, r.inFlight, r.sendRecvGap, r.peakGap,
                     static_cast<long long>(r.packetsLost), totalPercent, static_cast<int>(lost), static_cast<int>(percent));
            NetLinkStat& s = NET_LinkStat(row++);
            s.state = code;
            // Anti-jamming paths can share an address, so the shown address gets the start time
            // modulo 512 as a suffix: a start time of 5130 shows as 10.
            strlcpy(s.name, f->Name(), sizeof s.name);
            if (antiJamming_)
                splprintf(s.address, sizeof s.address, "%s:%3d", f->AddressText(), static_cast<int>(f->StartTime() % 512));
            else
                strlcpy(s.address, f->AddressText(), sizeof s.address);
            s.bytesSent = r.bytesSent;
            s.packetsSent = static_cast<uint32_t>(r.packetsSent);
            s.rate = rate;
            s.rttPeak = static_cast<int>(r.peakRtt);
            s.rttAverage = static_cast<int>(r.realRtt);
            // Without a current sample the row keeps the value it had.
            if (r.currentRtt != kKoplNoRtt) s.rttCurrent = static_cast<int>(r.currentRtt);
            s.cwndActual = r.window;
            s.cwndMin = r.windowMin;
            s.cwndMax = r.windowMax;
            s.lost = static_cast<uint32_t>(r.packetsLost);
        }
        // Has to be the last use of f in the loop body, since RemoveFlow deletes it. A dead path
        // still appears in this pass's report and window sum.
        if (f->GetState() == MPUDP_flow::kDead) RemoveFlow(slot, "DEAD");
    }
    // Rates are summed only while streaming, so this becomes 0 otherwise.
    pathRateSum_ = rateSum;
    const int64_t now = MonotonicMs();
    // Guards the division: if the clock has not advanced, the acknowledged bytes stay and count
    // towards the next pass.
    if (now > rateTime_) {
        // Bytes over milliseconds to Kbps of 1024 bits: 1280000 bytes in 1000 ms give 10240000
        // bits per second, shifted to 10000.
        dataTxSpeed_ = static_cast<uint32_t>((ackedBytes_ * 8000 / static_cast<uint64_t>(now - rateTime_)) >> 10);
        ackedBytes_ = 0;
        rateTime_ = now;
    }
    if (streaming) {
        KOPL_LOG(3, "TOTAL Cwnd Sum=%d max=%d EncLatency=%d Snt=%i Rdy=(%i)+Rej=(%i)=%i DataTxSpeed=%uKbps", *windowSum,
                 budget_.load(), latencyHint_.load(), awaitingCount_.load(), sendCount_.load(),
                 retransmitCount_.load(), sendCount_.load() + retransmitCount_.load(), dataTxSpeed_.load());
        KOPL_LOG(3, "-------------------");
    }
    // Clears the rows of paths that are gone; when not streaming, row is 0 and all rows are
    // cleared.
    for (int i = row; i < kNetLinkStats; ++i) NET_LinkStat(i).Reset();
}

// Clears the slot at once (nobody reaches the path any more), then stops
// it without the machine lock, so the sender and the other paths go on.
void MPUDP_MACHINE::RemoveFlow(int slot, const char* why) {
    // Called with the machine lock held and returns with it held, but other threads may have
    // changed the machine's state in between.
    MPUDP_flow* f = slots_[slot];
    slots_[slot] = nullptr;
    lock_.Leave();
    // An age retirement is logged by RetireByAge with the age, so it is left out here.
    if (std::strcmp(why, "DISABLED") == 0 || std::strcmp(why, "DEAD") == 0)
        KOPL_LOG(3, "Finalize %s Flow[%i] - %s:%s", why, f->Id(), f->AddressText(), f->Name());
    f->StopFlow();
    delete f;
    lock_.Enter();
}

// Retires at most one path per pass, the one with the earliest start time. Its candidate is still
// listed, so CreateFlows replaces it later in the same pass with a fresh path.
void MPUDP_MACHINE::RetireByAge(int64_t* lastRetire) {
    MPUDP_flow* oldest = nullptr;
    int slot = -1;
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i] && (!oldest || slots_[i]->StartTime() < oldest->StartTime())) oldest = slots_[i], slot = i;
    if (!oldest) return;
    const int64_t now = MonotonicMs();
    const int64_t age = now - oldest->StartTime();
    // Past 60 s the path goes regardless; between 30 and 60 s only if the last retirement is over
    // 3 s ago. At an age of 40 s it stays if that was 2 s ago. Paths started together are thus
    // replaced one after another.
    if (!(age > 60000 || (age > 30000 && now - *lastRetire > 3000))) return;
    KOPL_LOG(3, "Finalize JamTTL=%lli Flow[%i] - %s:%s", static_cast<long long>(age), oldest->Id(),
             oldest->AddressText(), oldest->Name());
    RemoveFlow(slot, "JamTTL");
    *lastRetire = MonotonicMs();
}

// Entered and left with the machine lock held, though it is released around each path's setup.
void MPUDP_MACHINE::CreateFlows(const Candidate* candidates, int count) {
    for (int c = 0; c < count; ++c) {
        bool has = false;
        for (MPUDP_flow* f : slots_)
            has |= f && f->LocalAddress() == candidates[c].address && std::strcmp(f->Name(), candidates[c].name) == 0;
        if (has) continue;
        int slot = 0;
        while (slot < kSlots && slots_[slot]) ++slot;
        // With all slots taken the remaining candidates wait; a later pass tries them again.
        if (slot == kSlots) return;
        // Ids wrap after 255 to 0, so they are not unique over the machine's life.
        const uint8_t id = static_cast<uint8_t>(nextPathId_++ & 0xFF);
        // The settings are read while the lock is still held, because the setup below runs without
        // it.
        const uint32_t ack = ackTimeout_.load(), send = sendTimeout_.load();
        const int minimum = windowMin_, maximum = windowMax_;
        lock_.Leave();
        auto* f = new MPUDP_flow(this, id);
        f->Init(candidates[c].address, candidates[c].name, destAddress_, destPort_, localPort_);
        f->SetWindows(minimum, minimum, maximum, ack, send, 0);
        KOPL_LOG(3, "Initialize new Flow[%i] - %s:%s:%i", id, candidates[c].name, candidates[c].addressText, localPort_);
        f->Start();
        lock_.Enter();
        // The path enters its slot only after Init, SetWindows and Start, so users of the slots
        // never find one half set up. The index chosen before the lock was released stays valid
        // only while no other thread fills slots.
        slots_[slot] = f;
    }
}

void MPUDP_MACHINE::ThreadScanUpdateFlows() {
    KOPL_LOG(3, "MPUDP_MACHINE::threadScanUpdateFlows PID=%i", static_cast<int>(plat::CurrentThreadId()));
    // Counting from the thread's start delays the first early retirement by 3 s at least.
    int64_t lastRetire = MonotonicMs();
    Candidate candidates[kSlots];
    while (!scanStop_.load()) {
        // Runs before the lock is taken, because ListCandidates takes that lock itself.
        const int count = ListCandidates(candidates);
        plat::LockGuard lk(lock_);
        const bool streaming = StreamRunning();
        if (streaming) KOPL_LOG(3, "--------- KOPL Stats -----------");
        int windowSum = 0;
        ReportAndReap(streaming, &windowSum);
        if (antiJamming_) RetireByAge(&lastRetire);
        // Drops paths whose adapter vanished or no longer passes the filters.
        for (int slot = 0; slot < kSlots; ++slot) {
            MPUDP_flow* f = slots_[slot];
            if (!f) continue;
            bool wanted = false;
            for (int c = 0; c < count && !wanted; ++c)
                wanted = f->LocalAddress() == candidates[c].address && std::strcmp(f->Name(), candidates[c].name) == 0;
            if (!wanted) RemoveFlow(slot, "DISABLED");
        }
        CreateFlows(candidates, count);
        // The stop flag is tested again because the pass may have taken long, and waiting then
        // would delay the exit by up to a scan period. The wait releases the lock, and a signal on
        // scanVar_ starts the next pass early.
        if (!scanStop_.load()) scanVar_.Sleep(lock_, scanPeriod_);
    }
}
