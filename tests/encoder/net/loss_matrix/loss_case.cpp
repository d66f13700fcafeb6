// One case of the loss matrix, as its own program: the receiving end (the
// seeded relay and a decoder's socket, or a TCP end that is cut) in one
// network namespace, the send layer in another, a veth pair between them
// that the driver made. Sends the coded stream in real time, impairs the
// route from 1 s to 12 s (or resets the TCP connection at 5 s), then decodes
// what arrived and writes one line per picture for the driver. The driver
// writes the stream it codes also to $QV_LOSS_MATRIX_STREAM when that is
// set, so that one case can be run by hand in namespaces made as the
// driver makes them.
//
//   ip netns exec SENDNS loss_case stream=FILE out=FILE recvns=NAME
//             transport=udp|tcp|kopl fec=N loss=PERCENT bursts=0|1 twoway=0|1 seed=N
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoder/core/stream_requests.h"
#include "encoder/net/net_layer.h"
#include "encoder/net/packet_header.h"
#include "tests/encoder/net/loss_matrix/loss_matrix.h"
#include "tests/support/loss_relay.h"
#include "tests/support/net_receiver.h"
#include "tests/support/receiver/stream_decoder.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/tcp_frame_sink.h"

namespace {

using namespace lossmatrix;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecvAddress = 0x0A4D0002u;  // 10.77.0.2

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

void StreamState(NetStreamState* s) {
    s->stream.width = kWidth;
    s->stream.height = kHeight;
    s->stream.rate = 25000;
    s->native = s->stream;
    s->codedHeight = kHeight;
    s->packetSize = kPacketBytes;
}
bool Running() { return true; }

bool EnterNamespace(const std::string& name) {
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

std::map<std::string, std::string> Arguments(int argc, char** argv) {
    std::map<std::string, std::string> a;
    for (int i = 1; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq) a[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    auto arg = Arguments(argc, argv);
    const std::string transport = arg["transport"];
    const bool kopl = transport == "kopl", tcp = transport == "tcp";
    std::vector<Picture> pictures;
    if (!ReadStream(arg["stream"], &pictures) || pictures.empty()) {
        std::fprintf(stderr, "loss_case: cannot read the stream '%s'\n", arg["stream"].c_str());
        return 2;
    }
    // The program starts in the send side's namespace ("ip netns exec",
    // which also shows it its own adapters in /sys). The receiving end's
    // sockets and threads belong to the namespace they are made in.
    const int sendSide = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (sendSide < 0 || !EnterNamespace(arg["recvns"])) {
        std::fprintf(stderr, "loss_case: cannot enter namespace '%s'\n", arg["recvns"].c_str());
        return 2;
    }
    std::unique_ptr<NetTestReceiver> udp;
    std::unique_ptr<LossRelay> relay;
    std::unique_ptr<TcpFrameSink> sink;
    int port = 0;
    if (tcp) {
        sink = std::make_unique<TcpFrameSink>(kRecvAddress);
        port = sink->Port();
    } else {
        udp = std::make_unique<NetTestReceiver>();
        if (kopl) udp->AcknowledgeKopl();
        RelayPlan plan;
        plan.seed = static_cast<uint32_t>(std::atoi(arg["seed"].c_str()));
        plan.listenAddress = kRecvAddress;
        plan.targetAddress = plat::kLoopbackAddress;
        plan.twoWay = kopl;
        const double loss = std::atof(arg["loss"].c_str());
        const bool bursts = arg["bursts"] == "1";
        plan.lossPercent = bursts ? 0 : loss;
        plan.burstEvery = bursts ? 100 : 0;
        if (arg["twoway"] == "1") {
            plan.replyLossPercent = plan.lossPercent;
            plan.replyBursts = bursts;
        }
        relay = std::make_unique<LossRelay>(udp->Port(), plan);
        relay->SetImpairing(false);
        port = relay->Port();
    }
    if (setns(sendSide, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "loss_case: cannot return to the send side's namespace\n");
        return 2;
    }
    close(sendSide);

    ScopedProfile profile;
    profile->SetString("DecoderIP", "10.77.0.2");
    profile->SetInt("udp_port", port);
    profile->SetInt("UseMPUDP", kopl ? 1 : 0);
    profile->SetInt("TCP", tcp ? 1 : 0);
    profile->SetInt("FEC", std::atoi(arg["fec"].c_str()));
    profile->SetInt("Multiplex", 2);
    profile->SetInt("anyport", 1);
    NetPipelineInputs in;
    in.streamState = &StreamState;
    in.encoderRunning = &Running;
    NET_SetPipelineInputs(in);
    SetTargetBitrateInEffect(kTargetKbps);
    SetEncoderBufferTimeForTest(0.5);
    EnableNetworkSend = 1;
    if (NET_LayerInit() != 0 || !NET_LayerSetup(0, 0) || !NET_LayerOpen()) {
        std::fprintf(stderr, "loss_case: the send layer did not open\n");
        return 3;
    }

    // Pictures go out at their time as the driver would queue them, with
    // the pipeline's request for a short burst when the rate is near the
    // target.
    const Clock::time_point start = Clock::now();
    const int64_t startUs = NowUs();
    bool cut = false;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int at = static_cast<int>(i) * kPictureMs;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
        if (relay) relay->SetImpairing(at >= kLossFromMs && at < kLossUntilMs);
        if (sink && !cut && at >= kCutAtMs) {
            sink->Cut();
            cut = true;
        }
        std::vector<const void*> payloads;
        std::vector<int> lengths;
        for (const auto& p : pictures[i].packets) {
            payloads.push_back(p.data());
            lengths.push_back(static_cast<int>(p.size()));
        }
        SendGroup(static_cast<uint32_t>(1000 + at), kKindVideo, payloads.data(), lengths.data(),
                  static_cast<int>(payloads.size()));
        if (NET_IsShapingEnabled() && NET_GetCurrentBitrate() * 10 > kTargetKbps * 9) NET_AccelerateFor(kPictureMs);
    }
    if (relay) relay->SetImpairing(false);
    // What arrives within 3 s of the last picture counts.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(pictures.size()) * kPictureMs + 3000));
    NET_LayerClose();
    EnableNetworkSend = 0;

    std::vector<ReceivedPacket> received;
    if (sink) {
        for (auto& p : sink->Packets()) {
            if (p.bytes.size() < static_cast<size_t>(kNetHeaderBytes)) continue;
            received.push_back(ReceivedPacket{NetPacketHeader::Read(p.bytes.data()), std::move(p.bytes), p.arrivedUs});
        }
    } else {
        received = udp->Packets();
    }
    std::map<uint32_t, int64_t> lastArrival;
    for (const ReceivedPacket& p : received) {
        if (p.header.kind != kKindVideo) continue;
        int64_t& last = lastArrival[p.header.timeStamp];
        last = std::max(last, p.arrivedUs);
    }
    StreamDecoder decoder(3);
    const StreamReport report = decoder.Decode(received);
    std::FILE* out = std::fopen(arg["out"].c_str(), "w");
    if (!out) return 4;
    std::fprintf(out, "received %d recovered %d\n", report.packets, report.recovered);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const uint32_t ts = static_cast<uint32_t>(1000 + static_cast<int>(i) * kPictureMs);
        const auto it = decoder.Pictures().find(ts);
        const uint64_t hash = it == decoder.Pictures().end() ? 0 : Fnv(it->second.planes, 3);
        const auto last = lastArrival.find(ts);
        // Arrival after the picture was queued; -1 when none of it came.
        const long latency = last == lastArrival.end()
                                 ? -1
                                 : static_cast<long>((last->second - startUs) / 1000 - static_cast<long>(ts - 1000));
        std::fprintf(out, "%zu %d %016llx %ld\n", i, it != decoder.Pictures().end() ? 1 : 0,
                     static_cast<unsigned long long>(hash), latency);
    }
    return std::fclose(out) == 0 ? 0 : 4;
}
