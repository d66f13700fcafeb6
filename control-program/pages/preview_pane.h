#pragma once
// The preview pane: the encoder's small live picture, kept in a backing
// bitmap, and the messages drawn in its place.
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <string>

class PreviewPane : public wxPanel {
public:
    explicit PreviewPane(wxWindow* parent);
    // Draws a decoded picture at (0, 0); a picture of another size whose
    // sides are both above 3 resizes the pane to it first.
    void ShowPicture(const wxImage& picture);
    // The message centred at y = 80 on a background of its own.
    void ShowMessage(const std::string& text, const wxBrush& background);
    const wxBitmap& Backing() const { return backing_; }

protected:
    virtual void OnPaint(wxPaintEvent& event);

private:
    wxBitmap backing_;
};

// A preview answer as a picture: only JPEG and BMP, and only when the
// header's size is within the limit (checked before any decoding); the
// toolkit's decoder runs without its error dialogs. False leaves picture
// as it was.
bool DecodePreviewImage(const unsigned char* bytes, long long size, wxImage& picture);
