#pragma once
// The shared-memory link between a sending client (a plug-in, another
// encoder's chain capture) and the encoder's shared-memory source: one
// command block, picture blocks and sound blocks, named per channel. Both
// sides read and write these records at fixed offsets without a lock between
// the processes: every hand-over is a word one side sets and the other
// clears. link-format.md draws the bytes. Little-endian, packed.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kLinkTransportVersion = 0x03764156u;
inline constexpr uint32_t kLinkCommandBytes = 0x4000;
inline constexpr uint32_t kLinkPictureBlockBytes = 0x4384000;  // 8192 x 4320 x 2 + 16 KiB
inline constexpr uint32_t kLinkSoundBlockBytes = 0x400000;
inline constexpr int kLinkMaxPictureBlocks = 32;
inline constexpr int kLinkMaxSoundBlocks = 2;
inline constexpr int kLinkMaxChannels = 16;
inline constexpr uint32_t kLinkRequestOffset = 184;
inline constexpr uint32_t kLinkFrameOffset = 192;
inline constexpr uint32_t kLinkSoundOffset = 508;
inline constexpr uint32_t kLinkLogOffset = 1024;
inline constexpr uint32_t kLinkLogBytes = 10240;
inline constexpr uint32_t kLinkLogCapacity = 10224;
inline constexpr uint32_t kLinkBlockDataOffset = 4;
inline constexpr uint32_t kLinkDescriptorShort = 112;
inline constexpr uint32_t kLinkDescriptorLong = 316;
inline constexpr uint32_t kLinkTextBytes = 64;

// Mapping names behind the channel's prefix.
inline constexpr const char* kLinkGlobalPrefix = "Global\\";
inline constexpr const char* kLinkCommandName = "varnock_cmd";

enum LinkRequestCode : uint32_t {
    LINK_REQ_DISCONNECT = 0,
    LINK_REQ_INACTIVE = 1,
    LINK_REQ_STILL = 2,
    LINK_REQ_FRAME = 3,
    LINK_REQ_REPEAT = 4,
    LINK_REQ_TICK = 5,
};

// Four ASCII letters read as a little-endian word.
constexpr uint32_t LinkKind(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
enum LinkClientKind : uint32_t {
    LINK_CLIENT_NONE = 0,
    LINK_CLIENT_ADOBE = LinkKind("ADOB"),
    LINK_CLIENT_AVID = LinkKind("AVID"),
    LINK_CLIENT_CHAIN = LinkKind("DUAL"),
    LINK_CLIENT_OFX = LinkKind("DOFX"),
    LINK_CLIENT_USER = LinkKind("USER"),
};
static_assert(LINK_CLIENT_ADOBE == 0x424F4441u && LINK_CLIENT_CHAIN == 0x4C415544u && LINK_CLIENT_USER == 0x52455355u);

// Descriptor +24: the client can render a format the encoder selects.
inline constexpr uint32_t kLinkCapSelectFormat = 1u << 3;
// LinkVideoFormat flags.
inline constexpr uint32_t kLinkFlagAlpha = 1u << 0;
inline constexpr uint32_t kLinkFlagStereo = 1u << 1;

#pragma pack(push, 1)

struct LinkVideoFormat {
    uint32_t sizeWord;  // width x 10000 + height
    uint32_t rate;      // frames per 1000 s
    uint32_t interlaced;
    uint32_t mode;      // 0 YUV, 1 RGB
    uint32_t sampling;
    uint32_t bits;
    uint32_t flags;
    int32_t range;      // -1 not given
    int32_t transfer;   // -1 not given
    int32_t yuvSpace;
    int32_t gamut;
    uint32_t reserved;
};

struct LinkEncoderState {
    uint64_t clockMs;
    uint32_t streaming;
    uint32_t restartOnSyncLoss;
    uint32_t flagA;  // 1
    uint32_t flagB;  // 1
    uint32_t flagC;  // 0
    uint8_t zero[16];
    uint32_t code;   // 0
};

struct LinkRequestRecord {
    uint32_t kind;
    uint32_t connectionId;
};

struct LinkFrameDescriptor {
    uint32_t ready;
    uint32_t kind;
    uint32_t connectionId;
    uint32_t code;
    uint32_t maxQueue;
    uint32_t timecode0;
    uint32_t capabilities;
    uint32_t timecode2;
    LinkVideoFormat format;
    uint64_t timeMs;
    uint32_t fourcc;  // 0: no picture with this descriptor
    uint32_t sizeWord;
    uint32_t blockIndex;
    uint32_t dataOffset;
    uint32_t pitch;
    uint32_t secondView;
    uint8_t zero[12];
    char text1[kLinkTextBytes];
    char text2[kLinkTextBytes];
    char text3[kLinkTextBytes];
};

struct LinkSoundDescriptor {
    uint32_t ready;
    uint8_t zero0[12];
    uint32_t rate;
    uint32_t channels;
    uint32_t sampleType;  // 0 16-bit; the encoder takes 3 as 64-bit, others as 32-bit
    uint32_t zero1;
    uint64_t firstMs;
    uint32_t channels2;
    uint32_t samples;     // per channel
    uint8_t zero2[8];
    uint32_t blockIndex;
    uint32_t zero3;
};

struct LinkLogRing {
    uint32_t capacity;
    uint32_t zero;
    uint32_t readPosition;
    uint32_t writePosition;
    char text[kLinkLogCapacity];
};

struct LinkCommandBlock {
    uint32_t version;
    uint32_t reserved0;
    uint32_t pageId;
    uint32_t pictureCount;
    uint32_t pictureSize;
    uint32_t soundCount;
    uint32_t soundSize;
    uint32_t requestOffset;
    uint32_t frameOffset;
    uint32_t soundOffset;
    uint32_t logOffset;
    uint32_t logSize;
    uint8_t reserved48[16];
    uint32_t clientKind;
    uint32_t clientId;
    LinkVideoFormat required;
    uint32_t soundRate;
    uint32_t soundChannels;
    uint8_t reserved128[8];
    LinkEncoderState state;
    LinkRequestRecord request;
    LinkFrameDescriptor frame;
    LinkSoundDescriptor sound;
    uint8_t reserved572[452];
    LinkLogRing log;
    uint8_t reserved11264[5120];
};

#pragma pack(pop)

static_assert(sizeof(LinkVideoFormat) == 48);
static_assert(sizeof(LinkEncoderState) == 48);
static_assert(sizeof(LinkFrameDescriptor) == kLinkDescriptorLong);
static_assert(offsetof(LinkFrameDescriptor, format) == 32 && offsetof(LinkFrameDescriptor, timeMs) == 80);
static_assert(offsetof(LinkFrameDescriptor, fourcc) == 88 && offsetof(LinkFrameDescriptor, secondView) == 108);
static_assert(offsetof(LinkFrameDescriptor, text1) == 124 && offsetof(LinkFrameDescriptor, text3) == 252);
static_assert(sizeof(LinkSoundDescriptor) == 64);
static_assert(offsetof(LinkSoundDescriptor, rate) == 16 && offsetof(LinkSoundDescriptor, firstMs) == 32);
static_assert(offsetof(LinkSoundDescriptor, samples) == 44 && offsetof(LinkSoundDescriptor, blockIndex) == 56);
static_assert(sizeof(LinkLogRing) == kLinkLogBytes);
static_assert(sizeof(LinkCommandBlock) == kLinkCommandBytes);
static_assert(offsetof(LinkCommandBlock, pageId) == 8 && offsetof(LinkCommandBlock, pictureSize) == 16);
static_assert(offsetof(LinkCommandBlock, requestOffset) == 28 && offsetof(LinkCommandBlock, logSize) == 44);
static_assert(offsetof(LinkCommandBlock, clientKind) == 64 && offsetof(LinkCommandBlock, required) == 72);
static_assert(offsetof(LinkCommandBlock, soundRate) == 120 && offsetof(LinkCommandBlock, state) == 136);
static_assert(offsetof(LinkCommandBlock, state) + offsetof(LinkEncoderState, streaming) == 144);
static_assert(offsetof(LinkCommandBlock, state) + offsetof(LinkEncoderState, flagC) == 160);
static_assert(offsetof(LinkCommandBlock, state) + offsetof(LinkEncoderState, code) == 180);
static_assert(offsetof(LinkCommandBlock, request) == kLinkRequestOffset);
static_assert(offsetof(LinkCommandBlock, frame) == kLinkFrameOffset);
static_assert(offsetof(LinkCommandBlock, sound) == kLinkSoundOffset);
static_assert(offsetof(LinkCommandBlock, log) == kLinkLogOffset);

// Words the other process writes are read and written once each, as the
// hand-over demands, never kept in a register across a check.
inline uint32_t LinkLoad(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
inline void LinkStore(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

// A picture or sound block's first word: used bytes (0 = free) or byte count.
inline uint32_t& LinkBlockWord(void* block) { return *static_cast<uint32_t*>(block); }

// Packed timecode: bits 0-4 frames, 5-10 seconds, 11-16 minutes, 17-21
// hours, 22 second field, 30 drop frame, 31 always set; 0 means none.
constexpr uint32_t VarnockPackTimecode(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames,
                                       bool secondField, bool dropFrame) {
    return (frames & 31u) | (seconds & 63u) << 5 | (minutes & 63u) << 11 | (hours & 31u) << 17 |
           (secondField ? 1u << 22 : 0u) | (dropFrame ? 1u << 30 : 0u) | 1u << 31;
}

// Layout words an encoder and a client must agree on.
inline bool LinkLayoutMatches(const LinkCommandBlock& block) {
    return block.requestOffset == kLinkRequestOffset && block.frameOffset == kLinkFrameOffset &&
           block.soundOffset == kLinkSoundOffset;
}
