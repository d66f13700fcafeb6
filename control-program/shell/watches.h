#pragma once
// Polling threads: each watch sleeps until its page's timer (on the GUI
// thread) asks for a poll, does one poll step (commands to the encoder's
// control port, or a local source) and posts what it got to its page. A
// request that comes while no poll is awaited is lost, so ticks during a
// long step do not queue up. The constructor returns once the thread
// awaits its first request, so a request made right after it is never lost.
#include <wx/event.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "control-program/shell/enc_cmd_list.h"
#include "control-program/shell/page_data.h"

// Where a page's watches and workers post. The page closes it when it goes;
// a poster that comes later drops its payload instead of touching the page.
class PageMailbox {
public:
    explicit PageMailbox(wxEvtHandler* page) : page_(page) {}
    void Close();
    // PostPageData under the mailbox's lock; false (payload released) when
    // closed.
    bool Post(int id, wxEventType type, PageData* data, const std::atomic<bool>* posterStopping);

private:
    std::mutex mutex_;
    wxEvtHandler* page_;
};

// The preview's format, written on the GUI thread, read by preview watches.
extern std::atomic<bool> previewBmpFlag;

class BaseWatch : public wxThread {
public:
    BaseWatch(int oneShot, int interval);
    ~BaseWatch() override;

    void SetTarget(std::shared_ptr<PageMailbox> mailbox, int id, wxEventType type);
    // GUI thread: the interval, restarting a running timer with it.
    void Restart(int interval);
    // GUI thread: the start of the page's watches (a poll at once when
    // signalAtStart is set, then the timer; interval 0: one poll).
    void StartPolling();
    // One poll request; lost (false) when the thread is busy.
    bool Signal();
    // True while the thread waits for a request (none pending).
    bool AwaitsRequest();
    // Ends the thread after its current step (the object then goes).
    void RequestStop();

    // Watches alive in this process, and a bounded wait for all to end.
    static int Live();
    static bool WaitAllEnded(int milliseconds);

    wxTimer* timer = nullptr;  // the page's, made and deleted on the GUI thread
    std::atomic<bool> stop{false};
    int interval;
    int oneShot;
    int signalAtStart = 0;
    int eventId = 0;
    wxEventType eventType = wxEVT_NULL;
    int verbose = 0;

protected:
    ExitCode Entry() override;
    virtual void Poll();
    bool Stopping() const;
    bool PostResults(EncResultList* results);
    bool PostBuffer(unsigned char* buffer, int number);
    bool PostStatistics(std::unique_ptr<KOPLStatList> statistics);

private:
    wxMutex mutex_;
    wxCondition wakeup_{mutex_};
    wxCondition ready_{mutex_};
    bool started_ = false;
    bool waiting_ = false;
    bool pending_ = false;
    std::shared_ptr<PageMailbox> mailbox_;
};

class EncWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;
    int abortOnFailure = 0;
    EncCmdList commands;  // filled before the first poll request

protected:
    void Poll() override;
};

class EncInfoWatch : public EncWatch {
public:
    using EncWatch::EncWatch;
};

class SoundLevelWatch : public EncWatch {
public:
    using EncWatch::EncWatch;
};

class PreviewWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;
    static constexpr int kBufferSize = 1048576;

protected:
    void Poll() override;
};

class CPUWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;

protected:
    void Poll() override;
};

class WSSWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;

protected:
    void Poll() override;
};

class EncLogWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;
    std::string path;  // the encoder's log file

protected:
    void Poll() override;
};

class KOPLWatch : public BaseWatch {
public:
    using BaseWatch::BaseWatch;

protected:
    void Poll() override;
};
