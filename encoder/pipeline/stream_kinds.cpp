/*
 * Translates between stream properties and the kind byte of a packet. Kinds for video slices and
 * audio are computed from slice count, sampling, codec and sample rate, while the reverse lookup
 * finds a readable name in a fixed table first and then among slice names generated once. The
 * header of a kind-36 record is written here too, as a flag byte followed by a variable-length
 * size.
 */
#include "encoder/pipeline/stream_kinds.h"

#include "encoder/core/varint.h"

namespace {

struct Named {
    int kind;
    const char* name;
};

constexpr Named kNames[] = {
    {0, "vtq-test"},   {1, "f-420"},      {2, "f-422"},     {3, "f-gsm"},      {4, "f-aac"},     {5, "f-glb"},
    {6, "f-spx"},      {7, "f-gsm48"},    {8, "f-aac48"},   {9, "f-glb48"},    {10, "f-spx48"},  {11, "f-fec-p"},
    {12, "f-fex-e"},   {33, "line-21"},   {34, "vanc-raw"}, {35, "hdr-info"},  {36, "anc-pack"}, {50, "v-420"},
    {51, "v-422"},     {52, "v-444"},     {160, "a-gsm"},   {161, "a-aac"},    {162, "a-glb"},   {164, "a-pcm"},
    {176, "a-gsm48"},  {177, "a-aac48"},  {178, "a-glb48"}, {180, "a-pcm48"},  {236, "v-encr"},  {237, "a-encr"},
    {238, "e-encr"},   {239, "f-encr"},   {244, "kopl-back"}, {245, "xml-srv"}, {246, "kopl-ts"}, {247, "kopl-base"},
    {248, "text"},     {249, "fec-e"},    {250, "restart"}, {251, "res-req"},  {252, "int-up"},  {253, "buffer-s"},
    {254, "fec-p"},    {255, "info-data"},
};

// Slice kinds: first kind, slice count and sampling of each run.
struct SliceRun {
    int first, last, slices;
    const char* sampling;
};

constexpr SliceRun kSliceRuns[] = {
    {64, 67, 4, "420"}, {68, 71, 4, "422"}, {72, 73, 2, "420"}, {74, 75, 2, "422"}, {76, 77, 2, "444"},
    {80, 87, 8, "420"}, {88, 95, 8, "422"}, {96, 99, 4, "444"}, {100, 107, 8, "444"},
};

struct SliceNames {
    // Indexed by the kind itself, up to 107. Entries outside the runs, such as 78 and 79, stay
    // empty, which PacketKindName checks for.
    char text[108][12] = {};
    SliceNames() {
        for (const SliceRun& r : kSliceRuns)
            for (int k = r.first; k <= r.last; ++k) {
                // 76 and 77 both name the first of two 4:4:4 slices.
                const int index = r.first == 76 ? 0 : k - r.first;
                char* n = text[k];
                n[0] = 'v', n[1] = '-', n[2] = 's', n[3] = static_cast<char>('0' + r.slices);
                n[4] = static_cast<char>('0' + index), n[5] = '-';
                // The fourth character copied is the terminating zero. Kind 66, the third of four
                // 4:2:0 slices, becomes "v-s42-420".
                for (int i = 0; i < 4; ++i) n[6 + i] = r.sampling[i];
            }
    }
};

}  // namespace

const char* PacketKindName(int kind) {
    for (const Named& n : kNames)
        if (n.kind == kind) return n.name;
    static const SliceNames slices;
    if (kind >= 64 && kind <= 107 && slices.text[kind][0]) return slices.text[kind];
    return "unknown";
}

int SliceKindByte(int slices, int index, int sampling) {
    if (sampling < 0 || sampling > 2) return index + 1;
    static const int base[4][3] = {{50, 51, 52}, {72, 74, 76}, {64, 68, 96}, {80, 88, 100}};
    int row = 0;
    if (slices == 2) row = 1;
    else if (slices == 4) row = 2;
    else if (slices >= 5) row = 3;
    // Slice index 2 of 4 in 4:2:2 gives 68 + 2 = 70. Five or more slices share the eight-slice
    // numbers.
    return base[row][sampling] + index;
}

int AudioKindByte(int codec, unsigned sampleRate, int lowRate) {
    // Any rate other than exactly 44100 takes the higher number of each pair, 16 above the lower.
    const bool at44 = sampleRate == 44100;
    switch (codec) {
    case 0: return at44 ? 161 : 177;
    case 1: return lowRate ? (at44 ? 162 : 178) : (at44 ? 160 : 176);
    case 2: return at44 ? 163 : 179;
    case 3: return at44 ? 164 : 180;
    default: return 0;
    }
}

size_t AncRecordHeader::Write(uint8_t* out) const {
    // The view sits in the upper four bits and the timecode flag in the lowest: view 1 with a
    // timecode gives 17.
    out[0] = static_cast<uint8_t>(view * 16 + (timecode ? 1 : 0));
    return 1 + VarintPut(out + 1, length);
}
