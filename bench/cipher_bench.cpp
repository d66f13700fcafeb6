// Sealing the 1343-byte payloads that a 1392-byte IP packet carries sealed
// (UDP, FEC off), per packet from a zero chaining block as the stream does,
// with AES-128, AES-256 and GOST, beside OpenSSL's EVP AES-128-CBC on the
// same packets. Goal: a 100 Mbit/s stream costs under 10% of one core, that
// is at least 125 MB/s for AES-128. "vs_openssl" is our rate over OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/net/aes_cipher.h"
#include "encoder/net/gost_cipher.h"

namespace {

constexpr int kPayload = 1343;
constexpr int kPackets = 64;
double opensslBytesPerSecond = 0;

std::vector<uint8_t> Packets() {
    std::vector<uint8_t> p(static_cast<size_t>(kPackets) * (kPayload + 17));
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    return p;
}

void Report(benchmark::State& state, double seconds, bool isOpenssl) {
    const double bytes = static_cast<double>(state.iterations()) * kPackets * kPayload;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPackets,
                                                         benchmark::Counter::kIsRate);
    if (seconds <= 0) return;
    if (isOpenssl) {
        opensslBytesPerSecond = bytes / seconds;
    } else if (opensslBytesPerSecond > 0) {
        state.counters["vs_openssl"] = bytes / seconds / opensslBytesPerSecond;
    }
}

void BM_OpensslEvpAes128Cbc(benchmark::State& state) {
    std::vector<uint8_t> packets = Packets(), out(packets.size() + 32);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const int padded = (kPayload + 15) / 16 * 16;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < kPackets; ++p) {
            int n = 0;
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
            EVP_EncryptUpdate(ctx, out.data() + p * (kPayload + 17), &n, packets.data() + p * (kPayload + 17), padded);
        }
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    EVP_CIPHER_CTX_free(ctx);
    Report(state, seconds, true);
}

void Seal(benchmark::State& state, StreamCipher* cipher) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i + 1);
    cipher->SetKey(key);
    std::vector<uint8_t> packets = Packets(), work(packets.size());
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < kPackets; ++p)
            cipher->SealTo(work.data() + p * (kPayload + 17), packets.data() + p * (kPayload + 17), kPayload);
        benchmark::DoNotOptimize(work.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Report(state, seconds, false);
}

void BM_SealAes128(benchmark::State& state) {
    AesCipher c(128);
    Seal(state, &c);
}
void BM_SealAes256(benchmark::State& state) {
    AesCipher c(256);
    Seal(state, &c);
}
void BM_SealGost(benchmark::State& state) {
    GostCipher c;
    Seal(state, &c);
}

// OpenSSL first: the others report their ratio to it.
BENCHMARK(BM_OpensslEvpAes128Cbc);
BENCHMARK(BM_SealAes128);
BENCHMARK(BM_SealAes256);
BENCHMARK(BM_SealGost);

}  // namespace
