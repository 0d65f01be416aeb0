#pragma once

// Host-side pieces for driving a VST3 module through the SDK interfaces
// directly, the way a DAW's own VST3 hosting does: the module loader, the host
// application and component handler, parameter-change lists and a process
// harness.

#include <juce_audio_processors/juce_audio_processors.h>

#ifndef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
 #define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#endif
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include "ProcessThread.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vst3
{
using namespace Steinberg;

juce::String toString(const Vst::TChar* text);
juce::String describeResult(tresult result);

// Objects of the host that the plug-in only borrows: their lifetime is the
// host's, so reference counting is a no-op.
#define KORVANE_HOST_OWNED_REFCOUNT \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName(Vst::String128 name) override;
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    KORVANE_HOST_OWNED_REFCOUNT
};

// Records what the edit controller tells the host; the plug-in may call it
// from its own threads.
class ComponentHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { ++edits; return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override;
    tresult PLUGIN_API endEdit(Vst::ParamID) override { ++edits; return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override { restartFlags |= flags; ++restarts; return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    KORVANE_HOST_OWNED_REFCOUNT

    // The values the plug-in sent for one parameter through performEdit.
    struct Edits
    {
        int count = 0;
        Vst::ParamValue last = 0.0;
    };
    Edits editsOf(Vst::ParamID id) const;

    std::atomic<int> edits { 0 }, restarts { 0 };
    std::atomic<int32> restartFlags { 0 };

private:
    mutable std::mutex mutex;
    std::map<Vst::ParamID, Edits> performed;
};

class ParamValueQueue final : public Vst::IParamValueQueue
{
public:
    explicit ParamValueQueue(Vst::ParamID paramId) : id(paramId) { points.reserve(64); }

    // Empties the queue for another parameter, keeping its storage.
    void reuse(Vst::ParamID paramId) noexcept { id = paramId; points.clear(); }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
    tresult PLUGIN_API addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) override;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    KORVANE_HOST_OWNED_REFCOUNT

    struct Point { int32 offset; Vst::ParamValue value; };
    const std::vector<Point>& getPoints() const noexcept { return points; }

private:
    Vst::ParamID id;
    std::vector<Point> points;
};

// Queues emptied by clear() are kept for the next parameters, as a DAW keeps
// them: once as many have been made as the plug-in uses, adding parameters
// (also the plug-in's own, on the audio thread) takes no heap.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return (int32) used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    KORVANE_HOST_OWNED_REFCOUNT

    void clear() noexcept { used = 0; }
    // Adds one point, creating the parameter's queue when needed.
    void add(Vst::ParamID id, int32 offset, Vst::ParamValue value);
    // Makes queues for this many parameters in advance.
    void reserve(size_t numParameters);

private:
    std::vector<std::unique_ptr<ParamValueQueue>> queues;
    size_t used = 0;
};

#undef KORVANE_HOST_OWNED_REFCOUNT

// The class identifier of the module's audio effect; false when it has none.
bool findAudioEffectClass(IPluginFactory& factory, TUID classId);

// The module binary, loaded with its entry points as a Linux VST3 host must.
class Module
{
public:
    // bundle: the .vst3 folder or the .so inside it.
    static std::unique_ptr<Module> load(const juce::File& bundle, juce::String& error);
    ~Module();

    IPluginFactory& factory() const noexcept { return *pluginFactory; }
    const juce::File& binary() const noexcept { return file; }

private:
    Module() = default;

    juce::File file;
    void* handle = nullptr;
    bool (*exitModule)() = nullptr;
    IPluginFactory* pluginFactory = nullptr;
};

// One plug-in: its component, processor and edit controller, initialised,
// connected and synchronised as a host does; torn down in reverse order.
class Plugin
{
public:
    static std::unique_ptr<Plugin> create(IPluginFactory& factory, const TUID classId, FUnknown* hostContext,
                                          Vst::IComponentHandler* handler, juce::String& error);
    ~Plugin();

    Vst::IComponent& component() const noexcept { return *componentPtr; }
    Vst::IAudioProcessor& processor() const noexcept { return *processorPtr; }
    Vst::IEditController* controller() const noexcept { return controllerPtr.get(); }
    bool hasSeparateController() const noexcept { return separateController; }
    bool isConnected() const noexcept { return connected; }

    std::vector<Vst::ParameterInfo> parameters() const;

    tresult getState(juce::MemoryBlock& out) const;
    tresult setState(const juce::MemoryBlock& state) const;
    tresult setControllerComponentState(const juce::MemoryBlock& state) const;

    // terminate() then initialize() again on both halves.
    bool reinitialise(juce::String& error);

private:
    Plugin() = default;
    void disconnect();

    FUnknown* host = nullptr;
    IPtr<Vst::IComponent> componentPtr;
    IPtr<Vst::IAudioProcessor> processorPtr;
    IPtr<Vst::IEditController> controllerPtr;
    IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    bool separateController = false, connected = false;
};

// Buffers and process data for calling IAudioProcessor::process, which runs
// on an audio thread of the harness's own.
class ProcessHarness
{
public:
    ProcessHarness(Vst::IAudioProcessor& processor, int numInputChannels, int numOutputChannels,
                   int maxBlockSize, double sampleRate);

    float* input(int channel) noexcept { return inputs[(size_t) channel].data(); }
    const float* output(int channel) const noexcept { return outputs[(size_t) channel].data(); }
    int numOutputChannels() const noexcept { return (int) outputs.size(); }

    // Processes numSamples frames of the input buffers. silentInput clears the
    // input and sets its silence flags.
    tresult run(int numSamples, bool silentInput, Vst::IParameterChanges* changes = nullptr);

    // A call with no audio, as hosts do to deliver parameter changes only.
    tresult flush(Vst::IParameterChanges* changes);

    // IAudioProcessor::setProcessing, called on the audio thread as some hosts do.
    tresult setProcessing(bool state);

    // Heap calls made on the audio thread during the harness's calls into
    // the plug-in (process, setProcessing) while counting is on: operator
    // new and delete and, outside the sanitizer builds, the C allocator.
    struct HeapCalls
    {
        size_t allocations = 0, releases = 0;
        int calls = 0;          // calls that made any
        int firstCall = -1;     // index of the first of them among all counted calls
        int countedCalls = 0;
    };
    void countHeapCalls(bool on) noexcept { counting = on; }
    const HeapCalls& heapCalls() const noexcept { return heap; }

    // The transport as the process context tells it (playing at first).
    void setPlaying(bool playing) noexcept;

    bool outputFinite(int numSamples) const;
    // Every output channel that the plug-in marked silent must hold zeros only.
    bool silenceFlagsHonest(int numSamples) const;
    uint64 outputSilenceFlags() const noexcept { return outputBus.silenceFlags; }
    ParameterChanges& changesFromPlugin() noexcept { return outputChanges; }

private:
    // Runs the call on the audio thread, counting its heap calls when asked.
    void onAudioThread(const std::function<void()>& call);

    Vst::IAudioProcessor& processor;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
    Vst::AudioBusBuffers inputBus {}, outputBus {};
    Vst::ProcessContext context {};
    ParameterChanges outputChanges;
    int maxBlock;
    bool counting = false;
    HeapCalls heap;
    ProcessThread audioThread;
};

Vst::ProcessSetup makeSetup(double sampleRate, int maxBlockSize, int32 sampleSize = Vst::kSample32);
} // namespace vst3
