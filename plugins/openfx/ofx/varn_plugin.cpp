/*
 * One placed effect, between the host's calls and the shared factory. isIdentity() decides whether
 * a frame is worth rendering; if not, the host passes the source through. render() checks the
 * images, queues a frame buffer when this instance is active, and leaves the copy, the pack and
 * the report of the buffer to ImageScaler. Parameter changes are cached in transport_ and sound_
 * and passed on through the factory, which applies them for the active instance.
 */
#include <cmath>
#include <memory>

#include "plugins/openfx/ofx/image_scaler.h"
#include "plugins/openfx/ofx/varn_plugin.h"
#include "plugins/openfx/pack_format.h"
#include "plugins/openfx/plug_log.h"
#include "plugins/openfx/plugin_link.h"
#include "plugins/openfx/plugin_rules.h"

namespace {

const char* OnOff(bool v) { return v ? "ON" : "off"; }

// Tests only that the property holds at least one value, not what the value is. The false asks the
// library not to throw when the host lacks it.
bool HasThumbnail(OFX::Clip* clip) {
    return clip && clip->getPropertySet().propGetDimension("kOfxImageClipPropThumbnail", false) > 0;
}

// Throws the library's exception after logging it as the entry does.
[[noreturn]] void Fail(OfxStatus status) {
    PlugLogNow(5, "OFXS", "EXCEPTION %s", OFX::mapStatusToString(status));
    OFX::throwSuiteStatusException(status);
    // The library's function returns for statuses that are not errors; this throw keeps the
    // promise of [[noreturn]] in that case.
    throw OFX::Exception::Suite(status);
}

}  // namespace

VarnPlugin::VarnPlugin(OfxImageEffectHandle handle, VarnPluginFactory* factory, int32_t number)
    : OFX::ImageEffect(handle), factory_(factory), number_(number) {
    PlugLogNow(3, "OFXP", "%s - %p", "VarnPlugin", static_cast<void*>(this));
    // The library owns the clips and parameters fetched here, so the destructor does not free
    // them.
    output_ = fetchClip(kOfxImageEffectOutputClipName);
    source_ = fetchClip(kOfxImageEffectSimpleSourceClipName);
    enableTransport_ = fetchBooleanParam("enableTransport");
    enableSound_ = fetchBooleanParam("enableSound");
    enableTransport_->getValue(transport_);
    enableSound_->getValue(sound_);
    PlugLogNow(3, "OFXP", "Instance options Transport %s Sound %s", OnOff(transport_), OnOff(sound_));
    UpdateSoundEnable();
    int32_t w = 0, h = 0;
    double rate = 0;
    ReadProject(&w, &h, &rate);
    PlugLogNow(3, "OFXP", "Instance #%i created for Project %.fx%.f @ %.3f", number_, static_cast<double>(w),
               static_cast<double>(h), rate);
}

VarnPlugin::~VarnPlugin() {
    PlugLogNow(3, "OFXP", "%s - %p", "~VarnPlugin", static_cast<void*>(this));
    // For the last instance this waits for the sender to stop, so destruction can take a moment.
    factory_->InstanceDeleted(this);
}

void VarnPlugin::ReadProject(int32_t* width, int32_t* height, double* rate) {
    const OfxPointD size = getProjectSize();
    // NaN, infinity, zero, negative sizes and sizes from a million up become 0. The test comes
    // before the cast, since converting a double that does not fit an int32_t is undefined.
    // Fractions are cut: 1919.9 gives 1919.
    auto dim = [](double v) { return std::isfinite(v) && v > 0 && v < 1e6 ? static_cast<int32_t>(v) : 0; };
    *width = dim(size.x);
    *height = dim(size.y);
    *rate = NormaliseRate(getFrameRate());
}

// Only greys the sound switch in or out; the parameter's value and sound_ stay as they are.
void VarnPlugin::UpdateSoundEnable() {
    bool enable = false;
    if (transport_ && source_ && source_->isConnected()) {
        const OFX::PixelComponentEnum c = source_->getPixelComponents();
        enable = c == OFX::ePixelComponentRGBA || c == OFX::ePixelComponentRGB;
    }
    enableSound_->setEnabled(enable);
}

void VarnPlugin::changedParam(const OFX::InstanceChangedArgs&, const std::string& name) {
    PlugLogNow(3, "OFXP", "%s#%i - %s", "changedParam", number_, name.c_str());
    if (name == "enableSound") {
        enableSound_->getValue(sound_);
    } else if (name == "enableTransport") {
        enableTransport_->getValue(transport_);
        bool soundParam = false;
        enableSound_->getValue(soundParam);
        // Switching transport off forces sound off without touching the parameter, so switching it
        // on again restores the user's choice.
        sound_ = transport_ ? soundParam : false;
        UpdateSoundEnable();
    }
    // False, because the factory's active mutex is not held here.
    factory_->ApplySettings(this, false);
}

void VarnPlugin::changedClip(const OFX::InstanceChangedArgs&, const std::string& name) {
    PlugLogNow(3, "OFXP", "%s - %s", "changedClip", name.c_str());
    // A new or removed connection can change the components that the sound switch depends on.
    if (name == kOfxImageEffectSimpleSourceClipName) UpdateSoundEnable();
}

bool VarnPlugin::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) {
    // The order matters: ClaimActive() takes over or renews the active role, so thumbnails and
    // scaled previews must drop out before it. The free-frame count comes after it, so an instance
    // keeps its role even while every frame is in use.
    const bool render = transport_ && source_->isConnected() && !HasThumbnail(source_) && args.renderScale.x == 1 &&
                        args.renderScale.y == 1 && factory_->ClaimActive(this) && VarnockCountFreeFrames() > 0;
    if (render) {
        PlugLogNow(3, "OFXP", "identity#%i - false", number_);
        return false;
    }
    identityClip = source_;
    identityTime = args.time;
    PlugLogNow(3, "OFXP", "identity#%i - true", number_);
    return true;
}

// Every Fail() comes before a buffer is queued, so none of these exceptions leaves a buffer
// unreported. An inactive instance or a thumbnail still gets its picture copied, just without a
// buffer.
void VarnPlugin::render(const OFX::RenderArguments& args) {
    const OFX::BitDepthEnum outDepth = output_->getPixelDepth();
    const OFX::PixelComponentEnum outComps = output_->getPixelComponents();
    if ((outDepth != OFX::eBitDepthUShort && outDepth != OFX::eBitDepthHalf && outDepth != OFX::eBitDepthFloat) ||
        (outComps != OFX::ePixelComponentRGBA && outComps != OFX::ePixelComponentRGB))
        Fail(kOfxStatErrUnsupported);
    const bool thumbnail = HasThumbnail(source_) || args.renderScale.x != 1 || args.renderScale.y != 1;
    // fetchImage() hands over ownership; the pointers release both images on return and when
    // Fail() throws.
    std::unique_ptr<OFX::Image> out(output_->fetchImage(args.time));
    std::unique_ptr<OFX::Image> src(source_->fetchImage(args.time));
    if (!out || !src) Fail(kOfxStatFailed);
    if (src->getPixelDepth() != out->getPixelDepth() || src->getPixelComponents() != out->getPixelComponents()) {
        PlugLogNow(5, "OFXP", "Render Except %s != %s or %s != %s", OFX::mapBitDepthEnumToStr(src->getPixelDepth()),
                   OFX::mapBitDepthEnumToStr(out->getPixelDepth()),
                   OFX::mapPixelComponentEnumToStr(src->getPixelComponents()),
                   OFX::mapPixelComponentEnumToStr(out->getPixelComponents()));
        Fail(kOfxStatErrValue);
    }
    // The GPU kernels read and write float4 pixels only.
    if ((args.isEnabledOpenCLRender || args.isEnabledCudaRender) &&
        (src->getPixelDepth() != OFX::eBitDepthFloat || src->getPixelComponents() != OFX::ePixelComponentRGBA))
        Fail(kOfxStatErrUnsupported);
    const OfxRectI bounds = src->getBounds();
    // Widened first, because the difference of two int32_t bounds can overflow: -2000000000 to
    // 2000000000 is 4000000000 wide.
    const int64_t width = static_cast<int64_t>(bounds.x2) - bounds.x1;
    const int64_t height = static_cast<int64_t>(bounds.y2) - bounds.y1;
    // Claimed again here, since another instance may have taken the role after isIdentity()
    // answered.
    const bool active = transport_ && !thumbnail && factory_->ClaimActive(this);
    uint32_t bits = VarnockIsConnected() ? VarnockRequestedBits() : 0;
    // Without a connection or a requested depth, 16 bits are assumed.
    if (bits == 0) bits = 16;
    PackBackend backend = PackBackend::kCpu;
    if (args.isEnabledOpenCLRender) backend = PackBackend::kOpenCL;
    else if (args.isEnabledCudaRender) backend = PackBackend::kCuda;
    else if (args.isEnabledMetalRender) backend = PackBackend::kMetal;
    const uint32_t fourcc = ChoosePackFormat(backend, bits);
    int32_t pw = 0, ph = 0;
    double rate = 0;
    ReadProject(&pw, &ph, &rate);
    LinkFrameBuffer* buffer = nullptr;
    // A size the encoder cannot be told (or no pack format) is not queued.
    if (active && fourcc && FrameSizeFits(width, height))
        buffer = factory_->Sequencer().QueueRenderFrame(fourcc, static_cast<uint32_t>(width),
                                                        static_cast<uint32_t>(height), args.time, pw, ph, rate);
    const int slots = VarnockBlockCount();
    PlugLogNow(3, "OFXP", "%s#%i - %.0f %ix%i %s  %s(real %s) pack-%ib %s %s (use %i of %ifr)%s", "render", number_,
               std::isfinite(args.time) ? args.time : 0.0, static_cast<int>(width), static_cast<int>(height),
               thumbnail ? "THUMB" : "STREAM", OFX::mapBitDepthEnumToStr(src->getPixelDepth()),
               OFX::mapBitDepthEnumToStr(source_->getUnmappedPixelDepth()), static_cast<int>(bits), FourccName(fourcc),
               !active ? "SKIP IT" : buffer ? "DO PACK" : "NO FRAME", slots - VarnockCountFreeFrames(), slots,
               args.sequentialRenderStatus ? " SEQUENCE" : "");
    // From here on the scaler is responsible for reporting the buffer, which may be null.
    ImageScaler scaler(*this, out.get(), src.get(), buffer, &factory_->Sequencer());
    // Sets the GPU flags and the queue or stream that process() reads, so it must come before it.
    scaler.setGPURenderArgs(args);
    scaler.setRenderWindow(args.renderWindow);
    // A plain copy stays on one thread. With a buffer to pack, up to four are used: 16 processors
    // give 4, two give 2.
    unsigned cap = 1;
    if (buffer) cap = std::min(4u, OFX::MultiThread::getNumCPUs());
    scaler.setThreadCap(cap);
    scaler.process();
}
