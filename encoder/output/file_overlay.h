#pragma once
// The "FileOverlay" module: somebody names a picture file, the module's
// worker loads it in the background, and the pipeline asks frame by frame
// for the overlay prepared for its frame format (scaled, converted), blends
// it and gives it back. Up to four formats are kept prepared at once.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "encoder/capture/capture_task.h"
#include "encoder/core/module.h"
#include "encoder/video/frame_buffer.h"
#include "platform/sync.h"

struct PreparedOverlay {
    FrameBuffer picture;  // frame size, 8 bits, the frame's colour model and sampling
    VideoFormat key;      // width or height 0: free
    uint64_t uses = 0;
    uint64_t references = 0;
    uint8_t stale = 0;

    void Clear();
};

class FileOverlayModule : public CaptureTask, public Module {
public:
    static constexpr int kLoadBuffers = 3;
    static constexpr int kPrepared = 4;

    FileOverlayModule();
    ~FileOverlayModule() override;

    const char* ModuleName() override { return "FileOverlay"; }
    int ModuleCreate(ProfileSection* section, CommandLine* line) override;
    int ModuleStart() override;
    void ModuleStopEvent() override;
    void ModuleStopWait() override;
    void ModuleClose() override;
    void ModuleDestroy() override;

    // The worker's step: loads the pending file (FileOverlayLoadStep).
    int TaskStep() override;

    int SetFile(const char* name, int keep);
    PreparedOverlay* Prepare(const VideoFormat& format);
    void ReleaseItem(PreparedOverlay* item);

    // The folder whose files may be deleted after loading.
    const std::string& DropFolder() const { return dropFolder_; }
    bool Active() const { return active_.load(std::memory_order_relaxed) != 0; }

private:
    void SetPending(const char* name, int keep);
    FrameBuffer* ChooseLoadBuffer();
    PreparedOverlay* ChooseRecord();
    bool Build(PreparedOverlay* record, const VideoFormat& format);
    // Deletes a named file only when it is a regular file directly in the
    // drop folder; anything else stays where it is.
    void DeleteNamedFile(const std::string& name);

    std::atomic<uint8_t> active_{0};
    plat::CriticalSection fileLock_;
    uint8_t autoRemove_ = 1;
    uint8_t keepFile_ = 0;
    std::string pending_;
    std::string dropFolder_ = "overlay";
    plat::CriticalSection imageLock_;
    FrameBuffer loadBuffers_[kLoadBuffers];
    // Set under the image lock; read first without it, so that a frame
    // costs one lock when no new image waits.
    std::atomic<bool> newImage_{false};
    FrameBuffer* loadedImage_ = nullptr;
    FrameBuffer* currentImage_ = nullptr;
    std::mutex overlayLock_;
    FrameBuffer scratch_;
    PreparedOverlay prepared_[kPrepared];
};

FileOverlayModule& FileOverlayModuleInstance();

// For the rest of the encoder. SetFile: an empty name (or null) clears the
// overlay; keep 1 never deletes the file. Returns 1.
int FileOverlaySetFile(const char* name, int keep);
// The overlay for a frame format with one reference taken, or null.
PreparedOverlay* FileOverlayGet(const VideoFormat& format);
void FileOverlayReleaseItem(PreparedOverlay* item);
// Prepares the overlay for a format ahead of its first frame; returns 0.
int FileOverlayRelease(const VideoFormat& format);
