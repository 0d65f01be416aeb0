/*
 * Drives the plug-in through the VST3 SDK interfaces directly and records each finding in a Report
 * under named sections. runRawChecks loads the module, and checkFactory finds the single audio
 * class and stores its class ID in the shared Context. One instance then goes through buses,
 * arrangements, parameters, units and programs, processing, linked channels and reinitialisation,
 * in that order; the parameter list that checkParameters returns feeds the later checks. Checks
 * that change the arrangement or parameter values put back stereo and the defaults for those that
 * follow. The state checks then create fresh instances from the same Context and compare their
 * states and output.
 */
#include "RawChecks.h"

#include "JuceHost.h"
#include "StateCodec.h"
#include "TestSignal.h"
#include "Vst3Support.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using namespace vst3;

namespace
{
// The largest block any harness is set up for. Every size in fixedSizes and varyingSizes, and
// every automation block, stays at or below it.
constexpr int maxBlock = 4096;
// How long the host's loop runs in checkState so that work the new instances queued is done before
// their states are read.
constexpr int settleMs = 300;
const std::vector<int> fixedSizes { 1, 7, 64, 128, 512, 4096 };
// Used cyclically, so consecutive blocks jump between tiny, odd and near-maximum sizes, such as
// 4096 straight after 1 and 3 straight after 4095.
const std::vector<int> varyingSizes { 1, 4096, 7, 333, 64, 2048, 128, 17, 512, 4095, 3, 1000 };

// Only kResultOk counts as success here. Callers that also accept kNotImplemented or kResultTrue
// test for those themselves.
bool ok(tresult r) { return r == kResultOk; }

// Any arrangement other than plain mono or stereo, including the -1 that current() returns on
// failure, is shown as a hex bit mask.
juce::String arrangementName(Vst::SpeakerArrangement a)
{
    if (a == Vst::SpeakerArr::kMono) return "mono";
    if (a == Vst::SpeakerArr::kStereo) return "stereo";
    return "arrangement 0x" + juce::String::toHexString((juce::int64) a);
}

// Everything the checks share about the plug-in class under test.
struct Context
{
    // Holds references only, so the factory, host, handler and report must outlive every check
    // that uses the Context. classId is filled in by checkFactory before any createPlugin call.
    IPluginFactory& factory;
    TUID classId {};
    HostApplication& host;
    ComponentHandler& handler;
    Report& report;
};

// Records one pass or fail under checkName and returns null on failure, so every caller tests the
// pointer before use.
std::unique_ptr<Plugin> createPlugin(Context& c, const juce::String& checkName)
{
    juce::String error;
    auto plugin = Plugin::create(c.factory, c.classId, &c.host, &c.handler, error);
    c.report.expect(plugin != nullptr, checkName, plugin != nullptr ? juce::String("created and initialised") : error);
    return plugin;
}

std::optional<Vst::ParameterInfo> findBypass(const std::vector<Vst::ParameterInfo>& parameters)
{
    // Returns the first flagged parameter only. checkParameters separately reports when more than
    // one carries the flag.
    for (const auto& p : parameters)
        if ((p.flags & Vst::ParameterInfo::kIsBypass) != 0)
            return p;
    return std::nullopt;
}

// The parameters a host automates: writable, not the bypass, not the program.
std::vector<Vst::ParameterInfo> automatable(const std::vector<Vst::ParameterInfo>& parameters)
{
    // Filters out parameters flagged as bypass, read-only or program change, so automation and
    // state checks touch only the values the plug-in keeps as its own.
    std::vector<Vst::ParameterInfo> result;
    for (const auto& p : parameters)
        if ((p.flags & (Vst::ParameterInfo::kIsBypass | Vst::ParameterInfo::kIsReadOnly | Vst::ParameterInfo::kIsProgramChange)) == 0)
            result.push_back(p);
    return result;
}

std::optional<Vst::ParamID> idOf(const std::vector<Vst::ParameterInfo>& parameters, const juce::String& title)
{
    // Matches the whole display title exactly and returns the first match. A renamed parameter
    // therefore reads as missing.
    for (const auto& p : parameters)
        if (toString(p.title) == title)
            return p.id;
    return std::nullopt;
}

// The plug-in's own parameter values (by its identifiers), as its state holds them.
std::map<juce::String, double> stateValues(Plugin& plugin)
{
    // Returns an empty map when getState fails or the binary XML cannot be read.
    // stripWrapperTrailer leaves just the plug-in's own bytes, which is what getXmlFromBinary
    // expects. A later PARAM with the same id overwrites an earlier one.
    std::map<juce::String, double> values;
    juce::MemoryBlock block;
    if (! ok(plugin.getState(block)))
        return values;
    const auto own = statecodec::stripWrapperTrailer(block);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(own.getData(), (int) own.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            values[param->getStringAttribute("id")] = param->getDoubleAttribute("value");
    return values;
}

// Both channels of every slot linked in stereo have the same bypass: the
// plug-in's message thread has made the linked channels follow.
bool linkedChannelsAgree(Plugin& plugin)
{
    auto values = stateValues(plugin);
    // An empty map returns false so that settleUntil keeps waiting instead of taking an unreadable
    // state as agreement.
    if (values.empty())
        return false;
    // operator[] inserts 0.0 for any missing key, so a state without channelMode, or without a
    // slot's link, counts as having nothing linked.
    if (values["channelMode"] < 0.5)
        return true;
    // Five slots, keyed nam0 to nam4. A slot's two channels are compared only when its link is
    // above 0.5.
    for (int k = 0; k < 5; ++k)
    {
        const auto slot = "nam" + juce::String(k);
        if (values[slot + "_channelLink"] > 0.5 && values[slot + "_bypass_ch0"] != values[slot + "_bypass_ch1"])
            return false;
    }
    return true;
}

// A spread of values, on the parameter's steps when it has them.
Vst::ParamValue valueFor(const Vst::ParameterInfo& p, int seed)
{
    // Example: seed 0 and id 5 give fmod(0.137 + 0.355, 1) = 0.492, and a parameter with stepCount
    // 2 then rounds 0.984 to 1 and takes 1/2 = 0.5. The fmod of a non-negative sum keeps raw in
    // [0, 1).
    const double raw = std::fmod(0.137 * (seed + 1) + 0.071 * (double) (p.id % 1000), 1.0);
    if (p.stepCount > 0)
        return std::round(raw * p.stepCount) / p.stepCount;
    return raw;
}

//==============================================================================
bool checkFactory(IPluginFactory& factory, HostApplication& host, TUID audioClass, Report& report)
{
    // Returns false only when there is not exactly one audio class, in which case no instance is
    // created. The audio class's ID is copied into audioClass as it is found.
    report.section("vst3.factory");
    PFactoryInfo info {};
    factory.getFactoryInfo(&info);
    report.expect(juce::String(info.vendor) == "Ostrel", "vendor", info.vendor);

    // The host context is set only on factories that offer IPluginFactory3, and its result is
    // reported but not judged.
    if (FUnknownPtr<IPluginFactory3> factory3 { &factory })
        report.info("host-context", describeResult(factory3->setHostContext(&host)));

    FUnknownPtr<IPluginFactory2> factory2 { &factory };
    int numAudio = 0, numControllers = 0;
    PClassInfo2 audioInfo {};
    PClassInfo audioPlain {};
    juce::String controllerName;

    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo plain {};
        // Classes whose basic info cannot be read are skipped and counted in neither total.
        if (factory.getClassInfo(i, &plain) != kResultOk)
            continue;

        if (juce::String(plain.category) == kVstAudioEffectClass)
        {
            ++numAudio;
            audioPlain = plain;
            // With more than one audio class, the last one found is kept, but the count check
            // below stops the run before it is used.
            std::memcpy(audioClass, plain.cid, sizeof(TUID));
            if (factory2 != nullptr)
                factory2->getClassInfo2(i, &audioInfo);
        }
        else if (juce::String(plain.category) == kVstComponentControllerClass)
        {
            ++numControllers;
            controllerName = plain.name;
        }
    }

    // The category macro is a string literal, so it joins the surrounding literals at compile
    // time.
    report.expect(numAudio == 1, "audio-class", juce::String(numAudio) + " \"" kVstAudioEffectClass "\"");
    report.expect(numControllers == 1, "controller-class", juce::String(numControllers) + " \"" kVstComponentControllerClass "\"");
    if (numAudio != 1)
        return false;

    report.expect(juce::String(audioPlain.name) == "Korvane", "audio-class.name", audioPlain.name);
    report.expect(controllerName == "Korvane", "controller-class.name", controllerName);

    if (report.expect(factory2 != nullptr, "class-info2", factory2 != nullptr ? "IPluginFactory2" : "missing"))
    {
        // Sub-categories come as one string separated by '|'. The audio class must include Fx and
        // must not include Instrument.
        const juce::StringArray subCategories = juce::StringArray::fromTokens(audioInfo.subCategories, "|", "");
        report.expect(subCategories.contains("Fx"), "audio-class.sub-categories", audioInfo.subCategories);
        report.expect(! subCategories.contains("Instrument"), "audio-class.not-instrument", audioInfo.subCategories);
        report.expect(juce::String(audioInfo.vendor) == "Ostrel", "audio-class.vendor", audioInfo.vendor);
        report.expect(juce::String(audioInfo.version) == "0.0.62", "audio-class.version", audioInfo.version);
        report.info("audio-class.sdk", audioInfo.sdkVersion);
    }
    return true;
}

//==============================================================================
void checkBuses(Plugin& plugin, Report& report)
{
    report.section("vst3.buses");
    // Expects one stereo main bus each way, active by default, and no event buses. Requests for
    // bus indices that do not exist must be refused.
    auto& component = plugin.component();

    report.expect(component.getBusCount(Vst::kAudio, Vst::kInput) == 1 && component.getBusCount(Vst::kAudio, Vst::kOutput) == 1,
                  "audio-count", juce::String(component.getBusCount(Vst::kAudio, Vst::kInput)) + " in, "
                                     + juce::String(component.getBusCount(Vst::kAudio, Vst::kOutput)) + " out");
    report.expect(component.getBusCount(Vst::kEvent, Vst::kInput) == 0 && component.getBusCount(Vst::kEvent, Vst::kOutput) == 0,
                  "no-midi", juce::String(component.getBusCount(Vst::kEvent, Vst::kInput)) + " event in, "
                                 + juce::String(component.getBusCount(Vst::kEvent, Vst::kOutput)) + " event out");

    for (const auto direction : { Vst::kInput, Vst::kOutput })
    {
        const juce::String name = direction == Vst::kInput ? "input" : "output";
        Vst::BusInfo info {};
        // Both directions must report exactly two channels on a main bus. The detail text shows
        // what was read even when the call failed.
        const auto result = component.getBusInfo(Vst::kAudio, direction, 0, info);
        report.expect(ok(result) && info.channelCount == 2 && info.busType == Vst::kMain
                          && (info.flags & Vst::BusInfo::kDefaultActive) != 0 && info.direction == direction,
                      name + ".info", describeResult(result) + ", " + juce::String(info.channelCount) + " channels, "
                                          + (info.busType == Vst::kMain ? "main" : "aux")
                                          + ((info.flags & Vst::BusInfo::kDefaultActive) != 0 ? ", active by default" : ", inactive by default")
                                          + ", \"" + toString(info.name) + "\"");
    }

    Vst::BusInfo unused {};
    report.expect(! ok(component.getBusInfo(Vst::kAudio, Vst::kInput, 1, unused)), "invalid-index-refused", "audio input 1");
    report.expect(! ok(component.getBusInfo(Vst::kEvent, Vst::kInput, 0, unused)), "no-event-bus-info", "event input 0");

    // The input bus is switched off and on again. If switching off fails, switching on is not
    // tried and the check fails.
    const bool toggled = ok(component.activateBus(Vst::kAudio, Vst::kInput, 0, false))
                      && ok(component.activateBus(Vst::kAudio, Vst::kInput, 0, true));
    report.expect(toggled, "activate-bus", toggled ? "input off and on again" : "refused");
    report.expect(! ok(component.activateBus(Vst::kAudio, Vst::kInput, 5, true)), "activate-invalid-bus-refused");
}

void checkArrangements(Plugin& plugin, Report& report)
{
    report.section("vst3.arrangement");
    auto& processor = plugin.processor();

    // Returns -1 when the arrangement cannot be read. That value never equals mono or stereo, so
    // any check comparing against either fails.
    auto current = [&](Vst::BusDirection direction)
    {
        Vst::SpeakerArrangement a = 0;
        return ok(processor.getBusArrangement(direction, 0, a)) ? a : (Vst::SpeakerArrangement) -1;
    };

    report.expect(current(Vst::kInput) == Vst::SpeakerArr::kStereo && current(Vst::kOutput) == Vst::SpeakerArr::kStereo,
                  "default", arrangementName(current(Vst::kInput)) + " in, " + arrangementName(current(Vst::kOutput)) + " out");

    // Only matching widths are to be accepted. Mono in with stereo out, and the reverse, must be
    // refused.
    struct Case { const char* name; Vst::SpeakerArrangement in, out; bool accepted; };
    const Case cases[] = {
        { "mono-mono", Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono, true },
        { "mono-stereo", Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo, false },
        { "stereo-mono", Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, false },
        { "stereo-stereo", Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, true },
    };

    for (const auto& c : cases)
    {
        auto in = c.in;
        auto out = c.out;
        // Success is compared with kResultTrue, the answer setBusArrangements gives when it
        // accepts.
        const bool accepted = processor.setBusArrangements(&in, 1, &out, 1) == kResultTrue;
        const auto nowIn = current(Vst::kInput), nowOut = current(Vst::kOutput);
        // After a refusal the host reads the arrangement back: it must still be
        // one the plug-in supports.
        const bool consistent = accepted ? (nowIn == c.in && nowOut == c.out)
                                         : (nowIn == nowOut && (nowIn == Vst::SpeakerArr::kMono || nowIn == Vst::SpeakerArr::kStereo));
        report.expect(accepted == c.accepted && consistent, juce::String(c.name),
                      juce::String(accepted ? "accepted" : "refused") + ", now " + arrangementName(nowIn) + " in, "
                          + arrangementName(nowOut) + " out");
    }

    // More buses than exist: JUCE 7's wrapper answers `false`, which reads as
    // kResultOk, so only the arrangement that stays is checked.
    {
        // Only the arrangement before and after the call is compared. The call's result appears in
        // the text but does not decide the check.
        const auto beforeIn = current(Vst::kInput), beforeOut = current(Vst::kOutput);
        Vst::SpeakerArrangement twoIns[] = { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono };
        Vst::SpeakerArrangement oneOut[] = { Vst::SpeakerArr::kMono };
        const auto result = processor.setBusArrangements(twoIns, 2, oneOut, 1);
        report.expect(current(Vst::kInput) == beforeIn && current(Vst::kOutput) == beforeOut, "extra-bus-ignored",
                      "two inputs asked for: " + describeResult(result) + ", arrangement unchanged");
    }

    // Stereo is put back, and its result ignored, because checkProcessing's first harness and the
    // later checks run two channels.
    auto in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
    processor.setBusArrangements(&in, 1, &out, 1);
}

//==============================================================================
std::vector<Vst::ParameterInfo> checkParameters(Plugin& plugin, std::optional<int> expectParams, Report& report)
{
    report.section("vst3.parameters");
    // The returned list is the one all later checks use to pick, automate and compare parameters.
    auto& controller = *plugin.controller();
    const auto parameters = plugin.parameters();
    // The count is read separately from the infos so that parameters whose info cannot be read
    // show up as a mismatch.
    const int count = controller.getParameterCount();

    report.expect((int) parameters.size() == count, "info", juce::String(parameters.size()) + " of " + juce::String(count) + " readable");

    // No query past the last index: the SDK 3.7.2 parameter container inside
    // JUCE's wrapper answers it with std::out_of_range, which no host survives.

    std::set<Vst::ParamID> ids;
    int bypassCount = 0, programCount = 0;
    juce::StringArray problems;

    for (const auto& p : parameters)
    {
        const auto title = toString(p.title);
        const auto where = "id " + juce::String(p.id) + " '" + title + "'";
        // std::set::insert reports false on a repeated id, which marks the duplicate.
        if (! ids.insert(p.id).second)
            problems.add(where + " duplicated");
        if (title.isEmpty())
            problems.add(where + " untitled");
        // The negated range test also catches NaN, which fails both comparisons.
        if (! (p.defaultNormalizedValue >= 0.0 && p.defaultNormalizedValue <= 1.0))
            problems.add(where + " default " + juce::String(p.defaultNormalizedValue));
        if (p.stepCount < 0)
            problems.add(where + " step count " + juce::String(p.stepCount));

        const auto value = controller.getParamNormalized(p.id);
        if (! (value >= 0.0 && value <= 1.0))
            problems.add(where + " value " + juce::String(value));

        Vst::String128 text {};
        if (! ok(controller.getParamStringByValue(p.id, value, text)))
            problems.add(where + " has no value text");

        // The round trip through plain values is tried only for continuous parameters. Stepped
        // ones would snap 0.25 to a step, so a tolerance of 1e-5 would not fit them.
        if (p.stepCount == 0)
        {
            const auto back = controller.plainParamToNormalized(p.id, controller.normalizedParamToPlain(p.id, 0.25));
            if (std::abs(back - 0.25) > 1.0e-5)
                problems.add(where + " plain/normalised round trip gives " + juce::String(back));
        }

        bypassCount += (p.flags & Vst::ParameterInfo::kIsBypass) != 0 ? 1 : 0;
        programCount += (p.flags & Vst::ParameterInfo::kIsProgramChange) != 0 ? 1 : 0;
    }

    report.expect(problems.isEmpty(), "valid", problems.isEmpty() ? "ids unique, titles, defaults, values and texts sound"
                                                                   : problems.joinIntoString("; "));
    report.expect(bypassCount <= 1 && programCount <= 1, "special",
                  juce::String(bypassCount) + " bypass, " + juce::String(programCount) + " program-change");

    // The expected count excludes the host bypass and program-change parameters the wrapper adds.
    // For example, 120 parameters with one bypass and one program change give 118.
    const int own = count - bypassCount - programCount;
    report.info("count", juce::String(own) + " (plus " + juce::String(bypassCount) + " host bypass, "
                             + juce::String(programCount) + " program-change)");
    if (expectParams)
        report.expect(own == *expectParams, "expected-count", juce::String(own) + ", expected " + juce::String(*expectParams));

    return parameters;
}

void checkUnitsAndPrograms(Plugin& plugin, const std::vector<Vst::ParameterInfo>& parameters, Report& report)
{
    report.section("vst3.units");
    // A controller without IUnitInfo ends this check early, so the program checks that follow are
    // skipped too.
    FUnknownPtr<Vst::IUnitInfo> units { plugin.controller() };
    if (! report.expect(units != nullptr, "unit-info", units != nullptr ? "IUnitInfo" : "missing"))
        return;

    std::map<Vst::UnitID, Vst::UnitInfo> byId;
    bool rootFirst = false;
    juce::StringArray problems;

    for (int32 i = 0; i < units->getUnitCount(); ++i)
    {
        Vst::UnitInfo info {};
        if (! ok(units->getUnitInfo(i, info)))
        {
            problems.add("unit " + juce::String(i) + " unreadable");
            continue;
        }
        // Only index 0 is tested: it must be the root unit, with no parent.
        if (i == 0)
            rootFirst = info.id == Vst::kRootUnitId && info.parentUnitId == Vst::kNoParentUnitId;
        // Units go into a map by id, so a duplicate is reported and the first info read is kept.
        if (! byId.emplace(info.id, info).second)
            problems.add("unit id " + juce::String(info.id) + " duplicated");
    }

    // Every unit other than the root must name a parent that exists among the units read.
    for (const auto& [id, info] : byId)
        if (id != Vst::kRootUnitId && byId.count(info.parentUnitId) == 0)
            problems.add("unit " + juce::String(id) + " has unknown parent " + juce::String(info.parentUnitId));

    // Parameters are checked against the same map, so a parameter placed in an unreadable unit is
    // reported as being in an unknown unit.
    for (const auto& p : parameters)
        if (byId.count(p.unitId) == 0)
            problems.add("parameter " + juce::String(p.id) + " in unknown unit " + juce::String(p.unitId));

    report.expect(rootFirst, "root", juce::String(units->getUnitCount()) + " unit(s)");
    report.expect(problems.isEmpty(), "tree", problems.isEmpty() ? "parents and parameter units known" : problems.joinIntoString("; "));

    report.section("vst3.programs");
    // Exactly one program list is required. Anything else skips the list checks below.
    const auto numLists = units->getProgramListCount();
    if (! report.expect(numLists == 1, "lists", juce::String(numLists)))
        return;

    Vst::ProgramListInfo list {};
    const auto listResult = units->getProgramListInfo(0, list);
    if (! report.expect(ok(listResult), "list-info", describeResult(listResult) + ", \"" + toString(list.name) + "\""))
        return;

    Vst::String128 name {};
    const bool named = ok(units->getProgramName(list.id, 0, name));
    // The list must hold a single program, named "Default".
    report.expect(list.programCount == 1 && named && toString(name) == "Default", "exactly-one-default",
                  juce::String(list.programCount) + " program(s), first \"" + toString(name) + "\"");

    const auto root = byId.find(Vst::kRootUnitId);
    report.expect(root != byId.end() && root->second.programListId == list.id, "list-on-root-unit");

    Vst::String128 unused {};
    // programCount is one past the last valid index, so the plug-in must refuse it.
    report.expect(! ok(units->getProgramName(list.id, list.programCount, unused)), "invalid-program-refused");
}

//==============================================================================
// Runs blocks of silence or of the test signal through the harness; one line.
void runBlocks(ProcessHarness& harness, const std::vector<int>& sizes, int numBlocks, bool silent, double sampleRate,
               const juce::String& name, Report& report)
{
    // The signal is four maxBlock long and read from offset total % (3 × maxBlock), so offset plus
    // n never exceeds its length. Silent blocks copy no input.
    const int channels = harness.numOutputChannels();
    const auto signal = testsignal::make(channels, maxBlock * 4, sampleRate, 17);
    tresult failure = kResultOk;
    bool finite = true, honest = true;
    long long total = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        // Sizes repeat in order: {64} gives 64 every block, and varyingSizes with 24 blocks runs
        // its twelve sizes twice.
        const int n = sizes[(size_t) b % sizes.size()];
        if (! silent)
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy(harness.input(ch), signal.getReadPointer(ch, (int) (total % (maxBlock * 3))), sizeof(float) * (size_t) n);

        const auto result = harness.run(n, silent);
        // Only the first failing result is kept for the message, while every block still runs and
        // is checked.
        if (result != kResultOk && failure == kResultOk)
            failure = result;
        finite = finite && harness.outputFinite(n);
        honest = honest && harness.silenceFlagsHonest(n);
        total += n;
    }

    report.expect(failure == kResultOk && finite && honest, name,
                  juce::String(total) + " samples"
                      + (failure == kResultOk ? juce::String() : ", process gave " + describeResult(failure))
                      + (finite ? juce::String() : ", output not finite or not written")
                      + (honest ? juce::String() : ", output flagged silent but not silent"));
}

bool start(Plugin& plugin, double sampleRate, Report& report, const juce::String& name)
{
    // Each harness is set up for maxBlock, so later blocks of any listed size fit. Failure is
    // reported but not undone, and callers skip their phase when this returns false.
    auto setup = makeSetup(sampleRate, maxBlock);
    const auto setupResult = plugin.processor().setupProcessing(setup);
    const auto activeResult = plugin.component().setActive(true);
    const auto processingResult = plugin.processor().setProcessing(true);
    // kNotImplemented is accepted for setProcessing only. The other two calls must give kResultOk.
    return report.expect(ok(setupResult) && ok(activeResult) && (ok(processingResult) || processingResult == kNotImplemented),
                         name, "setupProcessing " + describeResult(setupResult) + ", setActive " + describeResult(activeResult)
                                   + ", setProcessing " + describeResult(processingResult));
}

void stop(Plugin& plugin)
{
    // Stops in the reverse order of start. The results are not checked.
    plugin.processor().setProcessing(false);
    plugin.component().setActive(false);
}

void checkProcessing(Plugin& plugin, const std::vector<Vst::ParameterInfo>& parameters, Report& report)
{
    report.section("vst3.process");
    auto& processor = plugin.processor();
    auto& component = plugin.component();

    report.expect(processor.canProcessSampleSize(Vst::kSample32) == kResultTrue, "32-bit");
    report.info("64-bit", processor.canProcessSampleSize(Vst::kSample64) == kResultTrue ? "supported" : "not supported");
    // Only reported, as the raw flag bits the processor asks for.
    if (FUnknownPtr<Vst::IProcessContextRequirements> requirements { &processor })
        report.info("context-requirements", "0x" + juce::String::toHexString((int) requirements->getProcessContextRequirements()));

    // Activation cycles before any processing.
    auto setup = makeSetup(48000.0, maxBlock);
    // One setup, then up to three activate and deactivate pairs, stopping at the first failure,
    // before any process call is made.
    bool cycles = ok(processor.setupProcessing(setup));
    for (int i = 0; i < 3 && cycles; ++i)
        cycles = ok(component.setActive(true)) && ok(component.setActive(false));
    report.expect(cycles, "activate-deactivate", "three times");

    // 48 kHz gets every fixed and varying size, silent and with signal, plus the
    // active-arrangement check. 44.1 and 96 kHz get only the varying sizes with signal.
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
    {
        const auto rateName = juce::String((int) rate);
        if (! start(plugin, rate, report, rateName + ".start"))
            continue;

        report.expect(processor.getTailSamples() == Vst::kNoTail, rateName + ".tail", juce::String(processor.getTailSamples()) + " samples");
        report.info(rateName + ".latency", juce::String(processor.getLatencySamples()) + " samples");

        ProcessHarness harness(processor, 2, 2, maxBlock, rate);
        if (rate == 48000.0)
        {
            for (const bool silent : { true, false })
            {
                for (const int size : fixedSizes)
                    runBlocks(harness, { size }, std::max(3, 8192 / size), silent, rate,
                              rateName + (silent ? ".silence" : ".signal") + ".block-" + juce::String(size), report);
                runBlocks(harness, varyingSizes, 24, silent, rate, rateName + (silent ? ".silence" : ".signal") + ".block-varying", report);
            }

            auto in = Vst::SpeakerArr::kMono, out = Vst::SpeakerArr::kMono;
            // While active, any change of arrangement must be refused. The test passes on any
            // answer other than kResultTrue.
            report.expect(processor.setBusArrangements(&in, 1, &out, 1) != kResultTrue, "arrangement-while-active-refused");
        }
        else
        {
            runBlocks(harness, varyingSizes, 24, false, rate, rateName + ".signal.block-varying", report);
        }

        stop(plugin);
    }

    report.section("vst3.automation");
    if (! start(plugin, 48000.0, report, "start"))
        return;

    ProcessHarness harness(plugin.processor(), 2, 2, maxBlock, 48000.0);
    const auto automated = automatable(parameters);
    ParameterChanges changes;

    // Only parameter changes, no audio, as hosts flush them.
    for (const auto& p : automated)
        changes.add(p.id, 0, valueFor(p, 0));
    // Every automatable parameter is sent at offset 0 with no audio, as hosts flush changes while
    // stopped.
    report.expect(ok(harness.flush(&changes)), "flush", juce::String(automated.size()) + " parameters, no audio");

    // Starts high and steps past every real id, so the changes in each block also include one id
    // the plug-in does not have.
    Vst::ParamID unknownId = 0x7ffffff0;
    while (std::any_of(parameters.begin(), parameters.end(), [&](const auto& p) { return p.id == unknownId; }))
        ++unknownId;

    for (const int size : { 1, 7, 64, 512, 4096 })
    {
        tresult failure = kResultOk;
        bool finite = true;
        for (int block = 0; block < 8; ++block)
        {
            changes.clear();
            // First blocks: the first, middle and last sample; then eight points per block.
            std::vector<int> offsets = block < 4 ? std::vector<int> { 0, size / 2, size - 1 } : std::vector<int> {};
            if (block >= 4)
                for (int k = 0; k < 8; ++k)
                    offsets.push_back(k * (size - 1) / 7);

            for (const auto& p : automated)
                for (size_t k = 0; k < offsets.size(); ++k)
                    changes.add(p.id, offsets[k], valueFor(p, block * 8 + (int) k));
            changes.add(unknownId, 0, 0.5);

            // Noise is seeded from the size and block, so every run feeds the same input.
            testsignal::Noise noise((std::uint32_t) (size * 31 + block));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    harness.input(ch)[i] = 0.3f * noise.next();

            const auto result = harness.run(size, false, &changes);
            if (result != kResultOk && failure == kResultOk)
                failure = result;
            finite = finite && harness.outputFinite(size);
        }
        report.expect(failure == kResultOk && finite, "block-" + juce::String(size),
                      juce::String(automated.size()) + " parameters plus an unknown id, points at 0, middle, last and 8 per block"
                          + (failure == kResultOk ? juce::String() : ", process gave " + describeResult(failure))
                          + (finite ? juce::String() : ", output not finite"));
    }

    // Back to the defaults for what follows.
    changes.clear();
    // The defaults are flushed without audio so that the bypass check and the checks after it
    // start from the plug-in's defaults.
    for (const auto& p : automated)
        changes.add(p.id, 0, p.defaultNormalizedValue);
    harness.flush(&changes);

    report.section("vst3.bypass");
    if (const auto bypass = findBypass(parameters))
    {
        // Latency is read after the defaults are back, and the pass-through comparison below is
        // shifted by it.
        const int latency = (int) processor.getLatencySamples();
        const int block = 512, numBlocks = 8;
        const auto signal = testsignal::make(2, block * numBlocks, 48000.0, 23);
        juce::AudioBuffer<float> output(2, block * numBlocks);
        tresult failure = kResultOk;

        for (int b = 0; b < numBlocks; ++b)
        {
            changes.clear();
            // Bypass is switched on at the start of block 0 and off at the start of block 4, so
            // blocks 0 to 3 are bypassed.
            if (b == 0 || b == numBlocks / 2)
                changes.add(bypass->id, 0, b == 0 ? 1.0 : 0.0);
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy(harness.input(ch), signal.getReadPointer(ch, b * block), sizeof(float) * block);
            const auto result = harness.run(block, false, &changes);
            if (result != kResultOk && failure == kResultOk)
                failure = result;
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom(ch, b * block, harness.output(ch), block);
        }

        // While bypassed the input passes, delayed by the reported latency so the
        // host's compensation stays right (first bypassed block left out).
        float worst = 0.0f;
        // Compared from max(512, latency) up to 2048. With latency 0, output samples 512 to 2047
        // must match the input at the same index; with latency 100, output 512 is compared with
        // input 412.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = std::max(block, latency); i < block * numBlocks / 2; ++i)
                worst = std::max(worst, std::abs(output.getSample(ch, i) - signal.getSample(ch, i - latency)));

        // Every block must process, and all 4096 output frames must be finite, the active half
        // included.
        report.expect(failure == kResultOk && testsignal::measure(output).nonFinite == 0, "on-and-off",
                      failure == kResultOk ? "4 blocks bypassed, 4 active" : describeResult(failure));
        // The tolerance of 1e-6 allows no gain or filtering on the bypassed path, only the
        // reported delay.
        report.expect(worst <= 1.0e-6f, "passes-input", "largest difference " + juce::String(worst) + " with latency "
                                                            + juce::String(latency));
    }
    else
    {
        report.info("parameter", "none flagged kIsBypass");
    }

    stop(plugin);

    report.section("vst3.mono");
    auto in = Vst::SpeakerArr::kMono, out = Vst::SpeakerArr::kMono;
    // The short-circuit starts processing only if mono was accepted while inactive. Stereo is
    // restored afterwards in every case.
    if (report.expect(processor.setBusArrangements(&in, 1, &out, 1) == kResultTrue, "arrangement") && start(plugin, 48000.0, report, "start"))
    {
        ProcessHarness mono(processor, 1, 1, maxBlock, 48000.0);
        runBlocks(mono, varyingSizes, 24, false, 48000.0, "signal.block-varying", report);
        runBlocks(mono, { 64 }, 16, true, 48000.0, "silence.block-64", report);
        stop(plugin);
    }
    in = Vst::SpeakerArr::kStereo;
    out = Vst::SpeakerArr::kStereo;
    processor.setBusArrangements(&in, 1, &out, 1);
}

// Channel 1 of a linked slot follows channel 0's bypass and channel 0 follows
// channel 1's, whichever side of the host changes it; the plug-in tells the
// host of the channel that followed.
void checkLinkedChannels(Plugin& plugin, const std::vector<Vst::ParameterInfo>& parameters, ComponentHandler& handler,
                         Report& report)
{
    report.section("vst3.linked");
    // Parameters are found by display title. Slot A's bypass for "Ch 1" and "Ch 2" is read back
    // from the state under nam0_bypass_ch0 and nam0_bypass_ch1.
    const auto mode = idOf(parameters, "Channel Mode");
    const auto link = idOf(parameters, "NAM 1 Channel Link");
    const std::optional<Vst::ParamID> bypass[] = { idOf(parameters, "NAM 1 Bypass - [Ch] 1"),
                                                   idOf(parameters, "NAM 1 Bypass - [Ch] 2") };
    if (! report.expect(mode && link && bypass[0] && bypass[1], "parameters", "channel mode, slot A's link and bypasses"))
        return;
    if (! start(plugin, 48000.0, report, "start"))
        return;

    ProcessHarness harness(plugin.processor(), 2, 2, maxBlock, 48000.0);
    ParameterChanges changes;
    auto& controller = *plugin.controller();

    // The other channel takes the value, and the host hears of it.
    const auto follows = [&](int channel, double value, const std::function<void()>& change) {
        // Passes only when the other channel's edit count rises with the expected value as its
        // last edit within the wait limit, and when both the controller and the saved state then
        // show that value.
        const auto other = *bypass[1 - channel];
        const int before = handler.editsOf(other).count;
        change();
        const bool told = JuceHost::settleUntil([&] {
            const auto e = handler.editsOf(other);
            return e.count > before && e.last == value;
        }, 10000);
        auto values = stateValues(plugin);
        return told && controller.getParamNormalized(other) == value
               && values["nam0_bypass_ch" + juce::String(1 - channel)] == value;
    };

    // As a DAW does it: to the processor through IParameterChanges, to the
    // controller directly.
    const auto automate = [&](std::vector<std::pair<Vst::ParamID, double>> values) {
        // Sends each value to both sides, as the comment above says, then flushes without audio.
        changes.clear();
        for (const auto& [id, value] : values)
        {
            changes.add(id, 0, value);
            controller.setParamNormalized(id, value);
        }
        harness.flush(&changes);
    };

    // Stereo, slot A linked and both its channels active.
    const bool fromChannel0 = follows(0, 0.0, [&] { automate({ { *mode, 1.0 }, { *link, 1.0 }, { *bypass[0], 0.0 } }); });
    report.expect(fromChannel0, "channel-0-from-the-audio-thread", "channel 1 active too, the host told");

    // Depends on the link set just above. Bypassing channel 1 must bypass channel 0.
    const bool fromChannel1 = follows(1, 1.0, [&] { automate({ { *bypass[1], 1.0 } }); });
    report.expect(fromChannel1, "channel-1-from-the-audio-thread", "channel 0 bypassed too, the host told");

    // Stopped, a change made in the host's controller reaches the processor.
    harness.setPlaying(false);
    harness.flush(nullptr);
    const bool fromController = follows(1, 0.0, [&] { controller.setParamNormalized(*bypass[1], 0.0); });
    report.expect(fromController, "channel-1-from-the-controller", "channel 0 active too, the host told");
    // Playing is turned back on before stop, leaving the harness as it was.
    harness.setPlaying(true);

    stop(plugin);
}

void checkReinitialise(Plugin& plugin, Report& report)
{
    report.section("vst3.lifecycle");
    juce::String error;
    // An empty error means both parts of the plug-in were terminated and initialised again.
    if (! report.expect(plugin.reinitialise(error), "terminate-initialize", error.isEmpty() ? "both halves" : error))
        return;

    if (start(plugin, 48000.0, report, "start-after-reinitialise"))
    {
        ProcessHarness harness(plugin.processor(), 2, 2, maxBlock, 48000.0);
        runBlocks(harness, { 256 }, 8, false, 48000.0, "process-after-reinitialise", report);
        stop(plugin);
    }
}

//==============================================================================
std::vector<float> renderForComparison(Plugin& plugin, Report& report, const juce::String& name)
{
    // One second of signal at 48 kHz in varyingSizes blocks, the last clamped by std::min: after
    // 44118 samples the 4095 block becomes 3882. Frames are stored interleaved, left then right,
    // and an empty result means start failed.
    std::vector<float> result;
    if (! start(plugin, 48000.0, report, name))
        return result;

    ProcessHarness harness(plugin.processor(), 2, 2, maxBlock, 48000.0);
    const auto signal = testsignal::make(2, 48000, 48000.0, 29);
    size_t next = 0;
    for (int pos = 0; pos < signal.getNumSamples();)
    {
        const int n = std::min(varyingSizes[next++ % varyingSizes.size()], signal.getNumSamples() - pos);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy(harness.input(ch), signal.getReadPointer(ch, pos), sizeof(float) * (size_t) n);
        harness.run(n, false);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                result.push_back(harness.output(ch)[i]);
        pos += n;
    }
    stop(plugin);
    return result;
}

// Values follow the order of parameters, so two such vectors compare parameter by parameter.
std::vector<Vst::ParamValue> controllerValues(Plugin& plugin, const std::vector<Vst::ParameterInfo>& parameters)
{
    std::vector<Vst::ParamValue> values;
    for (const auto& p : parameters)
        values.push_back(plugin.controller()->getParamNormalized(p.id));
    return values;
}

void checkState(Context& c, const std::vector<Vst::ParameterInfo>& parameters)
{
    auto& report = c.report;
    report.section("vst3.state");

    // The original: every automatable parameter moved, as a DAW would do it
    // (to the processor through IParameterChanges, to the controller directly).
    auto original = createPlugin(c, "original");
    // When the first instance cannot be created or started, the whole state section is skipped.
    if (original == nullptr || ! start(*original, 48000.0, report, "original.start"))
        return;
    // The host's loop runs, as a DAW's does, before its project is saved:
    // the new instance has done what it queued when it was created.
    JuceHost::settle(settleMs);

    const auto automated = automatable(parameters);
    {
        ProcessHarness harness(original->processor(), 2, 2, maxBlock, 48000.0);
        ParameterChanges changes;
        // Every automatable parameter gets seed 99 on both sides, so the saved state differs from
        // the defaults.
        for (const auto& p : automated)
        {
            changes.add(p.id, 0, valueFor(p, 99));
            original->controller()->setParamNormalized(p.id, valueFor(p, 99));
        }
        harness.flush(&changes);
    }
    // Linked channels follow each other on the plug-in's own message thread.
    report.expect(JuceHost::settleUntil([&] { return linkedChannelsAgree(*original); }, 10000), "linked-channels-follow");

    // Two states taken back to back must match byte for byte, or the round trip below could not be
    // judged.
    juce::MemoryBlock saved, savedAgain;
    const auto got = original->getState(saved);
    original->getState(savedAgain);
    report.expect(ok(got) && saved.getSize() > 0, "get",
                  describeResult(got) + ", " + juce::String((juce::int64) saved.getSize()) + " bytes, "
                      + juce::String((juce::int64) statecodec::stripWrapperTrailer(saved).getSize()) + " of them the plug-in's own");
    report.expect(saved == savedAgain, "repeatable", statecodec::describeDifference(saved, savedAgain));
    // kNotImplemented is the SDK's default answer; JUCE's controller reads the
    // processor directly and answers so.
    const auto followed = original->setControllerComponentState(saved);
    // kNotImplemented passes here as well as kResultOk.
    report.expect(ok(followed) || followed == kNotImplemented, "controller-follows-component", describeResult(followed));
    // Read after the controller was given the component state, so the restored instance is
    // compared with what the original's controller ended up with.
    const auto originalValues = controllerValues(*original, parameters);

    auto restored = createPlugin(c, "restored");
    auto second = createPlugin(c, "second-restored");
    if (restored == nullptr || second == nullptr)
        return;

    // Both new instances get the same saved bytes, for the round trip and for the output
    // comparison below.
    report.expect(ok(restored->setState(saved)) && ok(second->setState(saved)), "set");
    // Let work that the new instances queued on the plug-in's own message
    // thread finish before they are compared.
    JuceHost::settle(settleMs);
    juce::MemoryBlock resaved;
    restored->getState(resaved);
    // Compares the original's bytes with the restored instance's own state, taken after the
    // settle.
    const auto diff = statecodec::describeDifference(saved, resaved);
    report.expect(diff.isEmpty(), "round-trip", diff.isEmpty() ? juce::String((juce::int64) saved.getSize()) + " bytes equal" : diff);

    const auto restoredFollowed = restored->setControllerComponentState(resaved);
    report.expect(ok(restoredFollowed) || restoredFollowed == kNotImplemented, "restored-controller", describeResult(restoredFollowed));
    // Every normalised value must be equal exactly, with no tolerance.
    report.expect(controllerValues(*restored, parameters) == originalValues, "restored-controller-values",
                  juce::String(parameters.size()) + " parameters");

    {
        // The stream is rewound before restored reads it. The outcome is only reported, because
        // the controller's state is not required.
        IPtr<MemoryStream> stream = owned(new MemoryStream());
        const auto controllerGet = original->controller()->getState(stream);
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
        const auto controllerSet = restored->controller()->setState(stream);
        report.info("controller-state", "getState " + describeResult(controllerGet) + ", setState " + describeResult(controllerSet)
                                            + ", " + juce::String((juce::int64) stream->getSize()) + " bytes");
    }

    // Two instances restored from one state play the same.
    const auto a = renderForComparison(*restored, report, "restored.start");
    // Each render starts its own instance, so the two outputs come from separate, independent
    // runs.
    const auto b = renderForComparison(*second, report, "second-restored.start");
    // firstDifference stays at a.size() when no sample differs. memcmp compares bits, so even 0.0
    // against -0.0 counts as a difference.
    size_t firstDifference = a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
        {
            firstDifference = i;
            break;
        }
    // Both renders must be non-empty and the same length. Indices are halved to give frames, since
    // two channels are interleaved.
    report.expect(! a.empty() && a.size() == b.size() && firstDifference == a.size(), "same-output",
                  firstDifference == a.size() ? juce::String("identical over ") + juce::String((juce::int64) a.size() / 2) + " frames"
                                              : "outputs differ from frame " + juce::String((juce::int64) firstDifference / 2));

    // Blocks that are not a saved state restore nothing and break nothing.
    juce::MemoryBlock noise(64);
    // A fixed seed gives the same 64 bytes every run. Noise values scaled by 127 then cast to char
    // fill each byte.
    testsignal::Noise generator(77);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (generator.next() * 127.0f);
    // sizeof(text) - 1 leaves out the terminating zero, so the block holds just the visible text.
    const char text[] = "<Parameters/> is not a state";

    struct Bad { const char* name; juce::MemoryBlock bytes; };
    const Bad bads[] = {
        { "random-bytes", noise },
        { "empty", {} },
        { "truncated", juce::MemoryBlock(saved.getData(), saved.getSize() / 2) },
        { "text", juce::MemoryBlock(text, sizeof(text) - 1) },
    };

    for (const auto& bad : bads)
    {
        // The setState result is only reported. What must hold is that the state read afterwards
        // equals the one before.
        juce::MemoryBlock before, after;
        restored->getState(before);
        const auto result = restored->setState(bad.bytes);
        restored->getState(after);
        const auto change = statecodec::describeDifference(before, after);
        report.expect(change.isEmpty(), juce::String("ignores-") + bad.name,
                      "setState " + describeResult(result) + (change.isEmpty() ? ", state unchanged" : ", state changed: " + change));
    }

    // The instance that received the bad states must still start and give finite output.
    const auto afterBad = renderForComparison(*restored, report, "after-bad-states.start");
    bool finite = ! afterBad.empty();
    for (const auto v : afterBad)
        finite = finite && std::isfinite(v);
    report.expect(finite, "after-bad-states.process", finite ? "output finite" : "output not finite");
}
} // namespace

void runRawChecks(const juce::File& bundle, std::optional<int> expectParams, Report& report)
{
    report.section("vst3");
    // The factory keeps the host context it is given for as long as the
    // module stays loaded: JUCE's hosting, which loaded it first, keeps it
    // until the process ends.
    static HostApplication host;
    // Counts restart requests and edits from every instance, summarised at the end of the run.
    ComponentHandler handler;
    juce::String error;

    // On failure, error holds the reason, and nothing else runs, not even the summary of the
    // handler.
    auto module = Module::load(bundle, error);
    if (! report.expect(module != nullptr, "module", module != nullptr ? module->binary().getFileName() + " entered" : error))
        return;

    // classId is passed by reference to checkFactory, which fills it before createPlugin needs it.
    Context context { module->factory(), {}, host, handler, report };
    if (checkFactory(module->factory(), host, context.classId, report))
    {
        report.section("vst3");
        if (auto plugin = createPlugin(context, "instantiate"))
        {
            // A separate controller must also be connected to its component. A single-component
            // plug-in passes without that.
            report.expect(plugin->hasSeparateController() ? plugin->isConnected() : true, "controller",
                          plugin->hasSeparateController() ? (plugin->isConnected() ? "separate, connected" : "separate, not connected")
                                                          : "single component");
            checkBuses(*plugin, report);
            checkArrangements(*plugin, report);
            const auto parameters = checkParameters(*plugin, expectParams, report);
            checkUnitsAndPrograms(*plugin, parameters, report);
            checkProcessing(*plugin, parameters, report);
            checkLinkedChannels(*plugin, parameters, handler, report);
            checkReinitialise(*plugin, report);
            // The first instance is destroyed before checkState, which works only with instances
            // it creates itself.
            plugin.reset();

            checkState(context, parameters);
        }
    }

    report.section("vst3");
    report.info("component-handler", juce::String(handler.restarts.load()) + " restart request(s), flags 0x"
                                         + juce::String::toHexString((int) handler.restartFlags.load()) + ", "
                                         + juce::String(handler.edits.load()) + " edit call(s)");
    // Released after every instance has been destroyed, since those come from this module's
    // factory.
    module.reset();
    report.info("module-exit", "ModuleExit called, module closed");
    report.section({});
}
