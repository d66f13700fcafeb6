/*
 * Keeps the last parsed levels and paints a meter from them. SetLevels fills levels_ and asks for
 * a repaint; OnPaint then prepares a buffered DC and passes it to Draw, which takes all positions
 * from LayOutMeter.
 */
#include "control-program/pages/sound_level.h"

#include <wx/dcbuffer.h>

namespace {
const wxColour kScaleGrey(122, 122, 122);
const wxColour kBarGreen(24, 255, 24);
}  // namespace

SoundLevel::SoundLevel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(120, 272), wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
    // The toolkit no longer erases the background itself with this style, so OnPaint has to fill
    // the whole area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxBLACK);
    Bind(wxEVT_PAINT, &SoundLevel::OnPaint, this);
}

void SoundLevel::SetLevels(const std::string& answer) {
    if (ParseSoundLevels(answer, levels_)) Refresh(true);
}

void SoundLevel::OnPaint(wxPaintEvent&) {
    wxBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    dc.Clear();
    Draw(dc);
}

void SoundLevel::Draw(wxDC& dc) {
    const wxSize size = dc.GetSize();
    dc.Clear();
    dc.SetFont(wxFont(4, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    dc.SetTextForeground(*wxWHITE);
    // Laid out afresh from the DC's size on each draw, so nothing here depends on the initial 120
    // by 272.
    const MeterLayout layout = LayOutMeter(levels_, size.x, size.y);
    for (const MeterLabel& label : layout.labels) dc.DrawText(label.text, label.x, label.y);
    dc.SetPen(wxPen(kScaleGrey, 1, wxPENSTYLE_SOLID));
    for (const MeterTick& tick : layout.ticks) dc.DrawLine(tick.x1, tick.y, tick.x2, tick.y);
    dc.SetBrush(wxBrush(kBarGreen, wxBRUSHSTYLE_SOLID));
    for (const MeterRect& bar : layout.bars)
        if (bar.height > 0) dc.DrawRectangle(bar.x, bar.y, bar.width, bar.height);
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
}
