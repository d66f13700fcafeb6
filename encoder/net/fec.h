#pragma once
// Forward error correction of the send layer: duplication, one XOR parity
// packet per group, or an erasure code over GF(2^8) with several parity
// packets per group. Works on whole packets (header included).
#include <cstdint>
#include <vector>

// 0 off, 1 XOR (duplication when data is 1), 2 erasure.
enum FecMode : int { kFecOff = 0, kFecXor = 1, kFecErasure = 2 };

struct FecLayout {
    int mode = kFecOff;
    int data = 0;    // D, "FEC_Distance"
    int parity = 0;  // P, "FEC_Packets"
    int depth = 0;   // interleave depth, "ShuffleMaxIndex"
    int GroupSize() const { return mode ? data + parity : 0; }
    bool Duplication() const { return mode == kFecXor && data == 1; }
};

constexpr int kFecMaxGroup = 256;

// Bytes the maximum payload gives up so that a parity packet covering a
// full-size packet still fits the link: XOR parity adds 5 bytes of header,
// erasure parity 6 and a 2-byte length per record.
inline int FecPayloadReduction(const FecLayout& f) {
    return f.mode == kFecXor ? 13 : f.mode == kFecErasure ? 16 : 0;
}
constexpr int kFecRecordBytes = 4096;
constexpr int kFecXorHeaderBytes = 5;
constexpr int kFecErasureHeaderBytes = 6;

// The layout a "FEC" value gives, with "FEC_Distance" and "FEC_Packets" for
// value 31; logs the non-standard and error lines. The depth is left 0.
FecLayout FecLayoutFromSetting(int value, int distance, int packets);
// Reads the settings, logs "FEC settings: ..." and keeps the result.
void NET_ReadFecSettings();
const FecLayout& FecSettingsInUse();
// Test hook: the layout in use (the next open takes it).
void NET_SetFecLayoutForTest(const FecLayout& layout);

// GF(2^8) of x^8 + x^4 + x^3 + x^2 + 1 (the bits "101110001", x^0 first),
// generator alpha = 2.
struct GfTables {
    uint8_t exp[512];
    uint8_t log[256];  // log of 0 stored as 255
    uint8_t inv[256];
    uint8_t mul[256][256];
    uint8_t Power(int e) const { return exp[e % 255]; }
};
const GfTables& Gf();

// The group state and parity of the encoder side.
class FecEncoder {
public:
    void Init(const FecLayout& layout);
    // One more data packet; true when it completed the group.
    bool Add(const uint8_t* packet, int length, uint16_t sequence);
    int Count() const { return count_; }
    int ParityCount() const { return layout_.mode == kFecXor ? 1 : layout_.parity; }
    uint8_t ParityKind() const;
    // Parity payload j of the complete group into out (room for
    // kFecRecordBytes + 8); returns its length.
    int ParityPayload(int j, uint8_t* out) const;
    void Reset() { count_ = 0; }

private:
    FecLayout layout_;
    int count_ = 0;
    uint16_t firstSequence_ = 0;
    int longest_ = 0;
    uint16_t lengthXor_ = 0;
    std::vector<uint8_t> xor_;      // kFecRecordBytes
    std::vector<uint8_t> records_;  // kFecMaxGroup records of kFecRecordBytes
    std::vector<int> recordLength_;
};

// Erasure parity j over D records of length L (each record: 2-byte length,
// packet, zeros): out[0..L) = sum of alpha^(i*j) x record i. Records may be
// shorter than L (the rest counts as zeros).
void FecErasureParity(const uint8_t* const* records, const int* lengths, int data, int j, int length, uint8_t* out);
