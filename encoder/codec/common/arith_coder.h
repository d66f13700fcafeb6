#pragma once
// Adaptive binary arithmetic coder shared by every codec generation: 1024
// contexts of two 8-bit counts, an 8-bit range, a 24-bit low window and
// byte-wise output without carry propagation. Decoders outside this system
// read what it writes, so every step is fixed to the bit.
#include <cstdint>

namespace qvcodec {

// Bit 0 the binary value, bits 1..10 the context number.
using ArithSymbol = uint16_t;

constexpr int kArithContexts = 1024;
constexpr int kByteContexts = 256;

inline constexpr ArithSymbol MakeSymbol(int context, int bit) {
    return static_cast<ArithSymbol>(context * 2 + (bit & 1));
}

// Begin and end point into storage owned by whoever set the queue up.
struct SymbolQueue {
    ArithSymbol* begin = nullptr;
    ArithSymbol* end = nullptr;
    int32_t threshold = 0;

    int32_t Count() const { return static_cast<int32_t>(end - begin); }
    void Append(int context, int bit) { *end++ = MakeSymbol(context, bit); }
};

// The header of a section: its width, the mask of the half length, the
// stored bit, and the longest payload it may carry.
struct SectionFormat {
    int32_t headerBytes;
    uint32_t halfMask;
    uint32_t storedBit;
    int32_t payloadLimit;

    uint32_t ReadHeader(const uint8_t* at) const {
        uint32_t h = 0;
        for (int i = 0; i < headerBytes; ++i) h |= static_cast<uint32_t>(at[i]) << (8 * i);
        return h;
    }
    void WriteHeader(uint8_t* at, uint32_t h) const {
        for (int i = 0; i < headerBytes; ++i) at[i] = static_cast<uint8_t>(h >> (8 * i));
    }
    int32_t PayloadOf(uint32_t h) const { return 2 * static_cast<int32_t>(h & halfMask); }
    bool Stored(uint32_t h) const { return (h & storedBit) != 0; }
};
inline constexpr SectionFormat kGen3Sections{2, 0x7FFF, 0x8000, 0xFFFE};
inline constexpr SectionFormat kGen5Sections{3, 0x7FFFFF, 0x800000, 131070};

struct ArithCoder {
    // Low byte: count of ones (c1); high byte: count of zeros (c0).
    uint16_t contexts[kArithContexts];
    int32_t range;
    // Kept unsigned: the window's doublings run through bit 31 before a
    // byte leaves, which would overflow a signed value.
    uint32_t low;
    int32_t bitCounter;
    uint32_t nextByte;   // decoder only
    uint32_t code;       // decoder only
    uint8_t* buffer;
    int32_t position;
    int32_t capacity;
    SymbolQueue queue;   // encoder only
    SectionFormat section;  // symbol-coded sections only
    // Decoder only: input bytes asked for once the input was exhausted
    // (fed as zeros). A stream the encoder wrote never needs any, so a
    // non-zero count marks input that ran out.
    int32_t overread;
};

// Constant tables.
extern const int16_t ArithLogTable[512];
extern const uint8_t ArithExpTable[545];
// Entry r (1..255): ArithLogTable[r' - 1], r' = r doubled until at least 128.
extern const int16_t (&ArithNormalisedRangeLog)[256];
// floor(log2 n) for n = 1..32768 (entry 0 is 0).
extern const uint8_t (&BitLengthTable)[32769];
constexpr int kMaxBinarizedMagnitude = 8191;
// Kept for codec initialisation; the table is valid from load.
void BuildBitLengthTable();

// Sub-range of the less probable symbol for a context under range r.
int ArithLpsRange(uint16_t context, int range);

void ArithEncoderInit(ArithCoder* coder, uint8_t* buffer, int32_t capacity, bool allContexts);
void ArithEncoderReset(ArithCoder* coder, bool allContexts);
void ArithEncodeSymbols(ArithCoder* coder, const ArithSymbol* symbols, int32_t count);
void ArithEncodeBit(ArithCoder* coder, int bit, int context);
void ArithEncodeFlush(ArithCoder* coder);
void ArithEncodeBytes(ArithCoder* coder, const uint8_t* bytes, int32_t count);

void ArithDecoderInit(ArithCoder* coder, const uint8_t* buffer, int32_t size, bool allContexts);
void ArithDecoderReset(ArithCoder* coder, bool allContexts);
int ArithDecodeBit(ArithCoder* coder, int context);

// Output record of the byte decoder: bytes are stored only while position
// is below size; position advances for every byte.
struct ByteOutput {
    uint8_t* buffer;
    int32_t position;
    int32_t size;
};
// Returns the coder's input position afterwards.
int32_t ArithDecodeBytes(ArithCoder* coder, ByteOutput* output, int32_t count);

// One-shot byte compression with a coder of its own. Returns the compressed
// size; bytes past outputCapacity are counted, not stored.
int32_t ArithCompressBuffer(const uint8_t* input, int32_t count, uint8_t* output, int32_t outputCapacity);
// Decodes count plain bytes from input (inputSize bytes available) into
// output. Returns the input bytes consumed, at least 4.
int32_t ArithDecompressBuffer(const uint8_t* input, int32_t inputSize, int32_t count, uint8_t* output);

// Symbol-coded sections (the header goes in front of the buffer).
void CodedSectionInit(ArithCoder* coder, uint8_t* output, int32_t outputSize, ArithSymbol* queueStorage,
                      int32_t threshold, const SectionFormat& format = kGen3Sections);
void SymbolQueueFlush(ArithCoder* coder);
void SymbolQueueFlushAtLeast(ArithCoder* coder, int32_t n);
void SymbolQueueFlushIfFull(ArithCoder* coder);
bool SymbolQueueIsFull(const ArithCoder* coder);
// Flushes; true when fewer than 4 bytes of room remain.
bool SymbolQueueFlushCheckRoom(ArithCoder* coder);
// Closes the section: returns its size including the header.
int32_t CodedSectionFinish(ArithCoder* coder);
// Copies a closed section; 510000 when it cannot be carried.
int32_t CodedSectionCopy(ArithCoder* coder, uint8_t* destination, int32_t* lengthOut);
int32_t CodedSectionFinishCopy(ArithCoder* coder, uint8_t* destination, int32_t* lengthOut);

constexpr int32_t kSectionOverflow = 510000;
constexpr int32_t kMaxSectionPayload = 0xFFFE;

// Binarisations.
void BinarizeSigned(int value, SymbolQueue* magnitudeQueue, SymbolQueue* signQueue, int group);
void BinarizeVectorDifference(int vx, int vy, int px, int py, SymbolQueue* signQueue, SymbolQueue* flagQueue,
                              SymbolQueue* xQueue, SymbolQueue* yQueue, int bias = 4096);
void BinarizePredictedValue(int value, int prediction, SymbolQueue* queue, int kind);
// Reads a predicted value back. A prefix longer than the longest legal one
// (|value| <= maxMagnitude: 8191 in generation 3, 32767 in generation 5)
// sets *broken (when given) and returns the prediction.
int ArithDecodeSigned(int prediction, ArithCoder* decoder, int kind, bool* broken = nullptr,
                      int maxMagnitude = kMaxBinarizedMagnitude);

}  // namespace qvcodec
