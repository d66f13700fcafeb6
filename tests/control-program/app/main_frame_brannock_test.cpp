// The main window against a real Brannock playing the test clip: the
// checker's title, the info page's rows, picture and meter from the
// encoder's own answers, the stream button stopping and starting the
// stream, and the encoder going away.
#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <cstring>
#include <string>
#include <vector>

#include "control-program/model/names.h"
#include "control-program/pages/info_panel.h"
#include "control-program/shell/apply_task.h"
#include "control-program/shell/control_port_client.h"
#include "control-program/shell/main_frame.h"
#include "control-program/shell/page_posting.h"
#include "control-program/shell/preview_header.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/watches.h"
#include "tests/support/net_receiver.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clip.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

using qvtest::PumpUntil;

// The clip to a receiver on 127.0.0.1 over plain UDP, the control port on
// port, no other setting.
void WriteClipProfile(TempDir& dir, int port, int udpPort) {
    ASSERT_TRUE(WriteTestClip(dir.Path() + "/clip"));
    dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER PHPENCODER=\"" + std::to_string(port) +
                                  "\" CaptureDriver=\"FSRC\" FileSource=\"clip.yuv\" video_type=\"7200576\" "
                                  "video_rate=\"25000\" file422=\"1\" DecoderIP=\"127.0.0.1\" udp_port=\"" +
                                  std::to_string(udpPort) + "\"/></root>\n");
}

std::string Ask(int port, const std::string& command) {
    char reply[300] = "";
    ControlPortClient(command.c_str(), "127.0.0.1", port, reply, sizeof reply, kOnlyResult);
    return reply;
}

// Mean colour of an image's rectangle.
wxColour Mean(const wxImage& image, int width, int height) {
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            sum[0] += image.GetRed(x, y);
            sum[1] += image.GetGreen(x, y);
            sum[2] += image.GetBlue(x, y);
        }
    const double n = static_cast<double>(width) * height;
    return wxColour(static_cast<unsigned char>(sum[0] / n), static_cast<unsigned char>(sum[1] / n),
                    static_cast<unsigned char>(sum[2] / n));
}

int CountColour(const wxImage& image, const wxColour& colour) {
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            n += image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
                 image.GetBlue(x, y) == colour.Blue();
    return n;
}

TEST(BrannockWindow, TheInfoPageFollowsALiveEncoder) {
    ASSERT_EQ(SocketsStart(), 0);
    ResetStartupSettings();
    programStopping = false;
    TempDir dir;
    NetTestReceiver rx;
    const int port = qvtest::FreeLoopbackPort();
    WriteClipProfile(dir, port, rx.Port());
    qvtest::ProgramProcess brannock(QV_BRANNOCK_PATH, dir, {"-ttl", "600", "-logfile", "x.txt", "-upd"});
    ASSERT_TRUE(brannock.Started());
    ASSERT_NE(qvtest::AskWhenListening(port, "get::INFO::VERSION"), "<none>");
    ASSERT_TRUE(SetEncoderAddress("127.0.0.1"));
    SetEncoderPort(port);
    StartupSettings& s = Startup();
    s.appIconIsEncStatus = true;
    s.pollingAppsPhpPort = true;
    s.initialPreviewFps = 2;
    const int mode = ApplicationMode;
    ApplicationMode = 1;

    auto* frame = new MainFrame("Tollmere", s, 1);
    auto* info = dynamic_cast<InfoPanel*>(frame->Page(0));
    ASSERT_NE(info, nullptr);
    auto row = [&](const char* label) { return std::string(info->Value(label)->GetLabel().utf8_str()); };
    auto button = [&] { return std::string(info->StreamButton()->GetLabel().utf8_str()); };
    auto click = [&] {
        wxCommandEvent e(wxEVT_BUTTON, info->StreamButton()->GetId());
        e.SetEventObject(info->StreamButton());
        info->StreamButton()->GetEventHandler()->ProcessEvent(e);
    };
    EXPECT_EQ(info->watches[1]->interval, 500);  // 2 pictures a second

    ASSERT_TRUE(PumpUntil([&] { return frame->GetTitle() == "Tollmere (Service:QVE-L3/5)"; }, 20000));
    if (Ask(port, "get::isStreaming") != "1") click();  // a profile that does not start by itself
    ASSERT_TRUE(PumpUntil([&] { return row("Status") == "Streaming"; }, 20000)) << row("Status");
    EXPECT_EQ(button(), "Stop Stream");
    EXPECT_EQ(row("Transmission"), "UDP");
    EXPECT_EQ(row("Encoder IP"), Ask(port, "get::INFO::N0"));
    EXPECT_EQ(row("MTU"), Ask(port, "get::packetsize"));
    EXPECT_EQ(row("Decoder IP"), "127.0.0.1");

    // The picture: the pane takes the size the encoder's JPEG header gives
    // and shows its pixels (the bars move, so the mean colour is compared).
    // The encoder's picture changes size once it has found the clip, so
    // its answer is fetched again until the pane agrees with it.
    std::vector<char> jpeg(kControlWorkBufferSize);
    wxImage encoded;
    wxSize pictureSize;
    auto fetch = [&] {
        const int bytes = ControlPortClient("getjpg", "127.0.0.1", port, jpeg.data(), kControlWorkBufferSize, kRawCopy);
        if (bytes <= 0) return false;
        const PreviewHeader header = CheckPreviewHeader(reinterpret_cast<unsigned char*>(jpeg.data()), bytes);
        if (header.kind != PreviewImageKind::kJpeg) return false;
        wxMemoryInputStream in(jpeg.data(), static_cast<size_t>(bytes));
        encoded = wxImage(in, wxBITMAP_TYPE_JPEG);
        pictureSize = wxSize(static_cast<int>(header.width), static_cast<int>(header.height));
        return encoded.IsOk() && encoded.GetSize() == pictureSize;
    };
    ASSERT_TRUE(PumpUntil([&] { return fetch() && info->Pane()->GetSize() == pictureSize; }, 20000))
        << pictureSize.x << " x " << pictureSize.y;
    const wxColour want = Mean(encoded, encoded.GetWidth(), encoded.GetHeight());
    const wxColour shown = Mean(info->Pane()->Backing().ConvertToImage(), pictureSize.x, pictureSize.y);
    EXPECT_NEAR(shown.Red(), want.Red(), 30);
    EXPECT_NEAR(shown.Green(), want.Green(), 30);
    EXPECT_NEAR(shown.Blue(), want.Blue(), 30);
    // The clip's tone on both channels.
    ASSERT_TRUE(PumpUntil([&] {
        const SoundLevels& l = info->Meter()->Levels();
        return l.count >= 2 && l.levels[0] > 0 && l.levels[1] > 0;
    }));

    frame->Layout();
    EXPECT_FALSE(qvtest::SaveScreenshot("info", "streaming-brannock").empty());
    const wxImage meter = qvtest::SaveCloseUp(info->Meter(), "info", "meter-brannock");
    ASSERT_TRUE(meter.IsOk());
    EXPECT_GT(CountColour(meter, wxColour(24, 255, 24)), 40) << "green bars";
    const wxImage pane = qvtest::SaveCloseUp(info->Pane(), "info", "pane-brannock");
    ASSERT_TRUE(pane.IsOk());
    EXPECT_LT(CountColour(pane, wxColour(45, 45, 45)) + CountColour(pane, wxColour(0, 0, 0)),
              pane.GetWidth() * pane.GetHeight() / 4)
        << "the pane shows the picture, not its background";

    // Stop: the rows follow within two cycles; start again.
    click();
    ASSERT_TRUE(PumpUntil([&] { return row("Status") == " - " && button() == "Start Stream"; }));
    EXPECT_EQ(Ask(port, "get::isStreaming"), "0");
    const std::string encoderIp = row("Encoder IP");
    EXPECT_FALSE(qvtest::SaveScreenshot("info", "stopped-brannock").empty());
    // Idle, the picture still refreshes (the bars move on).
    const wxImage idle = info->Pane()->Backing().ConvertToImage().GetSubImage(wxRect(wxPoint(0, 0), pictureSize));
    ASSERT_TRUE(PumpUntil([&] {
        const wxImage now = info->Pane()->Backing().ConvertToImage().GetSubImage(wxRect(wxPoint(0, 0), pictureSize));
        return std::memcmp(now.GetData(), idle.GetData(), static_cast<size_t>(pictureSize.x) * pictureSize.y * 3) != 0;
    }));
    click();
    ASSERT_TRUE(PumpUntil([&] { return row("Status") == "Streaming"; }, 20000));
    EXPECT_EQ(Ask(port, "get::isStreaming"), "1");

    // The encoder goes: the checker says so within two checks, the pane
    // shows the service message, the rows keep their last values.
    EXPECT_EQ(ControlPortClient("quit", "127.0.0.1", port, nullptr, 0, kQuiet), 0);
    const qvtest::ProgramRun run = brannock.Wait();
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetTitle() == "Tollmere (Service:OFF)"; }, 6000));
    ASSERT_TRUE(PumpUntil([&] {
        const wxImage backing = info->Pane()->Backing().ConvertToImage();
        return backing.GetRed(4, 4) == 0 && backing.GetGreen(4, 4) == 0 && backing.GetBlue(4, 4) == 255;
    }));
    EXPECT_EQ(row("Encoder IP"), encoderIp);
    EXPECT_EQ(row("Decoder IP"), "127.0.0.1");
    EXPECT_FALSE(qvtest::SaveScreenshot("info", "off-brannock").empty());

    frame->Close(true);
    qvtest::PumpPending();
    EXPECT_TRUE(BaseWatch::WaitAllEnded(10000));
    EXPECT_TRUE(PageTaskQueue::WaitAllEnded(10000));
    EXPECT_TRUE(EncoderChecker::WaitAllEnded(10000));
    qvtest::PumpPending();
    ApplicationMode = mode;
    programStopping = false;
    SetEncoderPort(1802);
    ResetStartupSettings();
    SocketsStop();
}

}  // namespace
