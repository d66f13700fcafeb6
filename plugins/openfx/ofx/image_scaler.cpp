/*
 * Carries out one render: copies the source window to the output and, when a frame buffer came
 * with it, packs the pixels into that buffer. process() picks the GPU path the host enabled, or
 * else splits the window among host threads, which enter through multiThreadProcessImages(). out_,
 * src_ and packing_ are settled before those threads start. The buffer is reported to the
 * sequencer once, by Report() or by the GPU pass that took it over.
 */
#include "plugins/openfx/ofx/image_scaler.h"

#include <algorithm>

#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/ofx/gpu_backends.h"
#include "plugins/openfx/pack_format.h"

// A null image gives a default PlugImage. Component and depth kinds outside the two lists map to 0
// and kPlugDepthNone, which the packing test in process() does not accept.
PlugImage PlugImageOf(const OFX::Image* image) {
    PlugImage p;
    if (!image) return p;
    // The result borrows the pixels, so it must not be used after the OFX image is destroyed.
    p.data = const_cast<void*>(static_cast<const void*>(image->getPixelData()));
    const OfxRectI b = image->getBounds();
    p.bounds = PlugRect{b.x1, b.y1, b.x2, b.y2};
    p.rowBytes = image->getRowBytes();
    switch (image->getPixelComponents()) {
    case OFX::ePixelComponentRGBA: p.components = 4; break;
    case OFX::ePixelComponentRGB: p.components = 3; break;
    case OFX::ePixelComponentAlpha: p.components = 1; break;
    default: p.components = 0;
    }
    switch (image->getPixelDepth()) {
    case OFX::eBitDepthUByte: p.depth = kPlugDepthByte; break;
    case OFX::eBitDepthUShort: p.depth = kPlugDepthShort; break;
    case OFX::eBitDepthHalf: p.depth = kPlugDepthHalf; break;
    case OFX::eBitDepthFloat: p.depth = kPlugDepthFloat; break;
    default: p.depth = kPlugDepthNone;
    }
    return p;
}

ImageScaler::ImageScaler(OFX::ImageEffect& effect, OFX::Image* output, OFX::Image* source, LinkFrameBuffer* buffer,
                         FrameSequencer* sequencer)
    : OFX::ImageProcessor(effect), source_(source), buffer_(buffer), sequencer_(sequencer) {
    setDstImg(output);
    out_ = PlugImageOf(output);
    src_ = PlugImageOf(source);
}

// Clearing buffer_ at the end turns a second call into a no-op, so one buffer cannot be reported
// twice.
void ImageScaler::Report(bool packed) {
    if (!buffer_ || !sequencer_) return;
    if (packed)
        sequencer_->FrameDone(buffer_);
    else
        sequencer_->FrameSkip(buffer_);
    buffer_ = nullptr;
}

void ImageScaler::process() {
    const PlugRect window{_renderWindow.x1, _renderWindow.y1, _renderWindow.x2, _renderWindow.y2};
    // A window that is empty or leaves the output does nothing, but a frame
    // buffer handed out is always reported: a buffer never reported keeps
    // the sequencer's head waiting for good.
    const bool inside = _dstImg && !window.Empty() && window.x1 >= out_.bounds.x1 && window.y1 >= out_.bounds.y1 &&
                        window.x2 <= out_.bounds.x2 && window.y2 <= out_.bounds.y2;
    if (!inside) {
        Report(false);
        return;
    }
    preProcess();
    if (_isEnabledOpenCLRender) {
        processImagesOpenCL();
    } else if (_isEnabledCudaRender) {
        processImagesCuda();
    } else if (_isEnabledMetalRender) {
        processImagesMetal();
        Report(false);
    } else {
        PlugRect clipped;
        // When one of these tests fails the threads make the plain copy instead, and the buffer is
        // reported as skipped.
        packing_ = buffer_ && buffer_->base && src_.depth == kPlugDepthFloat &&
                   (src_.components == 3 || src_.components == 4) &&
                   (buffer_->fourcc == packfmt::RGBA || buffer_->fourcc == packfmt::A46L) && out_.Usable() &&
                   src_.Usable() && out_.PixelBytes() == src_.PixelBytes() &&
                   ClipWindow(window, &out_, src_, &clipped);
        // One thread per 4096 pixels, within 1 and the processor count. 1920x1080 gives 2073600 /
        // 4096 = 506, cut to the processors and then to threadCap_; 64x32 gives 0, raised to 1. A
        // cap of 0 means no cap.
        const int64_t w = std::min(window.x2 - window.x1, 4096);
        unsigned n = static_cast<unsigned>(w * (window.y2 - window.y1) / 4096);
        n = std::max(1u, std::min(n, OFX::MultiThread::getNumCPUs()));
        if (threadCap_ && threadCap_ < n) n = threadCap_;
        // Returns after every share has ended, so the report below cannot overtake a thread still
        // writing to the buffer.
        multiThread(n);
        // The frame-finished hook.
        Report(packing_);
    }
    postProcess();
}

void ImageScaler::multiThreadProcessImages(OfxRectI window) {
    const PlugRect w{window.x1, window.y1, window.x2, window.y2};
    if (packing_) {
        PackWindow(buffer_, out_, src_, w, PackKernels());
        return;
    }
    if (!out_.Usable() || !src_.Usable() || out_.PixelBytes() != src_.PixelBytes()) return;
    // Plain copy, row by row, asking the host whether to stop.
    for (int y = w.y1; y < w.y2; ++y) {
        if (_effect.abort()) return;
        CopyWindow(out_, src_, PlugRect{w.x1, y, w.x2, y + 1});
    }
}

void ImageScaler::processImagesOpenCL() {
    if (!sequencer_) return;
    const PlugRect window{_renderWindow.x1, _renderWindow.y1, _renderWindow.x2, _renderWindow.y2};
    LinkFrameBuffer* b = buffer_;
    // Given up before the call, because the pass reports the buffer itself.
    buffer_ = nullptr;
    OclPackFrame(_pOpenCLCmdQ, b, out_, src_, window, *sequencer_);
}

void ImageScaler::processImagesCuda() {
    if (!sequencer_) return;
    const PlugRect window{_renderWindow.x1, _renderWindow.y1, _renderWindow.x2, _renderWindow.y2};
    LinkFrameBuffer* b = buffer_;
    buffer_ = nullptr;
    CudaPackFrame(_pCudaStream, b, out_, src_, window, *sequencer_);
}
