/*
 * Ties the OpenFX library to the sequencer and the sender. The host creates instances through the
 * factory; they call back into it to claim the active role, to queue frames and to announce their
 * deletion. The sender sees the same factory only as a SenderContext, through which it reaches the
 * sequencer, the instance lock, the project format and the sound settings. State that both sides
 * touch is therefore atomic or kept under one of the factory's mutexes.
 */
#pragma once
// The effect's OpenFX classes: the one factory and the instance class.
// Built only into the bundle, with the OpenFX support library.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"
#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/sender.h"

class VarnPlugin;

// The queue mutex handed to the sequencer.
class OfxSequencerLock final : public SequencerLock {
public:
    void Lock() override { mutex->lock(); }
    void Unlock() override { mutex->unlock(); }
    // Not owned. load() sets it before the sequencer is created and unload() clears it after the
    // sequencer is gone; Lock() must not be called outside that span.
    OFX::MultiThread::Mutex* mutex = nullptr;
};

class VarnPluginFactory : public OFX::PluginFactoryHelper<VarnPluginFactory>, public CSoundCapCallback,
                          public SenderContext {
public:
    VarnPluginFactory();

    void load() override;
    void unload() override;
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
    OfxPluginEntryPoint* getMainEntry() override;

    // The sound sink (forwarded to the sender, which owns the buffer).
    void OnSound(const void* samples, uint32_t byteCount, int channels, int rate, int sampleType) override;
    void Reset() override;
    double Now() override;
    void FormatChanged() override;

    // SenderContext.
    FrameSequencer& Sequencer() override { return *sequencer_; }
    // A bare pair without a guard object: each LockInstances() needs its UnlockInstances() on
    // every path.
    void LockInstances() override { instanceMutex_->lock(); }
    void UnlockInstances() override { instanceMutex_->unlock(); }
    ProjectFormat& Project() override { return project_; }
    bool SoundWanted() override;
    CSoundCap* CreateSoundCap() override;

    // Instance side.
    bool ClaimActive(VarnPlugin* instance);
    // Pass locked as true only when activeMutex_ is already held; false makes the call take it.
    void ApplySettings(VarnPlugin* instance, bool locked);
    void InstanceDeleted(VarnPlugin* instance);
    // False before load() and after unload(), when Sequencer() has nothing to return.
    bool HasSequencer() const { return sequencer_ != nullptr; }

    static OfxStatus EntryPoint(const char* action, const void* handle, OfxPropertySetHandle in,
                                OfxPropertySetHandle out);

private:
    // activeMutex_ guards active_, instanceMutex_ is held while instances_ and counter_ change,
    // and queueMutex_ is lent to the sequencer through queueLock_.
    std::unique_ptr<OFX::MultiThread::Mutex> activeMutex_, instanceMutex_, queueMutex_;
    OfxSequencerLock queueLock_;
    std::unique_ptr<FrameSequencer> sequencer_;
    std::unique_ptr<PlugSender> sender_;
    std::list<VarnPlugin*> instances_;
    int32_t counter_ = 0;
    // Number of the active instance, or -1 for none. Numbers start at 0, so -1 cannot be a real
    // one.
    int32_t active_ = -1;
    // Written under activeMutex_ but atomic, because SoundWanted() reads it without the mutex.
    std::atomic<uint32_t> activeTime_{0};
    std::atomic<bool> activeClaimed_{false};
    ProjectFormat project_;
    std::atomic<bool> soundEnabled_{false};
};

// The one factory, set when the host first asks for the plug-in list.
VarnPluginFactory* PluginFactoryInstance();

class VarnPlugin : public OFX::ImageEffect {
public:
    VarnPlugin(OfxImageEffectHandle handle, VarnPluginFactory* factory, int32_t number);
    ~VarnPlugin() override;

    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;
    void changedClip(const OFX::InstanceChangedArgs& args, const std::string& clipName) override;

    int32_t Number() const { return number_; }
    bool SoundValue() const { return sound_; }
    // The project's size and normalised rate.
    void ReadProject(int32_t* width, int32_t* height, double* rate);

private:
    void UpdateSoundEnable();

    // Not owned: the one factory, which outlives the instance.
    VarnPluginFactory* factory_;
    int32_t number_;
    OFX::Clip* output_ = nullptr;
    OFX::Clip* source_ = nullptr;
    OFX::BooleanParam* enableTransport_ = nullptr;
    OFX::BooleanParam* enableSound_ = nullptr;
    // Cached parameter values, so render() and the factory need not ask the host each time. With
    // transport switched off, changedParam() sets sound_ to false whatever the parameter says.
    bool transport_ = true;
    bool sound_ = true;
};
