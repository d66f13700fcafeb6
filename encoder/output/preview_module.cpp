// The "Preview" module: three picture writers (BMP, small JPEG, full-size
// JPEG) filled on demand from the frames the pipeline converts anyway, and
// a thread that compresses the finished pictures and publishes them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "encoder/core/command_line.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/core/smp.h"
#include "encoder/core/sysutil.h"
#include "encoder/output/grab_writer.h"
#include "encoder/output/jpeg_grab_writer.h"
#include "encoder/output/preview.h"
#include "encoder/output/preview_clock.h"
#include "encoder/video/video_frame.h"
#include "platform/sync.h"
#include "platform/thread.h"

#define PRVW_LOG(level, ...) LogPrint(level, AppTimeMs(), "PRVW", __VA_ARGS__)

namespace {

constexpr int kSlots = 4;
// Each stripe owns one bit of a writer's 64-bit stripeMask, so a frame cannot be cut into more
// windows than this.
constexpr int kMaxStripes = 64;
constexpr uint32_t kRecentMs = 10000;
// Source rows each writer takes before the next writer reads them again:
// 32 rows of a 1080p 4:2:2 frame are 123 KB, well inside a core's cache.
constexpr uint32_t kBandRows = 32;

uint32_t (*clockForTest)() = nullptr;

struct SlotSpec {
    uint32_t width, height;
};
constexpr SlotSpec kSlotSizes[kSlots] = {{512, 288}, {512, 288}, {2048, 1080}, {4096, 2160}};

// Mask with one bit per stripe: 3 stripes give binary 111. A shift by 64 is undefined in C++, so a
// count of 64 or more takes the all-ones value directly.
uint64_t AllStripes(int count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

// Width for a height at the display ratio, cut to a multiple of 8.
uint32_t WidthFor(uint32_t height, double ratio) {
    // Height 270 at 16:9 gives 480, already a multiple of 8; 486 would be cut to 480. The negated
    // test catches NaN as well as zero and negative ratios, and the cap keeps the cast to uint32_t
    // in range.
    double w = std::floor(static_cast<double>(height) * ratio);
    if (!(w > 0)) return 0;
    if (w > 1e9) w = 1e9;
    return static_cast<uint32_t>(w) & ~7u;
}

// Picks the largest picture that is a whole fraction of the frame height and fits the slot. For
// 1080 rows at 16:9 and a 512 x 288 limit it tries 1920 x 1080, 960 x 540 and 640 x 360, then
// settles on 480 x 270. If nothing fits, the integer division reaches height 0 and the loop ends
// there.
void PictureSize(uint32_t frameHeight, double ratio, uint32_t maxWidth, uint32_t maxHeight, uint32_t& width,
                 uint32_t& height) {
    height = frameHeight;
    width = WidthFor(height, ratio);
    for (uint32_t n = 2; (width > maxWidth || height > maxHeight) && height > 0; ++n) {
        height = frameHeight / n;
        width = WidthFor(height, ratio);
    }
}

// Each writer cycles through flags: wanted lets stripes in, stripeMask collects them, ready hands
// the full picture to the preview thread, and a later PreviewSendImage sets wanted again. The
// frame lock is shared by stripe grabs and exclusive for configuring, filling and encoding. The
// image lock covers only the published image, so a slow reader does not hold up the grabs.
class PreviewModule : public Module {
public:
    PreviewModule() : Module(kApplicationModules) {}
    ~PreviewModule() override {
        // The thread walks writers_ in EncodePass, so it must be joined before they are deleted.
        ModuleStopWait();
        DeleteWriters();
    }

    const char* ModuleName() override { return "Preview"; }
    int ModuleCreate(ProfileSection* section, CommandLine* line) override;
    int ModuleStart() override;
    void ModuleStopEvent() override;
    void ModuleStopWait() override;
    void ModuleClose() override;
    void ModuleDestroy() override;

    bool CreateWriter(int slot, const char* grabPath, int grabStart, int grabCount);
    void ConfigureWriter(GrabWriter& w, const VideoFormat& format, int stripes, double ratio, const VideoFrame* frame,
                         bool force);
    void ConfigureAll(const VideoFormat& format, int stripes, double ratio, const VideoFrame* frame, bool force);
    void Configure(GrabWriter* const* list, int n, const VideoFormat& format, int stripes, double ratio,
                   const VideoFrame* frame, bool force);
    // The caller must hold w.frameLock exclusively, because this replaces the format and picture
    // size that grabs and the encoder work from.
    void ConfigureLocked(GrabWriter& w, const VideoFormat& format, int stripes, double ratio, bool force);
    void GrabBands(GrabWriter* const* list, int n, const FramePlanes& window, const StripePlace& place, int* results);
    void MarkComplete(GrabWriter& w);
    void GrabStripeAll(int index, const FramePlanes& window, const StripePlace& place);
    void ShowStatus(GrabWriter& w);
    int EncodePass();
    void Run();

    // Gives null for a slot number out of range and for an empty slot alike; the public functions
    // lean on this instead of checking the range themselves.
    GrabWriter* Writer(int slot) const { return slot >= 0 && slot < kSlots ? writers_[slot] : nullptr; }
    plat::Event* WakeEvent() const { return wake_.get(); }

    std::atomic<uint64_t> passes{0};
    // Held while passes is raised and while a waiter tests it, so a waiter cannot miss the
    // notification between its test and its sleep.
    std::mutex passLock;
    std::condition_variable passDone;

private:
    void DeleteWriters() {
        for (GrabWriter*& w : writers_) {
            delete w;
            w = nullptr;
        }
    }
    static void* ThreadMain(void* self) {
        static_cast<PreviewModule*>(self)->Run();
        return nullptr;
    }

    plat::Thread* thread_ = nullptr;
    std::atomic<uint32_t> threadId_{0};
    std::unique_ptr<plat::Event> wake_;
    std::atomic<int> stop_{0};
    std::atomic<int> running_{0};
    GrabWriter* writers_[kSlots] = {};
};

PreviewModule& Instance() {
    static PreviewModule module;
    return module;
}

// Returns 0 when slots 0 to 2 have their writers, 1 when one of them failed and -1 without the
// wake event. The event comes first because CreateWriter copies its pointer into each writer.
int PreviewModule::ModuleCreate(ProfileSection*, CommandLine* line) {
    char grab[260] = "";
    int grabStart = 0, grabCount = 1;
    const bool grabbing = line && line->Has("grab");
    if (grabbing) {
        line->GetString("grab", "", grab, sizeof grab);
        grabStart = line->GetInt("grabstart", 0);
        grabCount = line->GetInt("grabnum", 1);
        PRVW_LOG(3, "Grab init to %s %i/%i", grab, grabStart, grabCount);
    }
    passes.store(0);
    wake_.reset(new (std::nothrow) plat::Event(false, false));
    if (!wake_) return -1;
    bool ok = CreateWriter(0, grab, grabStart, grabCount);
    // The call stands left of the && so that this slot is still tried after an earlier one has
    // failed.
    ok = CreateWriter(1, grab, grabStart, grabCount) && ok;
    if (!writers_[2]) ok = CreateWriter(2, grab, grabStart, grabCount) && ok;
    // The grab writer's Init refuses, so the grab options end with their line.
    if (grabbing) CreateWriter(3, grab, grabStart, grabCount);
    return ok ? 0 : 1;
}

// Leaves an existing writer alone and reports success for it. A new one enters writers_ only after
// its Init succeeded, so a non-null slot was initialised at least once.
bool PreviewModule::CreateWriter(int slot, const char* grabPath, int grabStart, int grabCount) {
    if (slot < 0 || slot >= kSlots) return false;
    if (writers_[slot]) return true;
    GrabWriter* w = nullptr;
    switch (slot) {
        case 0: w = new (std::nothrow) BmpGrabWriter; break;
        case 1:
        case 2: w = new (std::nothrow) JpegGrabWriter; break;
        default: w = new (std::nothrow) TiffGrabWriter(grabPath, grabStart, grabCount); break;
    }
    if (!w) return false;
    w->largestWidth = kSlotSizes[slot].width;
    w->largestHeight = kSlotSizes[slot].height;
    PRVW_LOG(3, "%s - Lim %ix%i, EVENT %s", "Init", w->largestWidth, w->largestHeight, wake_ ? "OK" : "NULL");
    w->ready.store(0);
    w->wanted.store(0);
    w->stripeMask.store(0);
    w->initialised.store(w->Init());
    w->wakeEvent = wake_.get();
    if (!w->initialised.load()) {
        delete w;
        return false;
    }
    writers_[slot] = w;
    // No frame has arrived yet, so the writer is set up for an assumed 1080-row 16:9 format. That
    // gives the status picture a size, and ShowStatus can queue it for the thread's first pass.
    VideoFormat f;
    f.width = 1920;
    f.height = 1080;
    f.sampling = 0;
    f.bits = 8;
    f.mode = 0;
    f.range = 0;
    f.otf = 0;
    ConfigureWriter(*w, f, 1, 16.0 / 9.0, nullptr, false);
    ShowStatus(*w);
    return true;
}

void PreviewModule::ConfigureWriter(GrabWriter& w, const VideoFormat& format, int stripes, double ratio,
                                    const VideoFrame* frame, bool force) {
    GrabWriter* one[1] = {&w};
    Configure(one, 1, format, stripes, ratio, frame, force);
}

void PreviewModule::ConfigureAll(const VideoFormat& format, int stripes, double ratio, const VideoFrame* frame,
                                 bool force) {
    GrabWriter* all[kSlots];
    int n = 0;
    for (GrabWriter* w : writers_)
        if (w) all[n++] = w;
    Configure(all, n, format, stripes, ratio, frame, force);
}

// Every writer's frame lock is held at once, taken in slot order as the
// stripe grabs take theirs, so the frame is read in one banded pass.
void PreviewModule::Configure(GrabWriter* const* list, int n, const VideoFormat& format, int stripes, double ratio,
                              const VideoFrame* frame, bool force) {
    // Indexed like the list and released when the function returns, so the locks outlast the
    // banded grab and the completion marks below.
    std::unique_lock<std::shared_mutex> locks[kSlots];
    GrabWriter* taking[kSlots];
    int count = 0;
    for (int i = 0; i < n && i < kSlots; ++i) {
        GrabWriter& w = *list[i];
        if (!w.initialised.load()) continue;
        locks[i] = std::unique_lock<std::shared_mutex>(w.frameLock);
        ConfigureLocked(w, format, stripes, ratio, force);
        // Only a writer whose configuring succeeded and whose input format matches the frame's
        // takes the picture at once. Without a frame nothing is taken, and the return below comes
        // before frame is dereferenced.
        if (w.configured.load() && frame && VideoFormatEqual(frame->frameViews[0].buffer.format, w.inputFormat))
            taking[count++] = &w;
    }
    if (count == 0) return;
    const FrameBuffer& b = frame->frameViews[0].buffer;
    FramePlanes whole;
    whole.format = b.format;
    whole.format.views = 0;
    whole.planes = b.planes;
    int results[kSlots];
    GrabBands(taking, count, whole, StripePlace{b.format.width, b.format.height, 0, 0}, results);
    for (int i = 0; i < count; ++i) {
        // The picture now holds real video, so a later ShowStatus may replace it again.
        taking[i]->filler.store(0);
        MarkComplete(*taking[i]);
    }
}

// Brings one writer to a format and stripe count. An unchanged pair keeps the picture buffers and
// just restarts stripe collection; a changed one recomputes the picture size and calls the
// writer's own Configure.
void PreviewModule::ConfigureLocked(GrabWriter& w, const VideoFormat& format, int stripes, double ratio, bool force) {
    VideoFormat stacked = format;
    // The views field counts the views beyond the first: 1080 rows with views 1 make a stacked
    // height of 2160. The product is formed in 64 bits and capped, so it cannot wrap.
    const uint64_t views = static_cast<uint64_t>(std::max(format.views, 0)) + 1;
    stacked.height = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{format.height} * views, UINT32_MAX));
    if (stripes <= 0) stripes = 1;
    if (w.configured.load() && VideoFormatEqual(w.inputFormat, stacked) && w.stripeCount == stripes) {
        w.stripeMask.store(0);
        if (force) w.wanted.store(1);
        return;
    }
    const bool was = w.configured.load() != 0;
    // A picture finished under the old size must not be encoded once the buffers change, so its
    // ready mark goes first.
    w.ready.store(0);
    w.inputFormat = format;
    w.stripeCount = stripes;
    // The picture is sized from the height of a single view, while inputFormat then receives the
    // stacked height, which is also what the comparison above tests against.
    PictureSize(format.height, ratio, w.largestWidth, w.largestHeight, w.pictureWidth, w.pictureHeight);
    w.inputFormat.height = stacked.height;
    w.stripeMask.store(0);
    w.configured.store(w.Configure());
    const char* model = VideoModeName(static_cast<int>(format.mode));
    const char* sampling = VideoSamplingName(static_cast<int>(format.sampling));
    if (w.configured.load()) {
        // The first successful configuring asks for a picture by itself. After that a plain format
        // change leaves wanted as it was, and only force raises it.
        if (!was || force) w.wanted.store(1);
        PRVW_LOG(3, "%s Configured to %ux%u /%isl %s %s OK", w.Name(), w.pictureWidth, w.pictureHeight, stripes, model,
                 sampling);
    } else {
        PRVW_LOG(5, "Config %s error, required %ux%u /%isl %s %s", w.Name(), w.pictureWidth, w.pictureHeight, stripes,
                 model, sampling);
    }
}

// The writers take the window band by band, in reverse slot order so the
// full-size picture, which reads every row, goes first and the small
// pictures sample rows still in the cache. Every writer's rows come out as
// one whole-window grab would write them.
void PreviewModule::GrabBands(GrabWriter* const* list, int n, const FramePlanes& window, const StripePlace& place,
                              int* results) {
    // A writer's result stays 1 only if each of its bands succeeds; a failed band does not stop
    // the other writers or the later bands.
    for (int i = 0; i < n; ++i) results[i] = 1;
    const uint32_t rows = window.format.height;
    for (uint32_t from = 0;; from += kBandRows) {
        // The last band gets an open end. With 1080 rows the bands start at 0, 32 and so on up to
        // 1056, where 24 rows remain and UINT32_MAX is passed. The loop stops there, so rows -
        // from does not wrap.
        const uint32_t to = rows - from > kBandRows ? from + kBandRows : UINT32_MAX;
        for (int i = n - 1; i >= 0; --i)
            if (list[i]->GrabRows(window, place, from, to) != 1) results[i] = 0;
        if (to == UINT32_MAX) break;
    }
}

// Finishes a picture that was filled in one go. The full mask turns away late stripes until
// EncodePass clears it. Callers hold the frame lock exclusively, and ready is set before the event
// so that the woken thread finds it.
void PreviewModule::MarkComplete(GrabWriter& w) {
    w.stripeMask.fetch_or(AllStripes(w.stripeCount));
    w.ready.store(1);
    w.wanted.store(0);
    if (w.wakeEvent) w.wakeEvent->Set();
}

// Runs on several threads at once, one per stripe. A writer is skipped if it wants nothing, is not
// configured or already has this stripe.
void PreviewModule::GrabStripeAll(int index, const FramePlanes& window, const StripePlace& place) {
    const uint64_t m = uint64_t{1} << (static_cast<unsigned>(index) % 64);
    std::shared_lock<std::shared_mutex> locks[kSlots];
    GrabWriter* taking[kSlots];
    int n = 0;
    for (GrabWriter* w : writers_) {
        if (!w || !w->wanted.load() || !w->configured.load()) continue;
        if (w->stripeMask.load() & m) continue;
        std::shared_lock<std::shared_mutex> lock(w->frameLock);
        // Tested again under the lock, because a filler or another thread may have set the bit
        // while this one waited.
        if (w->stripeMask.load() & m) continue;
        locks[n] = std::move(lock);
        taking[n++] = w;
    }
    if (n == 0) return;
    int results[kSlots];
    GrabBands(taking, n, window, place, results);
    for (int i = 0; i < n; ++i) {
        GrabWriter* w = taking[i];
        // A failed grab leaves its bit clear, so the picture stays incomplete and the same stripe
        // index can be taken again.
        if (results[i] != 1) continue;
        w->filler.store(0);
        // The loop yields the mask as it was just before this thread's bit went in. With 4
        // stripes, before 1011 and bit 0100 give 1111, so this thread completes the picture; a
        // thread that finds 1111 already there does not signal a second time.
        uint64_t before = w->stripeMask.load();
        while (!w->stripeMask.compare_exchange_weak(before, before | m)) {
        }
        const uint64_t all = AllStripes(w->stripeCount);
        if ((before | m) == all && before != all && w->wakeEvent) {
            w->ready.store(1);
            w->wanted.store(0);
            w->wakeEvent->Set();
        }
    }
}

void PreviewModule::ShowStatus(GrabWriter& w) {
    // A filler already in place, status or black, is left as it is.
    if (!w.configured.load() || w.filler.load()) return;
    // Does not wait: if a grab or the encoder holds the lock, the writer is busy and keeps its
    // picture.
    std::unique_lock<std::shared_mutex> lock(w.frameLock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    w.filler.store(1);
    w.FillStatus();
    MarkComplete(w);
}

// Compresses and publishes each ready picture and returns how many. Taking the frame lock
// exclusively waits for stripe grabs still writing. If Encode fails, ready stays set and the next
// pass tries again.
int PreviewModule::EncodePass() {
    int published = 0;
    for (GrabWriter* w : writers_) {
        if (!w || !w->configured.load() || !w->ready.load()) continue;
        std::unique_lock<std::shared_mutex> lock(w->frameLock);
        if (!w->configured.load() || !w->ready.load() || w->Encode() != 1) continue;
        {
            // Locked for the swap alone, so PreviewSendImage can go on serving the previous image
            // during the compression. The order here is frame lock, then image lock.
            std::lock_guard<std::mutex> image(w->imageLock);
            w->Publish();
        }
        w->stripeMask.store(0);
        w->ready.store(0);
        ++published;
    }
    return published;
}

void PreviewModule::Run() {
    while (!stop_.load()) {
        wake_->Wait();
        // Stopping wakes the thread through the same event as a finished picture, so the flag is
        // tested again before any work.
        if (stop_.load()) break;
        EncodePass();
        {
            std::lock_guard<std::mutex> g(passLock);
            passes.fetch_add(1);
        }
        passDone.notify_all();
    }
    PRVW_LOG(3, "Thread Exit");
    threadId_.store(0);
}

int PreviewModule::ModuleStart() {
    if (running_.load()) return 0;
    if (!wake_) return 1;
    // Cleared before the thread exists; a flag left from an earlier stop would end Run at once.
    stop_.store(0);
    thread_ = plat::ThreadStart(&ThreadMain, this);
    if (!thread_) return 1;
    threadId_.store(plat::ThreadId(thread_));
    running_.store(1);
    return 0;
}

void PreviewModule::ModuleStopEvent() {
    if (!running_.load() || !wake_) return;
    stop_.store(1);
    wake_->Set();
}

// Signals the stop itself, so it also works without an earlier ModuleStopEvent. running_ falls
// only after the join, which makes a second call return at once.
void PreviewModule::ModuleStopWait() {
    if (!running_.load() || !wake_) return;
    ModuleStopEvent();
    plat::ThreadJoin(thread_);
    thread_ = nullptr;
    running_.store(0);
}

// The thread's record went with its join in ModuleStopWait.
void PreviewModule::ModuleClose() {
    // The writers stay allocated but are closed to use: Configure skips them and PreviewSendImage
    // answers 0.
    for (GrabWriter* w : writers_)
        if (w) w->initialised.store(0);
}

void PreviewModule::ModuleDestroy() {
    // Thread first, then the writers, and the event last, because both the thread and the writers'
    // wakeEvent pointers refer to it.
    ModuleStopWait();
    DeleteWriters();
    wake_.reset();
}

int GrabStripeTask(intptr_t index, intptr_t window, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return PreviewGrabStripe(static_cast<int>(index), *reinterpret_cast<const FrameWindow*>(window));
}

// Cuts the first `views` views of a frame into windows and hands them to the
// writers on the task pool and the calling thread, configured first for the
// frame's format (whole frames) or for the views stacked (several views).
void GrabWindows(const VideoFrame& frame, int views, double ratio) {
    PreviewModule& m = Instance();
    const FrameBuffer& b0 = frame.frameViews[0].buffer;
    if (!b0.planes.plane0 || views < 1) return;
    const unsigned pool = SmpNormalThreadCount();
    VideoFormat format = b0.format;
    // The field holds the extra views only, so two views are written as 1.
    if (views > 1) format.views = views - 1;
    // With no pool threads a single view is not worth cutting: the frame goes in with the
    // configuring, under the writers' locks.
    if (pool == 0 && views == 1) {
        m.ConfigureAll(format, 1, ratio, &frame, true);
        return;
    }
    // Stripes per view grow with the picture: 1920 x 1080 gives 16588800 / 2228224 = 7, and 3840 x
    // 2160 gives 29. The share of 64 then limits it, so three views of the larger size get 21
    // each.
    int per = static_cast<int>((static_cast<uint64_t>(b0.format.width) * b0.format.height * 8) / 2228224);
    if (per < 1 || pool <= 1) per = 1;
    per = std::min(per, kMaxStripes / views);
    std::unique_ptr<FrameWindow[]> windows(new FrameWindow[kMaxStripes]);
    int n = 0;
    for (int v = 0; v < views && n < kMaxStripes; ++v) {
        const FrameBuffer& b = frame.frameViews[v].buffer;
        // All views must match the first in size. A mismatch gives up before any writer has been
        // touched.
        if (!b.planes.plane0 || b.format.width != b0.format.width || b.format.height != b0.format.height) return;
        n += FrameBuffer::SplitStripes(&b, windows.get() + n, std::min(per, kMaxStripes - n), 8, v);
    }
    // The stripe count passed here must be the number of windows handed out below, or the masks
    // would never fill. Forcing makes the writers want this picture even if nobody asked for one.
    m.ConfigureAll(format, n, ratio, nullptr, true);
    // The caller grabs too and takes back every stripe no pool thread has
    // taken, so it waits only for stripes already being grabbed.
    SmpTask tasks[kMaxStripes];
    for (int i = 0; i < n; ++i) {
        tasks[i] = SmpTask{};
        tasks[i].cls = kSmpNormal;
        tasks[i].function = &GrabStripeTask;
        tasks[i].args[0] = i;
        // The task carries a bare pointer into windows, which stays alive until the sharing run
        // below has returned.
        tasks[i].args[1] = reinterpret_cast<intptr_t>(&windows[i]);
    }
    SmpRunTasksSharing(tasks, n);
}

}  // namespace

uint32_t PreviewNowMs() { return clockForTest ? clockForTest() : static_cast<uint32_t>(MonotonicMs()); }

Module& PreviewModuleInstance() { return Instance(); }

bool PreviewIsEnabled() { return Instance().WakeEvent() != nullptr; }

bool PreviewIsFrameWanted() {
    for (int s = 0; s < kSlots; ++s)
        if (GrabWriter* w = Instance().Writer(s); w && w->wanted.load()) return true;
    return false;
}

void PreviewSetupFrame(const VideoFormat& format, int stripes, double displayRatio) {
    Instance().ConfigureAll(format, stripes, displayRatio, nullptr, false);
}

int PreviewGrabStripe(int index, const FrameWindow& stripe) {
    Instance().GrabStripeAll(index, stripe, StripePlace{stripe.parentWidth, stripe.parentHeight, stripe.x, stripe.y});
    return 1;
}

void PreviewGrabFrame(const VideoFrame& frame, double displayRatio) { GrabWindows(frame, 1, displayRatio); }

void PreviewGrabViews(const VideoFrame& frame, double displayRatio) {
    GrabWindows(frame, std::max(1, frame.ViewCount()), displayRatio);
}

void PreviewStopAll() {
    for (int s = 0; s < kSlots; ++s)
        if (GrabWriter* w = Instance().Writer(s)) Instance().ShowStatus(*w);
}

// Unlike PreviewStopAll this waits for a busy writer and also replaces a filler already shown.
void PreviewShowBlackAll() {
    for (int s = 0; s < kSlots; ++s) {
        GrabWriter* w = Instance().Writer(s);
        if (!w || !w->configured.load()) continue;
        std::unique_lock<std::shared_mutex> lock(w->frameLock);
        w->filler.store(1);
        w->FillBlack();
        Instance().MarkComplete(*w);
    }
}

void PreviewResetStripes() {
    for (int s = 0; s < kSlots; ++s)
        if (GrabWriter* w = Instance().Writer(s)) w->stripeMask.store(0);
}

long PreviewSaveImage(int slot, const char* path) {
    GrabWriter* w = Instance().Writer(slot);
    return w ? w->SaveToFile(path) : -1;
}

// Serves the last published image and then asks for a fresh one, so new pictures are made only as
// fast as they are fetched.
long PreviewSendImage(int slot, ByteSink& sink) {
    GrabWriter* w = Instance().Writer(slot);
    if (!w || !w->initialised.load()) return 0;
    long sent = 0;
    {
        // Held for the whole transfer: Publish would otherwise change the image under the pointer
        // being sent.
        std::lock_guard<std::mutex> image(w->imageLock);
        if (!w->publishedImage || w->publishedLength == 0) return 0;
        w->PrepareSend();
        const uint8_t* p = w->publishedImage;
        size_t left = w->publishedLength;
        // A stream socket may take fewer bytes than offered.
        while (left > 0) {
            const long n = sink.Write(p, left);
            if (n <= 0) {
                // An error counts as -1 only if nothing went out. If the sink takes 30000 bytes
                // and then fails, the result is 30000.
                if (n < 0 && sent == 0) sent = -1;
                break;
            }
            sent += n;
            p += n;
            left -= static_cast<size_t>(n);
        }
        // A new picture is requested only when none is being collected or waiting for the encoder.
        if (!w->wanted.load() && !w->ready.load()) w->wanted.store(1);
    }
    if (sent == 0) PRVW_LOG(5, "Preview NOT SENT");
    w->lastFetch.store(PreviewNowMs());
    return sent;
}

int PreviewRecentRequests() {
    const uint32_t now = PreviewNowMs();
    int bits = 0;
    // The unsigned difference stays right when the 32-bit clock wraps: a fetch at 4294967000 seen
    // at 500 is 796 ms old.
    if (GrabWriter* w = Instance().Writer(1); w && now - w->lastFetch.load() < kRecentMs) bits |= 1;
    if (GrabWriter* w = Instance().Writer(2); w && now - w->lastFetch.load() < kRecentMs) bits |= 2;
    return bits;
}

void PreviewSetQuality(int slot, int quality) {
    // Negative numbers are turned away by Writer, and an empty slot is ignored.
    GrabWriter* w = slot <= 3 ? Instance().Writer(slot) : nullptr;
    if (w) w->SetQuality(std::clamp(quality, 0, 100));
}

int PreviewGetQuality(int slot) {
    GrabWriter* w = Instance().Writer(slot);
    return w ? w->GetQuality() : 0;
}

void PreviewSetClockForTest(uint32_t (*clock)()) { clockForTest = clock; }

int PreviewRunPassForTest() { return Instance().EncodePass(); }

uint64_t PreviewThreadPassesForTest() { return Instance().passes.load(); }

bool PreviewWaitThreadPassesForTest(uint64_t count, uint32_t timeoutMs) {
    PreviewModule& m = Instance();
    std::unique_lock<std::mutex> g(m.passLock);
    return m.passDone.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m.passes.load() >= count; });
}
