/*
 * Describes the effect to the host, creates its instances and owns what they share: the sequencer,
 * the sender and three mutexes. load() builds these and unload() takes them down, so the instance
 * and sender calls are valid only in between. The first instance starts the sender and the last
 * one deleted stops it. Among several instances one at a time is active: it claims the role while
 * rendering, and its sound setting is the one in force.
 */
#include <cstring>

#include "ofxsImageEffect.h"
#include "platform/clock.h"
#include "plugins/openfx/ofx/varn_plugin.h"
#include "plugins/openfx/ofx/gpu_backends.h"
#include "plugins/openfx/plug_log.h"
#include "plugins/openfx/plugin_link.h"
#include "plugins/openfx/plugin_rules.h"
#if QV_LANTERRA_SOUND
#include "plugins/openfx/sound/sound_cap.h"
#endif

namespace {

// kMajor and kMinor also form the version the plug-in is registered under; kBuild appears only in
// the description, the labels and the log.
constexpr int kMajor = 0, kMinor = 24, kBuild = 20;
VarnPluginFactory* g_factory = nullptr;

// Maps the link's level 0 to log level 3, 1 to 4 and the rest to 5. The text goes through "%s", so
// a percent sign in it is not taken as a format.
void LinkLog(int level, const char* text) {
    PlugLogNow(level == 0 ? 3 : level == 1 ? 4 : 5, "VARN", "%s", text);
}

}  // namespace

VarnPluginFactory* PluginFactoryInstance() { return g_factory; }

namespace OFX {
namespace Plugin {
void getPluginIDs(OFX::PluginFactoryArray& ids) {
    PlugLogNow(3, "OFXP", "%s", "getPluginIDs");
    // Built on the first call and kept for the life of the module, so repeated calls hand out the
    // same factory.
    static VarnPluginFactory factory;
    g_factory = &factory;
    ids.push_back(&factory);
}
}  // namespace Plugin
}  // namespace OFX

VarnPluginFactory::VarnPluginFactory() : OFX::PluginFactoryHelper<VarnPluginFactory>("com.Corvastel.Varnock", kMajor, kMinor) {}

void VarnPluginFactory::load() {
    PlugLogNow(3, "OFXP", "OFX Pluging LOAD v.%i.%i.%i", kMajor, kMinor, kBuild);
    PlugLogNow(3, "OFXP", "Supported modes: CPU%s%s%s", OclAvailable() ? " OpenCL" : "", CudaAvailable() ? " CUDA" : "",
               "");
    // Created here and not in the constructor, because the library's mutex needs the host's thread
    // suite, which is fetched only during load.
    activeMutex_ = std::make_unique<OFX::MultiThread::Mutex>(0);
    instanceMutex_ = std::make_unique<OFX::MultiThread::Mutex>(0);
    queueMutex_ = std::make_unique<OFX::MultiThread::Mutex>(0);
    // The sequencer is given queueLock_, so the lock needs its mutex before the sequencer exists.
    queueLock_.mutex = queueMutex_.get();
    sequencer_ = std::make_unique<FrameSequencer>(queueLock_, PluginSequencerLink());
    sender_ = std::make_unique<PlugSender>(*this);
    VarnockSetLogCallback(&LinkLog);
    VarnockPluginSetup();
#if QV_LANTERRA_SOUND
    SoundCapSetLogSink(&PlugLog);
#endif
    VarnockSendState(kPlugStateOnHold, 0);
}

void VarnPluginFactory::unload() {
    // Completion callbacks may still be on their way into the sequencer and
    // the GPU resources: wait for them (2 s at most).
    if (sequencer_) {
        for (int i = 0; i < 2000 && sequencer_->InFlight() > 0; ++i) plat::SleepMs(1);
    }
    PlugLogNow(3, "OFXP", "Pluging UNLOAD, Varnock Disconnect");
    VarnockDisconnect();
    CudaFreeResources();
    OclFreeResources();
    // Teardown follows the dependencies: the sender goes before the sequencer it can reach through
    // Sequencer(), and the sequencer before the mutex behind its lock.
    if (sender_) sender_->Stop();
    sender_.reset();
    sequencer_.reset();
    queueLock_.mutex = nullptr;
    activeMutex_.reset();
    instanceMutex_.reset();
    queueMutex_.reset();
#if QV_LANTERRA_SOUND
    SoundCapSetLogSink(nullptr);
#endif
}

void VarnPluginFactory::describe(OFX::ImageEffectDescriptor& desc) {
    PlugLogNow(3, "OFXP", "%s", "describe");
    desc.setLabels("Varnock", "Varnock", "Varnock");
    desc.setPluginGrouping("Corvastel");
    desc.setPluginDescription("Corvastel QVEL transmitter");
    char label[64];
    std::snprintf(label, sizeof label, "Version %d.%d.%d", kMajor, kMinor, kBuild);
    desc.setVersion(kMajor, kMinor, kBuild, 1, label);
    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    // The host may run only one render at a time across all instances. Together with no host frame
    // threading and no tiles, a render covers a whole frame, and ImageScaler does its own
    // splitting.
    desc.setRenderThreadSafety(OFX::eRenderUnsafe);
    desc.setSingleInstance(true);
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(false);
    desc.setSupportsTiles(false);
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    desc.setSupportsMultipleClipDepths(false);
    // Declared only where a pass exists: a host that enabled CUDA with no
    // usable runtime would have its device pointers left uncopied.
    desc.setSupportsOpenCLBuffersRender(OclAvailable());
    desc.setSupportsCudaRender(CudaAvailable());
    desc.setSupportsCudaStream(CudaAvailable());
    try {
        desc.getPropertySet().propSetString("OfxImageEffectPropNoSpatialAwareness", "false");
    } catch (const OFX::Exception::PropertyUnknownToHost&) {
        // As the library's own setters do for properties a host lacks.
    }
}

// The two switch names are an agreement with VarnPlugin, which fetches them by the same strings
// and compares them in changedParam(); change them in both places. The three text parameters are
// disabled labels that only show information.
void VarnPluginFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
    PlugLogNow(3, "OFXP", "%s", "describeInContext");
    OFX::ClipDescriptor* source = desc.defineClip(kOfxImageEffectSimpleSourceClipName);
    source->addSupportedComponent(OFX::ePixelComponentRGBA);
    source->setTemporalClipAccess(false);
    source->setSupportsTiles(false);
    source->setIsMask(false);
    OFX::ClipDescriptor* output = desc.defineClip(kOfxImageEffectOutputClipName);
    output->addSupportedComponent(OFX::ePixelComponentRGBA);
    output->setTemporalClipAccess(false);
    output->setSupportsTiles(false);
    OFX::PageParamDescriptor* page = desc.definePageParam("Varnock controls");
    OFX::BooleanParamDescriptor* transport = desc.defineBooleanParam("enableTransport");
    transport->setDefault(true);
    transport->setHint("Enables transmission of video to Corvastel Varnock");
    transport->setLabels("Enable Varnock I/O", "Enable Varnock I/O", "Enable Varnock I/O");
    if (page) page->addChild(*transport);
    OFX::BooleanParamDescriptor* sound = desc.defineBooleanParam("enableSound");
    sound->setDefault(true);
    sound->setHint("Enables transmission of sound to Corvastel Varnock");
    sound->setLabels("Enable Varnock Sound", "Enable Varnock Sound", "Enable Varnock Sound");
    if (page) page->addChild(*sound);
    char version[101];
    std::snprintf(version, sizeof version, " Version %d.%d.%d%s", kMajor, kMinor, kBuild, "");
    const char* texts[3][2] = {{"text0", " Corvastel Varnock (OpenFX) "},
                               {"text1", " Sends the rendered pictures and the system sound to an encoder "},
                               {"text2", version}};
    for (const auto& t : texts) {
        OFX::StringParamDescriptor* p = desc.defineStringParam(t[0]);
        p->setLabels(" ", " ", " ");
        p->setHint(" ");
        p->setEnabled(false);
        p->setDefault(t[1]);
        p->setStringType(OFX::eStringTypeLabel);
        if (page) page->addChild(*p);
    }
}

// The library owns the returned instance and deletes it; instances_ keeps a plain pointer that
// InstanceDeleted() removes.
OFX::ImageEffect* VarnPluginFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) {
    PlugLogNow(3, "OFXP", "%s context [%i]", "createInstance", static_cast<int>(context));
    if (!handle) {
        // Without a handle the instance could reach no clip or parameter.
        PlugLogNow(5, "OFXP", "ACHTUNG! p_Handle=NULL");
        PlugLogNow(5, "OFXP", "Can't create Instance");
        return nullptr;
    }
    // Held to the end, so the number, the list entry and the start of the sender form one step for
    // other threads that take this mutex.
    OFX::MultiThread::AutoMutex lock(*instanceMutex_);
    VarnPlugin* instance = new VarnPlugin(handle, this, counter_);
    int32_t w = 0, h = 0;
    double rate = 0;
    instance->ReadProject(&w, &h, &rate);
    PlugLogNow(3, "OFXP", "Instance for project size %ix%i @ %.3f", w, h, rate);
    if (instances_.empty()) PlugLogNow(3, "OFXP", "First Instance");
    instances_.push_back(instance);
    PlugLogNow(3, "OFXP", "Instance created #%i (total %i)", counter_, static_cast<int>(instances_.size()));
    // Numbers are not reused, so a number left in active_ cannot match a later instance.
    ++counter_;
    // project_ is written only while the sender is stopped. Later instances join the running
    // sender and leave the format as it is.
    if (!sender_->Running()) {
        project_ = ProjectFormat{static_cast<uint32_t>(w), static_cast<uint32_t>(h), rate};
        sender_->Start();
    }
    return instance;
}

OfxPluginEntryPoint* VarnPluginFactory::getMainEntry() { return &VarnPluginFactory::EntryPoint; }

void VarnPluginFactory::OnSound(const void* s, uint32_t b, int c, int r, int t) { sender_->OnSound(s, b, c, r, t); }
void VarnPluginFactory::Reset() { sender_->Reset(); }
double VarnPluginFactory::Now() { return sender_->Now(); }
void VarnPluginFactory::FormatChanged() { sender_->FormatChanged(); }

// True while sound is switched on and the active instance has claimed within the last 500 ms, so
// sound ends soon after rendering does. It reads atomics only and takes no mutex. activeClaimed_
// keeps the initial activeTime_ of 0 from passing as a claim.
bool VarnPluginFactory::SoundWanted() {
    if (!soundEnabled_.load(std::memory_order_relaxed)) return false;
    return activeClaimed_.load(std::memory_order_relaxed) &&
           plat::MultimediaTimeMs() - activeTime_.load(std::memory_order_relaxed) <= 500;
}

// Null in a build without sound, which the caller has to expect.
CSoundCap* VarnPluginFactory::CreateSoundCap() {
#if QV_LANTERRA_SOUND
    return SoundCapCreate();
#else
    return nullptr;
#endif
}

// Gives the role to the instance that holds it, to anyone when it is free, or to another once the
// holder has been silent for over 500 ms. If #1 claimed at 10000, #2 is refused at 10500 and wins
// at 10501. Each win renews the time.
bool VarnPluginFactory::ClaimActive(VarnPlugin* instance) {
    OFX::MultiThread::AutoMutex lock(*activeMutex_);
    const uint32_t now = plat::MultimediaTimeMs();
    // The unsigned difference survives a wrap of the clock: a claim at 4294967200 seen at 104 is
    // 200 ms old.
    const bool wins = active_ == instance->Number() || active_ < 0 ||
                      now - activeTime_.load(std::memory_order_relaxed) > 500;
    if (!wins) return false;
    if (active_ != instance->Number()) PlugLogNow(3, "OFXP", "Switching to Instance #%i", instance->Number());
    active_ = instance->Number();
    activeTime_.store(now, std::memory_order_relaxed);
    activeClaimed_.store(true, std::memory_order_relaxed);
    // active_ is set first because ApplySettings() ignores an instance that is not active. True
    // tells it that the mutex is already held.
    ApplySettings(instance, true);
    return true;
}

void VarnPluginFactory::ApplySettings(VarnPlugin* instance, bool locked) {
    if (!locked) {
        OFX::MultiThread::AutoMutex lock(*activeMutex_);
        ApplySettings(instance, true);
        return;
    }
    // A change made in an inactive instance is not lost: it is applied when that instance next
    // wins a claim.
    if (active_ != instance->Number()) return;
    soundEnabled_.store(instance->SoundValue(), std::memory_order_relaxed);
    PlugLogNow(3, "OFXP", "%s: Snd %s Thread$%u", "UpdateSettingsFromInst", instance->SoundValue() ? "ON" : "off",
               static_cast<unsigned>(sender_ ? sender_->Step() : 0));
}

void VarnPluginFactory::InstanceDeleted(VarnPlugin* instance) {
    PlugLogNow(3, "OFXP", "%s - #%i (%p), inst left %i", "InstanceDeleted", instance->Number(),
               static_cast<void*>(instance), static_cast<int>(instances_.size()) - 1);
    {
        OFX::MultiThread::AutoMutex lock(*activeMutex_);
        // Frees the role at once, so another instance need not wait out the 500 ms.
        if (active_ == instance->Number()) active_ = -1;
    }
    bool last = false;
    {
        OFX::MultiThread::AutoMutex lock(*instanceMutex_);
        instances_.remove(instance);
        last = instances_.empty();
    }
    if (!last) return;
    PlugLogNow(3, "OFXP", "Last Instance deleted, the tread need to be closed");
    // The thread takes the instance mutex around format changes: it is not
    // held while waiting.
    sender_->Stop();
    PlugLogNow(3, "OFXP", "%s - Thread exits", "InstanceDeleted");
    // Done after the sender has stopped, so its thread no longer works on the queue being emptied.
    // A later createInstance() finds the sender not running and starts it again.
    sequencer_->DrainQueue();
    sequencer_->ResetSequencer();
    PlugLogNow(3, "OFXP", "Varnock OnHold");
    VarnockSendState(kPlugStateOnHold, 0);
}
