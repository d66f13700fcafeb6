/*
 * Runs the polling threads and hands what they gather to their page. A request made with Signal
 * wakes Entry, which calls the watch's Poll without holding the lock; Poll packs its findings into
 * a PageData and posts it through the shared PageMailbox. Target, commands and path are read by
 * the thread without a lock, so they must be set before the first request. An ending thread
 * reports to one registry, which joins and deletes it later.
 */
#include "control-program/shell/watches.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "control-program/model/names.h"
#include "control-program/model/trace_text.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/kopl_stat_split.h"
#include "control-program/shell/log_tail.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/platform_word.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/system_probe.h"
#include "control-program/shell/thread_registry.h"

std::atomic<bool> previewBmpFlag{false};

namespace {
constexpr int kStatusAnswerBytes = 3000;
constexpr int kStatisticsAnswerBytes = 400;

// Made at first use and shared by all watches, so Live and WaitAllEnded cover the watches of every
// page.
ThreadRegistry& Watches() {
    static ThreadRegistry registry;
    return registry;
}
}  // namespace

// Taking the lock waits for a Post under way, so once Close returns no later Post can reach the
// page.
void PageMailbox::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    page_ = nullptr;
}

bool PageMailbox::Post(int id, wxEventType type, PageData* data, const std::atomic<bool>* posterStopping) {
    // Held through the whole post, so the page cannot close the mailbox between the read of page_
    // and its use.
    std::lock_guard<std::mutex> lock(mutex_);
    return PostPageData(page_, id, type, data, posterStopping);
}

BaseWatch::BaseWatch(int oneShot, int interval) : wxThread(wxTHREAD_JOINABLE), interval(interval), oneShot(oneShot) {
    // Locked before Run, so the new thread stops at the start of Entry until ready_.Wait lets the
    // mutex go. Its ready signal therefore cannot come before the wait, and Add surely precedes
    // Finished. Poll is virtual but needs a request first, which comes only after the derived
    // object is built.
    wxMutexLocker lock(mutex_);
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        Level1Printf("Failed to start a watch thread\n");
        return;
    }
    Watches().Add(this);
    while (!started_) ready_.Wait();
}

BaseWatch::~BaseWatch() = default;

int BaseWatch::Live() { return Watches().Live(); }

bool BaseWatch::WaitAllEnded(int milliseconds) { return Watches().JoinEnded(milliseconds); }

void BaseWatch::SetTarget(std::shared_ptr<PageMailbox> mailbox, int id, wxEventType type) {
    mailbox_ = std::move(mailbox);
    eventId = id;
    eventType = type;
}

void BaseWatch::Restart(int newInterval) {
    // Stored even when no timer runs, so a later StartPolling uses it. With 0 or less a running
    // timer is stopped and stays so.
    interval = newInterval;
    if (timer == nullptr || !timer->IsRunning()) return;
    std::printf(" # restart Timer..\n");
    timer->Stop();
    if (interval > 0) {
        if (signalAtStart) Signal();
        timer->Start(interval, oneShot != 0);
    }
}

void BaseWatch::StartPolling() {
    DebugPrintf("wtimer: intv:%d\n", interval);
    // With interval 1000 and signalAtStart set, polls are asked for at once and again after about
    // 1000 ms. A negative interval asks for none.
    if (interval > 0) {
        if (signalAtStart) Signal();
        if (timer) timer->Start(interval, oneShot != 0);
    } else if (interval == 0) {
        Signal();
    }
}

bool BaseWatch::Signal() {
    wxMutexLocker lock(mutex_);
    // waiting_ is false during Poll and pending_ stays true until the thread wakes, so at most one
    // request is held: of two quick calls the first returns true, the second false.
    if (!waiting_ || pending_) return false;  // busy: the request is lost
    pending_ = true;
    wakeup_.Signal();
    return true;
}

bool BaseWatch::AwaitsRequest() {
    wxMutexLocker lock(mutex_);
    return waiting_ && !pending_;
}

void BaseWatch::RequestStop() {
    // Without the lock, the signal could fall between the thread's check of Stopping and its wait,
    // and the thread would sleep on.
    wxMutexLocker lock(mutex_);
    stop = true;
    wakeup_.Signal();
}

// A sleeping watch notices programStopping only after it is woken, as RequestStop does.
bool BaseWatch::Stopping() const { return programStopping.load() || stop.load(); }

wxThread::ExitCode BaseWatch::Entry() {
    DebugPrintf("BaseWatch::Entry loop begin\n");
    mutex_.Lock();
    started_ = true;
    ready_.Signal();
    while (!Stopping()) {
        DebugPrintf(" BaseWatch::Entry loop head\n");
        waiting_ = true;
        while (!pending_ && !Stopping()) wakeup_.Wait();
        // Both flags change under the lock before Poll starts, so a Signal during the step is
        // refused rather than kept for later.
        waiting_ = false;
        pending_ = false;
        // A stop wins over a request that is already pending.
        if (Stopping()) break;
        // Poll may wait long for the encoder; with the mutex held, Signal and AwaitsRequest would
        // block the GUI thread for that time.
        mutex_.Unlock();
        Poll();
        mutex_.Lock();
    }
    mutex_.Unlock();
    DebugPrintf(" BaseWatch::Entry loop end\n");
    // After this call JoinEnded may join the thread and delete the object, so no member may be
    // used below it, and mutex_ has to be unlocked before it.
    Watches().Finished(this);
    return 0;
}

void BaseWatch::Poll() {
    if (Stopping()) return;
    std::printf(" %lu - %s() called..\n", static_cast<unsigned long>(GetId()), "BaseWatch::Poll");
    PostResults(nullptr);
}

// Takes results over for good: callers neither use nor free them afterwards, even when this
// returns false. Null is allowed and tells the page that the poll brought nothing.
bool BaseWatch::PostResults(EncResultList* results) {
    auto* data = new PageData;
    data->results = results;
    if (!mailbox_) {
        data->Release();
        return false;
    }
    return mailbox_->Post(eventId, eventType, data, &stop);
}

bool BaseWatch::PostBuffer(unsigned char* buffer, int number) {
    auto* data = new PageData;
    data->buffer = buffer;
    data->number = number;
    if (!mailbox_) {
        data->Release();
        return false;
    }
    return mailbox_->Post(eventId, eventType, data, &stop);
}

bool BaseWatch::PostStatistics(std::unique_ptr<KOPLStatList> statistics) {
    auto* data = new PageData;
    data->statistics = std::move(statistics);
    data->number = kStatisticsNumber;
    if (!mailbox_) {
        data->Release();
        return false;
    }
    return mailbox_->Post(eventId, eventType, data, &stop);
}

void EncWatch::Poll() {
    if (Stopping()) return;
    auto* results = new EncResultList;
    char answer[kStatusAnswerBytes];
    for (const EncCmd& entry : commands.entries) {
        if (Stopping()) break;
        if (entry.isStatic) {
            EncCmd result(entry.command, entry.text);
            result.type = entry.type;
            result.kind = entry.kind;
            // For kind 1 the number comes from the text, "12" giving 12 and a text without leading
            // digits 0; other kinds keep the stored number.
            result.intValue = entry.kind == 1 ? std::atoi(entry.text.c_str()) : entry.intValue;
            results->entries.push_back(std::move(result));
            std::printf("%24s :%3s (static)\n", entry.command.c_str(),
                        AnswerTraceText(entry.command, entry.text).c_str());
            continue;
        }
        answer[0] = '\0';
        const int n = SendEncCmd(entry.command.c_str(), EncoderAddress(), EncoderPort(), 0, 1, answer,
                                 kStatusAnswerBytes);
        // An empty answer is a failure unless the entry allows it; a negative count is one in
        // either case.
        const bool failed = n < 0 || (n == 0 && !entry.allowEmpty);
        if (failed && abortOnFailure) {
            Level1Printf("Failed to get EncInfo: \"%s\" => %d\n", entry.command.c_str(), n);
            // Answers already collected are dropped, so the page gets either the full list or
            // null.
            delete results;
            PostResults(nullptr);
            return;
        }
        // The command name stays empty, so the place in the list tells which command was answered.
        // That is why a tolerated failure still adds an entry, with empty text.
        EncCmd result("", n > 0 ? std::string(answer, std::strlen(answer)) : std::string());
        if (entry.kind == 1) {
            result.type = 'i';
            result.kind = 1;
            result.intValue = std::atoi(result.text.c_str());
            if (verbose)
                std::printf("%24s :%3s (int:%2d)\n", entry.command.c_str(),
                            AnswerTraceText(entry.command, result.text).c_str(), result.intValue);
        } else if (verbose) {
            std::printf("%24s :%3s \n", entry.command.c_str(), AnswerTraceText(entry.command, result.text).c_str());
        }
        results->entries.push_back(std::move(result));
    }
    // The loop may have stopped halfway, and a short list would no longer match the commands by
    // place.
    if (Stopping()) {
        delete results;
        return;
    }
    PostResults(results);
}

void PreviewWatch::Poll() {
    if (Stopping()) return;
    auto* buffer = static_cast<unsigned char*>(std::malloc(kBufferSize));
    if (buffer == nullptr) return;
    const char* command = previewBmpFlag.load() ? "getbmp" : "getjpg";
    const int n = SendEncCmd(command, EncoderAddress(), EncoderPort(), 1, 0, reinterpret_cast<char*>(buffer),
                             kBufferSize);
    DebugPrintf("getjpg[%d] at %p\n", n, static_cast<void*>(buffer));
    // n goes along as SendEncCmd returned it, failures included; the buffer belongs to the payload
    // from here.
    PostBuffer(buffer, n);
}

void CPUWatch::Poll() {
    if (Stopping()) return;
    // The buffers start empty, so a probe that writes nothing yields an empty text.
    char name[200] = "";
    char load[64] = "";
    char memory[200] = "";
    SystemProbes& probes = MachineProbes();
    probes.CpuName(name, sizeof name);
    probes.CpuLoad(load, sizeof load);
    probes.MemoryUsage(memory, sizeof memory);
    auto* results = new EncResultList;
    results->entries.emplace_back("cpu", name);
    results->entries.emplace_back("cpustat", load);
    results->entries.emplace_back("mem", memory);
    PostResults(results);
}

void WSSWatch::Poll() {
    if (Stopping()) return;
    const ControlNames& names = Names();
    const bool onLinux = IsLinuxPlatform();
    auto* results = new EncResultList;
    // The ids "s3" and "s5" are the same on each platform; only the service names asked for
    // differ.
    for (const auto& [id, service] :
         {std::pair<const char*, const std::string&>{"s3", onLinux ? names.linuxServiceNameGen3 : names.serviceNameGen3},
          std::pair<const char*, const std::string&>{"s5", onLinux ? names.linuxServiceNameGen5 : names.serviceNameGen5}}) {
        EncCmd result(id, "");
        result.type = 'i';
        result.kind = 1;
        result.intValue = QueryServiceState(service);
        results->entries.push_back(std::move(result));
    }
    PostResults(results);
}

void EncLogWatch::Poll() {
    if (Stopping()) return;
    // Outside Windows this poll posts nothing unless encoderLogUseGets is set.
    if (!IsWindowsPlatform() && !Startup().encoderLogUseGets) return;
    std::optional<std::string> text = ReadLogFileTail(path);
    if (!text) return;
    std::printf(" total bytes: %d\n", static_cast<int>(text->size()));
    auto* buffer = static_cast<unsigned char*>(std::malloc(text->size() + 1));
    if (buffer == nullptr) return;
    // The extra byte copies the closing zero, so a 5-byte tail takes 6. The reader needs it, since
    // the number posted is 1 and not the length.
    std::memcpy(buffer, text->c_str(), text->size() + 1);
    PostBuffer(buffer, 1);
}

void KOPLWatch::Poll() {
    if (Stopping()) return;
    auto list = std::make_unique<KOPLStatList>();
    char answer[kStatisticsAnswerBytes];
    // Cleared first, so the count is not taken from uninitialised bytes when the call writes
    // nothing.
    answer[0] = '\0';
    int n = SendEncCmd("get::stats_int_num", EncoderAddress(), EncoderPort(), 0, 1, answer, sizeof answer);
    const int count = StatInterfaceCount(answer, n);
    for (int i = 0; i < count && !Stopping(); ++i) {
        char command[40];
        // The fixed part has 16 characters; ten digits and the closing zero make 27, which fits in
        // 40.
        std::snprintf(command, sizeof command, "get::stats_int::%d", i);
        answer[0] = '\0';
        n = SendEncCmd(command, EncoderAddress(), EncoderPort(), 0, 1, answer, sizeof answer);
        // An interface without an answer is left out, so a place in the list need not equal the
        // interface's index.
        if (n <= 0) continue;
        KOPLStat stat = SplitStatInterface(std::string(answer, std::strlen(answer)));
        if (!stat.items.empty()) list->push_back(std::move(stat));
    }
    if (Stopping()) return;
    PostStatistics(std::move(list));
}
