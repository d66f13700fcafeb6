// Command lists, page payloads and their events, headless: the toolkit's
// base library only, events dispatched with ProcessPendingEvents.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "control-program/shell/control_events.h"
#include "control-program/shell/enc_cmd_list.h"
#include "control-program/shell/page_data.h"
#include "control-program/shell/page_posting.h"

namespace {

// A page that records what reaches it and may take the statistics list.
class RecordingPage : public wxEvtHandler {
public:
    // One handler serves the three event types, so received counts them together and the handler
    // has to look at the type itself.
    explicit RecordingPage(bool takeStatistics = false) : takeStatistics_(takeStatistics) {
        Bind(PageDataEventType, &RecordingPage::OnReceive, this);
        Bind(MessageEventType, &RecordingPage::OnReceive, this);
        Bind(DoneEventType, &RecordingPage::OnReceive, this);
    }
    // Everything queued so far, as the GUI thread's idle step does it.
    void Dispatch() { wxTheApp->ProcessPendingEvents(); }
    int received = 0;
    // The first text of each result list, in order of arrival; events that carry no list add
    // nothing here.
    std::vector<std::string> firstTexts;
    std::vector<std::string> messages;
    std::unique_ptr<KOPLStatList> taken;
    // The number of live payloads as seen from inside the latest handler call. Compared with
    // PageData::Live() after Dispatch, it tells a payload freed too early from one freed after
    // handling.
    int liveDuringHandler = 0;

private:
    // The cast to PageDataEvent holds because the three bound types are posted as that class. A
    // handler bound here for another event class would break it.
    void OnReceive(wxEvent& e) {
        auto& event = static_cast<PageDataEvent&>(e);
        ++received;
        liveDuringHandler = static_cast<int>(PageData::Live());
        if (EncResultList* results = event.Results()) firstTexts.push_back(results->TextAt(0));
        // The type is checked before the buffer is read as a C string. Buffers posted under
        // PageDataEventType may hold raw bytes without a terminator, as in
        // ManyPostersAndOneDispatcher.
        if (event.GetEventType() == MessageEventType && event.Buffer())
            messages.emplace_back(reinterpret_cast<const char*>(event.Buffer()));
        // Moving the list out empties the payload's pointer, so releasing the payload later cannot
        // delete the list a second time.
        if (takeStatistics_ && event.Data()) taken = std::move(event.Data()->statistics);
    }
    bool takeStatistics_;
};

// The index is taken modulo the count in both directions. With five entries 7 gives 2, -1 gives 4,
// and -6 also gives 4 because -6 + 10 = 4. An empty list has nothing to wrap around and answers
// null.
TEST(EncCmdLists, IndexWrapsAroundTheList) {
    EncCmdList list;
    EXPECT_EQ(list.At(0), nullptr);
    for (int i = 0; i < 5; ++i) list.AddText("get::" + std::to_string(i), "");
    EXPECT_EQ(list.At(-1)->command, "get::4");
    EXPECT_EQ(list.At(7)->command, "get::2");
    EXPECT_EQ(list.At(5)->command, "get::0");
    EXPECT_EQ(list.At(-6)->command, "get::4");
}

// Rows of type 's' and 'i' become entries and other types are skipped, so the four rows give two
// entries. The kind follows the type: 0 for text, 1 for an integer.
TEST(EncCmdLists, TableRowsOfTextAndIntegerOnly) {
    const EncCmdTableRow rows[] = {
        {"get::INFO::QUALITY", 's', 0, "N/A"},
        {"get::iframe", 'i', 200, nullptr},
        {"get::real", 'f', 0, nullptr, 0.5},
        {"get::other", 'x', 1, "y"},
    };
    EncCmdList list;
    list.AddFromTable(rows, 4);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.entries[0].type, 's');
    EXPECT_EQ(list.entries[0].kind, 0);
    EXPECT_EQ(list.entries[0].text, "N/A");
    EXPECT_EQ(list.entries[1].type, 'i');
    EXPECT_EQ(list.entries[1].kind, 1);
    EXPECT_EQ(list.entries[1].intValue, 200);
    EXPECT_EQ(EncCmd("c", "t").isStatic, 0);
    EncResultList results;
    // An empty list answers with an empty text instead of failing, which lets the page's handler
    // ask for entry 0 without checking the count.
    EXPECT_EQ(results.TextAt(0), "");
    EXPECT_TRUE(results.IsKindOf(wxCLASSINFO(EncCmdList)));
}

// Posting hands the list over: the test never deletes it. The payload is counted once while
// queued, once during the handler and no longer after the dispatch.
TEST(PageEvents, APostedResultListArrivesOnceAndIsFreedAfterTheHandler) {
    RecordingPage page;
    auto* results = new EncResultList;
    results->entries.emplace_back("", "answer");
    EXPECT_TRUE(PostResults(&page, kWatchDataId, PageDataEventType, results));
    EXPECT_EQ(PageData::Live(), 1);
    page.Dispatch();
    EXPECT_EQ(page.received, 1);
    EXPECT_EQ(page.firstTexts, std::vector<std::string>{"answer"});
    EXPECT_EQ(page.liveDuringHandler, 1);
    EXPECT_EQ(PageData::Live(), 0);
    EXPECT_EQ(PageDataEvent::Live(), 0);
    // A second dispatch finds an empty queue, so the event was removed when it was delivered.
    page.Dispatch();
    EXPECT_EQ(page.received, 1);
}

// A refused post still takes its payload, so the caller has nothing to free on a false result.
// Refusal comes from the program-wide flag, from a flag belonging to one watch, or from a null
// page.
TEST(PageEvents, NothingIsDeliveredWhileStopping) {
    RecordingPage page;
    programStopping = true;
    EXPECT_FALSE(PostResults(&page, kWatchDataId, PageDataEventType, new EncResultList));
    EXPECT_FALSE(PostConfigDone(&page, kDoneId, DoneEventType));
    EXPECT_FALSE(PostPageText(&page, "late"));
    // The global flag is cleared here so that the next refusal can come from watchStopping alone,
    // and so that later tests can post again.
    programStopping = false;
    std::atomic<bool> watchStopping{true};
    EXPECT_FALSE(PostBuffer(&page, kWatchDataId, PageDataEventType, static_cast<unsigned char*>(std::malloc(8)), 8,
                            &watchStopping));
    EXPECT_FALSE(PostResults(nullptr, kWatchDataId, PageDataEventType, new EncResultList));
    EXPECT_EQ(PageData::Live(), 0);
    page.Dispatch();
    EXPECT_EQ(page.received, 0);
}

// Both events reach the page, but the done event adds no message, so two events leave one text.
TEST(PageEvents, MessagesAndDoneEventsCarryTheirPayloads) {
    RecordingPage page;
    EXPECT_TRUE(PostPageText(&page, "Saved."));
    EXPECT_TRUE(PostConfigDone(&page, kDoneId, DoneEventType));
    page.Dispatch();
    EXPECT_EQ(page.received, 2);
    EXPECT_EQ(page.messages, std::vector<std::string>{"Saved."});
    EXPECT_EQ(PageData::Live(), 0);
}

// The list has one owner at a time: the page if it moved the list out, otherwise the payload,
// which deletes it with itself.
TEST(PageEvents, StatisticsAreDeletedOnceByWhoeverHoldsThem) {
    auto stats = std::make_unique<KOPLStatList>(2);
    (*stats)[0].items.push_back({"name", "eth0"});
    {
        RecordingPage keeps(true);
        EXPECT_TRUE(PostStatistics(&keeps, kWatchDataId, PageDataEventType, std::move(stats)));
        keeps.Dispatch();
        ASSERT_TRUE(keeps.taken);
        // The list is still readable although its payload is already gone, as the live count of 0
        // below confirms.
        EXPECT_EQ((*keeps.taken)[0].items[0].value, "eth0");
        EXPECT_EQ(PageData::Live(), 0);
    }
    RecordingPage ignores;
    EXPECT_TRUE(PostStatistics(&ignores, kWatchDataId, PageDataEventType, std::make_unique<KOPLStatList>(3)));
    ignores.Dispatch();
    EXPECT_FALSE(ignores.taken);
    EXPECT_EQ(PageData::Live(), 0);
}

// Clone copies the event but not the payload: the reference count goes from 1 to 2 and back to 1
// when the copy dies, while each event has its own serial. wxWidgets clones an event passed to
// AddPendingEvent, so payloads must stand being shared.
TEST(PageEvents, CopiesShareOnePayload) {
    PageDataEvent event(kWatchDataId, PageDataEventType, new EncResultList);
    EXPECT_EQ(event.Data()->RefCount(), 1);
    {
        std::unique_ptr<wxEvent> copy(event.Clone());
        EXPECT_EQ(event.Data()->RefCount(), 2);
        EXPECT_EQ(static_cast<PageDataEvent*>(copy.get())->Results(), event.Results());
        EXPECT_NE(static_cast<PageDataEvent*>(copy.get())->Serial(), event.Serial());
    }
    EXPECT_EQ(event.Data()->RefCount(), 1);
    // An event may have no payload, and its accessors then answer null or 0. The cast selects the
    // constructor that takes a PageData pointer, since a result list pointer is accepted too.
    PageDataEvent empty(kDoneId, DoneEventType, static_cast<PageData*>(nullptr));
    EXPECT_EQ(empty.Buffer(), nullptr);
    EXPECT_EQ(empty.Number(), 0);
    EXPECT_EQ(empty.Results(), nullptr);
}

// Workers post while the page's thread dispatches and releases: each
// payload's count is changed by two threads.
TEST(PageEvents, ManyPostersAndOneDispatcher) {
    // Each round posts a list and a buffer, so 4 threads with 200 rounds make 1600 events, of
    // which 800 carry a text.
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    RecordingPage page;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&page, t] {
            for (int i = 0; i < kEach; ++i) {
                auto* results = new EncResultList;
                // The text is different for each post: thread 3 in round 199 gives 3 * 200 + 199 =
                // 799.
                results->entries.emplace_back("", std::to_string(t * kEach + i));
                PostResults(&page, kWatchDataId, PageDataEventType, results);
                // The buffer comes from malloc and passes to the payload with the post. The worker
                // must not touch or free it afterwards.
                unsigned char* bytes = static_cast<unsigned char*>(std::malloc(16));
                std::memset(bytes, t, 16);
                PostBuffer(&page, kWatchDataId, PageDataEventType, bytes, 16);
            }
        });
    // Dispatching runs while the workers still post, which is what makes both threads change the
    // counts. The page's fields need no lock because its handler runs on this thread.
    while (page.received < kThreads * kEach * 2) {
        page.Dispatch();
        std::this_thread::yield();
    }
    // The workers are joined before the last dispatch, so nothing can be posted after it and the
    // totals below are final.
    for (std::thread& t : posters) t.join();
    page.Dispatch();
    EXPECT_EQ(page.received, kThreads * kEach * 2);
    EXPECT_EQ(page.firstTexts.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(PageData::Live(), 0);
    EXPECT_EQ(PageDataEvent::Live(), 0);
}

TEST(PageEvents, EventTypesAndIdsAreDistinct) {
    // Handlers are found by event type, so two equal types would deliver one kind of event to the
    // handler of another. Each pair is compared once because j starts after i.
    for (int i = 0; i < kControlEventTypeCount; ++i)
        for (int j = i + 1; j < kControlEventTypeCount; ++j) EXPECT_NE(ControlEventTypes[i], ControlEventTypes[j]);
    // Ids above wxID_HIGHEST cannot collide with the toolkit's stock ids.
    EXPECT_GT(static_cast<int>(kStatusTextId), wxID_HIGHEST);
    EXPECT_EQ(kPageWindowId8 - kStatusTextId, 7);
}

}  // namespace
