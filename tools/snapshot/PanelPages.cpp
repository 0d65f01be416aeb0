// Module panels as the main view shows them: slot pages holding a generated
// capture or impulse response, a bypassed one, and the master level panels,
// each with a processed signal on its meters.
#include <cmath>

#include <juce_audio_formats/juce_audio_formats.h>

#include "SnapshotPages.h"

#include "engine/PluginProcessor.h"
#include "fixtures/linear_fixture.h"
#include "state/PluginParameters.h"
#include "ui/look/Theme.h"
#include "ui/panels/MasterLevelComponent.h"
#include "ui/panels/NamComponent.h"
#include "ui/shell/MainViewRules.h"
#include "juce/message_loop_support.h"

namespace snapshot
{
namespace
{
// Delivers messages already posted, such as parameter-change reactions, without waiting for
// timers.
void pump()
{
    testsupport::deliverPosted();
}

// Runs the message loop a while: with no audio running, the processor's
// transition timer applies the work its parameter reactions queued.
void settle(int milliseconds = 400)
{
    testsupport::pumpFor(milliseconds);
}

// A 32-tap capture from the fixture makers.
juce::File writeCapture(const juce::File& file)
{
    // Default shape with fixed seed 11, so both slot pages that load a capture get the same model
    // data.
    auto doc = fixtures::linear(fixtures::LinearShape {}, 11);
    doc.save(file.getFullPathName().toStdString());
    return file;
}

// A stereo room-like impulse response: a click and decaying noise.
juce::File writeImpulseResponse(const juce::File& file, double sampleRate = 48000.0)
{
    // 0.3 s of response: 14400 samples per channel at 48 kHz.
    const int length = static_cast<int>(0.3 * sampleRate);
    juce::AudioBuffer<float> buffer(2, length);
    // A seeded `juce::Random` gives the same noise on every run, so the picture of the response
    // does not change between snapshots.
    juce::Random random(5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            // Decays by e^-6 over the length, so the noise ends near 0.3 × 0.0025 ≈ 0.00074.
            // Sample 0 is a full-scale click of 1.0.
            const float decay = std::exp(-6.0f * static_cast<float>(i) / static_cast<float>(length));
            buffer.setSample(c, i, i == 0 ? 1.0f : 0.3f * decay * (2.0f * random.nextFloat() - 1.0f));
        }
    // `createOutputStream` writes after any existing content, so a file left from before is
    // removed first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    if (auto stream = file.createOutputStream())
    {
        // The writer is 2-channel, 24-bit, at the given rate.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            // `createWriterFor` takes ownership of the stream only when it succeeds. The unique
            // pointer is released just then; on failure it still deletes the stream.
            stream.release();
            writer->writeFromAudioSampleBuffer(buffer, 0, length);
        }
    }
    return file;
}

// A prepared processor, files of its own in a temporary folder, and a signal
// run through it so the meters have something to show.
struct Rig
{
    Rig()
    {
        // Each rig gets its own folder, named with a fresh UUID (see `folder` below), so rigs
        // never share files.
        folder.createDirectory();
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        pump();
    }

    ~Rig()
    {
        // The processor is destroyed before the folder holding the files it was given is deleted.
        processor.reset();
        folder.deleteRecursively();
    }

    // Takes a plain value in the parameter's own units, such as dB or Hz, and maps it through the
    // parameter's range to 0..1. Unknown ids are ignored without notice.
    void set(const juce::String& id, float plain)
    {
        if (auto* p = processor->getValueTreeState().getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(plain));
    }

    // About one second of a 220 Hz tone at the given level, left a little
    // louder than right; queued work is applied between blocks.
    void play(float levelDb)
    {
        // 100 blocks of 512 samples is 51200 samples, about 1.07 s at 48 kHz. At -9 dB the left
        // amplitude is about 0.355 and the right about 0.21.
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        const float amplitude = juce::Decibels::decibelsToGain(levelDb);
        for (int block = 0; block < 100; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float s = std::sin(juce::MathConstants<float>::twoPi * 220.0f
                                         * static_cast<float>(phase++) / 48000.0f);
                buffer.setSample(0, i, amplitude * s);
                buffer.setSample(1, i, 0.6f * amplitude * s);
            }
            processor->processBlock(buffer, midi);
            // Pumping between blocks lets queued parameter work and meter updates run as they
            // would during playback.
            pump();
        }
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("korvane-snapshot-" + juce::Uuid().toString());
    std::unique_ptr<KorvaneAudioProcessor> processor;
    // Counts samples played so far across every call to `play`.
    long phase = 0;
};

// One slot page on the page area's background, as big as the page area.
struct SlotPage : juce::Component
{
    using Setup = std::function<void(Rig&)>;

    SlotPage(int module, bool showAdvanced, const Setup& setup)
    {
        // Set before `setup` and before the panel exists, so the panel is built with the advanced
        // column already shown or hidden.
        rig.processor->getShowAdvancedControlsValue() = showAdvanced;
        setup(rig);
        pump();
        // Two modules per slot: module 5 is slot 2, channel 1, which is C1. Module 6 is slot 3,
        // channel 0, which is D0. The last argument labels slots from 1.
        const int slot = module / 2;
        panel = std::make_unique<NamComponent>(slot, module % 2, module, slot + 1,
                                               rig.processor->getValueTreeState(), *rig.processor,
                                               [](const juce::String&) {});
        addAndMakeVisible(*panel);
        setSize(MainView::pageArea.getWidth(), MainView::pageArea.getHeight());
        panel->setBounds(getLocalBounds());
        // Audio runs after the panel is built, so its meters receive the signal, and before
        // `setShowing`.
        rig.play(-9.0f);
        panel->setShowing(true);
    }

    ~SlotPage() override { panel.reset(); }

    void paint(juce::Graphics& g) override { paintPageBackdrop(g, getLocalBounds()); }

    Rig rig;
    std::unique_ptr<NamComponent> panel;
};

// Both master level panels side by side on their columns' background.
struct MasterPanels : juce::Component
{
    explicit MasterPanels(bool stereo)
    {
        // 1 selects stereo and 0 mono, the same values the slot pages use for `channelMode`.
        rig.set("channelMode", stereo ? 1.0f : 0.0f);
        rig.set("masterOutputLevel", -6.0f);
        pump();
        auto& tree = rig.processor->getValueTreeState();
        input = std::make_unique<MasterLevelComponent>(0, 0, "masterInputLevel", "Input", tree, *rig.processor,
                                                       [](const juce::String&) {});
        output = std::make_unique<MasterLevelComponent>(1, 0, "masterOutputLevel", "Output", tree, *rig.processor,
                                                        [](const juce::String&) {});
        addAndMakeVisible(*input);
        addAndMakeVisible(*output);
        // Each panel where the main view puts it in its column.
        setSize(2 * MainView::leftColumn.getWidth() + 16, MainView::leftColumn.getHeight());
        // The main view's input panel bounds are shifted into this component's coordinates by
        // removing the column's top-left. The output panel sits one column plus the gap to the
        // right.
        input->setBounds(MainView::inputPanelBounds - MainView::leftColumn.getTopLeft());
        output->setBounds(input->getBounds() + juce::Point<int>(MainView::leftColumn.getWidth() + 16, 0));
        // -4 dB gives a left amplitude of about 0.63, louder than the slot pages, so the master
        // meters read high.
        rig.play(-4.0f);
    }

    ~MasterPanels() override
    {
        input.reset();
        output.reset();
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(Palette::window);
        g.setColour(Palette::panel);
        const int w = MainView::leftColumn.getWidth();
        // The two rounded backgrounds sit at x = 0 and x = w + 16, the same offsets the panels use
        // in the constructor.
        g.fillRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, (float) w, (float) getHeight()),
                               MainView::panelCornerRadius);
        g.fillRoundedRectangle(juce::Rectangle<float>((float) w + 16.0f, 0.0f, (float) w, (float) getHeight()),
                               MainView::panelCornerRadius);
    }

    Rig rig;
    std::unique_ptr<MasterLevelComponent> input, output;
};

Page slotPage(const juce::String& name, const juce::String& description, int module, bool showAdvanced,
              SlotPage::Setup setup)
{
    // The module, flag and setup are captured by value, so each page is built fresh, with its own
    // rig, whenever the factory runs.
    return { name, description,
             [module, showAdvanced, setup] { return std::make_unique<SlotPage>(module, showAdvanced, setup); }, 250 };
}
} // namespace

std::vector<Page> panelPages()
{
    using PluginParameters::slotChannelId;
    using PluginParameters::slotId;

    return {
        slotPage("slot-capture", "slot A0 with a capture, stereo, linked, advanced column shown", 0, true,
                 [](Rig& rig) {
                     rig.set("channelMode", 1.0f);
                     rig.set(slotId(0, "_channelLink"), 1.0f);
                     rig.set(slotChannelId(0, "_bypass", 0), 0.0f);
                     // Settling applies the transitions these parameter changes queued before the
                     // file goes in.
                     settle();
                     const auto capture = writeCapture(rig.folder.getChildFile("Clean Amp.nam"));
                     rig.processor->setPathForSlot(0, capture.getFullPathName());
                     // A new file puts the levels, mix and tone stack back to their defaults first.
                     settle();
                     // These values are set after the settle that follows the load, so the load's
                     // reset to defaults does not overwrite them.
                     rig.set(slotChannelId(0, "_bypassEq", 0), 0.0f);
                     rig.set(slotChannelId(0, "_inputLevel", 0), 6.5f);
                     rig.set(PluginParameters::toneBandId(0, 1, 0), 3.2f);
                     rig.set(slotChannelId(0, "_mix", 0), 80.0f);
                     rig.set(slotChannelId(0, "_latency", 0), 80.0f);
                 }),
        slotPage("slot-ir-efficient",
                 "slot B0 with an impulse response in Efficient mode, stereo, unlinked, advanced column shown", 2,
                 true,
                 [](Rig& rig) {
                     rig.set("channelMode", 1.0f);
                     rig.set(slotId(1, "_channelLink"), 0.0f);
                     rig.set(slotId(1, "_mode"), 1.0f);
                     rig.set(slotChannelId(1, "_bypass", 0), 0.0f);
                     rig.set(slotChannelId(1, "_pan", 0), -40.0f);
                     rig.set(slotChannelId(1, "_lengthFactor", 0), 150.0f);
                     settle();
                     const auto ir = writeImpulseResponse(rig.folder.getChildFile("Small Room.wav"));
                     rig.processor->setPathForSlot(2, ir.getFullPathName());
                 }),
        slotPage("slot-bypassed", "slot C1 bypassed with a capture, stereo, unlinked, advanced column hidden", 5, false,
                 [](Rig& rig) {
                     rig.set("channelMode", 1.0f);
                     rig.set(slotId(2, "_channelLink"), 0.0f);
                     // Only channel 1 of slot 2 is bypassed, matching module 5, which is C1 and
                     // the channel the page shows.
                     rig.set(slotChannelId(2, "_bypass", 1), 1.0f);
                     settle();
                     const auto capture = writeCapture(rig.folder.getChildFile("Crunch.nam"));
                     rig.processor->setPathForSlot(5, capture.getFullPathName());
                 }),
        slotPage("slot-mono", "slot D0 empty in mono, tone stack bypassed, advanced column shown", 6, true,
                 [](Rig& rig) {
                     // No file is loaded here, so slot D0 stays empty, and the rig's tone still
                     // drives its meters.
                     rig.set("channelMode", 0.0f);
                     rig.set(slotChannelId(3, "_bypass", 0), 0.0f);
                 }),
        { "master-panels", "the master input and output panels in stereo",
          [] { return std::make_unique<MasterPanels>(true); }, 250 },
        { "master-panels-mono", "the master input and output panels in mono",
          [] { return std::make_unique<MasterPanels>(false); }, 250 },
    };
}
} // namespace snapshot
