/*
 * Plays picture files and a matching sound file as if they were a live capture card. Probe makes
 * one device per listed file; OpenDevice then loads every picture into memory, converted to the
 * configured format, prepares the sound loop and creates the worker thread. StartCapture sets the
 * sink and begins a run, in which TaskStep compares the clock with the counts of delivered frames
 * and samples and sends what is due. Pictures are lent to the sink by reference count, so one can
 * outlive its place in the device's list until the last view comes back.
 */
#include "encoder/capture/file_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/capture/audio_file_reader.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/regular_file.h"
#include "encoder/core/sysutil.h"
#include "encoder/kernels/convert_kernels.h"
#include "encoder/output/overlay_loader.h"
#include "encoder/video/colour_model.h"
#include "encoder/video/planar_scale.h"
#include "encoder/video/video_frame.h"
#include "platform/fs.h"
#include "platform/thread.h"

#define FSRC_LOG(level, ...) LogPrint(level, AppTimeMs(), "FSRC", __VA_ARGS__)

namespace {

// Capacity of the sound block in interleaved values over all channels: with 16 channels it holds
// 48000 samples each, one second at 48 kHz. DeliverSound clamps to it.
constexpr size_t kSoundBlockValues = 768000;

int ProfileInt(ProfileSection* s, const char* key, int def) { return s ? s->GetInt(key, def) : def; }
std::string ProfileText(ProfileSection* s, const char* key, const char* def, size_t size) {
    std::vector<char> out(size + 1, '\0');
    if (!s) return def;
    s->GetString(key, out.data(), def, out.size());
    return out.data();
}

// True for samples deeper than 8 bits, the same test by which AllocPlanarFor picks 16-bit planes.
// 10-bit and 12-bit pictures therefore compare as equal here.
bool ByteWide(const VideoFormat& f) { return f.bits > 8; }

bool AllocPlanarFor(FrameBuffer& b, const VideoFormat& f) {
    return f.bits > 8 ? b.AllocPlanar16(f, false) : b.AllocPlanar(f, false);
}

void WallSleep(int ms) { SleepUs(static_cast<uint64_t>(ms) * 1000); }

}  // namespace

// Makes a cosine by recurrence, each value from the two before it, so no trigonometric call is
// needed per sample. The state carries over between calls, which keeps the tone continuous from
// one sound block to the next.
int16_t ToneGenerator::Next() {
    const double y = 2 * coefficient * previous - before;
    before = previous;
    previous = y;
    return static_cast<int16_t>(static_cast<int>(y * amplitude));
}

void ToneGenerator::Fill(int16_t* out, int channels, int count) {
    for (int i = 0; i < count; ++i) {
        const int16_t v = Next();
        for (int k = 0; k < channels; ++k) *out++ = v;
    }
}

void ToneGeneratorInit(ToneGenerator& tone, double frequency, int rate, double level) {
    // The level is in decibels relative to the fixed factor: -7 gives 0.4467 of it, a peak of
    // about 10196, well inside 16 bits.
    tone.amplitude = std::pow(10.0, level / 20.0) * 22826.1888;
    // At exactly a quarter of the rate the coefficient is practically zero and the output would
    // only step through zero and the two peaks. Half a hertz moves it off that point: 12000 at
    // 48000 becomes 12000.5.
    const double f = frequency == rate / 4.0 ? frequency + 0.5 : frequency;
    const double w = 2 * M_PI * f / rate;
    tone.coefficient = std::cos(w);
    // The two start values are the cosine at steps 1 and 0, so the first Next returns step 2. Both
    // must belong to the same frequency as the coefficient, which is why a change of tone goes
    // through this function.
    tone.previous = std::cos(w);
    tone.before = 1;
}

// ---- driver ----

// Built and registered by the program's static registration list; never
// destroyed, as the registry keeps pointing at it until the process ends.
FileSourceDriver& FileSourceDriverInstance() {
    // The initialiser of a function's static runs once even when threads race to it, so the driver
    // is registered a single time.
    static FileSourceDriver* driver = [] {
        auto* d = new FileSourceDriver;
        RegisterCaptureDriver(d);
        return d;
    }();
    return *driver;
}

// Makes a device for each usable file of the comma-separated list. Returns 1 when the driver has
// at least one device, else 0; a missing or short file is logged and passed over.
int FileSourceDriver::Probe(ProfileSection* settings) {
    settings_ = settings;
    const std::string list = ProfileText(settings, "FileSource", "test.yuv", 255);
    FSRC_LOG(3, "string %s", list.c_str());
    size_t at = 0;
    // The last name has no comma after it, so its end is the list size and the next start lies one
    // past that, which ends the loop. For "a.yuv,,b.yuv" the starts are 0, 6 and 7, then 13 stops
    // it; the empty name at 6 is skipped.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        FSRC_LOG(3, "seek %s", name.c_str());
        int64_t size = 0;
        const int file = OpenRegularFile(name.c_str(), &size);
        if (file == plat::kNoFile) {
            FSRC_LOG(3, "Source file \"%s\" not found", name.c_str());
            continue;
        }
        // The file was opened just to learn that it exists and how long it is; the pictures are
        // read by path in LoadFrames.
        plat::FileClose(file);
        if (size > 16) {
            FSRC_LOG(3, "Source file \"%s\" found %li bytes", name.c_str(), static_cast<long>(size));
            // The index is the current list size, so it equals the device's position and stays
            // without gaps when files before it were refused.
            devices_.push_back(new FileSourceDevice(static_cast<int>(devices_.size()), this, name.c_str()));
        } else {
            FSRC_LOG(5, "Source file \"%s\" too short %li bytes", name.c_str(), static_cast<long>(size));
        }
    }
    return devices_.empty() ? 0 : 1;
}

// ---- device ----

FileSourceDevice::FileSourceDevice(int index, FileSourceDriver* driver, const char* path)
    : index_(index), driver_(driver), path_(path) {
    ToneGeneratorInit(tone_, 425, 48000, -7);
}

FileSourceDevice::~FileSourceDevice() {
    // The worker's steps use this class's frames, sound and sink, so the thread must have ended
    // before they go. The base destructor would stop it too late, after these members are
    // destroyed.
    Stop(plat::kInfinite);
    ReleaseFrames();
}

CaptureDriver* FileSourceDevice::GetDriver() { return driver_; }

// A null function selects the real one: TimeSeconds for the clock, WallSleep for the pause.
void FileSourceDevice::SetClockForTest(double (*now)(), void (*sleep)(int ms)) {
    now_ = now;
    sleep_ = sleep;
}

// Reports the configured picture format that OpenDevice stored, not something measured, and skips
// null outputs.
int FileSourceDevice::GetDetectedFormat(int* input, VideoFormat* video, AudioFormat* audio) {
    if (input) *input = 0;
    if (video) *video = capture_;
    if (audio) *audio = AudioFormat{96, static_cast<uint8_t>(SoundChannels()), 16};
    return kCaptureValid;
}

// Returns 1 once the worker thread exists, 0 on failure. Pictures are loaded before sound because
// the length of the sound loop depends on their number and on the frame rate.
int FileSourceDevice::OpenDevice(int) {
    FSRC_LOG(3, "%s", "OpenDevice");
    ProfileSection* s = driver_ ? driver_->Settings() : nullptr;
    // Width and height share one decimal number, the height in the last four digits: 19201080
    // gives 1920 by 1080.
    const int type = ProfileInt(s, "video_type", 19201080);
    int rate = ProfileInt(s, "video_rate", 29970);
    // The rate is in thousandths of a frame per second, so anything below 0.1 falls back to 29.97.
    if (rate < 100) rate = 29970;
    capture_ = VideoFormat{};
    capture_.width = static_cast<uint32_t>(type / 10000);
    capture_.height = static_cast<uint32_t>(type % 10000);
    capture_.rate = rate;
    capture_.interlaced = ProfileInt(s, "video_laced", 0) != 0;
    capture_.views = std::max(0, ProfileInt(s, "video_3d", 0));
    capture_.alpha = 0;
    capture_.space = 1;
    capture_.range = 0;
    capture_.otf = 0;

    testSignal_ = ProfileInt(s, "FileSyncGen", 0) != 0;
    // The test signal is redrawn into the preloaded pictures on each delivered frame. Lending
    // those same planes to queued sink frames would let a picture change while it is still being
    // read.
    useSinkBuffers_ = !testSignal_;
    pixelFormat_ = PixelFormatFromText(ProfileText(s, "FileFourCC", "PLAN", 8).c_str());
    if (pixelFormat_ == 0) pixelFormat_ = fourcc::PLAN;
    if (!testSignal_ && PixelFormatIsPacked(pixelFormat_)) {
        capture_.sampling = static_cast<uint32_t>(PixelFormatSampling(pixelFormat_));
        capture_.mode = PixelFormatIsRgb(pixelFormat_) ? 1 : 0;
        capture_.bits = static_cast<uint32_t>(PixelFormatBits(pixelFormat_));
    } else {
        // The test signal also lands here whatever FileFourCC says, because its captions and
        // flashes are drawn on planar pictures.
        pixelFormat_ = fourcc::PLAN;
        const bool yuv422 = !testSignal_ && ProfileInt(s, "file422", 0) != 0;
        capture_.sampling = yuv422 ? 1 : 2;
        capture_.mode = yuv422 ? 0 : 1;
        capture_.bits = testSignal_ ? 8 : 12;
    }
    if (testSignal_) {
        flashWidth_ = static_cast<int>(capture_.width / 10);
        flashHeight_ = static_cast<int>(capture_.height / 10);
    }
    FSRC_LOG(3, "%s", VideoFormatFullText(capture_));
    output_ = capture_;
    // A rate that is not a whole number of frames is taken as the next whole rate times 1000/1001:
    // 29970 becomes 30000/1001, about 29.97003, while 25000 stays 25. All delivery times are
    // computed from this value.
    frameRate_ = rate % 1000 == 0 ? rate * 0.001 : std::ceil(rate / 1000.0) * 1000.0 / 1001.0;
    skipInterval_ = ProfileInt(s, "FileSkipFrame", 0);

    if (LoadFrames() != 0) {
        ReleaseFrames();
        FSRC_LOG(4, "Can't load frames");
        return 0;
    }
    audio_.bitsPerSample = 16;
    // The clamp also keeps a zero or negative setting out of the divisions by the sample rate.
    audio_.sampleRate = static_cast<uint32_t>(std::clamp(ProfileInt(s, "FileAudioRate", 48000), 8000, 96000));
    const int channels = ProfileInt(s, "FileAudioChannels", 16);
    // Zero or fewer channels turns sound off for the device, and StartCapture cannot turn it on
    // again. More than 16 is cut to 16.
    audio_.channels = static_cast<uint8_t>(channels <= 0 ? 0 : std::min(channels, 16));
    soundOff_ = audio_.channels == 0;
    if (!soundOff_) LoadSound();

    if (!running.load()) {
        if (Create(1)) return 1;
    }
    FSRC_LOG(3, "Cannot create File Source Tsk err %i - %s", plat::ThreadStartError(),
             plat::ErrorNumberText(plat::ThreadStartError()));
    return 0;
}

// Brings one loaded picture to the capture format and returns 0, or -1 on failure. With equal
// colour modes one scaling pass covers size, sampling and depth, or the planes are taken over
// unchanged; otherwise the colour model is converted, with scaling after it if needed. On -1 the
// caller frees whatever planes out has got.
int FileSourceDevice::ConvertLoaded(FrameBuffer& loaded, FrameBuffer& out) {
    const VideoFormat& in = loaded.format;
    const bool sizeDiffers = in.width != capture_.width || in.height != capture_.height;
    if (in.mode == capture_.mode) {
        if (sizeDiffers || in.sampling != capture_.sampling || ByteWide(in) != ByteWide(capture_)) {
            if (!AllocPlanarFor(out, capture_)) return -1;
            return ScalePlanarFrame(loaded, out, 0) == 0 ? 0 : -1;
        }
        // The loaded planes as they are; the loader's buffer lets go of them.
        out = loaded;
        out.format.rate = capture_.rate;
        // out now holds the same plane pointers. If loaded kept them, the next load or the final
        // Free in LoadFrames could touch memory that belongs to the stored frame.
        loaded.planes = PlaneSet{};
        loaded.Reset();
        return 0;
    }
    if (sizeDiffers) {
        // Colour conversion keeps the picture size, so a picture of another size goes through this
        // intermediate: target mode, sampling and depth at the source size, then scaled into out.
        FrameBuffer converted;
        converted.format = in;
        converted.format.mode = capture_.mode;
        converted.format.sampling = capture_.sampling;
        converted.format.bits = capture_.bits;
        FSRC_LOG(3, "Cvt from %s", VideoFormatFullText(in));
        FSRC_LOG(3, "inp %hhu %hhu %hhu", loaded.Plane0Line(5)[5], loaded.Plane1Line(5)[5], loaded.Plane2Line(5)[5]);
        const bool ok = ConvertPlanarColorModel(&loaded, &converted, 0) != nullptr;
        if (ok) {
            FSRC_LOG(3, "      to %s", VideoFormatFullText(converted.format));
            FSRC_LOG(3, "out %hhu %hhu %hhu", converted.Plane0Line(5)[5], converted.Plane1Line(5)[5],
                     converted.Plane2Line(5)[5]);
        }
        const bool scaled = ok && AllocPlanarFor(out, capture_) && ScalePlanarFrame(converted, out, 0) == 0;
        // Freed whether or not the steps before succeeded; a failed conversion merely skips the
        // scaling.
        converted.planes.Free();
        return scaled ? 0 : -1;
    }
    out.format = capture_;
    return ConvertPlanarColorModel(&loaded, &out, 0) ? 0 : -1;
}

// Packs a planar picture line by line into a newly allocated packed buffer. It returns -1 when no
// kernel, line size or memory is available; both buffers stay with the caller, who frees them.
int FileSourceDevice::PackFrame(FrameBuffer& planar, FrameBuffer& out) {
    const int samplingKind = capture_.sampling == 1 ? 1 : 2;
    const PackLineFn pack = PackLineKernel(pixelFormat_, static_cast<int>(capture_.bits), samplingKind);
    if (!pack || PackedLineBytes(pixelFormat_, capture_.width) == 0 || !out.AllocPacked(capture_, pixelFormat_))
        return -1;
    FSRC_LOG(3, "Pack PLAN %s", VideoFormatFullText(planar.format));
    FSRC_LOG(3, "To   %s %s", PixelFormatName(pixelFormat_), VideoSizeText(capture_));
    for (uint32_t y = 0; y < capture_.height; ++y)
        pack(out.Plane0Line(y), planar.Plane0Line(y), planar.Plane1Line(y), planar.Plane2Line(y),
             static_cast<int>(capture_.width));
    return 0;
}

// Loads pictures 0, 1, 2 and so on until the loader returns nonzero, which ends the loop both at
// the end of the file and on an error. One stored picture is enough for success: a later failure
// keeps those already loaded.
int FileSourceDevice::LoadFrames() {
    FrameBuffer loaded;
    int result = LoadImageFrame(path_.c_str(), loaded, 0);
    if (result != 0) {
        FSRC_LOG(5, "File load error #%i - %s", result, path_.c_str());
        loaded.planes.Free();
        return result;
    }
    loaded_ = loaded.format;
    // These comparisons feed the log alone; ConvertLoaded repeats its own tests for each picture.
    bool any = false;
    if (loaded_.width != capture_.width || loaded_.height != capture_.height) {
        FSRC_LOG(3, "Dimention scaling required");
        any = true;
    }
    if (loaded_.mode != capture_.mode) {
        FSRC_LOG(3, "Encoding conversion required");
        any = true;
    }
    if (ByteWide(loaded_) != ByteWide(capture_)) {
        FSRC_LOG(3, "Bitwide conversion required");
        any = true;
    }
    if (loaded_.sampling != capture_.sampling) {
        FSRC_LOG(3, "Sampling conversion required");
        any = true;
    }
    if (!any) FSRC_LOG(3, "NO conversion required");

    // index is the number of the next picture to load, since picture 0 was loaded above; the log
    // line below therefore prints index - 1.
    for (int index = 1; result == 0; ++index) {
        auto* frame = new PreloadedFrame;
        FrameBuffer planar;
        if (ConvertLoaded(loaded, planar) != 0) {
            planar.planes.Free();
            delete frame;
            result = -1;
            break;
        }
        // Set here for every path of ConvertLoaded, because Deliver passes the buffer's code on to
        // the sink.
        planar.fourcc = fourcc::PLAN;
        if (pixelFormat_ != fourcc::PLAN) {
            const int packed = PackFrame(planar, frame->buffer);
            planar.planes.Free();
            if (packed != 0) {
                frame->buffer.planes.Free();
                delete frame;
                result = -1;
                break;
            }
        } else {
            // The planes change hands here, so planar is not freed on this path; Unref frees them
            // with the frame.
            frame->buffer = planar;
        }
        frames_.push_back(frame);
        {
            std::lock_guard<std::mutex> lock(liveLock_);
            // live_ lists every picture not yet destroyed, including those dropped from frames_
            // while views of them are still lent. ReleaseFrame searches this list for that reason.
            live_.push_back(frame);
        }
        FSRC_LOG(3, "FrameRead #%i  - %s", index - 1, VideoFormatFullText(frame->buffer.format));
        if (testSignal_) {
            if (pixelFormat_ == fourcc::PLAN) {
                // The captions are drawn once and stay in the stored picture; the changing parts
                // are drawn by DrawTestSignal at each delivery.
                FrameCanvas::DrawText(frame->buffer, FrameCanvas::kCentre, 2, 10, "A/V Sync Test", captionBlue_,
                                      nullptr, 1.0);
                FrameCanvas::DrawText(frame->buffer, FrameCanvas::kCentre, 8, 10,
                                      VideoFormatFullText(frame->buffer.format), captionBlue_, nullptr, 1.0);
            } else {
                FSRC_LOG(5, "Need switch to planar!");
            }
        }
        result = LoadImageFrame(path_.c_str(), loaded, index);
    }
    loaded.planes.Free();
    FSRC_LOG(6, "FramesRead %i, err = %i", static_cast<int>(frames_.size()), result);
    if (frames_.empty()) {
        FSRC_LOG(3, "Serious error of video stream, HALT");
        return -1;
    }
    return 0;
}

void FileSourceDevice::Unref(PreloadedFrame* frame) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference
    // and the frame is destroyed here.
    if (frame->references.fetch_sub(1) != 1) return;
    {
        std::lock_guard<std::mutex> lock(liveLock_);
        // Taken off the list before its planes are freed, so that ReleaseFrame cannot match a
        // frame whose memory is gone.
        live_.erase(std::remove(live_.begin(), live_.end(), frame), live_.end());
    }
    frame->buffer.planes.Free();
    delete frame;
}

// Gives up the device's own reference on each picture; one still lent lives on until its last view
// returns. The worker must not be in a run, as TaskStep reads frames_ without a lock.
void FileSourceDevice::ReleaseFrames() {
    for (PreloadedFrame* f : frames_) Unref(f);
    frames_.clear();
    frameIndex_ = 0;
}

void FileSourceDevice::ReleaseFrame(FrameView& view) {
    if (!useSinkBuffers_) return;
    PreloadedFrame* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(liveLock_);
        // A view carries no pointer to its picture, so the picture is found by the address of its
        // first plane, which Deliver handed out unchanged.
        for (PreloadedFrame* f : live_)
            if (f->buffer.planes.plane0 == view.buffer.planes.plane0) found = f;
    }
    // Called after the lock is released: Unref takes liveLock_ itself for the last reference, and
    // a std::mutex cannot be locked twice by one thread.
    if (found) Unref(found);
}

void FileSourceDevice::UseToneGenerator() {
    FSRC_LOG(3, "use Sin generator");
    // An empty loop is what makes DeliverSound use the tone.
    loop_.clear();
    ToneGeneratorInit(tone_, 425, static_cast<int>(audio_.sampleRate), -7);
}

// Looks for a sound file by swapping the extension for .wav, then by appending it to the picture
// path: clip.yuv tries clip.wav, then clip.yuv.wav. A missing or unreadable file is no error; the
// tone takes its place and the result is still 0.
int FileSourceDevice::LoadSound() {
    if (block_.empty()) block_.assign(kSoundBlockValues, 0);
    loop_.clear();
    ProfileSection* s = driver_ ? driver_->Settings() : nullptr;
    std::string candidate = ProfileText(s, "FileAudioSource", path_.c_str(), 1024);
    const size_t dot = candidate.rfind('.');
    if (dot != std::string::npos) candidate.resize(dot);
    candidate += ".wav";
    if (!(FileAccessFlags(candidate.c_str()) & 2)) {
        candidate = path_ + ".wav";
        if (!(FileAccessFlags(candidate.c_str()) & 2)) {
            UseToneGenerator();
            return 0;
        }
    }
    FSRC_LOG(3, "found associated sound file %s", candidate.c_str());
    AudioFileReader reader;
    if (!reader.Load(candidate.c_str()) || reader.SamplesPerChannel() == 0) {
        FSRC_LOG(4, "Can't load sound file %s, unsupported format", candidate.c_str());
        UseToneGenerator();
        return 0;
    }
    const int fileRate = reader.SampleRate();
    const int fileSamples = reader.SamplesPerChannel();
    const AudioFormat fileFormat{static_cast<uint32_t>(fileRate), static_cast<uint8_t>(reader.ChannelCount()), 16};
    FSRC_LOG(3, "SoundFile %s", candidate.c_str());
    FSRC_LOG(6, "File %s %ib %.3fsec (%i samples)", AudioFormatText(&fileFormat), reader.BitDepth(),
             static_cast<double>(fileSamples) / fileRate, fileSamples);
    const int64_t deviceRate = audio_.sampleRate;
    int64_t n = fileSamples;
    // The length is converted to the device rate in 64 bits, as the product soon passes 32: ten
    // seconds at 44100 is 441000 * 48000 / 44100 = 480000 samples.
    if (fileRate != deviceRate) n = n * deviceRate / fileRate;
    int64_t kept = n, loopLength = n;
    if (ProfileInt(s, "FileAudioSync", 1) != 0) {
        // The device rate, so that the sound loop lasts as long as the
        // picture loop at every rate.
        const int64_t required = std::llround(static_cast<double>(frames_.size()) / frameRate_ * deviceRate);
        // Picture and sound must wrap together or they would drift apart with each loop. 60
        // pictures at 25 per second need 115200 samples at 48 kHz: longer sound is cut to that,
        // shorter sound is followed by silence.
        if (required < n) {
            FSRC_LOG(3, "Audio file will truncated, contains %ismp required %ismp", static_cast<int>(n),
                     static_cast<int>(required));
            kept = loopLength = required;
        } else {
            loopLength = required;
        }
    }
    const int channels = audio_.channels;
    // The zero fill supplies that silence. At least one sample is kept, because an empty loop
    // would select the tone.
    loop_.assign(static_cast<size_t>(std::max<int64_t>(loopLength, 1)) * static_cast<size_t>(channels), 0);
    if (kept < loopLength)
        FSRC_LOG(3, "Audio file will increased, contains %ismp required %ismp", static_cast<int>(kept),
                 static_cast<int>(loopLength));
    const int fileChannels = reader.ChannelCount();
    for (int64_t i = 0; i < kept; ++i) {
        // Takes the source sample at or before the wanted moment, without interpolation: output
        // 100 at 48000 reads 91 of a 44100 file (91.875 rounded down).
        const int64_t from = std::min<int64_t>(i * fileRate / deviceRate, fileSamples - 1);
        // File channels repeat across the device's channels: with a stereo file, channel 2 gets
        // the file's channel 0 again.
        for (int k = 0; k < channels; ++k)
            loop_[static_cast<size_t>(i * channels + k)] =
                reader.samples[static_cast<size_t>(k % fileChannels)][static_cast<size_t>(from)];
    }
    readPosition_ = 0;
    return 0;
}

// Each run starts over at the first picture and sample. The counters and startTime_ must be reset
// together, since every due time is startTime_ plus a count divided by a rate.
int FileSourceDevice::TaskInit() {
    frameIndex_ = 0;
    deliveredFrames_ = 0;
    deliveredSound_ = 0;
    lastStatistics_ = 0;
    frameTimeMs_ = static_cast<int>(1000 / frameRate_);
    readPosition_ = 0;
    FSRC_LOG(3, "Video  %s %s @%2.2f %ub", VideoSizeText(loaded_), VideoSamplingName(static_cast<int>(loaded_.sampling)),
             frameRate_, loaded_.bits);
    FSRC_LOG(3, "Output %s %s @%2.2f %ub", VideoSizeText(output_), VideoSamplingName(static_cast<int>(output_.sampling)),
             frameRate_, output_.bits);
    FSRC_LOG(3, "Audio output %s", AudioFormatText(&audio_));
    startTime_ = now_ ? now_() : TimeSeconds();
    return 0;
}

void FileSourceDevice::DeliverSound(double soundTime, int phase) {
    const int channels = audio_.channels;
    // Sound is sent up to the end of the frame about to go out. Counting from the total already
    // sent keeps rounding from adding up: at 29.97 and 48 kHz the first block is 1602 samples, the
    // next 1601, against an exact 1601.6 per frame.
    int64_t n = std::llround(((deliveredFrames_ + 1) / frameRate_ - soundTime) * audio_.sampleRate);
    // The upper limit protects block_ after a long delay; what does not fit stays due and follows
    // with later frames.
    n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(kSoundBlockValues) / channels);
    if (n == 0) return;
    int16_t* out = block_.data();
    if (testSignal_) {
        std::fill(out, out + n * channels, 0);
        if (phase == 0) {
            // Restarting the tone makes each beep begin at the same point of the wave, together
            // with the white flash of phase 0. It fills three quarters of the block, the rest
            // staying silent.
            ToneGeneratorInit(tone_, 1000, static_cast<int>(audio_.sampleRate), -7);
            tone_.Fill(out, channels, static_cast<int>(n * 3 / 4));
        }
    } else if (loop_.empty()) {
        tone_.Fill(out, channels, static_cast<int>(n));
    } else {
        n = std::min<int64_t>(n, static_cast<int64_t>(loop_.size()) / channels);
        size_t left = static_cast<size_t>(n * channels);
        int16_t* p = out;
        while (left > 0) {
            const size_t take = std::min(left, loop_.size() - readPosition_);
            std::memcpy(p, loop_.data() + readPosition_, take * sizeof(int16_t));
            p += take;
            left -= take;
            // The position counts interleaved values. Both the block and the loop are whole
            // numbers of samples over all channels, so wrapping keeps the channels in place.
            readPosition_ = (readPosition_ + take) % loop_.size();
        }
    }
    if (!soundOff_ && sink_.sound) sink_.sound->OnAudioData(startTime_ + soundTime, out, channels, static_cast<int>(n));
    // Counted even when sound is off or no sink takes it, so the sound clock stays level with the
    // picture clock.
    deliveredSound_ += n;
}

void FileSourceDevice::DrawTestSignal(FrameBuffer& frame, int phase) {
    // Draws the low 32 bits of the millisecond clock as cells 8 pixels apart, lowest bit leftmost:
    // a value of 5 lights cells 0 and 2. The row starts at a tenth of the width, where the flash
    // rectangle ends, so the two do not overlap.
    const int64_t ms = MonotonicMs();
    const int x0 = static_cast<int>(capture_.width / 10);
    for (int b = 0; b < 32; ++b)
        FrameCanvas::FillRect(frame, x0 + 8 * b, 0, x0 + 8 * b + 7, 7, (ms >> b) & 1 ? white_ : black_, 1.0);
    FrameCanvas::FillRect(frame, 0, 0, flashWidth_ - 1, flashHeight_ - 1, phase == 0 ? white_ : black_, 1.0);
}

void FileSourceDevice::Deliver(PreloadedFrame* frame, double time) {
    if (!sink_.frames) return;
    if (!useSinkBuffers_) {
        // Nothing is lent on this path, so no reference is counted, and ReleaseFrame returns early
        // to match.
        sink_.frames->OnVideoFrame(time, &frame->buffer, &frame->buffer);
        return;
    }
    VideoFrame* out = sink_.frames->GetFrameBuffer();
    if (!out) return;  // no free block: this frame is skipped, timing goes on
    // The format counts views beyond the first, so 0 means one view. Every view shows the same
    // planes.
    const int views = std::min(frame->buffer.format.views + 1, VideoFrame::kMaxViews);
    for (int v = 0; v < views; ++v) {
        FrameBuffer& b = out->frameViews[v].buffer;
        b.InitWithPlanes(frame->buffer.format, frame->buffer.fourcc, frame->buffer.planes.View(), nullptr, 0);
        b.owner = this;
        // One reference per view, as views are returned one by one. It must be counted before
        // QueueFrame, after which the consumer may release the view at once.
        frame->references.fetch_add(1);
    }
    out->time = time;
    out->state = kFrameReady;
    sink_.frames->QueueFrame(out);
}

int FileSourceDevice::TaskStep() {
    if (frames_.empty()) return 1;
    if (frameIndex_ >= frames_.size()) frameIndex_ = 0;
    const double now = now_ ? now_() : TimeSeconds();
    // Due times come from the frame count and not from adding up sleeps, so late wake-ups do not
    // accumulate. A step sends at most one frame but sleeps a quarter of a frame time, which lets
    // a late worker catch up.
    const double videoTime = deliveredFrames_ / frameRate_;
    const double soundTime = audio_.sampleRate ? static_cast<double>(deliveredSound_) / audio_.sampleRate : 0;
    if (now >= startTime_ + videoTime) {
        // Two seconds of frames: a rate of 29970 rounds up to 30, giving a period of 60, with
        // flash and beep on the first frame of each period.
        const int64_t period = 2 * ((capture_.rate + 999) / 1000);
        const int phase = static_cast<int>(deliveredFrames_ % std::max<int64_t>(period, 1));
        if (audio_.channels > 0) DeliverSound(soundTime, phase);
        const int64_t k = skipInterval_;
        // Leaves out one picture at every multiple of the interval after the first: with 100, at
        // delivered frames 200, 300 and so on, but not at 100.
        if (k > 0 && k < deliveredFrames_ && deliveredFrames_ % k == 0) frameIndex_ = (frameIndex_ + 1) % frames_.size();
        PreloadedFrame* frame = frames_[frameIndex_];
        if (testSignal_ && pixelFormat_ == fourcc::PLAN) DrawTestSignal(frame->buffer, phase);
        Deliver(frame, startTime_ + videoTime);
        ++deliveredFrames_;
        ++frameIndex_;
        if (deliveredFrames_ - lastStatistics_ >= 60) {
            lastStatistics_ = deliveredFrames_;
            // Sound already reaches the end of this frame while videoTime is its start, so streams
            // in step show a drift of about minus one frame, near -40 ms at 25 per second.
            const double sound = audio_.sampleRate ? static_cast<double>(deliveredSound_) / audio_.sampleRate : 0;
            FSRC_LOG(3, "frame count=%6d, VBUFFER_INDEX=%2d Video Time=%4.2f Audio Time=%4.2f drift=%dms",
                     static_cast<int>(deliveredFrames_), sink_.frames ? sink_.frames->GetQueueLength() : 0, videoTime,
                     sound, static_cast<int>((videoTime - sound) * 1000));
        }
    }
    (sleep_ ? sleep_ : WallSleep)(frameTimeMs_ / 4);
    return 0;
}

int FileSourceDevice::TaskFinish(int last) {
    FSRC_LOG(6, "File %s TSK exits", path_.c_str());
    return last;
}

int FileSourceDevice::StartCapture(CaptureSink* sink, VideoFormat* video, AudioFormat* audio, int flags) {
    FSRC_LOG(3, "%s", "--------------------------------------------------------------------");
    FSRC_LOG(3, "%s %s", "StartCapture", VideoFormatFullText(video ? *video : capture_));
    // The previous run must have ended before the sink, sound buffers and picture formats below
    // are changed, because the worker reads them without a lock.
    StopCapture();
    // Without a sink the run still keeps time and counts, but delivers nothing.
    sink_ = sink ? *sink : CaptureSink{};
    if (audio && audio->channels && audio_.channels) {
        soundOff_ = false;
        // The loop was resampled for the old rate when it was loaded, so a new rate means loading
        // the sound again.
        if (audio->sampleRate && audio->sampleRate != audio_.sampleRate) {
            audio_.sampleRate = audio->sampleRate;
            block_.clear();
            loop_.clear();
            LoadSound();
        }
    } else {
        soundOff_ = true;
    }
    if (video) {
        output_.space = video->space;
        output_.range = video->range;
        output_.otf = video->otf;
        // Only the colour description is replaced, as a label that travels with each delivered
        // picture; the pixels are not converted.
        for (PreloadedFrame* f : frames_) {
            f->buffer.format.space = video->space;
            f->buffer.format.range = video->range;
            f->buffer.format.otf = video->otf;
        }
    }
    if (!busy.load()) {
        FSRC_LOG(3, "File Source Start");
        Run();
    }
    return 0;
}

void FileSourceDevice::StopCapture() {
    FSRC_LOG(3, "%s", "StopCapture");
    // Returns after the current run has ended and keeps the thread, so StartCapture can begin
    // another run without reopening the device.
    Halt();
}

void FileSourceDevice::CloseDevice() {
    FSRC_LOG(3, "%s", "CloseDevice");
    if (running.load()) {
        // The run ends first, then the thread, in waits of 50 ms so that a slow end shows in the
        // log. Only after that may the pictures be released.
        Halt();
        FSRC_LOG(3, "TskClose");
        while (Stop(50) != 0) FSRC_LOG(5, "Wait for TskClose");
    }
    ReleaseFrames();
}
