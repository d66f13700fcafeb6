// The transports under loss, side by side: plain UDP with FEC off, 5, 15
// and 27, TCP, and KOPL, each case in network namespaces of its own joined
// by a veth pair, streaming 15 s of coded pictures at 6,000 kbit/s through
// the seeded relay (loss from 1 s to 12 s: random 5, 10 and 25 %, and
// bursts of 3 to 10 datagrams; KOPL also with its acknowledgements lost
// alike), or with its TCP connection reset at 5 s. Prints a table and
// checks what a decoder gets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/encoder/net/loss_matrix/loss_matrix.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace lossmatrix;

struct Case {
    std::string transport;  // udp, tcp, kopl
    int fec = 0;
    double loss = 0;
    bool bursts = false, twoWay = false;
    std::string Name() const {
        std::string n = transport == "udp" ? "UDP FEC " + std::to_string(fec) : transport == "tcp" ? "TCP cut" : "KOPL";
        if (twoWay) n += " both ways";
        return n;
    }
    std::string Loss() const {
        if (transport == "tcp") return "reset at 5 s";
        if (bursts) return "bursts 3-10";
        return std::to_string(static_cast<int>(loss)) + " %";
    }
};

struct Outcome {
    int status = -1;
    int decoded = 0, equal = 0;
    double goodputKbps = 0;
    // From the time the route is good again (2 s after the loss, 3 s after
    // the reset): pictures that did not decode equal to the reconstruction,
    // and the latest arrival after queueing.
    int lateBad = 0;
    long lateLatency = 0;
};

std::vector<Case> Matrix() {
    std::vector<Case> cases;
    const struct {
        double loss;
        bool bursts;
    } plans[] = {{0, false}, {5, false}, {10, false}, {25, false}, {0, true}};
    for (const auto& p : plans) {
        for (int fec : {0, 5, 15, 27}) cases.push_back(Case{"udp", fec, p.loss, p.bursts, false});
        cases.push_back(Case{"kopl", 0, p.loss, p.bursts, false});
        if (p.loss > 0 || p.bursts) cases.push_back(Case{"kopl", 0, p.loss, p.bursts, true});
    }
    cases.push_back(Case{"tcp", 0, 0, false, false});
    return cases;
}

// The coded stream: one slice of the moving test picture, an I picture
// every second, the rest as the rate control chooses at the target rate.
bool CodeStream(std::vector<Picture>* pictures, std::vector<uint64_t>* reconstructions) {
    qvtest::EncoderHarness enc(kWidth, kHeight, 0, 3);
    if (!enc.ok()) return false;
    enc.slice()->bitrate = kTargetKbps - 600;  // room for the META, parity and stuffing
    enc.slice()->fps = 25;
    enc.slice()->bufferSeconds = 0.5;
    // Two groups of pictures are coded and sent in turn: each starts with its
    // I picture, so a group decodes the same whichever came before it.
    constexpr int kCoded = 50;
    const int budget = enc.slice()->bitrate * 128 / 25;
    for (int i = 0; i < kCoded; ++i) {
        const qvtest::RawPicture in = qvtest::SyntheticPicture(kWidth, kHeight, 0, i, 2, 1, 6);
        qvtest::EncodedFrame f;
        if (i > 0) enc.slice()->bufferRoom += budget;  // the driver's refill, a frame's share of the rate
        if (!enc.Encode(in, i % 25 == 0 ? qvcodec::kFrameI : -1, &f, kPacketBytes) || f.packets.empty()) return false;
        pictures->push_back(Picture{f.frameType, f.packets});
        reconstructions->push_back(Fnv(f.reconstruction.planes, 3));
    }
    for (int i = kCoded; i < kPictures + kTailPictures; ++i) {
        pictures->push_back((*pictures)[static_cast<size_t>(i % kCoded)]);
        reconstructions->push_back((*reconstructions)[static_cast<size_t>(i % kCoded)]);
    }
    return true;
}

int Shell(const std::string& command) {
    const int r = std::system(command.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : 128 + (WIFSIGNALED(r) ? WTERMSIG(r) : 0);
}

// Namespaces named after this process, removed again however the test ends.
class Namespaces {
public:
    explicit Namespaces(int count) : prefix_("qvlm" + std::to_string(getpid())), count_(count) {}
    ~Namespaces() { Batch(false); }
    std::string Send(int i) const { return prefix_ + "s" + std::to_string(i); }
    std::string Recv(int i) const { return prefix_ + "r" + std::to_string(i); }
    // Two namespaces per case and a veth pair between them, 10.77.0.1 on
    // the send side and 10.77.0.2 on the receiving side.
    bool Make() { return Batch(true) == 0; }

private:
    int Batch(bool add) {
        std::ostringstream b;
        for (int i = 0; i < count_; ++i) {
            const std::string s = Send(i), r = Recv(i);
            if (!add) {
                b << "ip netns del " << s << "\nip netns del " << r << "\n";
                continue;
            }
            b << "ip netns add " << s << "\nip netns add " << r << "\n"
              << "ip -n " << s << " link add qva type veth peer name qvb netns " << r << "\n"
              << "ip -n " << s << " addr add 10.77.0.1/30 dev qva\n"
              << "ip -n " << r << " addr add 10.77.0.2/30 dev qvb\n"
              << "ip -n " << s << " link set lo up\nip -n " << r << " link set lo up\n"
              << "ip -n " << s << " link set qva up\nip -n " << r << " link set qvb up\n";
        }
        const std::string script = add ? "add.sh" : "del.sh";
        dir_.Write(script, b.str());
        made_ |= add;
        if (!add && !made_) return 0;
        return Shell(std::string(add ? "sh -e " : "sh ") + dir_.File(script) + " >/dev/null 2>&1");
    }
    TempDir dir_;
    std::string prefix_;
    int count_;
    bool made_ = false;
};

bool NamespacesWork() {
    const std::string probe = "qvlm" + std::to_string(getpid()) + "probe";
    const bool ok = Shell("ip netns add " + probe + " >/dev/null 2>&1") == 0;
    if (ok) Shell("ip netns del " + probe + " >/dev/null 2>&1");
    return ok;
}

Outcome Judge(const std::string& path, const std::vector<Picture>& pictures,
              const std::vector<uint64_t>& reconstructions, int goodFromMs) {
    Outcome o;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the packet counts
    uint64_t bytes = 0;
    int seen = 0;
    for (size_t i = 0; std::getline(in, line); ++i) {
        size_t index = 0;
        int decoded = 0;
        unsigned long long hash = 0;
        long latency = -1;
        if (std::sscanf(line.c_str(), "%zu %d %llx %ld", &index, &decoded, &hash, &latency) != 4 ||
            index >= static_cast<size_t>(kPictures))
            continue;
        ++seen;
        const bool equal = decoded && hash == reconstructions[index];
        o.decoded += decoded;
        o.equal += equal;
        if (equal)
            for (const auto& p : pictures[index].packets) bytes += p.size();
        if (static_cast<int>(index) * kPictureMs >= goodFromMs) {
            if (!equal) ++o.lateBad;
            o.lateLatency = std::max(o.lateLatency, latency);
        }
    }
    if (seen != kPictures) o.decoded = o.equal = -1;
    o.goodputKbps = bytes * 8.0 / 1024 / (kPictures * kPictureMs / 1000.0);
    return o;
}

TEST(LossMatrix, EveryTransportDeliversWhatItsLossAllowsAndRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Thirty sanitised senders and decoders do not keep real time on a
    // small machine; their code runs sanitised in the net tests.
    GTEST_SKIP() << "the loss matrix streams in real time: it runs on the optimised build (scripts/test.sh's "
                    "\"loss matrix\" stage)";
#endif
    if (!NamespacesWork())
        GTEST_SKIP() << "network namespaces cannot be made here (the matrix needs root and 'ip netns add'): "
                        "the loss matrix did not run";
    TempDir dir;
    std::vector<Picture> pictures;
    std::vector<uint64_t> reconstructions;
    ASSERT_TRUE(CodeStream(&pictures, &reconstructions));
    ASSERT_TRUE(WriteStream(dir.File("stream.bin"), pictures));
    // A copy to run one case by hand (see loss_case.cpp).
    if (const char* keep = std::getenv("QV_LOSS_MATRIX_STREAM")) WriteStream(keep, pictures);
    uint64_t streamBytes = 0;
    for (int i = 0; i < kPictures; ++i)
        for (const auto& b : pictures[static_cast<size_t>(i)].packets) streamBytes += b.size();
    std::printf("stream: %d pictures, %.0f kbit/s of video\n", kPictures,
                streamBytes * 8.0 / 1024 / (kPictures * kPictureMs / 1000.0));

    const std::vector<Case> cases = Matrix();
    Namespaces ns(static_cast<int>(cases.size()));
    ASSERT_TRUE(ns.Make()) << "the namespaces and veth pairs could not be made";
    std::vector<Outcome> outcomes(cases.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::ostringstream cmd;
        cmd << "timeout -k 5 120 ip netns exec " << ns.Send(static_cast<int>(i)) << " " << QV_LOSS_CASE_PATH
            << " stream=" << dir.File("stream.bin") << " out=" << dir.File("case" + std::to_string(i) + ".txt")
            << " recvns=" << ns.Recv(static_cast<int>(i)) << " transport=" << c.transport << " fec=" << c.fec
            << " loss=" << c.loss << " bursts=" << (c.bursts ? 1 : 0) << " twoway=" << (c.twoWay ? 1 : 0)
            << " seed=" << 100 + i << " >" << dir.File("case" + std::to_string(i) + ".log") << " 2>&1";
        runs.emplace_back([&outcomes, i, command = cmd.str()] { outcomes[i].status = Shell(command); });
    }
    for (std::thread& t : runs) t.join();

    std::printf("%-20s %-13s %6s %8s %6s %9s %10s %9s\n", "transport", "loss", "sent", "decoded", "equal",
                "goodput", "late bad", "late ms");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int goodFrom = c.transport == "tcp" ? kCutAtMs + 3000 : kLossUntilMs + 2000;
        const Outcome st = outcomes[i];
        Outcome& o = outcomes[i];
        o = Judge(dir.File("case" + std::to_string(i) + ".txt"), pictures, reconstructions, goodFrom);
        o.status = st.status;
        std::printf("%-20s %-13s %6d %8d %6d %9.0f %10d %9ld\n", c.Name().c_str(), c.Loss().c_str(), kPictures,
                    o.decoded, o.equal, o.goodputKbps, o.lateBad, o.lateLatency);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        const std::string name = c.Name() + ", " + c.Loss();
        if (o.status != 0 || o.decoded < 0) {
            ADD_FAILURE() << name << ": the case ended with status " << o.status << "; its log:\n"
                          << dir.Read("case" + std::to_string(i) + ".log");
            continue;
        }
        EXPECT_EQ(o.lateBad, 0) << name << ": every picture decodes again once the route is good";
        if (c.loss == 0 && !c.bursts && c.transport != "tcp") {
            EXPECT_EQ(o.equal, kPictures) << name << ": nothing lost, everything decodes";
        }
        if (c.transport == "kopl" && c.twoWay && c.loss == 10) {
            EXPECT_GE(o.equal, kPictures * 95 / 100) << name;
        }
        if (c.transport == "kopl" && !c.twoWay && c.loss == 25) {
            EXPECT_GE(o.equal, kPictures * 90 / 100) << name;
        }
    }
}

}  // namespace
