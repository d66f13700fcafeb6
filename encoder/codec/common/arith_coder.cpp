/*
 * Codes and decodes binary decisions arithmetically, each under a context that holds adaptive
 * counts of the zeros and ones seen. An ArithCoder carries the state between calls; the coding
 * loops work on a run object made from it and store the run back when they finish. Whole bytes are
 * coded as eight decisions down a binary tree, while sections first gather symbols in a queue that
 * is coded in batches. A section is initialised, filled, finished and then copied out, in that
 * order, with its header kept just ahead of the payload. Output that does not fit is counted but
 * not stored, so overflow shows up as a position beyond the capacity.
 */
#include "encoder/codec/common/arith_coder.h"

#include <bit>
#include <cstring>

namespace qvcodec {

namespace {

// Holds for each n the index of its highest set bit: 1 gives 0, 5 gives 2 and 32768 gives 15.
// Entry 0 stays 0 from the value-initialisation. Index 32768, the magnitude of the lowest int16_t,
// is in range, and a larger one is not.
struct BitLengths {
    uint8_t v[32769];
    constexpr BitLengths() : v() {
        for (int n = 1; n <= 32768; ++n) {
            // For n = 5 the shifts leave 2, then 1, then 0, so len stops at 2. n must be at least
            // 1, which is why the outer loop starts there.
            int len = 0;
            while ((n >> (len + 1)) != 0) ++len;
            v[n] = static_cast<uint8_t>(len);
        }
    }
};
constexpr BitLengths kBitLengths{};

// A context packs both counts in one word, zeros in the high byte and ones in the low: 0x0302
// means three zeros and two ones.
inline int Count0(uint16_t c) { return c >> 8; }
inline int Count1(uint16_t c) { return c & 0xFF; }

// Adding and subtracting logs stands in for a multiplication and a division. For context 0x0302
// and range 255 the smaller count is 2, so the index is ArithLogTable[2] + ArithLogTable[254] -
// ArithLogTable[6] + 68. The range must be at least 1, or range - 1 would index before the table.
inline int LpsRange(uint16_t c, int range) {
    int c0 = Count0(c), c1 = Count1(c);
    int cl = c0 >= c1 ? c1 : c0;
    return ArithExpTable[ArithLogTable[cl] + ArithLogTable[range - 1] - ArithLogTable[c0 + c1 + 1] + 68];
}

// The position moves on even when the byte is dropped: at capacity 4 and position 4 nothing is
// stored and the position becomes 5. CodedSectionCopy relies on this to see an overflow. The cast
// keeps the low eight bits, so callers may pass a shifted word unmasked.
inline void PutOutputByte(ArithCoder* coder, uint32_t byte) {
    if (coder->position < coder->capacity) coder->buffer[coder->position] = static_cast<uint8_t>(byte);
    ++coder->position;
}

// A zeroed context has seen neither outcome. With allContexts false the contexts from
// kByteContexts on keep whatever they held, so a coder set up that way may code bytes only, whose
// tree nodes are 1 to 255.
void ClearContexts(ArithCoder* coder, bool allContexts) {
    std::memset(coder->contexts, 0, sizeof(uint16_t) * (allContexts ? kArithContexts : kByteContexts));
}

// The decoder's first two bytes; the rest come through its runs.
uint32_t NextInputByte(ArithCoder* coder) {
    // Past the end the decoder is fed zeros; position stays at the capacity and overread counts
    // the bytes that were not there.
    if (coder->position < coder->capacity) return coder->buffer[coder->position++];
    ++coder->overread;
    return 0;
}

}  // namespace

const uint8_t (&BitLengthTable)[32769] = kBitLengths.v;

// The table is constant-initialised, so it is valid before any codec
// initialisation has run; nothing is left to fill.
void BuildBitLengthTable() {}

int ArithLpsRange(uint16_t context, int range) { return LpsRange(context, range); }

// The buffer and capacity are set here alone, so ArithEncoderReset can start a new stream in the
// same buffer. A negative capacity is harmless to PutOutputByte, which then stores nothing.
void ArithEncoderInit(ArithCoder* coder, uint8_t* buffer, int32_t capacity, bool allContexts) {
    coder->buffer = buffer;
    coder->capacity = capacity;
    coder->position = 0;
    ArithEncoderReset(coder, allContexts);
}

void ArithEncoderReset(ArithCoder* coder, bool allContexts) {
    coder->range = 255;
    coder->low = 0;
    // Doublings are added to this counter and a byte leaves when it reaches zero, so 24 of them
    // pass before the first byte, by which time the initial eight bits of low sit in its top byte.
    // Later bytes leave eight doublings apart.
    coder->bitCounter = -24;
    coder->position = 0;
    coder->overread = 0;
    ClearContexts(coder, allContexts);
}

void ArithEncodeSymbols(ArithCoder* coder, const ArithSymbol* symbols, int32_t count) {
    ArithEncoderRun run(coder);
    for (int32_t i = 0; i < count; ++i) {
        // Bit 0 of a symbol is the decision and bits 1 to 10 its context: 0x7FD is a one in
        // context 0x3FE, or 1022.
        const ArithSymbol sym = symbols[i];
        run.Code((sym >> 1) & 0x3FF, sym & 1);
    }
    // Puts the run's state back in the coder. Without it the next run would start from the old
    // range, low and position.
    run.Store();
}

void ArithEncodeBit(ArithCoder* coder, int bit, int context) {
    ArithEncoderRun run(coder);
    run.Code(context & 0x3FF, bit & 1);
    run.Store();
}

void ArithEncodeFlush(ArithCoder* coder) {
    // Brings low up to the byte boundary it was still short of, then all four bytes go out. With
    // low 0x1234 and the counter at -8 the shifted word is 0x00123400, written as 00 12 34 00. The
    // coder's low and counter are left as they were, so a second flush would append the same four
    // bytes again; reset before starting another stream.
    uint32_t low = coder->low << (-coder->bitCounter);
    PutOutputByte(coder, low >> 24);
    PutOutputByte(coder, low >> 16);
    PutOutputByte(coder, low >> 8);
    PutOutputByte(coder, low);
}

void ArithEncodeBytes(ArithCoder* coder, const uint8_t* bytes, int32_t count) {
    ArithEncoderRun run(coder);
    for (int32_t i = 0; i < count; ++i) {
        // The byte under a marker bit: its top b + 1 bits below the marker
        // are the tree node after b + 1 decisions, so each node is one
        // constant shift of it and the coded bit is that node's bit 0 (the
        // byte is not read again, nor the node kept alongside it).
        const uint32_t marked = 0x100u | bytes[i];
#pragma GCC unroll 8
        // For 0xA5 marked is 0x1A5: the first decision is a 1 in context 1, the next a 0 in
        // context 3, the next a 1 in context 6. The marker keeps nodes of different depth apart,
        // as a prefix of zeros alone would otherwise name the same context at each depth.
        for (int b = 7; b >= 0; --b) run.Code(static_cast<int>(marked >> (b + 1)), static_cast<int>(marked >> b) & 1);
    }
    run.Store();
}

void ArithDecoderInit(ArithCoder* coder, const uint8_t* buffer, int32_t size, bool allContexts) {
    // The decoder never writes through buffer.
    coder->buffer = const_cast<uint8_t*>(buffer);
    coder->capacity = size;
    coder->position = 0;
    ArithDecoderReset(coder, allContexts);
}

// The position must be back at zero before the two reads at the end, and those must stay in order:
// the first byte goes to code, the second to nextByte. After a reset position is therefore already
// 2 for an input of two bytes or more.
void ArithDecoderReset(ArithCoder* coder, bool allContexts) {
    coder->range = 255;
    coder->low = 0;
    coder->bitCounter = -8;
    coder->position = 0;
    coder->overread = 0;
    ClearContexts(coder, allContexts);
    coder->code = NextInputByte(coder);
    coder->nextByte = NextInputByte(coder);
}

int ArithDecodeBit(ArithCoder* coder, int context) {
    ArithDecoderRun run(coder);
    const int bit = run.Decode(context);
    run.Store();
    return bit;
}

int32_t ArithDecodeBytes(ArithCoder* coder, ByteOutput* output, int32_t count) {
    ArithDecoderRun run(coder);
    for (int32_t i = 0; i < count; ++i) {
        // The decoder names each tree node by the bits above it plus a
        // marker bit at the current place; the encoder's numbering differs
        // but gives every node its own context as well.
        int value = 0;
        // For 0xA5 the contexts run 128, 192, 160: the first bit sets value to 128, the second is
        // a 0 and adds nothing. Each decoded bit takes the place its marker held.
        for (int b = 7; b >= 0; --b) value |= run.Decode(value | (1 << b)) << b;
        // Bytes beyond the output's size are still decoded, to keep the coder in step, and counted
        // in position without being stored.
        if (output->position < output->size) output->buffer[output->position] = static_cast<uint8_t>(value);
        ++output->position;
    }
    run.Store();
    return coder->position;
}

// The result can exceed outputCapacity, in which case the output is cut short and the caller has
// to compare the two. A count of zero still gives the four flush bytes.
int32_t ArithCompressBuffer(const uint8_t* input, int32_t count, uint8_t* output, int32_t outputCapacity) {
    ArithCoder coder;
    ArithEncoderInit(&coder, output, outputCapacity, false);
    ArithEncodeBytes(&coder, input, count);
    ArithEncodeFlush(&coder);
    return coder.position;
}

int32_t ArithDecompressBuffer(const uint8_t* input, int32_t inputSize, int32_t count, uint8_t* output) {
    ArithCoder coder;
    ArithDecoderInit(&coder, input, inputSize, false);
    ByteOutput out{output, 0, count};
    int32_t used = ArithDecodeBytes(&coder, &out, count);
    // The encoder's flush writes at least four bytes, but a short stream can be decoded having
    // read fewer: for a count of zero only the two from the reset. The floor of 4 keeps the
    // reported use in line with what was written.
    return used < 4 ? 4 : used;
}

// ---- symbol-coded sections ----

void CodedSectionInit(ArithCoder* coder, uint8_t* output, int32_t outputSize, ArithSymbol* queueStorage,
                      int32_t threshold, const SectionFormat& format) {
    coder->section = format;
    // The coder's buffer starts after the header, so position counts payload bytes only and the
    // capacity is smaller by the header. CodedSectionFinish steps back by headerBytes to fill the
    // gap.
    ArithEncoderInit(coder, output + format.headerBytes, outputSize - format.headerBytes, true);
    coder->queue.begin = queueStorage;
    coder->queue.end = queueStorage;
    coder->queue.threshold = threshold;
}

// Codes the symbols in the order queued, then empties the queue by moving end back to begin; the
// storage is reused. Nothing reaches the coder's output or contexts from the queue before this
// runs.
void SymbolQueueFlush(ArithCoder* coder) {
    SymbolQueue& q = coder->queue;
    ArithEncodeSymbols(coder, q.begin, q.Count());
    q.end = q.begin;
}

void SymbolQueueFlushAtLeast(ArithCoder* coder, int32_t n) {
    if (coder->queue.Count() >= n) SymbolQueueFlush(coder);
}

bool SymbolQueueIsFull(const ArithCoder* coder) { return coder->queue.Count() >= coder->queue.threshold; }

void SymbolQueueFlushIfFull(ArithCoder* coder) {
    if (SymbolQueueIsFull(coder)) SymbolQueueFlush(coder);
}

// The queue is coded first, since position says nothing about symbols still waiting. The result is
// true when there is too little room: at capacity 100, position 97 leaves 3 and gives true, 96
// leaves 4, just enough for the final flush, and gives false. A position past the capacity also
// gives true.
bool SymbolQueueFlushCheckRoom(ArithCoder* coder) {
    SymbolQueueFlush(coder);
    return coder->capacity - coder->position < 4;
}

int32_t CodedSectionFinish(ArithCoder* coder) {
    SymbolQueueFlush(coder);
    ArithEncodeFlush(coder);
    // The header stores the length in halves, so an odd payload gets a zero byte: 13 becomes 14
    // and is stored as 7, cut by halfMask and joined with storedBit. The padding must come after
    // the flush and before the header. Finishing the same section twice would append another
    // flush.
    if (coder->position & 1) PutOutputByte(coder, 0);
    const SectionFormat& f = coder->section;
    const uint32_t h = (static_cast<uint32_t>(coder->position / 2) & f.halfMask) | f.storedBit;
    f.WriteHeader(coder->buffer - f.headerBytes, h);
    return coder->position + f.headerBytes;
}

int32_t CodedSectionCopy(ArithCoder* coder, uint8_t* destination, int32_t* lengthOut) {
    const SectionFormat& f = coder->section;
    // This has to come before the copy, because bytes past the capacity were never stored. On
    // overflow neither destination nor lengthOut is touched. Otherwise a 14-byte payload behind a
    // 2-byte header reports a length of 14 and returns 16, so destination needs room for the
    // header as well.
    if (coder->position > f.payloadLimit || coder->position > coder->capacity) return kSectionOverflow;
    if (lengthOut) *lengthOut = coder->position;
    std::memcpy(destination, coder->buffer - f.headerBytes, static_cast<size_t>(coder->position + f.headerBytes));
    return coder->position + f.headerBytes;
}

int32_t CodedSectionFinishCopy(ArithCoder* coder, uint8_t* destination, int32_t* lengthOut) {
    CodedSectionFinish(coder);
    return CodedSectionCopy(coder, destination, lengthOut);
}

// ---- binarisations ----

namespace {

// The sinks write through their own end pointer; until it is put back the queue does not count the
// new symbols, and the next append would overwrite them.
inline void Advance(SymbolQueue* q, const QueueSink& sink) { q->end = sink.end; }

}  // namespace

// Nothing is coded arithmetically here: the symbols only join the queues. The two queues must be
// distinct, as each sink starts from its queue's end and a shared one would have its symbols
// overwritten.
void BinarizeSigned(int value, SymbolQueue* magnitudeQueue, SymbolQueue* signQueue, int group) {
    QueueSink magnitude{magnitudeQueue->end}, sign{signQueue->end};
    PutSigned(magnitude, sign, value, group);
    Advance(magnitudeQueue, magnitude);
    Advance(signQueue, sign);
}

// Four sinks are filled in one pass, so the symbols of each kind stay together in their own queue
// and are coded in the order those queues are flushed. As in BinarizeSigned, no two arguments may
// name the same queue.
void BinarizeVectorDifference(int vx, int vy, int px, int py, SymbolQueue* signQueue, SymbolQueue* flagQueue,
                              SymbolQueue* xQueue, SymbolQueue* yQueue, int bias) {
    QueueSink sign{signQueue->end}, flag{flagQueue->end}, xs{xQueue->end}, ys{yQueue->end};
    PutVectorDifference(sign, flag, xs, ys, vx, vy, px, py, bias);
    Advance(signQueue, sign);
    Advance(flagQueue, flag);
    Advance(xQueue, xs);
    Advance(yQueue, ys);
}

void BinarizePredictedValue(int value, int prediction, SymbolQueue* queue, int kind) {
    QueueSink sink{queue->end};
    PutPredictedValue(sink, value, prediction, kind);
    queue->end = sink.end;
}

// The run is stored back whether or not DecodeSignedValue reports trouble through broken, so the
// coder has moved on either way and the caller has to look at the flag before using the value.
int ArithDecodeSigned(int prediction, ArithCoder* decoder, int kind, bool* broken, int maxMagnitude) {
    ArithDecoderRun run(decoder);
    const int value = DecodeSignedValue(prediction, run, kind, broken, maxMagnitude);
    run.Store();
    return value;
}

}  // namespace qvcodec
