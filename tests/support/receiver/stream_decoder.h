#pragma once
// The decoder's side of a whole stream for tests and the run script: the
// packets a test receiver got (FEC-rebuilt ones added), put back in
// sequence, depacketized per slice kind and decoded with the decoder
// classes of the stream's codec generation, one decoder per slice; sound
// stamps checked; pictures compared with the source clip.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoder/codec/common/codec_descriptor.h"
#include "tests/support/codec/codec_harness.h"
#include "tests/support/net_receiver.h"

// The rows of part (same width and format) into whole from luma row
// firstRow on.
void PasteRows(qvtest::RawPicture* whole, const qvtest::RawPicture& part, int firstRow);
// Rounded to 8 bits, as a display would show it (a copy when it is 8-bit).
qvtest::RawPicture To8Bit(const qvtest::RawPicture& picture);

// A picture-set slot as the codec exports it (CodecPictureRecord).
qvtest::RawPicture PictureFromRecord(const void* record);
// Slot `slot` of an encoder context through its descriptor.
qvtest::RawPicture SlicePictureOf(const qvcodec::CodecDescriptor& codec, const qvcodec::SliceCore* s, int slot);

struct StreamReport {
    int packets = 0;        // received, FEC parity and fillers included
    int recovered = 0;      // rebuilt from parity
    int groupsLost = 0;     // FEC groups with losses left
    bool metaFirst = false;  // the first packet in sequence was the META packet
    int pictures = 0;       // video time stamps seen
    int decoded = 0;        // pictures whose every slice decoded
    int skipped = 0;        // of them, skip pictures
    int audioPackets = 0;
    bool audioStampsOrdered = true;
    int slices = 0, sampling = -1;
    // The time stamp of the first picture that did not decode: the pictures
    // after it were decoded against a reference the decoder never had.
    std::optional<uint32_t> firstUndecoded;
    // Bytes of the video packets (headers included) and the time stamps of
    // the first and last picture, for the coded rate.
    int64_t videoBytes = 0;
    uint32_t firstVideoTs = 0, lastVideoTs = 0;
};
// The rate the video packets took, kbit/s (1000 bits): their bytes over the
// pictures' time span plus one picture's period; 0 with fewer than two
// pictures.
double CodedKbps(const StreamReport& r);

// The slice count, index and sampling of a video slice kind; false for any
// other kind.
bool SliceOfKind(int kind, int* slices, int* index, int* sampling);
bool IsAudioKind(int kind);

// One decoder per slice of a stream, made by the generation's decoder
// factory, each in the memory it asks for.
class SliceDecoders {
public:
    enum Result { kFailed, kDecoded, kSkipped };
    SliceDecoders(const qvtest::GenerationCodec* codec, int slices, int sampling);
    ~SliceDecoders();
    bool ok() const { return ok_; }
    int Count() const { return static_cast<int>(slots_.size()); }
    // Rebuilds slice i's frame from its packets and decodes it at firstLine
    // of view `view`, linked to the slices above and below (-1: none; a
    // slice not yet set up is left out).
    Result Decode(int i, const std::vector<std::vector<uint8_t>>& packets, int firstLine, int view, int above,
                  int below);
    // Lines of slice i once it is set up, else 0.
    int Height(int i) const;
    // Slice i's current picture.
    qvtest::RawPicture Current(int i) const;
    // After every slice of a picture decoded: the pictures become references.
    void SwapReferences();

private:
    struct Slot;
    const qvtest::GenerationCodec* codec_;
    int sampling_;
    bool ok_ = false;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<uint8_t> frame_;
};

class StreamDecoder {
public:
    // The codec generation the stream was coded with (3 or 5), and its
    // views (the slices of each view are linked among themselves only).
    explicit StreamDecoder(int generation = 3, int views = 1);
    ~StreamDecoder();
    StreamReport Decode(const std::vector<ReceivedPacket>& received);
    // Decoded pictures by time stamp (slices joined, views one below the
    // other).
    const std::map<uint32_t, qvtest::RawPicture>& Pictures() const { return pictures_; }
    // Each decoded picture, in decoding order, as it is decoded; with keep
    // false the pictures are not kept (a long stream of large pictures
    // would not fit in memory).
    using PictureSink = std::function<void(uint32_t ts, const qvtest::RawPicture& picture)>;
    void SetPictureSink(PictureSink sink, bool keep) {
        sink_ = std::move(sink);
        keep_ = keep;
    }
    // The uncompressed sound packets (PCM kinds), in sequence order: each
    // one's interleaved 16-bit samples and its channel count (from its
    // first byte). Packets of any other sound codec are only counted.
    struct PcmPacket {
        uint32_t timeStamp;
        int channels;
        std::vector<int16_t> samples;
    };
    const std::vector<PcmPacket>& PcmPackets() const { return pcm_; }

private:
    bool DecodePicture(uint32_t ts, const std::map<int, std::vector<std::vector<uint8_t>>>& slices, bool* skip);
    const qvtest::GenerationCodec* codec_;
    std::unique_ptr<SliceDecoders> decoders_;
    std::map<uint32_t, qvtest::RawPicture> pictures_;
    int slices_ = 0, sampling_ = 0, views_ = 1;
    PictureSink sink_;
    bool keep_ = true;
    std::vector<PcmPacket> pcm_;
};

// A raw ".yuv" clip of the test clip maker (16-byte header, then frames),
// read frame by frame as asked (a few kept): a long high-definition clip
// does not fit in memory.
class RawClip {
public:
    RawClip() = default;
    ~RawClip();
    RawClip(const RawClip&) = delete;
    RawClip& operator=(const RawClip&) = delete;
    int width = 0, height = 0, sampling = 0, rate = 0;
    // The header, and the frames the file holds whole (at most maxFrames,
    // 0: every one); false when none.
    bool Load(const std::string& path, int maxFrames = 0);
    int Count() const { return count_; }
    // Frame i (0 <= i < Count()); an empty picture when it cannot be read.
    const qvtest::RawPicture& Frame(int i) const;

private:
    std::FILE* file_ = nullptr;
    int count_ = 0;
    mutable std::list<std::pair<int, qvtest::RawPicture>> kept_;  // the last read first
};

// A decoded picture as the clip's frames compare with it: rounded to 8
// bits, and cut to the clip's size when it was coded larger (whole 16-line
// rows: 1080 lines are coded as 1088). Empty when it does not fit the clip.
qvtest::RawPicture ComparablePicture(const qvtest::RawPicture& decoded, const RawClip& clip);

// Matches pictures with the clip frames, one after the other in time-stamp
// order: each with the clip frame that fits it best (the first one by a
// full search, the next ones near where the time stamps say, or again in
// the whole clip when nothing near fits).
class ClipMatcher {
public:
    explicit ClipMatcher(const RawClip& clip) : clip_(clip) {}
    // The picture's PSNR against its frame (frame set to its index), or -1
    // when it does not fit the clip.
    double Next(uint32_t ts, const qvtest::RawPicture& decoded, int* frame = nullptr);

private:
    double Search(const qvtest::RawPicture& picture, int guess, int span, int* best) const;
    const RawClip& clip_;
    int anchor_ = -1;
    uint32_t anchorTs_ = 0;
};

// The mean PSNR of the pictures against the clip (ClipMatcher); 0 when
// nothing compares.
double PsnrAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures, const RawClip& clip);
// The same match, each picture's PSNR in time-stamp order.
std::vector<double> PicturePsnrsAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures,
                                            const RawClip& clip);
