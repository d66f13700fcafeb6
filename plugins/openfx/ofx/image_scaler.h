#pragma once
// One render's pixel work: the copy of the source to the output and the pack
// into the frame buffer, on the processor with the host's threads or on the
// GPU the host enabled.
#include "ofxsImageEffect.h"
#include "ofxsProcessing.h"
#include "plugins/openfx/pack_image.h"

class FrameSequencer;

PlugImage PlugImageOf(const OFX::Image* image);

class ImageScaler : public OFX::ImageProcessor {
public:
    ImageScaler(OFX::ImageEffect& effect, OFX::Image* output, OFX::Image* source, LinkFrameBuffer* buffer,
                FrameSequencer* sequencer);

    void setThreadCap(unsigned cap) { threadCap_ = cap; }
    // Replaces the library's: it asserts on the window (without NDEBUG),
    // has no thread cap and no finished hook, and reports no buffer.
    void process() override;

private:
    void processImagesOpenCL() override;
    void processImagesCuda() override;
    void processImagesMetal() override {}
    void multiThreadProcessImages(OfxRectI window) override;
    void Report(bool packed);

    OFX::Image* source_;
    LinkFrameBuffer* buffer_;
    FrameSequencer* sequencer_;
    unsigned threadCap_ = 0;
    PlugImage out_, src_;
    bool packing_ = false;
};
