// The meter and the preview pane as drawn: the meter's pixels in a memory
// context of its created size, the pictures the pane takes and the ones it
// refuses, and its size following the picture.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>

#include <random>
#include <string>
#include <vector>

#include "control-program/pages/preview_pane.h"
#include "control-program/pages/sound_level.h"
#include "tests/support/wx/wx_gui_test.h"

namespace {

// Draws the meter and the preview pane and judges them by their pixels. The meter is drawn into a
// bitmap and read back at fixed points; the pane is fed pictures encoded in memory, decoded by
// DecodePreviewImage() and handed to ShowPicture(), and then its size and backing bitmap are
// compared. The fixture holds both controls in one visible frame, so their sizes come from a real
// layout.
wxColour Pixel(const wxBitmap& bitmap, int x, int y) {
    const wxImage image = bitmap.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

class Controls : public testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Tollmere info", wxDefaultPosition, wxSize(1100, 600));
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        pane_ = new PreviewPane(frame_);
        meter_ = new SoundLevel(frame_);
        row->Add(pane_, 0, wxALL, 4);
        row->Add(meter_, 0, wxALL, 4);
        frame_->SetSizer(row);
        frame_->Show();
        frame_->Layout();
        ASSERT_TRUE(qvtest::PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        frame_->Destroy();
        // Destroy() only schedules the deletion of a frame, so the pending events are run to let
        // it finish before the next test.
        qvtest::PumpPending();
    }
    wxBitmap DrawMeter() {
        wxBitmap bitmap(120, 272, 24);
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLACK_BRUSH);
        meter_->Draw(dc);
        // The bitmap is released from the drawing context before it is returned, since it should
        // not be read or copied while still selected.
        dc.SelectObject(wxNullBitmap);
        return bitmap;
    }
    wxFrame* frame_ = nullptr;
    PreviewPane* pane_ = nullptr;
    SoundLevel* meter_ = nullptr;
};

TEST_F(Controls, MeterBarsAndScale) {
    // The first number is the count of channels and the rest are their levels from 0 to 255:
    // channel 01 at full scale, channel 02 silent.
    meter_->SetLevels("2:255:0");
    const wxBitmap drawn = DrawMeter();
    const wxColour green(24, 255, 24), grey(122, 122, 122), black(0, 0, 0);
    EXPECT_EQ(Pixel(drawn, 9, 100), green);    // inside channel 01
    EXPECT_EQ(Pixel(drawn, 8, 100), grey);     // its outline
    EXPECT_EQ(Pixel(drawn, 9, 4), grey);       // top edge at full scale
    EXPECT_EQ(Pixel(drawn, 9, 2), black);      // nothing above
    EXPECT_EQ(Pixel(drawn, 16, 100), black);   // channel 02 is empty
    // Eleven marks spread over 256 pixels from y = 3, so 25.6 apart and rounded down: 3 + 25.6 =
    // 28.6 gives 28, and 3 + 51.2 = 54.2 gives 54.
    for (int y : {3, 28, 54, 79, 105, 131, 156, 182, 207, 233, 259}) EXPECT_EQ(Pixel(drawn, 2, y), grey) << y;
    EXPECT_EQ(Pixel(drawn, 5, 28), black);     // a short tick
    EXPECT_EQ(Pixel(drawn, 5, 131), grey);     // a long one

    meter_->SetLevels("-1:5");                 // cleared, count kept
    EXPECT_EQ(meter_->Levels().count, 2);
    EXPECT_EQ(Pixel(DrawMeter(), 9, 100), black);
    meter_->SetLevels("16:255:200:150:100:50:25:10:0:255:200:150:100:50:25:10:0");
    qvtest::SaveScreenshot("info", "meter");
}

// Red grows with x, green with y, and blue stays at 160, so the expected colour of a point can be
// worked out from its position.
std::vector<unsigned char> Encoded(int width, int height, wxBitmapType type) {
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, static_cast<unsigned char>(x * 255 / width), static_cast<unsigned char>(y * 255 / height), 160);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    std::vector<unsigned char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

TEST_F(Controls, OnlyCheckedJpegAndBmpPicturesDecode) {
    // A fixed seed makes the noise the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(819199);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    std::vector<unsigned char> cut = Encoded(960, 540, wxBITMAP_TYPE_JPEG);
    cut.resize(cut.size() / 3);
    std::vector<unsigned char> huge = Encoded(4, 4, wxBITMAP_TYPE_BMP);
    // Overwrites width and height in the BMP header, four bytes each at 18 and 22, low byte first:
    // 60000 becomes 96, 234, 0, 0. At three bytes a pixel the claimed picture would need about
    // 10.8 GB, so it must be refused from its header.
    for (int i = 0; i < 4; ++i) huge[18 + i] = huge[22 + i] = static_cast<unsigned char>(60000 >> (8 * i));
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool decodes;
        int width;
    };
    const Case cases[] = {
        {"jpeg", Encoded(960, 540, wxBITMAP_TYPE_JPEG), true, 960},
        {"bmp", Encoded(480, 270, wxBITMAP_TYPE_BMP), true, 480},
        {"empty", {}, false, 0},
        {"noise", noise, false, 0},
        {"bmp claiming 60000 x 60000", huge, false, 0},
        {"png", Encoded(8, 8, wxBITMAP_TYPE_PNG), false, 0},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a 2 x 2 picture, so a refused input can be seen to leave the caller's image
        // untouched.
        wxImage picture(2, 2);
        EXPECT_EQ(DecodePreviewImage(c.bytes.data(), static_cast<long long>(c.bytes.size()), picture), c.decodes);
        EXPECT_EQ(picture.GetWidth(), c.decodes ? c.width : 2);
    }
    // A cut JPEG may decode its top rows or nothing; it never takes more.
    wxImage picture;
    if (DecodePreviewImage(cut.data(), static_cast<long long>(cut.size()), picture)) {
        EXPECT_EQ(picture.GetWidth(), 960);
    }
}

TEST_F(Controls, ThePaneTakesThePicturesSize) {
    EXPECT_EQ(pane_->GetClientSize(), wxSize(480, 272));
    pane_->ShowMessage("App Starting up...", wxBrush(wxColour(45, 45, 45)));
    EXPECT_EQ(Pixel(pane_->Backing(), 2, 2), wxColour(45, 45, 45));

    wxImage picture;
    const std::vector<unsigned char> jpeg = Encoded(960, 540, wxBITMAP_TYPE_JPEG);
    ASSERT_TRUE(DecodePreviewImage(jpeg.data(), static_cast<long long>(jpeg.size()), picture));
    pane_->ShowPicture(picture);
    EXPECT_EQ(pane_->GetSize(), wxSize(960, 540));
    const wxColour drawn = Pixel(pane_->Backing(), 900, 500);
    // At (900, 500) the gradient gives red 239 and green 236. The margin of 12 allows for the loss
    // in JPEG coding.
    EXPECT_NEAR(drawn.Red(), 900 * 255 / 960, 12);
    EXPECT_NEAR(drawn.Green(), 500 * 255 / 540, 12);
    EXPECT_NEAR(drawn.Blue(), 160, 12);
    frame_->Layout();
    qvtest::SaveScreenshot("info", "pane");

    wxImage tiny(3, 3);
    // A 3 x 3 picture does not shrink the pane, yet the old one must not remain: this corner had
    // blue near 160 and is now black.
    pane_->ShowPicture(tiny);
    EXPECT_EQ(pane_->GetSize(), wxSize(960, 540));
    EXPECT_EQ(Pixel(pane_->Backing(), 1, 1), wxColour(0, 0, 0));
}

}  // namespace
