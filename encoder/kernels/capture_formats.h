#pragma once
// Whole-picture kernels of table 1 for the packed formats capture devices
// deliver and local displays take: UYVY, V210 and bottom-up 24-bit bitmaps,
// to and from 8-bit planar YCbCr (slots 43 to 48, 51 to 54, 56 to 62).
#include <cstdint>

// Line buffers of the resizing paths hold source lines of this many luma
// samples; the position tables of slots 60 to 62 destination widths of
// kBgr24PositionMax. Larger pictures are refused with one log line.
inline constexpr int kCaptureLineMax = 8192;
inline constexpr int kBgr24PositionMax = 4096;

void UyvyRowsTo420_c(const uint8_t* source, int width, int secondLineOffset, uint8_t* y, uint8_t* cb, uint8_t* cr);
// The line pairs and lines of slots 44 and 45, resized to the destination
// width through ResampleLine8.
void UyvyRowsTo420Scaled(const uint8_t* source, int sourceWidth, int secondLineOffset, uint8_t* y, uint8_t* cb,
                         uint8_t* cr, int destinationWidth);
void UyvyRowTo422Scaled(const uint8_t* source, int sourceWidth, uint8_t* y, uint8_t* cb, uint8_t* cr,
                        int destinationWidth);

#define QV_PICTURE_TO_PLANES(name)                                                                          \
    void name(const uint8_t* source, int sourceWidth, int sourceRows, int sourcePitch, uint8_t* y, uint8_t* cb, \
              uint8_t* cr, int destinationWidth, int destinationRows)
QV_PICTURE_TO_PLANES(UyvyTo420Scaled_c);
QV_PICTURE_TO_PLANES(UyvyTo422Scaled_c);
QV_PICTURE_TO_PLANES(UyvyTo420RowInterleaved_c);
QV_PICTURE_TO_PLANES(UyvyToFields420_c);
QV_PICTURE_TO_PLANES(UyvyToHalfFields420_c);
QV_PICTURE_TO_PLANES(V210To420Scaled_c);
QV_PICTURE_TO_PLANES(V210To422Scaled_c);
QV_PICTURE_TO_PLANES(Bgr24To420_c);
QV_PICTURE_TO_PLANES(Bgr24To422_c);
QV_PICTURE_TO_PLANES(Bgr24To444_c);
QV_PICTURE_TO_PLANES(Bgr24ToPlanarRgb_c);
#undef QV_PICTURE_TO_PLANES

void RowInterleaved420ToYuy2_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourcePitch, int,
                               uint8_t* destination, int width, int rows, int destinationPitch);
void Planar422ToV210_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, int rows,
                       uint8_t* destination, int, int, int destinationPitch);

#define QV_PLANES_TO_BGR24(name)                                                                          \
    void name(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int sourceWidth, int sourceRows,     \
              int sourcePitch, uint8_t* destination, int destinationWidth, int destinationRows,            \
              int destinationPitch)
QV_PLANES_TO_BGR24(Planar420ToBgr24_c);
QV_PLANES_TO_BGR24(Planar422ToBgr24_c);
QV_PLANES_TO_BGR24(Planar444ToBgr24_c);
#undef QV_PLANES_TO_BGR24

// Fixed Rec.709 narrow-range matrix of the 24-bit kernels.
uint8_t Bgr24Luma(int r, int g, int b);
uint8_t Bgr24Cb(int r, int g, int b);
uint8_t Bgr24Cr(int r, int g, int b);
