/*
 * Runs checks through JUCE's VST3 hosting: the scan, description fields, buses and layouts,
 * parameters and programs, processing at fixed and varying block sizes with automation and bypass,
 * a mono pass, and a state round trip. runJuceChecks calls them in that order on one instance,
 * then destroys it before the state check creates two fresh ones. A failed scan or instantiation
 * ends the run early. Blocks run through processInBlocks or a ProcessThread rather than on the
 * calling thread, and every result goes into the shared Report under its section.
 */
#include "JuceChecks.h"

#include "JuceHost.h"
#include "ProcessThread.h"
#include "StateCodec.h"
#include "TestSignal.h"

namespace
{
constexpr double sampleRate = 48000.0;
// The largest block any check sends; every size in both lists stays within it, since prepareToPlay
// announces this value.
constexpr int maxBlock = 4096;
// Used after prepareToPlay in the state check so both instances finish what they queued before
// their state is read.
constexpr int settleMs = 300;
const std::vector<int> fixedSizes { 1, 7, 64, 128, 512, 4096 };
// The sizes sum to 12304, so the 32000 samples played with them cover the cycle twice and part of
// a third time.
const std::vector<int> varyingSizes { 1, 4096, 7, 333, 64, 2048, 128, 17, 512, 4095, 3, 1000 };

using BusesLayout = juce::AudioProcessor::BusesLayout;

BusesLayout makeLayout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

juce::String describe(const BusesLayout& layout)
{
    return layout.getMainInputChannelSet().getDescription() + " in, "
         + layout.getMainOutputChannelSet().getDescription() + " out";
}

// Silence and the test signal at every block size; one line per run.
void processAtAllSizes(juce::AudioPluginInstance& instance, int numChannels, const juce::String& prefix, Report& report)
{
    // Silence runs first, then the signal, each through the same fixed and varying sizes.
    for (const bool silent : { true, false })
    {
        const auto kind = prefix + (silent ? "silence" : "signal");

        auto run = [&](const std::vector<int>& sizes, int total, const juce::String& label)
        {
            juce::AudioBuffer<float> input(numChannels, total);
            if (silent)
                input.clear();
            else
                input = testsignal::make(numChannels, total, sampleRate, 11);

            const auto output = processInBlocks(instance, input, sizes);
            const auto stats = testsignal::measure(output);
            // Only non-finite samples fail; the peak is there for information.
            report.expect(stats.nonFinite == 0, kind + ".block-" + label,
                          juce::String(total) + " samples, peak " + testsignal::toDecibelText(stats.peak)
                              + (stats.nonFinite == 0 ? juce::String() : ", " + juce::String(stats.nonFinite) + " samples not finite"));
        };

        for (const int size : fixedSizes)
            run({ size }, size * std::max(3, 8192 / size), juce::String(size));
        run(varyingSizes, 2 * 16000, "varying");
    }
}

// Every field is compared against a fixed expected value, so the expected name, manufacturer and
// version change along with the plug-in.
void checkDescription(const juce::PluginDescription& d, Report& report)
{
    report.section("juce.description");
    report.expect(d.name == "Korvane", "name", d.name);
    report.expect(d.manufacturerName == "Ostrel", "manufacturer", d.manufacturerName);
    report.expect(d.version == "0.0.62", "version", d.version);
    report.expect(d.category.contains("Fx"), "category", d.category);
    report.expect(! d.isInstrument, "not-instrument", d.isInstrument ? "instrument" : "effect");
    report.expect(d.pluginFormatName == "VST3", "format", d.pluginFormatName);
    report.expect(d.numInputChannels == 2 && d.numOutputChannels == 2, "channels",
                  juce::String(d.numInputChannels) + " in, " + juce::String(d.numOutputChannels) + " out");
}

void checkBuses(juce::AudioPluginInstance& instance, Report& report)
{
    report.section("juce.buses");
    report.expect(! instance.acceptsMidi(), "no-midi-in", instance.acceptsMidi() ? "accepts MIDI" : "none");
    report.expect(! instance.producesMidi(), "no-midi-out", instance.producesMidi() ? "produces MIDI" : "none");
    report.expect(instance.getBusCount(true) == 1 && instance.getBusCount(false) == 1, "count",
                  juce::String(instance.getBusCount(true)) + " in, " + juce::String(instance.getBusCount(false)) + " out");

    const auto current = instance.getBusesLayout();
    report.expect(current == makeLayout(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()),
                  "default-stereo", describe(current));

    // Layouts with matching channel counts must be accepted, and mixed mono and stereo must be
    // refused.
    struct Case { const char* name; juce::AudioChannelSet in, out; bool supported; };
    const Case cases[] = {
        { "mono-mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { "stereo-stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { "mono-stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { "stereo-mono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    };

    for (const auto& c : cases)
    {
        const bool supported = instance.checkBusesLayoutSupported(makeLayout(c.in, c.out));
        // The detail names what happened and, on a mismatch, what was expected.
        report.expect(supported == c.supported, juce::String("layout.") + c.name,
                      juce::String(supported ? "accepted" : "refused") + (supported == c.supported ? "" : c.supported ? ", expected accepted" : ", expected refused"));
    }

    // checkBusesLayoutSupported only queries, so the layout must be the same as before the cases
    // ran.
    report.expect(instance.getBusesLayout() == current, "layout-unchanged-by-queries", describe(instance.getBusesLayout()));
}

void checkParametersAndPrograms(juce::AudioPluginInstance& instance, std::optional<int> expectParams, Report& report)
{
    report.section("juce.parameters");
    auto* bypass = instance.getBypassParameter();
    int own = 0;
    juce::StringArray bad;

    // The host's bypass parameter is neither counted nor checked, so own counts only the plug-in's
    // parameters.
    for (auto* p : instance.getParameters())
    {
        if (p == bypass)
            continue;
        ++own;
        const auto name = p->getName(100);
        const auto value = p->getValue();
        const auto defaultValue = p->getDefaultValue();
        // The ranges are written as negated comparisons so a NaN value or default, for which every
        // comparison is false, is listed as bad too.
        if (name.isEmpty() || ! (value >= 0.0f && value <= 1.0f) || ! (defaultValue >= 0.0f && defaultValue <= 1.0f))
            bad.add("#" + juce::String(p->getParameterIndex()) + " '" + name + "'");
    }

    report.info("count", juce::String(own) + (bypass != nullptr ? " plus the host bypass parameter" : ", no host bypass parameter"));
    // The count is compared only when an expected number was given.
    if (expectParams)
        report.expect(own == *expectParams, "expected-count", juce::String(own) + ", expected " + juce::String(*expectParams));
    report.expect(bad.isEmpty(), "names-and-values", bad.isEmpty() ? juce::String("all named, values in 0..1") : bad.joinIntoString(", "));

    report.section("juce.programs");
    // JUCE's VST3 hosting lists programs only through a program-change
    // parameter, which JUCE's VST3 wrapper creates for two programs or more;
    // the single program is checked through IUnitInfo in the raw checks.
    report.info("seen-by-juce-host", juce::String(instance.getNumPrograms()));
    report.expect(instance.getNumPrograms() <= 1, "at-most-one", juce::String(instance.getNumPrograms()));

    report.section("juce");
    report.expect(instance.getTailLengthSeconds() == 0.0, "tail", juce::String(instance.getTailLengthSeconds()) + " s");
}

void checkProcessing(juce::AudioPluginInstance& instance, Report& report)
{
    report.section("juce.process");
    // Prepared with the largest block used below, then given 50 ms of message loop before the
    // latency is read.
    instance.prepareToPlay(sampleRate, maxBlock);
    JuceHost::settle(50);
    report.info("latency", juce::String(instance.getLatencySamples()) + " samples");

    processAtAllSizes(instance, 2, "", report);

    // Automation through the hosting layer: every parameter moves every block.
    auto* bypass = instance.getBypassParameter();
    const auto& parameters = instance.getParameters();
    // Sixteen blocks of 512 samples, 8192 in all, with a different seed from the block-size runs.
    auto input = testsignal::make(2, 512 * 16, sampleRate, 5);
    juce::AudioBuffer<float> output(2, input.getNumSamples());
    juce::MidiBuffer midi;
    long long nonFinite = 0;
    // The parameters move on this thread, the blocks run on the audio thread.
    ProcessThread audioThread;

    for (int block = 0; block < 16; ++block)
    {
        int index = 0;
        for (auto* p : parameters)
            if (p != bypass)
                p->setValue(std::fmod(0.137f * (float) (block + 1) + 0.071f * (float) index++, 1.0f));

        // A view onto the output at this block's offset: the input is copied in and processed in
        // place, so output ends up holding all sixteen processed blocks for one measurement.
        juce::AudioBuffer<float> view(output.getArrayOfWritePointers(), 2, block * 512, 512);
        view.copyFrom(0, 0, input, 0, block * 512, 512);
        view.copyFrom(1, 0, input, 1, block * 512, 512);
        audioThread.call([&] { instance.processBlock(view, midi); });
    }
    nonFinite = testsignal::measure(output).nonFinite;
    report.expect(nonFinite == 0, "automation", juce::String(parameters.size() - (bypass != nullptr ? 1 : 0)) + " parameters moved every block"
                                                    + (nonFinite == 0 ? juce::String() : ", output not finite"));

    // Parameters go back to their defaults so the bypass pass starts from the plug-in's default
    // settings.
    for (auto* p : parameters)
        if (p != bypass)
            p->setValue(p->getDefaultValue());

    // Bypassed blocks, then back to processing.
    for (int block = 0; block < 16; ++block)
    {
        juce::AudioBuffer<float> view(output.getArrayOfWritePointers(), 2, block * 512, 512);
        view.copyFrom(0, 0, input, 0, block * 512, 512);
        view.copyFrom(1, 0, input, 1, block * 512, 512);
        audioThread.call([&] {
            // The first eight blocks are bypassed and the last eight processed, over the same
            // output region used above.
            if (block < 8)
                instance.processBlockBypassed(view, midi);
            else
                instance.processBlock(view, midi);
        });
    }
    nonFinite = testsignal::measure(output).nonFinite;
    report.expect(nonFinite == 0, "bypassed-then-active", nonFinite == 0 ? "output finite" : "output not finite");

    instance.releaseResources();
}

void checkMono(juce::AudioPluginInstance& instance, Report& report)
{
    report.section("juce.mono");
    const auto mono = makeLayout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono());
    // A refused mono layout ends this check without preparing, processing or restoring anything.
    const bool applied = instance.setBusesLayout(mono);
    if (! report.expect(applied, "set-layout", describe(instance.getBusesLayout())))
        return;

    // Prepared again because the layout changed, and released before switching back to stereo.
    instance.prepareToPlay(sampleRate, maxBlock);
    processAtAllSizes(instance, 1, "", report);
    instance.releaseResources();

    const auto stereo = makeLayout(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());
    const bool restored = instance.setBusesLayout(stereo);
    report.expect(restored, "back-to-stereo", describe(instance.getBusesLayout()));
}

void checkStateRoundTrip(JuceHost& host, Report& report)
{
    report.section("juce.state");
    juce::String error;
    // Two fresh instances, so nothing the earlier checks set carries into the saved state.
    auto original = host.create(sampleRate, 512, error);
    auto restored = host.create(sampleRate, 512, error);
    if (! report.expect(original != nullptr && restored != nullptr, "instances", error.isEmpty() ? "two fresh instances" : error))
        return;

    original->prepareToPlay(sampleRate, maxBlock);
    JuceHost::settle(settleMs);

    juce::MemoryBlock saved, savedAgain;
    original->getStateInformation(saved);
    // A second save with no change in between must give the same bytes.
    original->getStateInformation(savedAgain);
    juce::MemoryBlock pluginBytes;
    // Unwraps the plug-in's own bytes from the state JUCE's hosting layer saved, and fails when
    // they cannot be read.
    const bool readable = statecodec::fromHostedState(saved, pluginBytes);
    report.expect(readable, "readable",
                  juce::String((juce::int64) pluginBytes.getSize()) + " bytes of plug-in state");
    const auto repeatDiff = statecodec::describeDifference(saved, savedAgain);
    report.expect(repeatDiff.isEmpty(), "repeatable", repeatDiff.isEmpty() ? "two saves give the same bytes" : repeatDiff);

    // The restored instance is prepared and settled like the original before its state is read
    // back, and the round trip compares the whole hosted states.
    restored->setStateInformation(saved.getData(), (int) saved.getSize());
    restored->prepareToPlay(sampleRate, maxBlock);
    JuceHost::settle(settleMs);

    juce::MemoryBlock resaved;
    restored->getStateInformation(resaved);
    const auto diff = statecodec::describeDifference(saved, resaved);
    report.expect(diff.isEmpty(), "round-trip", diff.isEmpty() ? juce::String((juce::int64) saved.getSize()) + " bytes equal" : diff);

    const auto input = testsignal::make(2, 48000, sampleRate, 3);
    const auto a = processInBlocks(*original, input, varyingSizes);
    const auto b = processInBlocks(*restored, input, varyingSizes);
    int firstDifference = -1;
    // memcmp compares bit patterns, so 0.0 against -0.0 counts as a difference. The outer loop
    // stops at the first differing sample.
    for (int i = 0; i < input.getNumSamples() && firstDifference < 0; ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp(a.getReadPointer(ch, i), b.getReadPointer(ch, i), sizeof(float)) != 0)
                firstDifference = i;

    report.expect(firstDifference < 0, "same-output",
                  firstDifference < 0 ? juce::String("identical over ") + juce::String(input.getNumSamples()) + " samples"
                                      : "outputs differ from sample " + juce::String(firstDifference));

    original->releaseResources();
    restored->releaseResources();
}
} // namespace

void runJuceChecks(const juce::File& bundle, std::optional<int> expectParams, Report& report)
{
    JuceHost host(bundle);
    juce::String error;

    report.section("juce");
    const bool scanned = host.scan(error);
    // The scan passes only with exactly one plug-in type, but the run goes on after a scan that
    // found more, using the first description.
    report.expect(scanned && host.descriptions().size() == 1, "scan",
                  scanned ? juce::String(host.descriptions().size()) + " plug-in type(s)" : error);
    if (! scanned)
        return;

    checkDescription(*host.descriptions()[0], report);

    report.section("juce");
    auto instance = host.create(sampleRate, 512, error);
    if (! report.expect(instance != nullptr, "instantiate", instance != nullptr ? instance->getName() : error))
        return;

    checkBuses(*instance, report);
    checkParametersAndPrograms(*instance, expectParams, report);
    checkProcessing(*instance, report);
    checkMono(*instance, report);
    // The instance is destroyed before the state check creates its own two.
    instance.reset();

    checkStateRoundTrip(host, report);
    report.section({});
}
