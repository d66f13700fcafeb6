// The preview pane's decoding of the encoder's picture answers: the header
// check, then the toolkit's JPEG or BMP decoder on what passed it. A
// picture that decodes stays within the limit the check promised.
#include <wx/image.h>
#include <wx/init.h>

#include <cstddef>
#include <cstdint>

#include "control-program/pages/preview_pane.h"
#include "control-program/shell/preview_header.h"
#include "fuzz/tollmere_fuzz_quiet.h"

namespace {
// The toolkit once, with its JPEG reader (BMP is built in).
bool Toolkit() {
    static wxInitializer toolkit;
    static const bool handlers = [] {
        wxImage::AddHandler(new wxJPEGHandler);
        return true;
    }();
    return toolkit.IsOk() && handlers;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Toolkit()) return 0;
    wxImage picture;
    if (DecodePreviewImage(data, static_cast<long long>(size), picture)) {
        if (picture.GetWidth() < 1 || picture.GetWidth() > kMaxPreviewSide || picture.GetHeight() < 1 ||
            picture.GetHeight() > kMaxPreviewSide)
            __builtin_trap();
    }
    return 0;
}
