#pragma once
// The decoder's side of a whole stream for tests and the run script: the
// packets a test receiver got (FEC-rebuilt ones added), put back in
// sequence, depacketized per slice kind and decoded with the codec's
// decoder classes, one decoder per slice; sound stamps checked; pictures
// compared with the source clip.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/codec/codec_harness.h"
#include "tests/support/net_receiver.h"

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

class StreamDecoder {
public:
    StreamReport Decode(const std::vector<ReceivedPacket>& received);
    // Decoded pictures by time stamp (slices joined, one view).
    const std::map<uint32_t, qvtest::RawPicture>& Pictures() const { return pictures_; }

private:
    bool DecodePicture(uint32_t ts, const std::map<int, std::vector<std::vector<uint8_t>>>& slices, bool* skip);
    std::vector<std::unique_ptr<qvtest::DecoderHarness>> decoders_;
    std::vector<uint8_t> frame_;
    std::map<uint32_t, qvtest::RawPicture> pictures_;
    int slices_ = 0, sampling_ = 0;
};

// A raw ".yuv" clip of the test clip maker (16-byte header, then frames).
struct RawClip {
    int width = 0, height = 0, sampling = 0, rate = 0;
    std::vector<qvtest::RawPicture> frames;
    bool Load(const std::string& path, int maxFrames = 1000);
};

// The mean PSNR of the pictures against the clip: each picture is matched
// with the clip frame that fits it best (the first one by a full search,
// the next ones near where the time stamps say, or again in the whole clip
// when nothing near fits). 0 when nothing compares.
double PsnrAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures, const RawClip& clip);
// The same match, each picture's PSNR in time-stamp order.
std::vector<double> PicturePsnrsAgainstClip(const std::map<uint32_t, qvtest::RawPicture>& pictures,
                                            const RawClip& clip);
