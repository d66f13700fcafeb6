#include "encoder/video/anc_packet.h"

#include <condition_variable>
#include <mutex>

namespace {

// No
// operation waits on the condition: a taker that finds the list empty
// allocates a node instead; the waiter count and wake-ups are kept for a
// consumer that wants to wait for returned nodes.
struct AncPacketPool {
    std::mutex lock;
    std::condition_variable returned;
    AncPacket* head = nullptr;
    AncPacket* tail = nullptr;
    int count = 0;
    int waiters = 0;
};

// Never destroyed: frames held by other statics may return nodes while the
// process exits.
AncPacketPool& Pool() {
    static AncPacketPool* pool = new AncPacketPool;
    return *pool;
}

}  // namespace

AncPacket* AncPacketTake(const VancPacket& packet) {
    AncPacketPool& pool = Pool();
    AncPacket* node = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        node = pool.head;
        if (node) {
            pool.head = node->next;
            if (!pool.head) pool.tail = nullptr;
            if (pool.count > 0) --pool.count;
            if (pool.head && pool.waiters) pool.returned.notify_one();
        }
    }
    // The copy happens outside the lock.
    if (!node) node = new AncPacket;
    node->next = nullptr;
    node->reserved = 0;
    node->packet.Copy(packet);
    return node;
}

void AncPacketGive(AncPacket* node) {
    if (!node) return;
    AncPacketPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    node->next = nullptr;
    if (pool.tail)
        pool.tail->next = node;
    else
        pool.head = node;
    pool.tail = node;
    ++pool.count;
    if (pool.waiters) pool.returned.notify_one();
}

int AncPacketPoolCount() {
    AncPacketPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.count;
}
