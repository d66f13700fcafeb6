/*
 * Keeps a payload alive for as long as any event refers to it. A PageData starts with one
 * reference, which the first event takes over; each copy of the event adds one and each destroyed
 * event gives one back. The release that brings the count to zero deletes the payload with
 * everything it owns. File-wide atomic counters track live objects and number the events for the
 * traces.
 */
#include "control-program/shell/page_data.h"

#include <cstdio>

#include <cstdlib>

#include "control-program/shell/prints.h"

namespace {
std::atomic<long> gLivePayloads{0};
std::atomic<long> gLiveEvents{0};
std::atomic<unsigned long> gNextSerial{0};
}  // namespace

PageData::PageData() {
    const long live = gLivePayloads.fetch_add(1, std::memory_order_relaxed) + 1;
    (void)live;
    DebugLevel1Printf("%s() created: co:%d at %p \n", "PageData", RefCount(), static_cast<void*>(this));
}

PageData::~PageData() {
    // buffer must come from malloc and results from new; both may be null, which free and delete
    // accept.
    std::free(buffer);
    delete results;
    const long live = gLivePayloads.fetch_sub(1, std::memory_order_relaxed) - 1;
    DebugLevel1Printf("%s() called: co:%d at %p <%lu>\n", "~PageData", RefCount(), static_cast<void*>(this),
                      static_cast<unsigned long>(live));
}

// Relaxed order is enough here, because the caller must already hold a reference that keeps the
// payload alive.
void PageData::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void PageData::Release() {
    // fetch_sub returns the count before the decrement, so 1 means the last reference. The
    // acquire-release order makes writes by the other holders visible before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

long PageData::Live() { return gLivePayloads.load(std::memory_order_relaxed); }

PageDataEvent::PageDataEvent(int id, wxEventType type, EncResultList* results)
    : PageDataEvent(id, type, new PageData()) {
    data_->results = results;
}

// No AddRef: the caller's reference passes to the event and must not be released by the caller
// again.
PageDataEvent::PageDataEvent(int id, wxEventType type, PageData* data)
    : wxEvent(id, type), data_(data), serial_(gNextSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
    gLiveEvents.fetch_add(1, std::memory_order_relaxed);
    DebugLevel1Printf("%s()[%lu][%p] created \n", "PageDataEvent", serial_, static_cast<void*>(this));
    DebugLevel1Printf("%s()[%lu][%p] d:%p :datacount:%d\n", "PageDataEvent", serial_, static_cast<void*>(this),
                      static_cast<void*>(data_), data_ ? data_->RefCount() : 0);
}

PageDataEvent::PageDataEvent(const PageDataEvent& other)
    : wxEvent(other), data_(other.data_), serial_(gNextSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
    // The copy shares the payload but has a serial of its own, so the traces can tell the two
    // apart.
    if (data_) data_->AddRef();
    gLiveEvents.fetch_add(1, std::memory_order_relaxed);
    DebugLevel1Printf("%s() from %d to %d\n", "Clone", static_cast<int>(other.serial_), static_cast<int>(serial_));
}

PageDataEvent::~PageDataEvent() {
    if (data_) data_->Release();
    const long live = gLiveEvents.fetch_sub(1, std::memory_order_relaxed) - 1;
    DebugLevel1Printf(" %s() called for (%ld) %p <%lu>\n", "~PageDataEvent", static_cast<long>(serial_),
                      static_cast<void*>(this), static_cast<unsigned long>(live));
}

// The toolkit calls this to queue an event, so the queued copy holds its own reference and
// outlives the posted one.
wxEvent* PageDataEvent::Clone() const { return new PageDataEvent(*this); }

unsigned char* PageDataEvent::Buffer() const { return data_ ? data_->buffer : nullptr; }
int PageDataEvent::Number() const { return data_ ? data_->number : 0; }
EncResultList* PageDataEvent::Results() const { return data_ ? data_->results : nullptr; }

long PageDataEvent::Live() { return gLiveEvents.load(std::memory_order_relaxed); }

std::string KOPLStat::Find(const std::string& key) const {
    for (const KOPLStatItem& item : items)
        if (item.name == key) return item.value;
    return "";
}

void KOPLStat::Dump() const {
    for (const KOPLStatItem& item : items) std::printf("\t%s:\"%s\"\n", item.name.c_str(), item.value.c_str());
}
