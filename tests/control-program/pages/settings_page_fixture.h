#pragma once
// A settings page in a frame with a status bar, against the scripted peer:
// the peer answers "get::" requests from a table (unknown keys "result=0"),
// sets with "result=DONE", "isrestarting" with "result=0" and
// "get::isStreaming" with the fixture's stream state; the tests read the
// request log in order and the page's controls.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control-program/model/field_registry.h"
#include "control-program/shell/app_folders.h"
#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "tests/support/fake_control_port.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

// Runs steps inside the modal loop of the dialog titled title (the steps end
// it); any other dialog is cancelled. shown counts the dialogs it ran.
class DriveModal : public wxModalDialogHook {
public:
    DriveModal(std::string title, std::function<void(wxDialog&)> steps)
        : title_(std::move(title)), steps_(std::move(steps)) {
        Register();
    }
    ~DriveModal() override { Unregister(); }
    int shown = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (dialog->GetTitle() != title_) return wxID_CANCEL;
        ++shown;
        dialog->CallAfter([this, dialog] { steps_(*dialog); });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::string title_;
    std::function<void(wxDialog&)> steps_;
};

template <class Page>
class SettingsPageTest : public qvtest::PageTest<Page> {
protected:
    using Base = qvtest::PageTest<Page>;
    using Base::ClosePage;
    using Base::frame_;
    using Base::page_;
    using Base::peer_;
    using Base::Requests;
    using Base::RequestsFrom;

    void SetUp() override {
        Base::SetUp();
        InitFieldTables();
        SelectAppMode("Varnock", Startup());
        Base::Listen([this](const std::string& request) { return Reply(request); });
    }
    void TearDown() override {
        Base::TearDown();
        LiveServers().clear();
        SelectAppMode("Varnock", Startup());
        ResetStartupSettings();
    }
    // The page built in a shown frame with a status bar (after the test set
    // its settings).
    void Open(wxSize size = wxSize(900, 760)) { Base::Open(size, true); }
    FakeReply Reply(const std::string& request) {
        if (request == "get::isStreaming") return FakeReply::Answer("result=" + std::to_string(streaming_.load()));
        if (request == "isrestarting") return FakeReply::Answer("result=0");
        if (request.rfind("set::", 0) == 0 || request == "stop" || request == "start" || request == "restart")
            return FakeReply::Answer("result=DONE");
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = answers_.find(request.rfind("get::", 0) == 0 ? request.substr(5) : request);
        return FakeReply::Answer("result=" + (it == answers_.end() ? std::string("0") : it->second));
    }
    void Answer(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[key] = value;
    }
    // One start of the page's watches: waits until the peer got count more
    // requests and the watch's results reached the page.
    void PollOnce(size_t count) {
        const size_t before = peer_->Requests().size();
        page_->StartWatches();
        ASSERT_TRUE(qvtest::PumpUntil([&] {
            return peer_->Requests().size() >= before + count && page_->watches[0]->AwaitsRequest();
        }));
        qvtest::PumpPending();
    }
    // A click on a button of the page, as the toolkit delivers it.
    static void Click(wxWindow* button) { qvtest::Fire(button, wxCommandEvent(wxEVT_BUTTON, button->GetId())); }
    // The page's tasks done and the poll after them answered: lastQuery (the
    // poll's last request, which no apply sends) came after the request at
    // position before and the watch waits again.
    void AwaitApplyAndPoll(size_t before, const std::string& lastQuery) {
        ASSERT_TRUE(qvtest::PumpUntil([&] {
            const std::vector<std::string> since = RequestsFrom(before);
            return !page_->TasksBusy() && std::find(since.begin(), since.end(), lastQuery) != since.end() &&
                   page_->watches[0]->AwaitsRequest();
        }));
        qvtest::PumpPending();
    }
    std::string StatusText() const { return std::string(frame_->GetStatusBar()->GetStatusText(0).utf8_str()); }

    std::atomic<int> streaming_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
};
