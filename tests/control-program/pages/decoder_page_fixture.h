#pragma once
// What the decoder-mode page tests share: the fake decoder as the peer, a
// scratch folder as HOME, data folder and preference file, and a frame
// holding the page under test.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/live_servers.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"
#include "tests/support/fake_decoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wx/page_test.h"
#include "tests/support/wx/wx_gui_test.h"

template <typename Page>
class DecoderPageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SocketsStart(), 0);
        const char* home = std::getenv("HOME");
        oldHome_ = home ? home : "";
        setenv("HOME", dir_.Path().c_str(), 1);
        ResetStartupSettings();
        Startup().appDataDir = dir_.Path();
        LiveServers().clear();
        ASSERT_TRUE(MainPreferences().Load(dir_.File("vemo_pref.xml"), true));
        decoder_ = std::make_unique<FakeDecoder>();
        ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
        SetEncoderPort(decoder_->Port());
    }
    // The page is made after the case set its switches.
    void MakePage(wxSize size = wxSize(900, 760)) {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere", wxDefaultPosition, size);
        page_ = new Page(frame_, wxID_ANY);
        ASSERT_TRUE(qvtest::ShowPage(page_, frame_));
    }
    // The page and its frame gone (a case that makes several pages).
    void ClosePage() {
        EXPECT_TRUE(qvtest::ClosePage(page_, frame_));
        frame_ = nullptr;
        page_ = nullptr;
    }
    void TearDown() override {
        EXPECT_TRUE(qvtest::ClosePage(page_, frame_));
        decoder_.reset();
        SetEncoderPort(1802);
        LiveServers().clear();
        ResetStartupSettings();
        MainPreferences().document.Clear();
        setenv("HOME", oldHome_.c_str(), 1);
        SocketsStop();
    }
    // Runs a control's command event as a click or choice would.
    static void Send(wxWindow* control, wxEventType type, int selection = 0) {
        wxCommandEvent e(type, control->GetId());
        e.SetInt(selection);
        qvtest::Fire(control, e);
    }
    // The requests from position `from` on that start with one of prefixes.
    std::vector<std::string> Sent(size_t from, const std::vector<std::string>& prefixes) const {
        std::vector<std::string> out;
        for (const std::string& r : decoder_->RequestsSince(from))
            for (const std::string& p : prefixes)
                if (r.rfind(p, 0) == 0) {
                    out.push_back(r);
                    break;
                }
        return out;
    }
    bool Idle() { return !page_->TasksBusy(); }

    TempDir dir_;
    std::string oldHome_;
    std::unique_ptr<FakeDecoder> decoder_;
    wxFrame* frame_ = nullptr;
    Page* page_ = nullptr;
};
