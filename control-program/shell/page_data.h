#pragma once
// The payload a worker thread sends to a page, and the GUI event that
// carries it. Copies of the event share one payload; the last copy to go
// releases it. The count is an atomic of its own: the worker's release and
// the GUI thread's may meet, and the toolkit's own reference count is a
// plain integer.
#include <wx/event.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/enc_cmd_list.h"

// One transport interface's statistics: its name=value items.
struct KOPLStatItem {
    std::string name;
    std::string value;
};
struct KOPLStat {
    std::vector<KOPLStatItem> items;
    // The value of the first item named key exactly; "" when none is.
    std::string Find(const std::string& key) const;
    // Prints each item as a tab, its name, ':' and its quoted value.
    void Dump() const;
};
using KOPLStatList = std::vector<KOPLStat>;

// The number a payload that carries a statistics list holds.
inline constexpr int kStatisticsNumber = 20;

class PageData {
public:
    PageData();
    PageData(const PageData&) = delete;
    PageData& operator=(const PageData&) = delete;

    void AddRef();
    // Frees the payload when this was the last reference.
    void Release();
    int RefCount() const { return refs_.load(std::memory_order_acquire); }

    int number = 0;
    unsigned char* buffer = nullptr;  // malloc'd bytes, freed with the payload
    EncResultList* results = nullptr; // deleted with the payload
    // The statistics list; a page that takes it leaves the slot empty.
    std::unique_ptr<KOPLStatList> statistics;

    // Live payloads, for the traces and tests.
    static long Live();

private:
    ~PageData();
    std::atomic<int> refs_{1};
};

class PageDataEvent : public wxEvent {
public:
    // A new payload (count 1) that owns results (may be null).
    PageDataEvent(int id, wxEventType type, EncResultList* results);
    // Takes over one reference of data (which may be null).
    PageDataEvent(int id, wxEventType type, PageData* data);
    PageDataEvent(const PageDataEvent& other);
    ~PageDataEvent() override;
    PageDataEvent& operator=(const PageDataEvent&) = delete;

    wxEvent* Clone() const override;
    virtual unsigned char* Buffer() const;
    virtual int Number() const;
    virtual EncResultList* Results() const;
    // The payload itself (the statistics slot, clearing the buffer).
    PageData* Data() const { return data_; }

    unsigned long Serial() const { return serial_; }
    // Live events, for the traces and tests.
    static long Live();

private:
    PageData* data_;
    unsigned long serial_;
};
