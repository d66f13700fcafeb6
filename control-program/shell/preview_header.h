#pragma once
// The preview answer's first bytes: only JPEG and BMP pictures are decoded,
// and only when the size their header claims is within 4096 x 4096, checked
// before anything is allocated for them.
#include <cstddef>

inline constexpr long long kMaxPreviewSide = 4096;

enum class PreviewImageKind { kNone, kJpeg, kBmp };

struct PreviewHeader {
    PreviewImageKind kind = PreviewImageKind::kNone;
    long long width = 0;
    long long height = 0;
};

// The kind and size of the picture in bytes; kNone when it is neither
// format, the header is cut or the size is 0 or above the limit.
PreviewHeader CheckPreviewHeader(const unsigned char* bytes, long long size);
