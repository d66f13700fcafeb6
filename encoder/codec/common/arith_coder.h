#pragma once
// Adaptive binary arithmetic coder shared by every codec generation: 1024
// contexts of two 8-bit counts, an 8-bit range, a 24-bit low window and
// byte-wise output without carry propagation. Decoders outside this system
// read what it writes, so every step is fixed to the bit.
#include <bit>
#include <cstddef>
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
// floor(log2 n) for n = 1..32768 (entry 0 is 0).
extern const uint8_t (&BitLengthTable)[32769];
constexpr int kMaxBinarizedMagnitude = 8191;
// Kept for codec initialisation; the table is valid from load.
void BuildBitLengthTable();

// A normalised range's log (ArithLogTable[r - 1], r from 128 to 255)
// less this lies in a byte.
constexpr int kArithRangeLogBias = 475;

// The tables of the encoder's step side by side, so that it reaches all of
// them from one base register.
struct ArithStepTables {
    // ArithLogTable widened: its reads from the counts need no widening.
    int32_t countLogs[512];
    uint8_t exp[545];  // ArithExpTable
    // Entry x: the normalised-range log (less the bias) of the sub-range
    // exp[x], the range a less probable symbol leaves.
    uint8_t lpsRangeLog[545];
    // Entry r (1..255): the log (less the bias) of r doubled until at least
    // 128, so that a range's next log does not wait for its doublings.
    uint8_t rangeLog[256];
    // Entry r (1..255): the doublings that bring r to 128 or more.
    uint8_t doublings[256];
    // Entry w, a context's counts as packed (zeros high, ones low):
    // countLogs[fewer] - countLogs[c0 + c1 + 1]. The x86-64 step reads the
    // row of its counts at once (and which count is the fewer from the two
    // bytes of the counts, one compare).
    int16_t countRows[65536];
};
extern const ArithStepTables kArithStepTables;

// Sub-range of the less probable symbol for a context under range r.
int ArithLpsRange(uint16_t context, int range);

// The encoder's running state copied out of its coder for a run of
// decisions, so that it stays in registers while binarisers code straight
// into it; Store writes it back (the coder itself is left as it was until
// then, except for its contexts and output bytes).
class ArithEncoderRun {
public:
    explicit ArithEncoderRun(ArithCoder* coder)
        : coder_(coder),
          contexts_(coder->contexts),
          range_(static_cast<uint32_t>(coder->range)),
          low_(coder->low),
          bitCounter_(coder->bitCounter),
          logRange_(kArithStepTables.rangeLog[coder->range]) {}

    void Store() const {
        coder_->range = static_cast<int32_t>(range_);
        coder_->low = low_;
        coder_->bitCounter = bitCounter_;
    }

    // The running state, for a walk written out in assembly that keeps it
    // in registers of its own and hands it back.
    struct Registers {
        uint64_t logRange;
        uint32_t range;
        uint32_t low;
        int32_t bitCounter;
    };
    Registers Save() const { return {logRange_, range_, low_, bitCounter_}; }
    void Restore(const Registers& r) {
        logRange_ = r.logRange;
        range_ = r.range;
        low_ = r.low;
        bitCounter_ = r.bitCounter;
    }
    ArithCoder* Coder() const { return coder_; }

    [[gnu::always_inline]] inline void Code(int context, int bit) {
#if defined(__x86_64__)
        StepX86(contexts_ + context, bit);
#else
        CodePortable(context, bit);
#endif
    }

    // Code's step for a decision on counts that a decision coded just
    // before may have grown: the x86-64 step grows them by a word store,
    // which the next read of the word takes forwarded, where a byte store
    // cannot be forwarded into it and the read waits for the store to
    // drain (a context coded several times in a row, as the luma blocks'
    // intra decisions are).
    [[gnu::always_inline]] inline void CodeAfterSame(int context, int bit) {
#if defined(__x86_64__)
        StepX86WordCounts(contexts_ + context, bit);
#else
        CodePortable(context, bit);
#endif
    }

    // The step in C++: the form of other targets, and the reference the
    // x86-64 form is checked against.
    [[gnu::always_inline]] inline void CodePortable(int context, int bit) {
        const uint32_t c = contexts_[context];
        const uint32_t c0 = c >> 8, c1 = c & 0xFF;
        // All masks, since compilers turn the conditional forms back into
        // branches on values as hard to predict as these: which count is
        // the smaller varies from context to context, and whether a
        // decision is the less probable one is close to a coin toss on
        // busy contexts.
        const uint32_t zerosFewer = -static_cast<uint32_t>(c0 < c1);
        const uint32_t lpsBit = zerosFewer + 1;
        const uint32_t fewer = c1 - ((c1 - c0) & zerosFewer);
        // Everything from the counts is off the range's path; on it are
        // the sub-range, the rest and the next range's log, each one load
        // (the rows are set up from the counts, so the range's log is a
        // plain index): the log of either outcome's range comes from a
        // table, the less probable one's straight from the sub-range's
        // index, and the coded bit only selects.
        const ArithStepTables& t = kArithStepTables;
        const intptr_t x = 68 + kArithRangeLogBias + static_cast<intptr_t>(t.countLogs[fewer]) -
                           t.countLogs[c0 + c1 + 1] + static_cast<intptr_t>(logRange_);
        const uint32_t v = t.exp[x];
        const uint32_t lpsLog = t.lpsRangeLog[x];
        const uint32_t rest = range_ - v;
        const uint32_t mpsLog = t.rangeLog[rest];
        SelectOutcome(static_cast<uint32_t>(bit) == lpsBit, v, rest, lpsLog, mpsLog);
        contexts_[context] = UpdatedCounts(c, bit);
        // The doublings back to 128 or more (none when the range is there
        // already) in one shift when no byte leaves on the way.
        const int doublings = t.doublings[range_];
        if (bitCounter_ + doublings < 0) [[likely]] {
            range_ <<= doublings;
            low_ <<= doublings;
            bitCounter_ += doublings;
            return;
        }
        ByteLeaves(doublings);
    }

    // Counts after coding bit: a count at its limit halves both and the
    // coded bit is not counted. Worked on the packed word: the coded bit's
    // count grows by its place value, and that byte wraps to zero exactly
    // when the count was at its limit (a multiply and a test where the bit
    // is not known when compiled, instead of shifts by it).
    [[gnu::always_inline]] static uint16_t UpdatedCounts(uint32_t c, int bit) {
        const uint32_t place = 256 - 255 * static_cast<uint32_t>(bit);
        const uint32_t grown = c + place;
        const uint32_t halved = (c >> 1) & 0x7F7F;
        return static_cast<uint16_t>((grown & (255 * place)) == 0 ? halved : grown);
    }

private:
#if defined(__x86_64__)
    // The step as CodePortable has it, written out: compilers spend about
    // half as many instructions again on it inside a binariser (their
    // registers run out, and the count update takes masks where a count
    // at its limit is rare enough for a branch). The counts grow in place
    // in memory, the carry out of the coded bit's byte marking a count at
    // its limit (then both halve, out of line); the less probable outcome
    // is told from a compare of the two counts' bytes (the carry it leaves)
    // and the bit (constant bits, as most of a binariser's are, need no
    // register for it). Whether a byte
    // leaves is left to the compiler, which then keeps the bit counter
    // where it likes instead of copying it in and out.
#define QV_ARITH_STEP_HEAD                                     \
    "movzwl %[ctx], %k[c]\n\t"                                 \
    "movswq %c[cr](%[tab],%q[c],2), %q[a]\n\t"                 \
    "addq %[tab], %q[a]\n\t"                                   \
    "movzbl %c[ex](%q[a],%q[log]), %k[b]\n\t"                  \
    "movzbl %c[ll](%q[a],%q[log]), %k[a]\n\t"                  \
    "subl %k[b], %k[range]\n\t"                                \
    "movzbl %c[nr](%[tab],%q[range]), %k[log]\n\t"             \
    "leal (%q[low],%q[range]), %k[d]\n\t"
#define QV_ARITH_STEP_SELECT(cc)                               \
    "cmov" cc "l %k[a], %k[log]\n\t"                           \
    "cmov" cc "l %k[d], %k[low]\n\t"                           \
    "cmov" cc "l %k[b], %k[range]\n\t"
#define QV_ARITH_STEP_TAIL "movzbl %c[db](%[tab],%q[range]), %k[d]"
// The select for a bit in a register, other its complement: added to the
// mask (all ones when the zeros are the fewer) the complement gives zero
// exactly for the less probable bit.
#define QV_ARITH_STEP_SELECT_BIT                               \
    "cmpb %b[c], %h[c]\n\t"                                   \
    "sbbl %k[c], %k[c]\n\t"                                   \
    "addl %k[other], %k[c]\n\t"                               \
    QV_ARITH_STEP_SELECT("z")
// A count at its limit, the counts before the step in a: both halve and
// the coded bit's count takes the half of its limit; back to the step.
#define QV_ARITH_STEP_HALVE_BIT                                \
    "shrl %k[a]\n\t"                                          \
    "andl $0x7F7F, %k[a]\n\t"                                 \
    "movw %w[a], (%[p])\n\t"                                  \
    "movb $0x7F, (%[p],%[other])\n\t"                         \
    "jmp 2b\n\t"
// A zero moves the counts a row line further on (a one stays on the line
// but one time in 32), and the context's next step, often a block or more
// later, found that line gone from L1: asked for now, with the counts as
// they were plus a zero (only a hint, so a count at its limit may ask for
// the wrong line).
#define QV_ARITH_STEP_NEXT_ROW "prefetcht0 %c[nx](%[tab],%q[c],2)\n\t"
#define QV_ARITH_STEP_OPERANDS                                                                              \
    : [ctx] "+m"(*p), [range] "+r"(range_), [low] "+r"(low_), [log] "+r"(logRange_), [c] "=&Q"(c),   \
      [a] "=&r"(a), [b] "=&r"(b), [d] "=&c"(d)                                                              \
    : [tab] "r"(&kArithStepTables), [cr] "i"(offsetof(ArithStepTables, countRows)),                        \
      [ex] "i"(offsetof(ArithStepTables, exp) + 68 + kArithRangeLogBias),                                  \
      [ll] "i"(offsetof(ArithStepTables, lpsRangeLog) + 68 + kArithRangeLogBias),                          \
      [nr] "i"(offsetof(ArithStepTables, rangeLog)), [db] "i"(offsetof(ArithStepTables, doublings)),        \
      [nx] "i"(offsetof(ArithStepTables, countRows) + 2 * 0x100)

    [[gnu::always_inline]] inline void StepX86(uint16_t* p, int bit) {
        uint32_t c, a, b, d;
        if (__builtin_constant_p(bit) && bit == 0) {
            // The carry is set when the zeros (the high byte) are the
            // fewer, that is when 0 is the less probable bit.
            asm(QV_ARITH_STEP_HEAD
                QV_ARITH_STEP_NEXT_ROW
                "cmpb %b[c], %h[c]\n\t"
                QV_ARITH_STEP_SELECT("c")
                "addw $0x100, %[ctx]\n\t"
                "jc 3f\n"
                "2:\n\t"
                ".subsection 1\n"
                "3:\n\t"
                "movzwl %[ctx], %k[a]\n\t"
                "shrl %k[a]\n\t"
                "andl $0x7F7F, %k[a]\n\t"
                "orl $0x7F00, %k[a]\n\t"
                "movw %w[a], %[ctx]\n\t"
                "jmp 2b\n\t"
                ".previous\n\t"
                QV_ARITH_STEP_TAIL
                QV_ARITH_STEP_OPERANDS
                : "cc");
        } else if (__builtin_constant_p(bit) && bit == 1) {
            asm(QV_ARITH_STEP_HEAD
                "cmpb %b[c], %h[c]\n\t"
                QV_ARITH_STEP_SELECT("nc")
                "addb $1, %[ctx]\n\t"
                "jc 3f\n"
                "2:\n\t"
                ".subsection 1\n"
                "3:\n\t"
                "movzwl %[ctx], %k[a]\n\t"
                "shrl %k[a]\n\t"
                "andl $0x7F7F, %k[a]\n\t"
                "orl $0x7F, %k[a]\n\t"
                "movw %w[a], %[ctx]\n\t"
                "jmp 2b\n\t"
                ".previous\n\t"
                QV_ARITH_STEP_TAIL
                QV_ARITH_STEP_OPERANDS
                : "cc");
        } else {
            // The bit's complement indexes the byte of its count (the
            // zeros' count is the high byte).
            const uintptr_t other = static_cast<uintptr_t>(static_cast<uint32_t>(bit) & 1) ^ 1;
            asm(QV_ARITH_STEP_HEAD
                QV_ARITH_STEP_NEXT_ROW
                QV_ARITH_STEP_SELECT_BIT
                "addb $1, (%[p],%[other])\n\t"
                "jc 3f\n"
                "2:\n\t"
                ".subsection 1\n"
                "3:\n\t"
                "movzwl (%[p]), %k[a]\n\t"
                QV_ARITH_STEP_HALVE_BIT
                ".previous\n\t"
                QV_ARITH_STEP_TAIL
                QV_ARITH_STEP_OPERANDS, [p] "r"(p), [other] "r"(other)
                : "cc");
        }
        Doublings(d);
    }

    [[gnu::always_inline]] inline void StepX86WordCounts(uint16_t* p, int bit) {
        uint32_t c, a, b, d;
        // As the variable bit's form, the counts grown by the bit's place
        // (1 for a one, 256 for a zero) in a register and stored as a word;
        // the bit's byte wrapped to zero marks a count at its limit, whose
        // old counts then halve (out of line).
        const uintptr_t other = static_cast<uintptr_t>(static_cast<uint32_t>(bit) & 1) ^ 1;
        const uint32_t place = 1 + 255 * static_cast<uint32_t>(other);
        asm(QV_ARITH_STEP_HEAD
            QV_ARITH_STEP_SELECT_BIT
            "movzwl (%[p]), %k[a]\n\t"
            "addl %k[place], %k[a]\n\t"
            "movw %w[a], (%[p])\n\t"
            "cmpb $0, (%[p],%[other])\n\t"
            "je 3f\n"
            "2:\n\t"
            ".subsection 1\n"
            "3:\n\t"
            "subl %k[place], %k[a]\n\t"
            QV_ARITH_STEP_HALVE_BIT
            ".previous\n\t"
            QV_ARITH_STEP_TAIL
            QV_ARITH_STEP_OPERANDS, [p] "r"(p), [other] "r"(other), [place] "r"(place)
            : "cc");
        Doublings(d);
    }

    [[gnu::always_inline]] inline void Doublings(uint32_t d) {
        // The counter takes the doublings in place, its sign then telling
        // whether a byte leaves: a copy of it kept for the byte path costs
        // the common one a register move (and often a second register).
        bitCounter_ += static_cast<int>(d);
        if (bitCounter_ < 0) [[likely]] {
            // Two scalar shifts: where the state lives in memory (a sink
            // coded in place), the compiler otherwise shifted range and
            // low as one vector load of the two words just stored, which
            // waits for the stores to drain.
            asm("shll %%cl, %0\n\tshll %%cl, %1" : "+r"(range_), "+r"(low_) : "c"(d) : "cc");
            return;
        }
        // The doublings read again rather than kept: a value that lives
        // on into this path costs the common one register copies.
        const int doublings = kArithStepTables.doublings[range_];
        bitCounter_ -= doublings;
        ByteLeaves(doublings);
    }
#undef QV_ARITH_STEP_HEAD
#undef QV_ARITH_STEP_SELECT
#undef QV_ARITH_STEP_SELECT_BIT
#undef QV_ARITH_STEP_HALVE_BIT
#undef QV_ARITH_STEP_TAIL
#undef QV_ARITH_STEP_NEXT_ROW
#undef QV_ARITH_STEP_OPERANDS
#endif

    // The less probable outcome takes the top v of the range; the other
    // keeps the rest.
    [[gnu::always_inline]] inline void SelectOutcome(bool lps, uint32_t v, uint32_t rest, uint32_t lpsLog,
                                                     uint32_t mpsLog) {
        low_ += lps ? rest : 0;
        range_ = lps ? v : rest;
        logRange_ = lps ? lpsLog : mpsLog;
    }

    // The doublings up to each byte boundary in one shift, the byte out,
    // the room clamp, and whatever doublings the clamp adds.
    [[gnu::always_inline]] inline void ByteLeaves(int doublings) {
        // Nearly always one byte leaves and the clamp does not cut: then
        // the range takes the same doublings as without a byte, and its
        // log is the one the select gave, so the next decision does not
        // wait for the byte.
        const int toFirst = -bitCounter_;
        const int after = bitCounter_ + doublings;
        const uint32_t lowAtBoundary = low_ << toFirst;
        const uint32_t window = lowAtBoundary & 0xFFFFFF;
        const uint32_t rangeAtBoundary = range_ << toFirst;
        const int32_t position = coder_->position;
        if (rangeAtBoundary <= 0xFFFFFF - window && position < coder_->capacity) [[likely]] {
            coder_->buffer[position] = static_cast<uint8_t>(lowAtBoundary >> 24);
            coder_->position = position + 1;
            range_ = rangeAtBoundary << after;
            low_ = window << after;
            bitCounter_ = after - 8;
            return;
        }
        do {
            const int toBoundary = -bitCounter_;
            range_ <<= toBoundary;
            low_ <<= toBoundary;
            bitCounter_ = -8;
            if (coder_->position < coder_->capacity) coder_->buffer[coder_->position] = static_cast<uint8_t>(low_ >> 24);
            ++coder_->position;
            low_ &= 0xFFFFFF;
            const uint32_t room = 0xFFFFFF - low_;
            if (room < range_) range_ = room;
            doublings = std::countl_zero(range_) - 24;
        } while (bitCounter_ + doublings >= 0);
        logRange_ = kArithStepTables.rangeLog[range_];
        range_ <<= doublings;
        low_ <<= doublings;
        bitCounter_ += doublings;
    }

    ArithCoder* coder_;
    uint16_t* contexts_;
    uint32_t range_;
    uint32_t low_;
    int32_t bitCounter_;
    // Less the bias; wide, so that the x86-64 step indexes with it as it is.
    uint64_t logRange_;
};

void ArithEncoderInit(ArithCoder* coder, uint8_t* buffer, int32_t capacity, bool allContexts);
void ArithEncoderReset(ArithCoder* coder, bool allContexts);
void ArithEncodeSymbols(ArithCoder* coder, const ArithSymbol* symbols, int32_t count);
void ArithEncodeBit(ArithCoder* coder, int bit, int context);
void ArithEncodeFlush(ArithCoder* coder);
void ArithEncodeBytes(ArithCoder* coder, const uint8_t* bytes, int32_t count);

void ArithDecoderInit(ArithCoder* coder, const uint8_t* buffer, int32_t size, bool allContexts);
void ArithDecoderReset(ArithCoder* coder, bool allContexts);
int ArithDecodeBit(ArithCoder* coder, int context);

// The decoder's running state copied out of its coder for a run of
// decisions, so that it stays in registers; Store writes it back (the
// contexts and the input position are updated in the coder as the run
// goes). The doublings of a decision are one shift by the range's leading
// zeros; only a byte boundary (once in eight doublings) takes the input's
// next byte, masks the windows and clamps the range, as the bit-by-bit
// form does. The same bits and state as that form, whatever the input.
class ArithDecoderRun {
public:
    explicit ArithDecoderRun(ArithCoder* coder)
        : coder_(coder),
          range_(static_cast<uint32_t>(coder->range)),
          low_(coder->low),
          untaken_(static_cast<uint32_t>(-coder->bitCounter)),
          window_((coder->code << untaken_) | (coder->nextByte & ((1u << untaken_) - 1))),
          logRange_(kArithStepTables.rangeLog[coder->range & 0xFF]) {}

    void Store() const {
        coder_->range = static_cast<int32_t>(range_);
        coder_->low = low_;
        coder_->bitCounter = -static_cast<int32_t>(untaken_);
        // The window's low byte is the input byte being taken: its taken
        // bits are the code's lowest, the rest follow them.
        coder_->code = window_ >> untaken_;
        coder_->nextByte = window_ & 0xFF;
    }

    [[gnu::always_inline]] inline int Decode(int context) {
        uint16_t* const p = coder_->contexts + (context & (kArithContexts - 1));
        const uint32_t c = *p;
        // As the encoder's step: the sub-range and the logs of both
        // outcomes' ranges from the counts' row and the range's log, so
        // that the next decision does not wait for the doublings.
        const ArithStepTables& t = kArithStepTables;
        const intptr_t x = 68 + kArithRangeLogBias + static_cast<intptr_t>(t.countRows[c]) +
                           static_cast<intptr_t>(logRange_);
        const uint32_t v = t.exp[x];
        const uint32_t lpsLog = t.lpsRangeLog[x];
        const uint32_t rest = range_ - v;
        const uint32_t mpsLog = t.rangeLog[rest];
        const uint32_t boundary = low_ + rest;
        const uint32_t code = window_ >> untaken_;
        // The one is the less probable bit unless the ones are more.
        const uint32_t lpsBit = (c >> 8) >= (c & 0xFF) ? 1u : 0u;
        uint32_t range = rest, low = low_, mps;
        uint64_t log = mpsLog;
#if defined(__x86_64__)
        // The code in the less probable symbol's top part of the range
        // takes its sub-range, log and boundary: one compare and three
        // conditional moves on the decision's path, and the borrow left as
        // a mask (all ones for the more probable symbol).
        asm("cmpl %[boundary], %[code]\n\t"
            "cmovael %[boundary], %[low]\n\t"
            "cmovael %[v], %[range]\n\t"
            "cmovaeq %[lpsLog], %[log]\n\t"
            "sbbl %[mps], %[mps]"
            : [low] "+r"(low), [range] "+r"(range), [log] "+r"(log), [mps] "=r"(mps)
            : [code] "r"(code), [boundary] "r"(boundary), [v] "r"(v), [lpsLog] "r"(static_cast<uint64_t>(lpsLog))
            : "cc");
#else
        // Masks: compilers turn the conditional forms into branches, and
        // the outcome is close to a coin toss.
        mps = 0u - static_cast<uint32_t>(code < boundary);
        low = boundary ^ ((boundary ^ low) & mps);
        range = v ^ ((v ^ rest) & mps);
        log = lpsLog ^ ((lpsLog ^ mpsLog) & mps);
#endif
        low_ = low;
        range_ = range;
        logRange_ = log;
        const int bit = static_cast<int>(lpsBit ^ (mps & 1u));
        *p = ArithEncoderRun::UpdatedCounts(c, bit);
        // Both outcomes leave a range of at least 1.
        const uint32_t doublings = static_cast<uint32_t>(__builtin_clz(range_)) - 24;
        if (doublings < untaken_) [[likely]] {
            range_ <<= doublings;
            low_ <<= doublings;
            untaken_ -= doublings;
        } else {
            CrossBytes(doublings);
        }
        return bit;
    }

private:
    // Doublings that reach the end of the byte being taken: up to each
    // boundary, the next byte in, the windows masked and the range
    // clamped to the room left, then whatever doublings remain. Inline: a
    // call would keep the state in memory through every decision.
    [[gnu::always_inline]] inline void CrossBytes(uint32_t doublings) {
        do {
            range_ <<= untaken_;
            low_ = (low_ << untaken_) & 0xFFFFFF;
            window_ = ((window_ & 0xFFFFFF) << 8) | NextByte();
            untaken_ = 8;
            const uint32_t room = 0xFFFFFF - low_;
            if (room < range_) range_ = room;
            doublings = static_cast<uint32_t>(std::countl_zero(range_)) - 24;
        } while (doublings >= untaken_);
        logRange_ = kArithStepTables.rangeLog[range_];
        range_ <<= doublings;
        low_ <<= doublings;
        untaken_ -= doublings;
    }

    // The input's place stays in the coder: only a byte boundary needs it.
    uint32_t NextByte() {
        ArithCoder& c = *coder_;
        if (c.position < c.capacity) return c.buffer[c.position++];
        ++c.overread;
        return 0;
    }

    // The contexts and the input's place are the coder's; the running
    // state is kept here.
    ArithCoder* coder_;
    uint32_t range_;
    uint32_t low_;
    // Bits of the window below the code: those of the input byte being
    // taken that no doubling has taken yet (1..8).
    uint32_t untaken_;
    uint32_t window_;
    // The range's log less the bias (wide, to index with as it is).
    uint64_t logRange_;
};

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

// Where a binariser's decisions go: appended to a queue, or coded at once
// (the count of decisions lets a caller keep a queue's batch points).
struct QueueSink {
    ArithSymbol* end;
    void Put(int context, int bit) { *end++ = MakeSymbol(context, bit); }
};
struct CoderSink {
    ArithEncoderRun run;
    int32_t count;
    [[gnu::always_inline]] inline void Put(int context, int bit) {
        run.Code(context, bit);
        ++count;
    }
};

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
// A vector is coded against no motion instead of its prediction when the
// prediction saves less than two steps.
inline bool CodedAgainstNoMotion(int vx, int vy, int px, int py, int bias) {
    const auto abs = [](int v) { return v < 0 ? -v : v; };
    return abs(vx - px) + abs(vy - py) + 2 > abs(vx - bias) + abs(vy - bias);
}
void BinarizeVectorDifference(int vx, int vy, int px, int py, SymbolQueue* signQueue, SymbolQueue* flagQueue,
                              SymbolQueue* xQueue, SymbolQueue* yQueue, int bias = 4096);
void BinarizePredictedValue(int value, int prediction, SymbolQueue* queue, int kind);

// Unary length prefix on the group's contexts, then the bits of n below its
// implied top bit on the shared value contexts.
template <class Sink>
[[gnu::always_inline]] inline void PutMagnitude(Sink& o, unsigned n, int group) {
    const int len = BitLengthTable[n];
    for (int k = 0; k < len; ++k) o.Put(16 * group + k, 0);
    o.Put(16 * group + len, 1);
    for (int j = 0; j < len; ++j) o.Put(512 + j, (n >> j) & 1);
}

// A signed value: its sign (when not 0) on the sign sink, then the
// magnitude plus one on the magnitude sink, both on the group's contexts.
template <class Sink, class SignSink>
[[gnu::always_inline]] inline void PutSigned(Sink& magnitude, SignSink& sign, int value, int group) {
    if (value != 0) sign.Put(group, value < 0 ? 1 : 0);
    PutMagnitude(magnitude, static_cast<unsigned>(value < 0 ? -value : value) + 1, group);
}

// A vector against its prediction (or against no motion, flagged), its
// components on the x and y sinks, their signs on the sign sink.
template <class SignSink, class FlagSink, class XSink, class YSink>
[[gnu::always_inline]] inline void PutVectorDifference(SignSink& sign, FlagSink& flag, XSink& xs, YSink& ys, int vx,
                                                       int vy, int px, int py, int bias) {
    int group;
    if (CodedAgainstNoMotion(vx, vy, px, py, bias)) {
        flag.Put(0, 1);
        px = bias;
        py = bias;
        group = 1;
    } else {
        flag.Put(0, 0);
        group = (px < bias ? 4 : 0) + (py < bias ? 2 : 0);
    }
    PutSigned(xs, sign, vx - px, group);
    PutSigned(ys, sign, vy - py, group);
}

template <class Sink>
[[gnu::always_inline]] inline void PutPredictedValue(Sink& o, int value, int prediction, int kind) {
    const auto abs = [](int v) { return v < 0 ? -v : v; };
    int g, e;
    if (abs(value - prediction) > 2 * abs(value) + 1) {
        o.Put(1023, 1);
        g = 4 * kind + 1;
        e = value;
    } else {
        o.Put(1023, 0);
        g = 4 * kind + (prediction < 0 ? 2 : 0);
        e = value - prediction;
    }
    PutMagnitude(o, static_cast<unsigned>(abs(e)) + 1, g);
    if (e != 0) o.Put(1022 - g, e < 0 ? 1 : 0);
}
// Reads a predicted value back. A prefix longer than the longest legal one
// (|value| <= maxMagnitude: 8191 in generation 3, 32767 in generation 5)
// sets *broken (when given) and returns the prediction.
int ArithDecodeSigned(int prediction, ArithCoder* decoder, int kind, bool* broken = nullptr,
                      int maxMagnitude = kMaxBinarizedMagnitude);

// ArithDecodeSigned on a decoder's run.
[[gnu::always_inline]] inline int DecodeSignedValue(int prediction, ArithDecoderRun& d, int kind, bool* broken,
                                                    int maxMagnitude = kMaxBinarizedMagnitude) {
    // 13 zeros is the prefix of |value| = 4095..8191 (15 of 16383..32767);
    // anything longer is not a value the encoder can write, and exhausted
    // input (read as zeros) would otherwise never end the prefix.
    const int kMaxPrefix = BitLengthTable[maxMagnitude + 1];
    int base, f;
    if (d.Decode(1023)) {
        base = 0;
        f = 1;
    } else {
        base = prediction;
        f = prediction < 0 ? 2 : 0;
    }
    const int q = 4 * kind + f;
    int len = 0;
    while (d.Decode(16 * q + len) == 0) {
        if (++len > kMaxPrefix) {
            if (broken) *broken = true;
            return prediction;
        }
    }
    int m = 1 << len;
    for (int j = 0; j < len; ++j) m |= d.Decode(512 + j) << j;
    m -= 1;
    if (m > maxMagnitude) {
        if (broken) *broken = true;
        return prediction;
    }
    if (m != 0 && d.Decode(1022 - q)) m = -m;
    return base + m;
}

}  // namespace qvcodec
