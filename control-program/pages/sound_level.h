#pragma once
// The sound level meter: thin green bars, one per channel, a 0-100 % scale
// on the left and the channel numbers below; each answer replaces the
// picture.
#include <wx/dc.h>
#include <wx/panel.h>

#include <string>

#include "control-program/shell/sound_levels.h"

class SoundLevel : public wxPanel {
public:
    explicit SoundLevel(wxWindow* parent);
    // Reads a "get::audiolevels" answer; repaints unless the count is
    // negative.
    virtual void SetLevels(const std::string& answer);
    virtual void Draw(wxDC& dc);
    const SoundLevels& Levels() const { return levels_; }

protected:
    virtual void OnPaint(wxPaintEvent& event);

private:
    SoundLevels levels_;
};
