#pragma once
// The decoder's side of a whole stream for tests and the run script: the
// packets a test receiver got (FEC-rebuilt ones added), put back in
// sequence, depacketized per slice kind and decoded with the decoder
// classes of the stream's codec generation, one decoder per slice; sound
// stamps checked; pictures compared with the source clip.
#include <cstdint>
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
};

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

private:
    bool DecodePicture(uint32_t ts, const std::map<int, std::vector<std::vector<uint8_t>>>& slices, bool* skip);
    const qvtest::GenerationCodec* codec_;
    std::unique_ptr<SliceDecoders> decoders_;
    std::map<uint32_t, qvtest::RawPicture> pictures_;
    int slices_ = 0, sampling_ = 0, views_ = 1;
};

// A raw ".yuv" clip of the test clip maker (16-byte header, then frames).
struct RawClip {
    int width = 0, height = 0, sampling = 0, rate = 0;
    std::vector<qvtest::RawPicture> frames;
    bool Load(const std::string& path, int maxFrames = 1000);
};

// The mean PSNR of the pictures, rounded to 8 bits, against the clip: each
// picture is matched with the clip frame that fits it best (the first one
// by a full search, the next ones near where the time stamps say, or again
// in the whole clip when nothing near fits). 0 when nothing compares.
double PsnrAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures, const RawClip& clip);
// The same match, each picture's PSNR in time-stamp order.
std::vector<double> PicturePsnrsAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures,
                                            const RawClip& clip);
