// The SDK's message and attribute-list classes (compiled into JUCE's hosting
// code) need macros that JUCE's VST3 header removes, so they come first.
#include <juce_core/juce_core.h>
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wshadow", "-Woverloaded-virtual", "-Wunused-parameter", "-Wextra")
#include <public.sdk/source/vst/hosting/hostclasses.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include "Vst3Support.h"

#include "support/alloc_counter.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vst3
{
namespace
{
// When iid matches Interface, writes object seen as Interface into *obj; otherwise it leaves *obj
// untouched and reports false.
template <typename Interface, typename Object>
bool offer(Object* object, const TUID iid, void** obj)
{
    if (! FUnknownPrivate::iidEqual(iid, Interface::iid))
        return false;
    *obj = static_cast<Interface*>(object);
    return true;
}

// queryInterface body. FUnknown's id is reached through Interface, so both ids yield the same
// pointer. Any other id clears *obj and gives kNoInterface.
template <typename Interface, typename Object>
tresult answer(Object* object, const TUID iid, void** obj)
{
    if (offer<FUnknown>(static_cast<Interface*>(object), iid, obj) || offer<Interface>(object, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

// Copies at most 127 UTF-16 units and then writes the terminator, so a 200-unit text is cut to 127
// and out[127] is 0.
void copyString(const juce::String& text, Vst::String128 out)
{
    const auto utf16 = text.toUTF16();
    size_t i = 0;
    for (; i < 127 && utf16[(int) i] != 0; ++i)
        out[i] = (Vst::TChar) utf16[(int) i];
    out[i] = 0;
}
} // namespace

// Reads a zero-terminated UTF-16 text, taking TChar as the same size as JUCE's UTF-16 unit.
juce::String toString(const Vst::TChar* text)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

// Names the common result codes for messages; any other code prints as its number.
juce::String describeResult(tresult result)
{
    switch (result)
    {
        case kResultOk: return "kResultOk";
        case kResultFalse: return "kResultFalse";
        case kInvalidArgument: return "kInvalidArgument";
        case kNotImplemented: return "kNotImplemented";
        case kInternalError: return "kInternalError";
        case kNotInitialized: return "kNotInitialized";
        case kOutOfMemory: return "kOutOfMemory";
        case kNoInterface: return "kNoInterface";
        default: return "result " + juce::String(result);
    }
}

//==============================================================================
tresult PLUGIN_API HostApplication::getName(Vst::String128 name)
{
    copyString("Korvane VST3 test host", name);
    return kResultOk;
}

// Only the SDK's host message and attribute-list classes are made, and only when class id and
// interface id name the same interface. Every other request clears *obj and returns kResultFalse.
tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID iid, void** obj)
{
    // Messages and attribute lists between the component and its controller.
    if (FUnknownPrivate::iidEqual(cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual(iid, Vst::IMessage::iid))
    {
        *obj = static_cast<Vst::IMessage*>(new Vst::HostMessage());
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(cid, Vst::IAttributeList::iid) && FUnknownPrivate::iidEqual(iid, Vst::IAttributeList::iid))
    {
        *obj = static_cast<Vst::IAttributeList*>(new Vst::HostAttributeList());
        return kResultOk;
    }
    *obj = nullptr;
    return kResultFalse;
}

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj)
{
    return answer<Vst::IHostApplication>(this, iid, obj);
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj)
{
    return answer<Vst::IComponentHandler>(this, iid, obj);
}

// edits is counted before taking the lock. The per-parameter entry is created on its first edit,
// and its count and last value are updated under the mutex that editsOf also takes.
tresult PLUGIN_API ComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue value)
{
    ++edits;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& e = performed[id];
    ++e.count;
    e.last = value;
    return kResultOk;
}

// Returns a copy made under the lock. A parameter never edited gives a default Edits.
ComponentHandler::Edits ComponentHandler::editsOf(Vst::ParamID id) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = performed.find(id);
    return found != performed.end() ? found->second : Edits {};
}

//==============================================================================
tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    // An index out of range leaves both outputs untouched.
    if (index < 0 || index >= (int32) points.size())
        return kResultFalse;
    sampleOffset = points[(size_t) index].offset;
    value = points[(size_t) index].value;
    return kResultOk;
}

// Example: with points at 0 and 64, adding 32 inserts at index 1. Adding 64 again then replaces
// the value at index 2.
tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // Points stay ordered by offset; a second point at one offset replaces the first.
    auto it = std::lower_bound(points.begin(), points.end(), sampleOffset,
                               [](const Point& p, int32 offset) { return p.offset < offset; });
    if (it != points.end() && it->offset == sampleOffset)
        it->value = value;
    else
        it = points.insert(it, { sampleOffset, value });
    index = (int32) (it - points.begin());
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    return answer<Vst::IParamValueQueue>(this, iid, obj);
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    // Only the first used queues are visible; slots behind them are kept for reuse.
    return index >= 0 && index < (int32) used ? queues[(size_t) index].get() : nullptr;
}

// A parameter already added returns its existing queue and index, so adding id 5 twice gives one
// queue.
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const Vst::ParamID& id, int32& index)
{
    for (size_t i = 0; i < used; ++i)
        if (queues[i]->getParameterId() == id)
        {
            index = (int32) i;
            return queues[i].get();
        }

    // A spare slot is handed to the new id through reuse. Only when none is left does a new queue
    // get allocated, and the vector may grow.
    if (used < queues.size())
        queues[used]->reuse(id);
    else
        queues.push_back(std::make_unique<ParamValueQueue>(id));
    index = (int32) used++;
    return queues[(size_t) index].get();
}

// Pre-builds queues with id 0, so up to numParameters distinct parameters per block are served
// from existing slots without allocating.
void ParameterChanges::reserve(size_t numParameters)
{
    while (queues.size() < numParameters)
        queues.push_back(std::make_unique<ParamValueQueue>(0));
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    return answer<Vst::IParameterChanges>(this, iid, obj);
}

// Shorthand for tests. A missing queue skips the point, and addPoint's result and index are
// dropped.
void ParameterChanges::add(Vst::ParamID id, int32 offset, Vst::ParamValue value)
{
    int32 index = 0;
    if (auto* queue = addParameterData(id, index))
        queue->addPoint(offset, value, index);
}

//==============================================================================
bool findAudioEffectClass(IPluginFactory& factory, TUID classId)
{
    // The first class with the audio effect category wins, and classes whose info cannot be read
    // are skipped. On false, classId is not written.
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory.getClassInfo(i, &info) == kResultOk && juce::String(info.category) == kVstAudioEffectClass)
        {
            std::memcpy(classId, info.cid, sizeof(TUID));
            return true;
        }
    }
    return false;
}

std::unique_ptr<Module> Module::load(const juce::File& bundle, juce::String& error)
{
    juce::File binary = bundle;
    // A bundle directory is resolved by machine name, so x.vst3 on x86_64 becomes
    // x.vst3/Contents/x86_64-linux/x.so. Any other path is taken as the binary itself.
    if (bundle.isDirectory())
    {
        utsname machine {};
        ::uname(&machine);
        binary = bundle.getChildFile("Contents")
                     .getChildFile(juce::String(machine.machine) + "-linux")
                     .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    }

    if (! binary.existsAsFile())
    {
        error = "no module binary at " + binary.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<Module> module(new Module());
    module->file = binary;
    // RTLD_NOW binds every symbol at load, so unresolved ones fail here. RTLD_LOCAL keeps the
    // module's symbols from binding later loads.
    module->handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr)
    {
        const char* reason = ::dlerror();
        error = "dlopen failed: " + juce::String(reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }

    using EntryFn = bool (*)(void*);
    using FactoryFn = IPluginFactory* (PLUGIN_API*)();
    auto entry = reinterpret_cast<EntryFn>(::dlsym(module->handle, "ModuleEntry"));
    module->exitModule = reinterpret_cast<bool (*)()>(::dlsym(module->handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn>(::dlsym(module->handle, "GetPluginFactory"));

    // Each early return drops module, whose destructor closes the handle. exitModule is cleared on
    // these paths so ModuleExit is called only after a successful ModuleEntry.
    if (entry == nullptr || module->exitModule == nullptr || getFactory == nullptr)
    {
        error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
        module->exitModule = nullptr; // ModuleEntry was not called
        return nullptr;
    }

    if (! entry(module->handle))
    {
        error = "ModuleEntry returned false";
        module->exitModule = nullptr;
        return nullptr;
    }

    // If this fails, exitModule stays set, so the destructor calls ModuleExit to balance the
    // ModuleEntry that succeeded.
    module->pluginFactory = getFactory();
    if (module->pluginFactory == nullptr)
    {
        error = "GetPluginFactory returned no factory";
        return nullptr;
    }
    return module;
}

// Order matters: the factory is released while its code is still loaded, then ModuleExit runs,
// then the library is unloaded.
Module::~Module()
{
    if (pluginFactory != nullptr)
        pluginFactory->release();
    if (exitModule != nullptr)
        exitModule();
    if (handle != nullptr)
        ::dlclose(handle);
}

//==============================================================================
std::unique_ptr<Plugin> Plugin::create(IPluginFactory& factory, const TUID classId, FUnknown* hostContext,
                                       Vst::IComponentHandler* handler, juce::String& error)
{
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->host = hostContext;

    Vst::IComponent* component = nullptr;
    const auto created = factory.createInstance(classId, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
    if (created != kResultOk || component == nullptr)
    {
        error = "createInstance of the component gave " + describeResult(created);
        return nullptr;
    }
    // The plug-in owns the component from here on. Any later failure drops the plug-in, whose
    // destructor terminates the component.
    plugin->componentPtr = owned(component);

    const auto initialised = component->initialize(hostContext);
    if (initialised != kResultOk)
    {
        error = "IComponent::initialize gave " + describeResult(initialised);
        // Clearing the pointer releases the component without calling terminate.
        plugin->componentPtr = nullptr;  // never initialised: nothing to terminate
        return nullptr;
    }

    plugin->processorPtr = FUnknownPtr<Vst::IAudioProcessor>(component);
    if (plugin->processorPtr == nullptr)
    {
        error = "the component has no IAudioProcessor";
        return nullptr;
    }

    // When the component is also the controller, separateController stays false, so the shared
    // object is terminated only once, through componentPtr.
    plugin->controllerPtr = FUnknownPtr<Vst::IEditController>(component);
    if (plugin->controllerPtr == nullptr)
    {
        TUID controllerId {};
        if (component->getControllerClassId(controllerId) != kResultOk)
        {
            error = "the component names no edit controller class";
            return nullptr;
        }

        Vst::IEditController* controller = nullptr;
        const auto made = factory.createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        if (made != kResultOk || controller == nullptr)
        {
            error = "createInstance of the edit controller gave " + describeResult(made);
            return nullptr;
        }

        const auto controllerInitialised = controller->initialize(hostContext);
        if (controllerInitialised != kResultOk)
        {
            // The controller is not yet owned by the plug-in, so it is released by hand before
            // returning.
            controller->release();
            error = "IEditController::initialize gave " + describeResult(controllerInitialised);
            return nullptr;
        }

        plugin->controllerPtr = owned(controller);
        plugin->separateController = true;

        plugin->componentConnection = FUnknownPtr<Vst::IConnectionPoint>(component);
        plugin->controllerConnection = FUnknownPtr<Vst::IConnectionPoint>(controller);
        // connected is true only when both directions report kResultOk.
        if (plugin->componentConnection != nullptr && plugin->controllerConnection != nullptr)
        {
            plugin->connected = plugin->componentConnection->connect(plugin->controllerConnection) == kResultOk
                             && plugin->controllerConnection->connect(plugin->componentConnection) == kResultOk;
        }
    }

    // Hosts switch on the buses that ask for it; JUCE's wrapper leaves the
    // outputs unwritten for buses the host has not activated.
    for (const auto type : { Vst::kAudio, Vst::kEvent })
        for (const auto direction : { Vst::kInput, Vst::kOutput })
            for (int32 i = 0; i < component->getBusCount(type, direction); ++i)
            {
                Vst::BusInfo info {};
                // Every audio and event bus flagged kDefaultActive, input or output, is switched
                // on; other buses keep the state the component gives them.
                if (component->getBusInfo(type, direction, i, info) == kResultOk && (info.flags & Vst::BusInfo::kDefaultActive) != 0)
                    component->activateBus(type, direction, i, true);
            }

    // The handler is cleared first in the destructor, before the controller is terminated.
    plugin->controllerPtr->setComponentHandler(handler);

    // A host hands the controller the component's state right after creation.
    juce::MemoryBlock state;
    // If the component's state cannot be read, the controller is not given one; the controller's
    // own result is not checked.
    if (plugin->getState(state) == kResultOk)
        plugin->setControllerComponentState(state);

    return plugin;
}

// Teardown runs in reverse: detach the handler, disconnect, terminate a separate controller, drop
// both pointers, then terminate the component.
Plugin::~Plugin()
{
    if (controllerPtr != nullptr)
        controllerPtr->setComponentHandler(nullptr);
    disconnect();
    if (separateController && controllerPtr != nullptr)
        controllerPtr->terminate();
    controllerPtr = nullptr;
    processorPtr = nullptr;
    if (componentPtr != nullptr)
        componentPtr->terminate();
    componentPtr = nullptr;
}

// The connection pointers are cleared even if the connect calls had failed, so a later connect
// starts from fresh queries.
void Plugin::disconnect()
{
    if (connected)
    {
        componentConnection->disconnect(controllerConnection);
        controllerConnection->disconnect(componentConnection);
        connected = false;
    }
    componentConnection = nullptr;
    controllerConnection = nullptr;
}

// The same objects are terminated and then initialised again: the controller goes down before the
// component and comes up after it. The connection is rebuilt only for a separate controller. An
// error leaves the plug-in partly initialised, and the message says which step failed.
bool Plugin::reinitialise(juce::String& error)
{
    disconnect();
    if (separateController)
        controllerPtr->terminate();
    componentPtr->terminate();

    auto result = componentPtr->initialize(host);
    if (result != kResultOk)
    {
        error = "IComponent::initialize after terminate gave " + describeResult(result);
        return false;
    }

    if (separateController)
    {
        result = controllerPtr->initialize(host);
        if (result != kResultOk)
        {
            error = "IEditController::initialize after terminate gave " + describeResult(result);
            return false;
        }

        componentConnection = FUnknownPtr<Vst::IConnectionPoint>(componentPtr);
        controllerConnection = FUnknownPtr<Vst::IConnectionPoint>(controllerPtr);
        if (componentConnection != nullptr && controllerConnection != nullptr)
            connected = componentConnection->connect(controllerConnection) == kResultOk
                     && controllerConnection->connect(componentConnection) == kResultOk;
    }
    return true;
}

// Indices whose info cannot be read are skipped, so the result can be shorter than
// getParameterCount.
std::vector<Vst::ParameterInfo> Plugin::parameters() const
{
    std::vector<Vst::ParameterInfo> result;
    const auto count = controllerPtr->getParameterCount();
    for (int32 i = 0; i < count; ++i)
    {
        Vst::ParameterInfo info {};
        if (controllerPtr->getParameterInfo(i, info) == kResultOk)
            result.push_back(info);
    }
    return result;
}

// Copies whatever the component wrote, even if getState fails; the caller judges by the returned
// result.
tresult Plugin::getState(juce::MemoryBlock& out) const
{
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    const auto result = componentPtr->getState(stream);
    out.replaceAll(stream->getData(), (size_t) stream->getSize());
    return result;
}

// Rewinds the stream so the component reads from the first byte; an empty state gives it an empty
// stream.
tresult Plugin::setState(const juce::MemoryBlock& state) const
{
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    int32 written = 0;
    if (state.getSize() > 0)
        stream->write(const_cast<void*>(state.getData()), (int32) state.getSize(), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return componentPtr->setState(stream);
}

// Same stream handling as setState, but the stream goes to the controller's setComponentState.
tresult Plugin::setControllerComponentState(const juce::MemoryBlock& state) const
{
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    int32 written = 0;
    if (state.getSize() > 0)
        stream->write(const_cast<void*>(state.getData()), (int32) state.getSize(), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return controllerPtr->setComponentState(stream);
}

//==============================================================================
Vst::ProcessSetup makeSetup(double sampleRate, int maxBlockSize, int32 sampleSize)
{
    Vst::ProcessSetup setup {};
    setup.processMode = Vst::kRealtime;
    setup.symbolicSampleSize = sampleSize;
    setup.maxSamplesPerBlock = maxBlockSize;
    setup.sampleRate = sampleRate;
    return setup;
}

// One input and one output bus, each channel holding maxBlockSize floats.
ProcessHarness::ProcessHarness(Vst::IAudioProcessor& p, int numInputChannels, int numOutputChannels,
                               int maxBlockSize, double sampleRate)
    : processor(p),
      inputs((size_t) numInputChannels, std::vector<float>((size_t) maxBlockSize, 0.0f)),
      outputs((size_t) numOutputChannels, std::vector<float>((size_t) maxBlockSize, 0.0f)),
      maxBlock(maxBlockSize)
{
    // The pointer tables are built after the channel vectors are final; they are never resized
    // afterwards, so the pointers stay valid.
    for (auto& channel : inputs)
        inputPointers.push_back(channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back(channel.data());
    // Room for every parameter of the plug-in under test to report a change.
    outputChanges.reserve(512);

    // The transport reports playing at 120 bpm in 4/4, with positions starting at zero.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid
                  | Vst::ProcessContext::kContTimeValid | Vst::ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
}

tresult ProcessHarness::run(int numSamples, bool silentInput, Vst::IParameterChanges* changes)
{
    // In release builds a longer block is cut to maxBlock instead of overrunning the buffers.
    jassert(numSamples <= maxBlock);
    numSamples = std::min(numSamples, maxBlock);

    if (silentInput)
        for (auto& channel : inputs)
            std::fill(channel.begin(), channel.begin() + numSamples, 0.0f);

    // Outputs start as NaN: samples the plug-in fails to write fail the finite check.
    for (auto& channel : outputs)
        std::fill(channel.begin(), channel.begin() + numSamples, std::numeric_limits<float>::quiet_NaN());

    inputBus.numChannels = (int32) inputs.size();
    inputBus.channelBuffers32 = inputPointers.data();
    // One bit per input channel: 2 channels give 0b11, and 64 or more set every bit.
    inputBus.silenceFlags = silentInput ? (inputs.size() >= 64 ? ~uint64(0) : (uint64(1) << inputs.size()) - 1) : 0;
    outputBus.numChannels = (int32) outputs.size();
    outputBus.channelBuffers32 = outputPointers.data();
    // Reset before each call, so any flag set afterwards was set by the plug-in for this block;
    // silenceFlagsHonest reads it.
    outputBus.silenceFlags = 0;

    // Cleared so that outputChanges holds only what this call reports.
    outputChanges.clear();
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    // A side with no channels is passed as no bus at all.
    data.numInputs = inputs.empty() ? 0 : 1;
    data.numOutputs = outputs.empty() ? 0 : 1;
    data.inputs = inputs.empty() ? nullptr : &inputBus;
    data.outputs = outputs.empty() ? nullptr : &outputBus;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = &outputChanges;
    data.processContext = &context;

    tresult result = kResultOk;
    onAudioThread([&] { result = processor.process(data); });

    // Time advances by the block. Example: 48000 samples at 48 kHz and 120 bpm give
    // projectTimeMusic 2.0 quarter notes.
    context.projectTimeSamples += numSamples;
    context.continousTimeSamples += numSamples;
    context.projectTimeMusic = (double) context.projectTimeSamples / context.sampleRate * context.tempo / 60.0;
    return result;
}

void ProcessHarness::setPlaying(bool playing) noexcept
{
    if (playing)
        context.state |= Vst::ProcessContext::kPlaying;
    else
        context.state &= ~Vst::ProcessContext::kPlaying;
}

// A zero-sample call with no audio buses that only delivers parameter changes; the timeline does
// not advance.
tresult ProcessHarness::flush(Vst::IParameterChanges* changes)
{
    outputChanges.clear();
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 0;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = &outputChanges;
    data.processContext = &context;
    tresult result = kResultOk;
    onAudioThread([&] { result = processor.process(data); });
    return result;
}

tresult ProcessHarness::setProcessing(bool state)
{
    tresult result = kResultOk;
    onAudioThread([&] { result = processor.setProcessing(state); });
    return result;
}

// When counting is on, the counter is created and read on the audio thread around the call alone.
void ProcessHarness::onAudioThread(const std::function<void()>& call)
{
    if (! counting)
    {
        audioThread.call(call);
        return;
    }

    size_t allocations = 0, releases = 0;
    audioThread.call([&] {
        testsupport::AllocationCounter counter;
        call();
        allocations = counter.count();
        releases = counter.releases();
    });

    if (allocations + releases > 0)
    {
        // firstCall is the zero-based number of the first counted call that allocated or freed.
        // With clean calls 0 to 2 and an allocation in call 3, it is 3.
        if (heap.calls++ == 0)
            heap.firstCall = heap.countedCalls;
        heap.allocations += allocations;
        heap.releases += releases;
    }
    ++heap.countedCalls;
}

// Outputs are filled with NaN before each block, so a sample the plug-in left unwritten fails
// here.
bool ProcessHarness::outputFinite(int numSamples) const
{
    for (const auto& channel : outputs)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite(channel[(size_t) i]))
                return false;
    return true;
}

// For each of the first 64 output channels that the plug-in flagged silent, every sample must be
// exactly zero.
bool ProcessHarness::silenceFlagsHonest(int numSamples) const
{
    for (size_t ch = 0; ch < outputs.size() && ch < 64; ++ch)
        if ((outputBus.silenceFlags >> ch) & 1u)
            for (int i = 0; i < numSamples; ++i)
                if (outputs[ch][(size_t) i] != 0.0f)
                    return false;
    return true;
}
} // namespace vst3
