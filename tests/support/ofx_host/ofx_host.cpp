// Adapted from the OpenFX HostSupport demonstration host
// (HostSupport/examples/hostDemo*.cpp). Copyright OpenFX and contributors to
// the OpenFX project. SPDX-License-Identifier: BSD-3-Clause.
#include "tests/support/ofx_host/ofx_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "ofxImageEffect.h"
#include "ofxGPURender.h"
#include "ofxPixels.h"
// HostSupport's headers need this order.
#include "ofxhBinary.h"
#include "ofxhPropertySuite.h"
#include "ofxhClip.h"
#include "ofxhParam.h"
#include "ofxhMemory.h"
#include "ofxhImageEffect.h"
#include "ofxhPluginAPICache.h"
#include "ofxhPluginCache.h"
#include "ofxhHost.h"
#include "ofxhImageEffectAPI.h"

namespace ofxhost {

namespace H = OFX::Host;
namespace HI = OFX::Host::ImageEffect;

namespace {

// Index within a multiThread call, read back by multiThreadIndex. Being thread-local, it stays 0
// on a thread multiThread did not start, so the calling thread, which runs slice 0, needs no
// setup.
thread_local unsigned t_index = 0;
// Set only on the threads multiThread starts; the caller takes part in the work but still reports
// false.
thread_local bool t_spawned = false;

// Bytes per component. An unknown depth gives 0, which makes the pixel size 0 in MyImage rather
// than raising an error.
int DepthBytes(const std::string& d) {
    if (d == kOfxBitDepthByte) return 1;
    if (d == kOfxBitDepthShort || d == kOfxBitDepthHalf) return 2;
    if (d == kOfxBitDepthFloat) return 4;
    return 0;
}
// Components per pixel, with 0 for an unknown name. RGBA float is 4 * 4 = 16 bytes a pixel.
int Components(const std::string& c) {
    if (c == kOfxImageComponentRGBA) return 4;
    if (c == kOfxImageComponentRGB) return 3;
    if (c == kOfxImageComponentAlpha) return 1;
    return 0;
}

class MyHost;
class MyEffect;

// One image handed to the plug-in, with its memory either in storage_ or in a buffer from the
// options' allocate hook. Lifetime follows HostSupport's reference count: it starts at 1 and the
// image deletes itself when the last reference is released, so it must be created with new. The
// constructor settles layout, contents and properties in that order, because the data pointer is
// only known once the memory is final.
class MyImage : public HI::Image {
public:
    MyImage(HI::ClipInstance& clip, const HostOptions& o, const std::string& depth, const SourceFill* fill, double time)
        : HI::Image(clip), options_(o) {
        // The clip's own depth is not enough here: source and output can differ in depth, so the
        // caller's choice is written over what the base class set.
        setStringProperty(kOfxImageEffectPropPixelDepth, depth);
        setStringProperty(kOfxImageEffectPropComponents, o.components);
        const int pixel = DepthBytes(depth) * Components(o.components);
        const int64_t packed = static_cast<int64_t>(o.width) * pixel;
        // The stride the plug-in is told, which the options may make smaller than the pixels need.
        // For 4 RGBA float pixels packed is 64: 16 extra bytes give 80, -16 gives 48, and anything
        // below -64 is held at 0.
        const int64_t row = std::max<int64_t>(packed + o.extraRowBytes, 0);
        // Sized from the larger of stride and packed row, so that a short stride still leaves room
        // for full rows. With height 2, a stride of 80 gives 80 * 2 + 64 = 224 bytes, and a stride
        // of 48 gives 64 * 2 + 64 = 192.
        bytes_ = static_cast<size_t>(std::max<int64_t>(row, packed)) * static_cast<size_t>(o.height) + 64;
        // If the hook returns null, device_ stays null and the image falls back to host memory.
        if (o.allocate) device_ = o.allocate(bytes_);
        // The contents host memory starts with; a device buffer gets them
        // through the upload hook.
        const bool contents = !device_ || o.upload;
        if (contents) storage_.assign(bytes_, 0);
        uint8_t* base = storage_.data();
        // The caller's fill writes RGBA floats, so it is used only for that format and only when
        // rows do not overlap. It gets the stride in floats, not bytes: a row of 80 bytes is
        // passed as 20. Other images, the output among them, start with a byte pattern.
        if (contents && fill && *fill && depth == kOfxBitDepthFloat && Components(o.components) == 4 && row >= packed) {
            (*fill)(time, reinterpret_cast<float*>(base), o.width, o.height, row / 4);
        } else if (contents) {
            for (size_t i = 0; i < bytes_; ++i) storage_[i] = static_cast<uint8_t>(i * 7 + time);
        }
        // Negative row bytes: the data pointer is the bottom row, stored last.
        int64_t rowBytes = row;
        // Contents were written top of memory first, so they are turned over to match a negative
        // stride: row y moves to slot height - 1 - y. With height 3 and a stride of 80, row 0
        // lands at offset 160. A device buffer without an upload hook has no contents to turn
        // over.
        if (o.negativeRowBytes && contents) {
            std::vector<uint8_t> flipped(storage_.size());
            for (int y = 0; y < o.height; ++y)
                std::memcpy(flipped.data() + static_cast<size_t>(o.height - 1 - y) * row, base + static_cast<size_t>(y) * row,
                            static_cast<size_t>(row));
            storage_.swap(flipped);
        }
        // This has to follow the fill and the flip, since the hook is given the finished bytes.
        // Swapping with an empty vector then frees the host copy, which clear() would not do.
        if (device_ && o.upload) {
            o.upload(device_, storage_.data(), bytes_);
            std::vector<uint8_t>().swap(storage_);
        }
        uint8_t* start = device_ ? static_cast<uint8_t*>(device_) : storage_.data();
        void* data = start;
        // The pointer goes to row 0 in the last slot, and adding the negative stride steps to the
        // following rows. It applies to device memory too, where only the address is computed and
        // nothing is read.
        if (o.negativeRowBytes) {
            data = start + static_cast<size_t>(o.height - 1) * row;
            rowBytes = -row;
        }
        // With nullData the memory still exists and the bounds and row bytes are still set; only
        // the pointer the plug-in sees is null.
        data_ = o.nullData ? nullptr : data;
        setDoubleProperty(kOfxImageEffectPropRenderScale, o.renderScale, 0);
        setDoubleProperty(kOfxImageEffectPropRenderScale, o.renderScale, 1);
        setPointerProperty(kOfxImagePropData, data_);
        // Corners as x1, y1, x2, y2, the upper ones exclusive: an x of 10 with a width of 4 gives
        // 10 to 14. Bounds and region of definition are kept equal, so an image covers the whole
        // frame whatever region was asked for.
        const int b[4] = {o.boundsX, o.boundsY, o.boundsX + o.width, o.boundsY + o.height};
        for (int i = 0; i < 4; ++i) {
            setIntProperty(kOfxImagePropBounds, b[i], i);
            setIntProperty(kOfxImagePropRegionOfDefinition, b[i], i);
        }
        setIntProperty(kOfxImagePropRowBytes, static_cast<int>(rowBytes));
        rowBytes_ = rowBytes;
    }
    // Only memory from the allocate hook goes back through release. device_ holds the start of the
    // buffer, while data_ may point at its last row or be null.
    ~MyImage() override {
        if (device_ && options_.release) options_.release(device_);
    }
    // The pointer as the plug-in sees it: possibly a device address, the last row in memory, or
    // null.
    const void* Data() const { return data_; }
    int64_t RowBytes() const { return rowBytes_; }

private:
    // Held by value, unlike in the clip and effect, so the release hook is at hand for as long as
    // the image lives.
    HostOptions options_;
    std::vector<uint8_t> storage_;
    void* device_ = nullptr;
    void* data_ = nullptr;
    size_t bytes_ = 0;
    int64_t rowBytes_ = 0;
};

// A clip that makes its images from the options. A source clip builds a new image for each
// request, while the output clip keeps a single one, so that the result can be read after the
// render has released its own reference.
class MyClip : public HI::ClipInstance {
public:
    MyClip(HI::Instance* effect, HI::ClipDescriptor* desc, const HostOptions& o, const SourceFill* fill)
        : HI::ClipInstance(effect, *desc), options_(o), fill_(fill), name_(desc->getName()) {}
    // Gives up the clip's own reference to the output image. Pointers obtained through
    // TestHost::OutputData end here, when the instance goes.
    ~MyClip() override {
        if (output_) output_->releaseReference();
    }
    const std::string& getUnmappedBitDepth() const override { return options_.sourceDepth; }
    const std::string& getUnmappedComponents() const override { return options_.components; }
    // Fixed as unpremultiplied, whatever the components are.
    const std::string& getPremult() const override {
        static const std::string v(kOfxImageUnPreMultiplied);
        return v;
    }
    double getAspectRatio() const override { return 1.0; }
    double getFrameRate() const override { return options_.rate; }
    // Frames 0 to 1000000, the same end that getEffectDuration and timeLineGetBounds report; keep
    // the three in step.
    void getFrameRange(double& s, double& e) const override {
        s = 0;
        e = 1e6;
    }
    const std::string& getFieldOrder() const override {
        static const std::string v(kOfxImageFieldNone);
        return v;
    }
    bool getConnected() const override { return true; }
    double getUnmappedFrameRate() const override { return options_.rate; }
    void getUnmappedFrameRange(double& s, double& e) const override { getFrameRange(s, e); }
    bool getContinuousSamples() const override { return false; }
    // Both paths return a reference the receiver must release. The output image is created on
    // first use and holds one reference for the clip; each request adds another, so its count is 2
    // while one user has it. Later renders get the same buffer with what the earlier ones left in
    // it. The requested region is ignored, as tiles are not supported.
    HI::Image* getImage(OfxTime time, const OfxRectD*) override {
        if (name_ == kOfxImageEffectOutputClipName) {
            if (!output_) output_ = new MyImage(*this, options_, OutputDepth(), nullptr, 0);
            output_->addReference();
            return output_;
        }
        return new MyImage(*this, options_, options_.sourceDepth, fill_, time);
    }
    HI::Texture* loadTexture(OfxTime, const char*, const OfxRectD*) override { return nullptr; }
    OfxRectD getRegionOfDefinition(OfxTime) const override {
        OfxRectD r;
        r.x1 = options_.boundsX;
        r.y1 = options_.boundsY;
        r.x2 = options_.boundsX + options_.width;
        r.y2 = options_.boundsY + options_.height;
        return r;
    }
    // An empty outputDepth option means the output has the source's depth. CreateInstance applies
    // the same rule to the clip's depth property.
    const std::string& OutputDepth() const { return options_.outputDepth.empty() ? options_.sourceDepth : options_.outputDepth; }
    MyImage* Output() const { return output_; }
    void DropOutput() {
        if (output_) output_->releaseReference();
        output_ = nullptr;
    }

private:
    // A reference to the options TestHost holds, and below it a pointer to its fill function. Both
    // must outlive the clip; since the fill is reached through a pointer, one set after the clip
    // was made is still used by the next source image.
    const HostOptions& options_;
    const SourceFill* fill_;
    std::string name_;
    // Owned through one reference; null until the output is first fetched.
    MyImage* output_ = nullptr;
};

// A boolean parameter with one value for all times: the timed get and set ignore the time. It
// starts from the default the plug-in described.
class MyBoolean : public H::Param::BooleanInstance {
public:
    MyBoolean(HI::Instance* e, const std::string& n, H::Param::Descriptor& d) : H::Param::BooleanInstance(d, e) {
        value_ = d.getProperties().getIntProperty(kOfxParamPropDefault) != 0;
    }
    OfxStatus get(bool& v) override { v = value_; return kOfxStatOK; }
    OfxStatus get(OfxTime, bool& v) override { v = value_; return kOfxStatOK; }
    OfxStatus set(bool v) override { value_ = v; return kOfxStatOK; }
    OfxStatus set(OfxTime, bool v) override { value_ = v; return kOfxStatOK; }

private:
    bool value_ = false;
};

// A string parameter, likewise without animation, starting from the described default.
class MyString : public H::Param::StringInstance {
public:
    MyString(HI::Instance* e, const std::string& n, H::Param::Descriptor& d) : H::Param::StringInstance(d, e) {
        value_ = d.getProperties().getStringProperty(kOfxParamPropDefault);
    }
    OfxStatus get(std::string& v) override { v = value_; return kOfxStatOK; }
    OfxStatus get(OfxTime, std::string& v) override { v = value_; return kOfxStatOK; }
    // A null pointer is stored as the empty string, since assigning null to a std::string is
    // undefined.
    OfxStatus set(const char* v) override { value_ = v ? v : ""; return kOfxStatOK; }
    OfxStatus set(OfxTime, const char* v) override { return set(v); }

private:
    std::string value_;
};

// The effect instance as the host sees it. HostSupport calls back into it for clips, parameters,
// project geometry and messages, and the answers come from the options or are fixed. Entry is the
// way for TestHost to send actions with arguments of its own making.
class MyEffect : public HI::Instance {
public:
    MyEffect(HI::ImageEffectPlugin* plugin, HI::Descriptor& desc, const std::string& context, const HostOptions& o,
             const SourceFill* fill)
        : HI::Instance(plugin, desc, context, false), options_(o), fill_(fill) {}
    // Progressive output, matching the clips' field order and the field the render arguments name.
    const std::string& getDefaultOutputFielding() const override {
        static const std::string v(kOfxImageFieldNone);
        return v;
    }
    HI::ClipInstance* newClipInstance(HI::Instance* plugin, HI::ClipDescriptor* d, int) override {
        return new MyClip(plugin, d, options_, fill_);
    }
    // Messages go to stderr so they show in the test log. Returning OK means the plug-in cannot
    // tell that no user saw them; persistent messages take the same path and so have nothing to
    // clear.
    OfxStatus vmessage(const char*, const char*, const char* format, va_list args) override {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        return kOfxStatOK;
    }
    OfxStatus setPersistentMessage(const char* t, const char* id, const char* f, va_list a) override {
        return vmessage(t, id, f, a);
    }
    OfxStatus clearPersistentMessage() override { return kOfxStatOK; }
    // The project has the image's size but its origin stays at 0, 0, even when boundsX and boundsY
    // move the image.
    void getProjectSize(double& x, double& y) const override {
        x = options_.width;
        y = options_.height;
    }
    void getProjectOffset(double& x, double& y) const override { x = y = 0; }
    void getProjectExtent(double& x, double& y) const override { getProjectSize(x, y); }
    double getProjectPixelAspectRatio() const override { return 1.0; }
    double getEffectDuration() const override { return 1e6; }
    double getFrameRate() const override { return options_.rate; }
    double getFrameRecursive() const override { return 0; }
    // Fixed at 1. The renderScale option reaches the plug-in through the action arguments and the
    // image properties instead.
    void getRenderScaleRecursive(double& x, double& y) const override { x = y = 1; }
    // Boolean, string, page and group are the parameter types this host can make. Any other type
    // gets null, so a plug-in that describes a new type needs a case here.
    H::Param::Instance* newParam(const std::string& name, H::Param::Descriptor& d) override {
        if (d.getType() == kOfxParamTypeBoolean) return new MyBoolean(this, name, d);
        if (d.getType() == kOfxParamTypeString) return new MyString(this, name, d);
        if (d.getType() == kOfxParamTypePage) return new H::Param::PageInstance(d, this);
        if (d.getType() == kOfxParamTypeGroup) return new H::Param::GroupInstance(d, this);
        return nullptr;
    }
    // Edit grouping is declined openly instead of being accepted and ignored.
    OfxStatus editBegin(const std::string&) override { return kOfxStatErrMissingHostFeature; }
    OfxStatus editEnd() override { return kOfxStatErrMissingHostFeature; }
    void progressStart(const std::string&, const std::string&) override {}
    void progressEnd() override {}
    // True tells the plug-in to carry on; false would ask it to abandon the render.
    bool progressUpdate(double) override { return true; }
    double timeLineGetTime() override { return 0; }
    void timeLineGotoTime(double) override {}
    void timeLineGetBounds(double& a, double& b) override { a = 0; b = 1e6; }

    // Passes the action and property sets to the plug-in's main entry as they are, without the
    // argument building of HostSupport's own action methods. RenderOnly and RawAction depend on
    // this.
    OfxStatus Entry(const char* action, const void* handle, H::Property::Set* in, H::Property::Set* out) {
        return mainEntry(action, handle, in, out);
    }

private:
    const HostOptions& options_;
    const SourceFill* fill_;
};

// The host the plug-in meets: its properties say what is supported, its factory methods make
// MyEffect and the descriptors, and its thread suite can be made to misbehave on request through
// the options.
class MyHost : public HI::Host {
public:
    MyHost(const HostOptions& o, const SourceFill* fill) : options_(o), fill_(fill) {
        // Index 0 is the major and index 1 the minor number, so the host announces API 1.4.
        _properties.setIntProperty(kOfxPropAPIVersion, 1, 0);
        _properties.setIntProperty(kOfxPropAPIVersion, 4, 1);
        _properties.setStringProperty(kOfxPropName, "QvTestHost");
        _properties.setStringProperty(kOfxPropLabel, "Test host");
        _properties.setIntProperty(kOfxImageEffectHostPropIsBackground, 0);
        _properties.setIntProperty(kOfxImageEffectPropSupportsOverlays, 0);
        _properties.setIntProperty(kOfxImageEffectPropSupportsMultiResolution, 0);
        _properties.setIntProperty(kOfxImageEffectPropSupportsTiles, 0);
        _properties.setIntProperty(kOfxImageEffectPropTemporalClipAccess, 0);
        _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA, 0);
        _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGB, 1);
        _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 0);
        // Needed because the options can give the output another depth than the source.
        _properties.setIntProperty(kOfxImageEffectPropSupportsMultipleClipDepths, 1);
        _properties.setIntProperty(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
        _properties.setIntProperty(kOfxImageEffectPropSetableFrameRate, 0);
        _properties.setIntProperty(kOfxImageEffectPropSetableFielding, 0);
        // -1 stands for no limit on the number of parameters.
        _properties.setIntProperty(kOfxParamHostPropMaxParameters, -1);
        const char* gpu = options_.gpu == GpuMode::kCpu ? "false" : "true";
        // At most one GPU interface is announced, the one the options select; in CPU mode all
        // three properties are "false". RenderOnly must enable the same one in the render
        // arguments.
        _properties.setStringProperty(kOfxImageEffectPropOpenCLRenderSupported,
                                      options_.gpu == GpuMode::kOpenCL ? "true" : "false");
        _properties.setStringProperty(kOfxImageEffectPropCudaRenderSupported, options_.gpu == GpuMode::kCuda ? gpu : "false");
        _properties.setStringProperty(kOfxImageEffectPropCudaStreamSupported, options_.gpu == GpuMode::kCuda ? gpu : "false");
    }
    // The options and fill pass on from here to the effect, and from the effect to its clips, all
    // sharing the objects TestHost holds.
    HI::Instance* newInstance(void*, HI::ImageEffectPlugin* plugin, HI::Descriptor& desc,
                              const std::string& context) override {
        return new MyEffect(plugin, desc, context, options_, fill_);
    }
    HI::Descriptor* makeDescriptor(HI::ImageEffectPlugin* plugin) override { return new HI::Descriptor(plugin); }
    HI::Descriptor* makeDescriptor(const HI::Descriptor& root, HI::ImageEffectPlugin* plugin) override {
        return new HI::Descriptor(root, plugin);
    }
    HI::Descriptor* makeDescriptor(const std::string& path, HI::ImageEffectPlugin* plugin) override {
        return new HI::Descriptor(path, plugin);
    }
    OfxStatus vmessage(const char*, const char*, const char* format, va_list args) override {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        return kOfxStatOK;
    }
    OfxStatus setPersistentMessage(const char* t, const char* id, const char* f, va_list a) override {
        return vmessage(t, id, f, a);
    }
    OfxStatus clearPersistentMessage() override { return kOfxStatOK; }
    // With kMissing the multithread suite is reported as absent, so the plug-in has to manage
    // without it. Other suites, and this one in the other modes, come from HostSupport.
    const void* fetchSuite(const char* name, int version) override {
        if (options_.threads == ThreadSuite::kMissing && std::strcmp(name, kOfxMultiThreadSuite) == 0) return nullptr;
        return HI::Host::fetchSuite(name, version);
    }

    // Runs func for indices 0 to n - 1: with n = 4, three new threads take 1 to 3 and the calling
    // thread takes 0. With n of 0 or 1 the function runs once in place, told that there is one
    // thread.
    OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) override {
        if (n <= 1) {
            func(0, 1, arg);
            return kOfxStatOK;
        }
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < n; ++i)
            threads.emplace_back([=] {
                // Set before func runs, since func may ask for its index or whether it is on a
                // spawned thread.
                t_index = i;
                t_spawned = true;
                func(i, n, arg);
            });
        func(0, n, arg);
        // The suite call must not return before the work is done, because arg belongs to the
        // caller. Destroying a std::thread that was not joined would also end the process.
        for (std::thread& t : threads) t.join();
        return kOfxStatOK;
    }
    // hardware_concurrency may return 0 when the count is unknown, so at least 1 is reported.
    OfxStatus multiThreadNumCPUS(unsigned int* n) const override {
        *n = std::max(1u, std::thread::hardware_concurrency());
        return kOfxStatOK;
    }
    OfxStatus multiThreadIndex(unsigned int* i) const override {
        *i = t_index;
        return kOfxStatOK;
    }
    int multiThreadIsSpawnedThread() const override { return t_spawned; }
    // Recursive, so one thread may take the lock several times. The lockCount initial locks belong
    // to the creating thread, which must unlock as many times before another thread can get in.
    OfxStatus mutexCreate(OfxMutexHandle* m, int lockCount) override {
        // Success with a null handle: the plug-in gets no error here, only kOfxStatErrBadHandle
        // from the later lock calls.
        if (options_.threads == ThreadSuite::kNullMutex) {
            *m = nullptr;
            return kOfxStatOK;
        }
        auto* mutex = new std::recursive_mutex;
        for (int i = 0; i < lockCount; ++i) mutex->lock();
        *m = reinterpret_cast<OfxMutexHandle>(mutex);
        return kOfxStatOK;
    }
    // Takes the null handle of kNullMutex mode as well, since deleting null does nothing.
    OfxStatus mutexDestroy(const OfxMutexHandle m) override {
        delete reinterpret_cast<std::recursive_mutex*>(m);
        return kOfxStatOK;
    }
    OfxStatus mutexLock(const OfxMutexHandle m) override {
        if (!m) return kOfxStatErrBadHandle;
        reinterpret_cast<std::recursive_mutex*>(m)->lock();
        return kOfxStatOK;
    }
    OfxStatus mutexUnLock(const OfxMutexHandle m) override {
        if (!m) return kOfxStatErrBadHandle;
        reinterpret_cast<std::recursive_mutex*>(m)->unlock();
        return kOfxStatOK;
    }
    // A lock held by another thread gives kOfxStatFailed, distinct from the bad handle of a null
    // mutex.
    OfxStatus mutexTryLock(const OfxMutexHandle m) override {
        if (!m) return kOfxStatErrBadHandle;
        return reinterpret_cast<std::recursive_mutex*>(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
    }
    OfxStatus flushOpenGLResources() const override { return kOfxStatOK; }

private:
    const HostOptions& options_;
    const SourceFill* fill_;
};

}  // namespace

// Member order matters: cache is built on host, so host comes first and is destroyed last, and
// instance is declared after both so that it goes before them. plugin is not owned; it points into
// what the plug-in cache holds.
struct TestHost::Impl {
    Impl(const HostOptions& o, const SourceFill* fill) : host(o, fill), cache(host) {}
    MyHost host;
    HI::PluginCache cache;
    HI::ImageEffectPlugin* plugin = nullptr;
    std::unique_ptr<HI::Instance> instance;
    // Keeps a second Load from registering the same cache again.
    bool registered = false;
};

// The host is given the member options_, not the argument, because it keeps a reference. options_
// must be declared ahead of impl_ in the class, as MyHost's constructor already reads the GPU mode
// from it.
TestHost::TestHost(const HostOptions& options) : options_(options), impl_(new Impl(options_, &fill_)) {}

TestHost::~TestHost() {
    // The instance goes first, while the plug-in's code is still loaded, because destroying it
    // calls into the plug-in.
    DestroyInstance();
    // The plug-ins unload (and call the host's suites) while the host lives.
    H::PluginCache::clearPluginCache();
    impl_.reset();
}

// Scans folder for bundles and looks the plug-in up by identifier; false means it was not found.
// The plug-in cache is a process-wide singleton, so the search path and the scan are shared state
// until the destructor clears them.
bool TestHost::Load(const std::string& folder) {
    H::PluginCache* cache = H::PluginCache::getPluginCache();
    cache->setCacheVersion("qvTestHostV1");
    if (!impl_->registered) {
        impl_->cache.registerInCache(*cache);
        impl_->registered = true;
    }
    cache->setPluginSeekEnabled(true);
    cache->addFileToPath(folder, false);
    cache->scanPluginFiles();
    impl_->plugin = impl_->cache.getPluginById("com.Corvastel.Varnock");
    // The bundle stays mapped after the cache unloads it, so that what it
    // keeps for the process is still traced to it by the leak check.
    const std::string binary = folder + "/Lanterra.ofx.bundle/Contents/Linux-x86-64/Lanterra.ofx";
    // RTLD_NOLOAD never loads anything: it finds the library only if it is already mapped, and
    // RTLD_NODELETE then pins it. The handle is not needed afterwards, and a null result is
    // ignored.
    if (impl_->plugin) dlopen(binary.c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
    return impl_->plugin != nullptr;
}

// Writes the plug-in's identity and described properties as name=value lines in a fixed order, so
// a test can compare the text. Without a loaded plug-in the text is empty.
std::string TestHost::Describe() const {
    std::ostringstream out;
    HI::ImageEffectPlugin* p = impl_->plugin;
    if (!p) return out.str();
    const H::Property::Set& props = p->getDescriptor().getProps();
    out << "identifier=" << p->getIdentifier() << "\n";
    out << "version=" << p->getVersionMajor() << "." << p->getVersionMinor() << "\n";
    const char* strings[] = {kOfxPropLabel,
                             kOfxImageEffectPluginPropGrouping,
                             kOfxPropPluginDescription,
                             kOfxImageEffectPluginRenderThreadSafety,
                             kOfxImageEffectPropOpenCLRenderSupported,
                             kOfxImageEffectPropCudaRenderSupported,
                             kOfxImageEffectPropCudaStreamSupported,
                             kOfxImageEffectPropSupportedPixelDepths};
    for (const char* s : strings) {
        // One line per value: a property with two pixel depths gives two lines with the same name,
        // and one with no values gives none.
        const int n = props.getDimension(s);
        for (int i = 0; i < n; ++i) out << s << "=" << props.getStringProperty(s, i) << "\n";
    }
    const char* ints[] = {kOfxImageEffectPluginPropSingleInstance, kOfxImageEffectPropSupportsTiles,
                          kOfxImageEffectPluginPropHostFrameThreading};
    for (const char* s : ints) out << s << "=" << props.getIntProperty(s) << "\n";
    return out.str();
}

// Makes a filter instance and readies its clips; Load must have succeeded first. An earlier
// instance is replaced, and its output image goes with it.
bool TestHost::CreateInstance() {
    if (!impl_->plugin) return false;
    impl_->instance.reset(impl_->plugin->createInstance(kOfxImageEffectContextFilter, nullptr));
    if (!impl_->instance) return false;
    const OfxStatus s = impl_->instance->createInstanceAction();
    // kOfxStatReplyDefault only means the plug-in had nothing to do for this action, so it counts
    // as success.
    if (s != kOfxStatOK && s != kOfxStatReplyDefault) {
        impl_->instance.reset();
        return false;
    }
    // Must come before the depths are set below, which would otherwise be overwritten by the
    // outcome of the preferences.
    impl_->instance->getClipPreferences();
    // The depths the options ask for, whatever the preferences said.
    auto* source = impl_->instance->getClip(kOfxImageEffectSimpleSourceClipName);
    auto* output = impl_->instance->getClip(kOfxImageEffectOutputClipName);
    if (source) {
        source->setPixelDepth(options_.sourceDepth);
        source->setComponents(options_.components);
        // Adds an integer property with the default 1 to the source clip only, so the plug-in can
        // find the mark on its input.
        if (options_.thumbnail) {
            static const H::Property::PropSpec thumb[] = {{"kOfxImageClipPropThumbnail", H::Property::eInt, 1, true, "1"},
                                                          H::Property::propSpecEnd};
            source->getProps().addProperties(thumb);
        }
    }
    if (output) {
        output->setPixelDepth(options_.outputDepth.empty() ? options_.sourceDepth : options_.outputDepth);
        output->setComponents(options_.components);
    }
    return true;
}

// May be called again or without an instance. The clips and the kept output image go too, so
// OutputData returns null afterwards.
void TestHost::DestroyInstance() {
    if (impl_ && impl_->instance) impl_->instance.reset();
}

// Sends the render action alone, without asking about identity first. Returns the plug-in's status
// unchanged, or kOfxStatErrBadHandle when there is no instance.
OfxStatus TestHost::RenderOnly(double time, const OfxRectI* given) {
    auto* instance = dynamic_cast<MyEffect*>(impl_->instance.get());
    if (!instance) return kOfxStatErrBadHandle;
    // The names and types the argument set will hold, with their defaults. A property must be
    // listed here before it can be set below; the GPU entries are always present and stay 0 or
    // null in CPU mode.
    static const H::Property::PropSpec inStuff[] = {
        {kOfxPropTime, H::Property::eDouble, 1, true, "0"},
        {kOfxImageEffectPropFieldToRender, H::Property::eString, 1, true, ""},
        {kOfxImageEffectPropRenderWindow, H::Property::eInt, 4, true, "0"},
        {kOfxImageEffectPropRenderScale, H::Property::eDouble, 2, true, "0"},
        {kOfxImageEffectPropSequentialRenderStatus, H::Property::eInt, 1, true, "0"},
        {kOfxImageEffectPropInteractiveRenderStatus, H::Property::eInt, 1, true, "0"},
        {kOfxImageEffectPropRenderQualityDraft, H::Property::eInt, 1, true, "0"},
        {kOfxImageEffectPropOpenCLEnabled, H::Property::eInt, 1, true, "0"},
        {kOfxImageEffectPropOpenCLCommandQueue, H::Property::ePointer, 1, true, nullptr},
        {kOfxImageEffectPropCudaEnabled, H::Property::eInt, 1, true, "0"},
        {kOfxImageEffectPropCudaStream, H::Property::ePointer, 1, true, nullptr},
        H::Property::propSpecEnd};
    H::Property::Set in(inStuff);
    OfxRectI window{options_.boundsX, options_.boundsY, options_.boundsX + options_.width,
                    options_.boundsY + options_.height};
    // A window from the caller replaces the full frame unchecked, so a test can pass one that is
    // partial or lies outside the image.
    if (given) window = *given;
    const OfxPointD scale{options_.renderScale, options_.renderScale};
    in.setStringProperty(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    in.setDoubleProperty(kOfxPropTime, time);
    // Reads four ints starting at x1, relying on OfxRectI laying out x1, y1, x2, y2 in that order.
    // The scale below is read the same way from x and y.
    in.setIntPropertyN(kOfxImageEffectPropRenderWindow, &window.x1, 4);
    in.setDoublePropertyN(kOfxImageEffectPropRenderScale, &scale.x, 2);
    in.setIntProperty(kOfxImageEffectPropSequentialRenderStatus, 1);
    // The queue goes only to the interface the host announced; gpuQueue is an OpenCL command queue
    // in one mode and a CUDA stream in the other.
    if (options_.gpu == GpuMode::kOpenCL) {
        in.setIntProperty(kOfxImageEffectPropOpenCLEnabled, 1);
        in.setPointerProperty(kOfxImageEffectPropOpenCLCommandQueue, options_.gpuQueue);
    } else if (options_.gpu == GpuMode::kCuda) {
        in.setIntProperty(kOfxImageEffectPropCudaEnabled, 1);
        in.setPointerProperty(kOfxImageEffectPropCudaStream, options_.gpuQueue);
    }
    return instance->Entry(kOfxImageEffectActionRender, instance->getHandle(), &in, nullptr);
}

// Renders as a host would: asks whether the frame is an identity, and either copies the named clip
// itself or sends the render action. On the identity path status keeps the value RenderResult
// starts with.
RenderResult TestHost::Render(double time) {
    RenderResult r;
    HI::Instance* instance = impl_->instance.get();
    if (!instance) {
        r.status = kOfxStatErrBadHandle;
        return r;
    }
    const OfxRectI window{options_.boundsX, options_.boundsY, options_.boundsX + options_.width,
                          options_.boundsY + options_.height};
    const OfxPointD scale{options_.renderScale, options_.renderScale};
    // A copy, because the identity action may change the time: asked about frame 5, the plug-in
    // can name frame 4, and the source is then fetched at 4. A real render still uses the original
    // time.
    OfxTime t = time;
    std::string clip;
    const OfxStatus id = instance->isIdentityAction(t, kOfxImageFieldNone, window, scale, clip);
    // Both conditions are needed: the status says the plug-in answered, and the clip name says
    // what to copy. kOfxStatReplyDefault leads to a normal render.
    if (id == kOfxStatOK && !clip.empty()) {
        // The host's own copy of the identity clip into the output.
        r.identity = true;
        auto* source = dynamic_cast<MyClip*>(instance->getClip(clip));
        auto* output = dynamic_cast<MyClip*>(instance->getClip(kOfxImageEffectOutputClipName));
        if (source && output) {
            // The source image is new with a single reference, so the deleter's release frees it
            // at the end of this block.
            std::unique_ptr<HI::Image, void (*)(HI::Image*)> in(source->getImage(t, nullptr),
                                                                  [](HI::Image* i) { i->releaseReference(); });
            // Fetching the output also creates it if no render has yet, so OutputData has an image
            // to report on an identity frame too.
            HI::Image* out = output->getImage(t, nullptr);
            auto* a = dynamic_cast<MyImage*>(in.get());
            auto* b = dynamic_cast<MyImage*>(out);
            // Copied only between host images of equal stride. With an allocate hook the pointers
            // may be device addresses the CPU cannot read, so the output keeps its contents.
            if (a && b && a->Data() && b->Data() && a->RowBytes() == b->RowBytes() && !options_.allocate) {
                // Steps with the signed stride, so it works for bottom-up images: with -80, row 1
                // is 80 bytes before row 0. The length is the absolute stride, padding included.
                for (int y = 0; y < options_.height; ++y)
                    std::memcpy(static_cast<uint8_t*>(const_cast<void*>(b->Data())) + y * b->RowBytes(),
                                static_cast<const uint8_t*>(a->Data()) + y * a->RowBytes(),
                                static_cast<size_t>(std::llabs(a->RowBytes())));
            }
            // Returns only the reference taken above; the clip's own keeps the image alive for
            // OutputData.
            out->releaseReference();
        }
        return r;
    }
    r.status = RenderOnly(time);
    return r;
}

// Sends any action with the caller's handle, null included, and without argument sets, to see how
// the plug-in answers. An instance must exist even when the handle is not its own.
OfxStatus TestHost::RawAction(const char* action, const void* handle) {
    auto* instance = dynamic_cast<MyEffect*>(impl_->instance.get());
    if (!instance) return kOfxStatErrBadHandle;
    return instance->Entry(action, handle, nullptr, nullptr);
}

// Null without an instance, before the output is first fetched, or under the nullData option. The
// pointer is to row 0, so walk it with OutputRowBytes; it stays valid until the instance is
// destroyed, and may be a device address.
const void* TestHost::OutputData() const {
    if (!impl_->instance) return nullptr;
    auto* output = dynamic_cast<MyClip*>(impl_->instance->getClip(kOfxImageEffectOutputClipName));
    return output && output->Output() ? output->Output()->Data() : nullptr;
}

// Signed, negative for bottom-up images. 0 usually means there is no output yet, but it is also
// the stride when the options cut the row to nothing.
int64_t TestHost::OutputRowBytes() const {
    if (!impl_->instance) return 0;
    auto* output = dynamic_cast<MyClip*>(impl_->instance->getClip(kOfxImageEffectOutputClipName));
    return output && output->Output() ? output->Output()->RowBytes() : 0;
}

}  // namespace ofxhost
