/*
 * Loads a picture named through SetFile on a worker and hands out copies of it scaled and
 * converted to the frame's format. SetPending leaves the name under fileLock_ and wakes the
 * worker; TaskStep loads it into a spare buffer and publishes that under imageLock_. The next
 * Prepare makes it the current image, retires the records built from the old one and returns a
 * matching or newly built record with a reference taken, which ReleaseItem gives back. Prepare
 * holds overlayLock_ for all of this and takes imageLock_ inside it, never the other way round.
 */
#include "encoder/output/file_overlay.h"

#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/output/overlay_loader.h"
#include "encoder/video/colour_model.h"
#include "encoder/video/planar_scale.h"
#include "platform/fs.h"

#define OVER_LOG(level, ...) LogPrint(level, AppTimeMs(), "OVER", __VA_ARGS__)

namespace {

constexpr size_t kMaxNameChars = 259;

struct Locked {
    explicit Locked(plat::CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~Locked() { cs_.Leave(); }
    plat::CriticalSection& cs_;
};

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Saves block and size around ClearLayout, so the record keeps its memory for a later Realloc or
// Free. references is left alone; Prepare calls this only when it is zero.
void PreparedOverlay::Clear() {
    const PlaneSet kept = picture.planes;
    picture.format = VideoFormat{};
    picture.planes.ClearLayout();
    picture.planes.block = kept.block;
    picture.planes.size = kept.size;
    key = VideoFormat{};
    uses = 0;
    stale = 0;
}

// Constructed before the program's entry by the program's static
// registration list; constructing it lists it among the application modules.
FileOverlayModule& FileOverlayModuleInstance() {
    static FileOverlayModule module;
    return module;
}

FileOverlayModule::FileOverlayModule() : Module(kApplicationModules) {}

// The worker uses the locks and buffers of this object, so it has to end before they are
// destroyed.
FileOverlayModule::~FileOverlayModule() { Stop(plat::kInfinite); }

int FileOverlayModule::ModuleCreate(ProfileSection* section, CommandLine*) {
    autoRemove_ = (section ? section->GetInt("OverlayAutoRemove", 1) : 1) != 0;
    char folder[1024];
    dropFolder_ = section ? section->GetString("OverlayDropFolder", folder, "overlay", sizeof folder) : "overlay";
    keepFile_ = 0;
    return 0;
}

// Returns 0 when Create made the worker, 1 when it failed, -1 when one already ran.
int FileOverlayModule::ModuleStart() {
    const bool existed = running.load() != 0;
    const bool created = existed ? false : Create(1);
    waitTime = -1;
    waitMode = 1;
    Run();
    if (existed) return -1;
    return created ? 0 : 1;
}

void FileOverlayModule::ModuleStopEvent() {
    if (running.load() && !stopRequest.load()) {
        stopRequest = 1;
        waitMode = 0;
        if (busy.load()) startEvent.Set();
    }
}

void FileOverlayModule::ModuleStopWait() { Stop(plat::kInfinite); }

void FileOverlayModule::ModuleClose() { active_ = 0; }

// Takes no lock and frees records that still have references, so the worker must have ended and
// all overlays must have been given back.
void FileOverlayModule::ModuleDestroy() {
    for (FrameBuffer& b : loadBuffers_) b.planes.Free();
    for (PreparedOverlay& p : prepared_) {
        p.picture.planes.Free();
        p.Clear();
    }
    scratch_.planes.Free();
    loadedImage_ = currentImage_ = nullptr;
    newImage_ = false;
}

int FileOverlayModule::SetFile(const char* name, int keep) {
    if (name && *name) {
        active_ = 1;
    } else {
        active_ = 0;
        name = nullptr;
        keep = 0;
    }
    SetPending(name, keep);
    return 1;
}

void FileOverlayModule::SetPending(const char* name, int keep) {
    std::string unloaded;
    {
        Locked lock(fileLock_);
        // Tested before the assignments below, while keepFile_ still belongs to the waiting name.
        // The deletion itself comes after the lock is released, as it goes to the disk.
        if (!pending_.empty() && autoRemove_ && !keepFile_) unloaded = pending_;
        pending_ = name ? std::string(name).substr(0, kMaxNameChars) : std::string();
        keepFile_ = static_cast<uint8_t>(name ? keep != 0 : 0);
    }
    if (busy.load()) startEvent.Set();
    if (!unloaded.empty()) DeleteNamedFile(unloaded);
}

void FileOverlayModule::DeleteNamedFile(const std::string& name) {
    // The name comes from a network peer: only a regular file that really
    // lies in the drop folder is removed, by its name inside it.
    std::string folder, file;
    if (!plat::ResolvePath(dropFolder_.c_str(), folder) || !plat::ResolvePath(name.c_str(), file)) return;
    if (ParentOf(file) != folder) return;
    plat::FileStatus status;
    if (!plat::GetFileStatus(file.c_str(), status) || status.kind != plat::kFileRegular) return;
    plat::RemoveFile(file.c_str());
}

// At most two of the three buffers are taken, so one is left. It stays free after the lock is
// released, because only the worker publishes buffers and Prepare can only make the published one
// current.
FrameBuffer* FileOverlayModule::ChooseLoadBuffer() {
    Locked lock(imageLock_);
    for (FrameBuffer& b : loadBuffers_)
        if (&b != currentImage_ && &b != loadedImage_) return &b;
    return nullptr;
}

int FileOverlayModule::TaskStep() {
    std::string name;
    bool deleteAfter;
    {
        Locked lock(fileLock_);
        // Taking the name empties pending_. A step without a name then ends like a failed load:
        // null is published and the overlay goes away.
        name.swap(pending_);
        deleteAfter = autoRemove_ && !keepFile_ && !name.empty();
    }
    FrameBuffer* buffer = ChooseLoadBuffer();
    const bool loaded = !name.empty() && buffer && LoadImageFile(name.c_str(), *buffer, 0) == 0;
    {
        Locked lock(imageLock_);
        newImage_ = true;
        loadedImage_ = loaded ? buffer : nullptr;
    }
    if (!loaded) OVER_LOG(5, "Error loading file %s", name.c_str());
    // A file that failed to load is deleted too.
    if (deleteAfter) DeleteNamedFile(name);
    return 0;
}

// A free record first, then the least used one without references, the earlier on a tie: uses of
// 9, 2, 5 and 2 give the second. Null when all are referenced.
PreparedOverlay* FileOverlayModule::ChooseRecord() {
    for (PreparedOverlay& p : prepared_)
        if (p.references == 0 && (p.key.width == 0 || p.key.height == 0)) return &p;
    PreparedOverlay* best = nullptr;
    for (PreparedOverlay& p : prepared_)
        if (p.references == 0 && (!best || p.uses < best->uses)) best = &p;
    return best;
}

bool FileOverlayModule::Build(PreparedOverlay* record, const VideoFormat& format) {
    const FrameBuffer& image = *currentImage_;
    OVER_LOG(3, "process to %s", VideoFormatFullText(format));
    VideoFormat target = image.format;
    target.width = format.width;
    target.height = format.height;
    target.bits = 8;
    // When mode and sampling agree, the scaler writes straight into the record; otherwise it fills
    // scratch_, which overlayLock_ guards, and the colour conversion follows.
    const bool direct = format.mode == image.format.mode && format.sampling == image.format.sampling;
    FrameBuffer& scaled = direct ? record->picture : scratch_;
    if (!scaled.Realloc(target, false)) {
        OVER_LOG(5, "Frame allocation error");
        return false;
    }
    // Reading the image needs no imageLock_, since ChooseLoadBuffer passes over the current one.
    // Success is 0 here but true from ConvertPlanarColorModel.
    if (ScalePlanarFrame(image, scaled, 0) != 0) {
        OVER_LOG(5, "Scaling error");
        return false;
    }
    OVER_LOG(3, "Scaled %ux%u to %ux%u", image.format.width, image.format.height, target.width, target.height);
    if (!direct) {
        VideoFormat converted = target;
        converted.mode = format.mode;
        converted.sampling = format.sampling;
        if (!record->picture.Realloc(converted, false) ||
            !ConvertPlanarColorModel(&scratch_, &record->picture, 0)) {
            OVER_LOG(5, "Frame YUV conversion error");
            return false;
        }
    } else {
        OVER_LOG(3, "Converted to %s %s", VideoSamplingName(static_cast<int>(record->picture.format.sampling)),
                 VideoModeName(static_cast<int>(record->picture.format.mode)));
    }
    return true;
}

PreparedOverlay* FileOverlayModule::Prepare(const VideoFormat& format) {
    if (!active_.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard<std::mutex> overlays(overlayLock_);
    if (newImage_.load()) {
        Locked images(imageLock_);
        if (newImage_.load()) {
            currentImage_ = loadedImage_;
            newImage_ = false;
            for (PreparedOverlay& p : prepared_) {
                // A record in use keeps its pixels until it is returned; the sweep below clears it
                // on a later call.
                if (p.references == 0) p.Clear();
                else p.stale = 1;
            }
        }
    }
    for (PreparedOverlay& p : prepared_)
        if (p.stale && p.references == 0) p.Clear();
    for (PreparedOverlay& p : prepared_)
        if (!p.stale && p.key.width && p.key.height && VideoFormatEqual(p.key, format)) {
            ++p.uses;
            ++p.references;
            return &p;
        }
    if (!currentImage_) return nullptr;
    PreparedOverlay* record = ChooseRecord();
    if (!record) return nullptr;
    if (!Build(record, format)) {
        // Build may have overwritten the picture of an older format; with its old key left, a
        // later frame would match the spoilt pixels.
        record->key = VideoFormat{};
        return nullptr;
    }
    record->key = format;
    ++record->uses;
    ++record->references;
    return record;
}

void FileOverlayModule::ReleaseItem(PreparedOverlay* item) {
    if (!item) return;
    std::lock_guard<std::mutex> overlays(overlayLock_);
    if (item->references > 0) --item->references;
}

int FileOverlaySetFile(const char* name, int keep) { return FileOverlayModuleInstance().SetFile(name, keep); }
PreparedOverlay* FileOverlayGet(const VideoFormat& format) { return FileOverlayModuleInstance().Prepare(format); }
void FileOverlayReleaseItem(PreparedOverlay* item) { FileOverlayModuleInstance().ReleaseItem(item); }
// Takes a reference and returns it at once; the built record stays, so the first frame can find it
// by its key.
int FileOverlayRelease(const VideoFormat& format) {
    FileOverlayReleaseItem(FileOverlayModuleInstance().Prepare(format));
    return 0;
}
