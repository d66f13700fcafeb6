/*
 * Wraps results, buffers, statistics and texts in a payload and queues it as an event for a page.
 * The helpers all end in PostPageData, which consumes the caller's payload reference whether or
 * not the event is queued. Posting is refused without a page, once the program is stopping, or
 * once the poster's own stop flag is set.
 */
#include "control-program/shell/page_posting.h"

#include <cstdlib>
#include <cstring>

#include "control-program/shell/control_events.h"

// Read with acquire before each post; while it is true, nothing is queued for any page.
std::atomic<bool> programStopping{false};

namespace {
bool MayPost(const wxEvtHandler* page, const std::atomic<bool>* posterStopping) {
    if (programStopping.load(std::memory_order_acquire)) return false;
    if (posterStopping && posterStopping->load(std::memory_order_acquire)) return false;
    return page != nullptr;
}
}  // namespace

bool PostPageData(wxEvtHandler* page, int id, wxEventType type, PageData* data,
                  const std::atomic<bool>* posterStopping) {
    if (!MayPost(page, posterStopping)) {
        // No event exists yet to take over the reference, so it is given back here.
        if (data) data->Release();
        return false;
    }
    // The local event holds the one reference; the queued clone takes a
    // second, and the local one goes at the end of this block either way.
    PageDataEvent event(id, type, data);
    // Asked again because a stop may have come meanwhile; the local event's destructor then
    // releases the payload.
    if (!MayPost(page, posterStopping)) return false;
    page->AddPendingEvent(event);
    return true;
}

bool PostResults(wxEvtHandler* page, int id, wxEventType type, EncResultList* results,
                 const std::atomic<bool>* posterStopping) {
    PageData* data = new PageData();
    // From here the payload owns results, so a refused post deletes them too.
    data->results = results;
    return PostPageData(page, id, type, data, posterStopping);
}

bool PostBuffer(wxEvtHandler* page, int id, wxEventType type, unsigned char* buffer, int number,
                const std::atomic<bool>* posterStopping) {
    PageData* data = new PageData();
    data->buffer = buffer;
    data->number = number;
    return PostPageData(page, id, type, data, posterStopping);
}

bool PostStatistics(wxEvtHandler* page, int id, wxEventType type, std::unique_ptr<KOPLStatList> statistics,
                    const std::atomic<bool>* posterStopping) {
    PageData* data = new PageData();
    data->statistics = std::move(statistics);
    data->number = kStatisticsNumber;
    return PostPageData(page, id, type, data, posterStopping);
}

bool PostConfigDone(wxEvtHandler* page, int id, wxEventType type) {
    return PostPageData(page, id, type, new PageData(), nullptr);
}

namespace {
bool PostTextCopy(wxEvtHandler* page, int id, wxEventType type, const std::string& text) {
    // Checked early to avoid copying a text that would be refused anyway.
    if (!MayPost(page, nullptr)) return false;
    // Must be malloc, as the payload frees its buffer with free.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(text.size() + 1));
    if (!copy) return false;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // The number is the byte count with the closing zero: "abc" gives 4.
    return PostBuffer(page, id, type, copy, static_cast<int>(text.size() + 1), nullptr);
}
}  // namespace

bool PostStatusText(wxEvtHandler* page, const std::string& text) {
    return PostTextCopy(page, kStatusTextId, PageTextEventType, text);
}

bool PostPageText(wxEvtHandler* page, const std::string& text) {
    return PostTextCopy(page, kMessageId, MessageEventType, text);
}
