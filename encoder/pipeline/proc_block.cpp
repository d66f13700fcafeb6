/*
 * Circulates a fixed array of picture blocks between a free list and an encode queue, both linked
 * through the block's next pointer, so a block can be on only one of them at a time. A taken block
 * carries one reference; it is queued under the pipeline lock, later popped, and goes back to the
 * free list when its last reference is released. Changes to the queue republish its head in an
 * atomic for reading without the lock. The array has to be built before a pool is opened, because
 * opening without it puts no blocks in circulation.
 */
#include "encoder/pipeline/proc_block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "encoder/pipeline/codec_registry.h"
#include "encoder/pipeline/encoder_driver_api.h"
#include "encoder/pipeline/proc_block_internal.h"

namespace {

// Blocks are built once and never move: the encode queue and the consumers
// hold pointers into this array.
std::unique_ptr<ProcBlock[]> pool;
int poolCount = 0;
std::atomic<int> blocksInUse{0};
std::atomic<int> minReady{1};

struct List {
    ProcBlock* head = nullptr;
    ProcBlock* tail = nullptr;
    std::atomic<int> count{0};

    void Clear() {
        head = tail = nullptr;
        count.store(0);
    }
    void Append(ProcBlock* b) {
        b->next = nullptr;
        if (tail) tail->next = b;
        else head = b;
        tail = b;
        count.fetch_add(1);
    }
    ProcBlock* PopFront() {
        ProcBlock* b = head;
        if (!b) return nullptr;
        head = b->next;
        // Without this, the next Append would link the new block behind one that has already left
        // the list, and head would stay null.
        if (!head) tail = nullptr;
        b->next = nullptr;
        count.fetch_sub(1);
        return b;
    }
};

List freeList, encodeQueue;
// The encoder thread reads the queue head without the lock.
std::atomic<ProcBlock*> queueHead{nullptr};

// Has to follow each change to encodeQueue under the same lock, or the encoder thread could pick
// up a block that has already been popped.
void PublishHead() { queueHead.store(encodeQueue.head); }

}  // namespace

plat::CriticalSection& PipelineLock() {
    static plat::CriticalSection lock;
    return lock;
}

void EncodeQueueAppendLocked(ProcBlock* block) {
    encodeQueue.Append(block);
    PublishHead();
}

void ForEachQueuedLocked(void (*visit)(ProcBlock*, void*), void* context) {
    for (ProcBlock* b = encodeQueue.head; b; b = b->next) visit(b, context);
}

double MaxBufferTime() { return 8.0; }

int PoolCount() { return poolCount ? poolCount : 300; }

int PoolBlocksFor(double fps, double bufferSeconds, int minReady) {
    // 30 fps with a 2 second buffer gives 59 blocks. The floor of kMinPoolBlocks is applied last
    // and so wins over the pool size as well.
    const int buffered = std::abs(static_cast<int>(std::lround(fps * bufferSeconds - 1)));
    return std::max(kMinPoolBlocks, std::min(PoolCount(), std::max(minReady, buffered)));
}

void ProcBlockPoolInit() {
    plat::LockGuard g(PipelineLock());
    if (pool) return;
    poolCount = static_cast<int>(kBlocksPerSecond * MaxBufferTime());
    pool = std::make_unique<ProcBlock[]>(static_cast<size_t>(poolCount));
    for (int i = 0; i < poolCount; ++i) pool[static_cast<size_t>(i)].frame.hold = &ProcBlockAddRef;
    for (int i = 0; i < poolCount; ++i) pool[static_cast<size_t>(i)].frame.release = &ProcBlockRelease;
}

namespace {
std::atomic<int> allocLimit{-1};
bool AllocBlockPicture(ProcBlock& b, const VideoFormat& f, int index) {
    const int limit = allocLimit.load();
    if (limit >= 0 && index >= limit) return false;
    return b.frame.AllocPlanarAligned(f, static_cast<uint32_t>(CodecAlignWidth(static_cast<int>(f.width))),
                                      static_cast<uint32_t>(CodecAlignHeight(static_cast<int>(f.height))), true);
}
}  // namespace

void ProcBlockFailAllocAfterForTest(int blocks) { allocLimit.store(blocks); }

int ProcBlockPoolOpen(int blocks, const VideoFormat* picture) {
    plat::LockGuard g(PipelineLock());
    freeList.Clear();
    encodeQueue.Clear();
    PublishHead();
    if (!pool) return 0;
    if (blocks > poolCount) blocks = poolCount;
    if (blocks < 0) blocks = 0;
    for (int i = 0; i < blocks; ++i) {
        ProcBlock& b = pool[static_cast<size_t>(i)];
        b.refs.store(0);
        if (picture && !AllocBlockPicture(b, *picture, i)) {
            // The failing block's index is also the number of blocks already listed: if block 4
            // fails, blocks 0 to 3 circulate and 4 is returned.
            blocks = i;
            break;
        }
        b.frame.state = kFrameEmpty;
        b.ResetExtra();
        freeList.Append(&b);
    }
    blocksInUse.store(blocks);
    return blocks;
}

void ProcBlockPoolClose() {
    plat::LockGuard g(PipelineLock());
    freeList.Clear();
    encodeQueue.Clear();
    PublishHead();
    for (int i = 0; i < poolCount; ++i) pool[static_cast<size_t>(i)].frame.Free();
    blocksInUse.store(0);
}

ProcBlock* ProcBlockOf(VideoFrame* frame) {
    if (!frame || !pool) return nullptr;
    // Measured from the first frame rather than the first block, a pool frame lies a whole
    // multiple of sizeof(ProcBlock) away. The division rounds down, so the address comparison
    // below is what rejects a pointer into the middle of a block.
    const auto base = reinterpret_cast<uintptr_t>(&pool[0].frame);
    const auto at = reinterpret_cast<uintptr_t>(frame);
    if (at < base) return nullptr;
    const uintptr_t index = (at - base) / sizeof(ProcBlock);
    if (index >= static_cast<uintptr_t>(poolCount) || &pool[index].frame != frame) return nullptr;
    return &pool[index];
}

ProcBlock* ProcBlockTake() {
    plat::LockGuard g(PipelineLock());
    ProcBlock* b = freeList.PopFront();
    if (b) b->refs.store(1);
    return b;
}

void ProcBlockAddRef(VideoFrame* frame) {
    if (ProcBlock* b = ProcBlockOf(frame)) b->refs.fetch_add(1);
}

void ProcBlockRelease(VideoFrame* frame) {
    ProcBlock* b = ProcBlockOf(frame);
    if (!b) return;
    // fetch_sub returns the count before the subtraction, so only the holder that reads 1 recycles
    // the block.
    if (b->refs.fetch_sub(1) != 1) return;
    // The lent views go back to their device before the block is free again.
    b->frame.ReleaseExternal();
    // Descriptors of device memory lent in place: the block must not write
    // into it when it carries a converted picture next time.
    for (FrameView& v : b->frame.frameViews)
        if (!v.buffer.planes.Owns() && v.buffer.planes.plane0) v.buffer.planes = PlaneSet{};
    plat::LockGuard g(PipelineLock());
    freeList.Append(b);
}

ProcBlock* EncoderQueueHead() { return queueHead.load(); }

void EncoderQueuePop() {
    ProcBlock* b;
    {
        plat::LockGuard g(PipelineLock());
        b = encodeQueue.PopFront();
        PublishHead();
    }
    // Gives up the reference the block got in ProcBlockTake; with another holder remaining, it
    // leaves the queue but is not yet free.
    if (b && b->frame.release) b->frame.release(&b->frame);
}

void EncoderQueueFlush() {
    while (EncoderQueueHead()) EncoderQueuePop();
}

int FreeBlockCount() { return freeList.count.load(); }
int GetQueueLength() { return encodeQueue.count.load(); }
int BlocksInUse() { return blocksInUse.load(); }
int MinReady() { return minReady.load(); }
void SetMinReady(int frames) { minReady.store(frames < 1 ? 1 : frames); }
int CaptureQueueDepth() { return GetQueueLength(); }
int CaptureDroppedFrames() { return DroppedPictures.load(); }

int LimitBlocksLocked(int n) {
    if (n < 6 || n > blocksInUse.load()) return blocksInUse.load();
    int remove = blocksInUse.load() - n;
    // Only idle blocks can be withdrawn, so the result may stay above n: with 20 in circulation, 4
    // of them free and n at 10, it ends at 16. A withdrawn block is on neither list until the pool
    // is opened again.
    while (remove-- > 0) {
        ProcBlock* b = freeList.PopFront();
        if (!b) break;
        b->frame.Free();
        blocksInUse.fetch_sub(1);
    }
    return blocksInUse.load();
}

PipelineInputState& PipelineInputs() {
    static PipelineInputState state;
    return state;
}

plat::Event& FrameQueuedEvent() {
    static plat::Event event(false, false);
    return event;
}

std::shared_mutex& FrameReadLock() {
    static std::shared_mutex lock;
    return lock;
}
