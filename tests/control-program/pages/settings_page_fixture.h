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
class SettingsPageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SocketsStart(), 0);
        ResetStartupSettings();
        InitFieldTables();
        SelectAppMode("Varnock", Startup());
        peer_ = std::make_unique<FakeControlPort>([this](const std::string& request) { return Reply(request); });
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        SetEncoderPort(peer_->Port());
    }
    void TearDown() override {
        if (page_) page_->StopWatches();
        EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
        EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
        if (frame_) frame_->Destroy();
        qvtest::PumpPending();
        peer_.reset();
        SetEncoderPort(1802);
        LiveServers().clear();
        SelectAppMode("Varnock", Startup());
        ResetStartupSettings();
        SocketsStop();
    }
    // The page built in a shown frame (after the test set its settings).
    void Open(wxSize size = wxSize(900, 760)) {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, size);
        frame_->CreateStatusBar();
        page_ = new Page(frame_, wxID_ANY);
        page_->CreatePage();
        frame_->Show();
        ASSERT_TRUE(qvtest::PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    // The page and its frame gone, its watches ended (for a test that opens
    // the page again with other settings).
    void ClosePage() {
        if (page_ == nullptr) return;
        page_->StopWatches();
        frame_->Destroy();
        page_ = nullptr;
        frame_ = nullptr;
        qvtest::PumpPending();
    }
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
    std::vector<std::string> Requests() const {
        std::vector<std::string> texts;
        for (const auto& r : peer_->Requests()) texts.push_back(r.text);
        return texts;
    }
    // The requests from position from on.
    std::vector<std::string> RequestsFrom(size_t from) const {
        std::vector<std::string> all = Requests();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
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
    static void Click(wxWindow* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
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
    std::unique_ptr<FakeControlPort> peer_;
    wxFrame* frame_ = nullptr;
    Page* page_ = nullptr;
};
