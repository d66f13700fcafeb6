#pragma once
// Photographic test pictures for the codec benchmarks: a panning crop over a
// real photograph with an object moving across it faster than the pan.
// The photograph is one that Debian's mate-backgrounds package ships (a
// benchmark dependency only); libavcodec decodes it and libswscale brings it
// to the planar sampling of the case. Without the file the caller gets an
// empty list and leaves the photographic cases out.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/codec/codec_harness.h"

namespace qvbench {

// 3840 x 2160, a herd of elephants on grass under a sky: fine texture,
// edges and flat areas in one frame.
inline const char* PhotoPath() { return "/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg"; }

// The decoded photograph in planar 4:2:0 (chromaFormat 0) or 4:2:2 (1), or
// an empty picture when it cannot be read.
inline qvtest::RawPicture LoadPhoto(int chromaFormat) {
    qvtest::RawPicture out;
    std::FILE* f = std::fopen(PhotoPath(), "rb");
    if (!f) return out;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (ctx && packet && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
        packet->data = bytes.data();
        packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        if (avcodec_send_packet(ctx, packet) >= 0 && avcodec_receive_frame(ctx, frame) >= 0) {
            const AVPixelFormat to = chromaFormat ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
            // A JPEG is full range; its "J" formats are the plain ones with
            // the range said apart, as libswscale wants it.
            AVPixelFormat from = static_cast<AVPixelFormat>(frame->format);
            bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
            if (from == AV_PIX_FMT_YUVJ420P) from = AV_PIX_FMT_YUV420P, fullRange = true;
            if (from == AV_PIX_FMT_YUVJ422P) from = AV_PIX_FMT_YUV422P, fullRange = true;
            if (from == AV_PIX_FMT_YUVJ444P) from = AV_PIX_FMT_YUV444P, fullRange = true;
            SwsContext* sws = sws_getContext(frame->width, frame->height, from, frame->width, frame->height, to,
                                             SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (sws) {
                const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
                sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
                out.Allocate(frame->width, frame->height, chromaFormat);
                uint8_t* planes[4] = {out.planes[0].data(), out.planes[1].data(), out.planes[2].data(), nullptr};
                int pitches[4] = {out.PlaneWidth(0), out.PlaneWidth(1), out.PlaneWidth(2), 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, pitches);
                sws_freeContext(sws);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return out;
}

// Picture `index` of the sequence: a width x height crop that pans by
// (3.3, 0.7) samples a picture, resampled bilinearly as a camera pan lands
// between samples, and over it a 192 x 128 patch of the photograph that
// crosses the crop by (-12, 6) a picture. The crop stays inside the
// photograph for the first (photo width - width - 64) / 3.3 pictures.
inline qvtest::RawPicture PhotoPicture(const qvtest::RawPicture& photo, int width, int height, int index) {
    qvtest::RawPicture p;
    p.Allocate(width, height, photo.chromaFormat);
    constexpr double kPanX = 3.3, kPanY = 0.7;
    constexpr int kObjectX = -12, kObjectY = 6, kObjectW = 192, kObjectH = 128;
    const double cropX = 64 + kPanX * index, cropY = 96 + kPanY * index;
    // The patch comes from a fixed place of the photograph (the herd), so it
    // carries the same texture wherever it moves.
    const int patchX = photo.width / 2, patchY = photo.height / 2;
    const int objX = width * 3 / 4 + kObjectX * index, objY = height / 8 + kObjectY * index;
    for (int c = 0; c < 3; ++c) {
        const int sx = c == 0 ? 1 : 2;                        // horizontal chroma subsampling
        const int sy = c == 0 || photo.chromaFormat ? 1 : 2;  // vertical
        const int w = p.PlaneWidth(c), h = p.PlaneHeight(c), pw = photo.PlaneWidth(c);
        const uint8_t* src = photo.planes[c].data();
        uint8_t* dst = p.planes[c].data();
        const double fx = cropX / sx, fy = cropY / sy;
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        // Weights in 1/256.
        const int ax = static_cast<int>((fx - x0) * 256), ay = static_cast<int>((fy - y0) * 256);
        for (int y = 0; y < h; ++y) {
            const uint8_t* r0 = src + static_cast<size_t>(y0 + y) * pw + x0;
            const uint8_t* r1 = r0 + pw;
            for (int x = 0; x < w; ++x) {
                const int top = r0[x] * (256 - ax) + r0[x + 1] * ax;
                const int bottom = r1[x] * (256 - ax) + r1[x + 1] * ax;
                dst[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((top * (256 - ay) + bottom * ay + 32768) >> 16);
            }
        }
        const int ox = objX / sx, oy = objY / sy, ow = kObjectW / sx, oh = kObjectH / sy;
        for (int y = std::max(0, oy); y < std::min(h, oy + oh); ++y)
            for (int x = std::max(0, ox); x < std::min(w, ox + ow); ++x)
                dst[static_cast<size_t>(y) * w + x] =
                    src[static_cast<size_t>(patchY / sy + y - oy) * pw + patchX / sx + x - ox];
    }
    return p;
}

}  // namespace qvbench
