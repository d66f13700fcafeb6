/*
 * Shows preview pictures or a message by way of a fixed backing bitmap. ShowPicture and
 * ShowMessage draw into the bitmap and ask for a repaint, and OnPaint only copies it to the
 * window. DecodePreviewImage turns received bytes into an image for such a pane and refuses those
 * that fail its checks.
 */
#include "control-program/pages/preview_pane.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "control-program/shell/preview_header.h"
#include "control-program/shell/prints.h"

namespace {
constexpr int kBackingSide = 1024;
}  // namespace

PreviewPane::PreviewPane(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(480, 272), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      backing_(kBackingSide, kBackingSide, 32) {
    // Stops the system from erasing the background before each paint, as buffered painting
    // expects.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxBLACK);
    {
        // The inner scope releases the bitmap from the memory DC; it must not stay selected there
        // when OnPaint draws it.
        wxMemoryDC dc(backing_);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
    }
    Bind(wxEVT_PAINT, &PreviewPane::OnPaint, this);
}

void PreviewPane::OnPaint(wxPaintEvent&) {
    wxBufferedPaintDC dc(this);
    dc.DrawBitmap(backing_, 0, 0, false);
}

void PreviewPane::ShowPicture(const wxImage& picture) {
    const wxSize old = GetClientSize();
    const int w = picture.GetWidth();
    const int h = picture.GetHeight();
    // A side of 3 pixels or less does not resize the pane. Otherwise the pane takes the picture's
    // size, so remains of a larger earlier picture lie outside it.
    if ((w != old.x || h != old.y) && w > 3 && h > 3) {
        DebugPrintf("size chnaged: (%d,%d) -> (%d,%d)\n", old.x, old.y, w, h);
        SetMinSize(wxSize(w, h));
        SetSize(wxSize(w, h));
    }
    {
        wxMemoryDC dc(backing_);
        dc.DrawBitmap(wxBitmap(picture), 0, 0, false);
    }
    Refresh(true);
}

void PreviewPane::ShowMessage(const std::string& text, const wxBrush& background) {
    {
        wxMemoryDC dc(backing_);
        dc.SetBackground(background);
        dc.Clear();
        dc.SetTextForeground(*wxWHITE);
        const wxString message = wxString::FromUTF8(text);
        const wxSize extent = dc.GetTextExtent(message);
        // Centred across the pane: at width 480 a text 100 wide starts at 190, while one 600 wide
        // starts at -60 and loses both ends.
        dc.DrawText(message, (GetClientSize().x - extent.x) / 2, 80);
    }
    Refresh(true);
}

bool DecodePreviewImage(const unsigned char* bytes, long long size, wxImage& picture) {
    const PreviewHeader header = CheckPreviewHeader(bytes, size);
    if (header.kind == PreviewImageKind::kNone) return false;
    wxLogNull quiet;  // a logged decoding error would open a dialog at the next idle
    // The stream reads the caller's bytes in place, so they must stay valid until decoding ends.
    wxMemoryInputStream stream(bytes, static_cast<size_t>(size));
    wxImage decoded;
    const wxBitmapType type = header.kind == PreviewImageKind::kJpeg ? wxBITMAP_TYPE_JPEG : wxBITMAP_TYPE_BMP;
    if (!decoded.LoadFile(stream, type) || !decoded.IsOk()) return false;
    // The header said one size, the decoder may find another.
    if (decoded.GetWidth() > kMaxPreviewSide || decoded.GetHeight() > kMaxPreviewSide) return false;
    // Assigned only after the checks, so a failed call leaves the caller's picture unchanged.
    picture = decoded;
    return true;
}
