/*
 * Builds a plain window with one line naming the encoder's host and port, and raises the shared
 * stopping flag when the user closes it.
 */
#include "control-program/shell/stand_in_frame.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "control-program/shell/page_posting.h"

StandInFrame::StandInFrame(const StartupSettings& s)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(s.appName + s.appTitleSuffix), wxDefaultPosition,
              wxSize(s.guiWinWidth, s.guiWinHeight),
              wxDEFAULT_FRAME_STYLE | (s.stayOnTop ? wxSTAY_ON_TOP : 0)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const wxString line = wxString::Format("Encoder %s:%d", wxString::FromUTF8(s.encIp), s.encPort);
    // The frame, as parent, owns the text and deletes it; SetSizer below hands over the sizer too.
    sizer->Add(new wxStaticText(this, wxID_ANY, line), 0, wxALL, 12);
    SetSizer(sizer);
    Bind(wxEVT_CLOSE_WINDOW, &StandInFrame::OnClose, this);
}

void StandInFrame::OnClose(wxCloseEvent& event) {
    programStopping.store(true);
    event.Skip();  // the default handler destroys the window; the loop then ends
}
