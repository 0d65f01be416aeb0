// Module pages on a processor of their own, fed with audio first so their
// graphs and readings show something: the noise gate page after five seconds
// of plucked notes, the tuner page with a 110 Hz input; and the main view's
// module strip with pictures beside the captures, a changed slot order, a
// slot in mono mode, the tuner tile reading 110 Hz and the equaliser's curve.
#include "SnapshotPages.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/panels/NoiseGateComponent.h"
#include "ui/panels/TunerComponent.h"
#include "ui/shell/PluginEditor.h"
#include "juce/message_loop_support.h"

namespace snapshot
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

void pump()
{
    testsupport::deliverPosted();
}

// A processor prepared at 48 kHz with a page of the main view's page area.
template <typename PageType>
struct PanelPage : juce::Component
{
    PanelPage()
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
        pump();
        setSize(1144, 680);
    }

    ~PanelPage() override
    {
        page.reset();
        processor.reset();
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(Palette::panel);
    }

    void set(const juce::String& id, float value)
    {
        if (auto* p = processor->getValueTreeState().getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // Runs `samples` samples of a signal through the processor.
    template <typename Signal>
    void play(int samples, Signal&& signal)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(c, i, signal(position + i));
            processor->processBlock(buffer, midi);
            position += blockSize;
            pump();
        }
    }

    void show(std::unique_ptr<PageType> newPage)
    {
        page = std::move(newPage);
        page->setBounds(getLocalBounds());
        addAndMakeVisible(*page);
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<PageType> page;
    int position = 0;
};

// Notes plucked every 1.2 s that ring out, with a little hiss between them.
float pluckedNotes(int sample)
{
    const double t = sample / rate;
    const double sinceNote = std::fmod(t, 1.2);
    const double hz = 110.0 * std::pow(2.0, std::floor(t / 1.2) * 5.0 / 12.0);
    const double envelope = 0.6 * std::exp(-sinceNote * 4.0);
    const double hiss = 0.0005 * std::sin(sample * 12.9898) * std::sin(sample * 78.233);
    return (float) (envelope * std::sin(2.0 * juce::MathConstants<double>::pi * hz * t) + hiss);
}

std::unique_ptr<juce::Component> gatePage()
{
    auto p = std::make_unique<PanelPage<NoiseGateComponent>>();
    p->set("gate_bypass", 0.0f);
    p->set("gate_threshold", -45.0f);
    p->set("gate_ratio", 4.0f);
    p->set("gate_knee", 12.0f);
    p->set("gate_dry", -60.0f);
    p->show(std::make_unique<NoiseGateComponent>(p->processor->getValueTreeState(), *p->processor,
                                                 [](const juce::String&) {}));
    // 150 ticks of the graph at 30 Hz: 1600 samples each.
    for (int tick = 0; tick < GateGraph::historyLength; ++tick)
    {
        p->play(1600, pluckedNotes);
        p->page->getCurve().tick();
    }
    return p;
}

std::unique_ptr<juce::Component> gatePageBypassed()
{
    auto p = std::make_unique<PanelPage<NoiseGateComponent>>();
    p->show(std::make_unique<NoiseGateComponent>(p->processor->getValueTreeState(), *p->processor,
                                                 [](const juce::String&) {}));
    return p;
}

std::unique_ptr<juce::Component> tunerPage(double hz, float reference)
{
    auto p = std::make_unique<PanelPage<TunerComponent>>();
    p->set("tuner_bypass", 0.0f);
    p->set("reference", reference);
    p->show(std::make_unique<TunerComponent>(*p->processor, p->processor->getValueTreeState(),
                                             [](const juce::String&) {}));
    const auto tone = [hz](int sample) {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * sample / rate;
        return (float) (0.4 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) + 0.08 * std::sin(3.0 * phase));
    };
    // A second of tone, with the main view's ten ticks a second.
    for (int tick = 0; tick < 10; ++tick)
    {
        p->play(4800, tone);
        p->page->updateFromProcessor();
    }
    p->page->refresh();
    return p;
}
// A picture for a capture: a dark plate with a coloured knob row, as a
// capture's artwork might look.
juce::Image artwork(juce::Colour colour, int width, int height, const juce::String& label)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(colour.brighter(0.3f), 0.0f, 0.0f, colour.darker(0.8f), 0.0f,
                                           (float) height, false));
    g.fillAll();
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillRoundedRectangle(juce::Rectangle<float>(0.08f * (float) width, 0.55f * (float) height, 0.84f * (float) width,
                                                  0.3f * (float) height), 0.04f * (float) height);
    g.setColour(juce::Colours::white.withAlpha(0.85f));
    for (int k = 0; k < 5; ++k)
        g.fillEllipse((0.14f + 0.15f * (float) k) * (float) width, 0.62f * (float) height, 0.1f * (float) height,
                      0.1f * (float) height);
    g.setFont(getThemeBoldFont(PageTitle).withHeight(0.28f * (float) height));
    g.drawText(label, 0, (int) (0.1f * (float) height), width, (int) (0.35f * (float) height),
               juce::Justification::centred);
    return image;
}

void writePicture(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (file.hasFileExtension(".png"))
        juce::PNGImageFormat().writeImageToStream(image, out);
    else
        juce::JPEGImageFormat().writeImageToStream(image, out);
}

juce::File writeCapture(const juce::File& file, float gain)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText("{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": "
                         "{\"receptive_field\": 1, \"bias\": false}, \"weights\": ["
                         + juce::String(gain) + "], \"sample_rate\": 48000}");
    return file;
}

// The editor's main view with captures in four slots, three of them with
// pictures: one "thumb" in a "metadata" folder, one beside the capture, one
// "folder image"; one without (its name shows). Slot order C, A, B, D, E.
struct StripHolder : juce::Component
{
    explicit StripHolder(bool stereo)
    {
        const auto library = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("korvane-snapshot-strip-" + juce::Uuid().toString());
        folder = library;
        writePicture(artwork(juce::Colour(0xff8a3b2a), 480, 360, "PLEXI"), library.getChildFile("Plexi/metadata/thumb.png"));
        writePicture(artwork(juce::Colour(0xff2a5a8a), 300, 300, "CAB"), library.getChildFile("Cabs/Thumb 4x12.jpg"));
        writePicture(artwork(juce::Colour(0xff3a7a3a), 1600, 600, "DRIVE"),
                     library.getChildFile("Drive/metadata/Folder Image.jpg"));
        const juce::File files[] = {
            writeCapture(library.getChildFile("Plexi/Plexi Crunch.nam"), 0.5f),
            writeCapture(library.getChildFile("Cabs/Greenback 4x12.nam"), 0.5f),
            writeCapture(library.getChildFile("Drive/Green Drive.nam"), 0.5f),
            writeCapture(library.getChildFile("Other/Clean Studio Amp With A Long Name.nam"), 0.5f),
        };

        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
        processor->getSettings().setValue("scaleFactor", 1.0f);
        set("channelMode", stereo ? 1.0f : 0.0f);
        set("nam1_channelLink", 0.0f);
        set("nam3_monoMode", 1.0f);
        set("tuner_bypass", 0.0f);
        set("gate_bypass", 1.0f);
        set("nam2_bypass_ch0", 0.0f);
        // The equaliser on, with a low cut, a mid scoop and a presence lift.
        set("eq_bypass", 0.0f);
        set("eq_band_0_bypass", 0.0f);
        set("eq_band_0_type", 1.0f);
        set("eq_band_0_freq", 80.0f);
        set("eq_band_2_bypass", 0.0f);
        set("eq_band_2_type", 6.0f);
        set("eq_band_2_freq", 500.0f);
        set("eq_band_2_gain", -6.0f);
        set("eq_band_4_bypass", 0.0f);
        set("eq_band_4_type", 6.0f);
        set("eq_band_4_freq", 3000.0f);
        set("eq_band_4_gain", 5.0f);
        // Through the transitions these start, before the files go in.
        play(24000);
        processor->setPathForSlot(0, files[0].getFullPathName()); // A0: thumb in metadata
        processor->setPathForSlot(2, files[1].getFullPathName()); // B0: thumb beside the file
        processor->setPathForSlot(3, files[2].getFullPathName()); // B1: folder image
        processor->setPathForSlot(4, files[3].getFullPathName()); // C0: no picture
        processor->setPathForSlot(8, library.getChildFile("Gone/Missing.nam").getFullPathName());
        processor->setNamOrder({"C", "A", "B", "D", "E"});
        // A second of 110 Hz for the tuner tile.
        play((int) rate);

        editor = std::make_unique<KorvaneAudioProcessorEditor>(*processor, processor->getValueTreeState());
        addAndMakeVisible(*editor);
        setSize(editor->getWidth(), editor->getHeight());
    }

    ~StripHolder() override
    {
        editor.reset();
        processor.reset();
        folder.deleteRecursively();
    }

    void set(const juce::String& id, float value)
    {
        if (auto* p = processor->getValueTreeState().getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    void play(int samples)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < samples; done += blockSize, position += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(c, i, 0.4f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 110.0
                                                                  * (position + i) / rate));
            processor->processBlock(buffer, midi);
            pump();
        }
    }

    int position = 0;
    juce::File folder;
    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
};
} // namespace

std::vector<Page> modulePages()
{
    return {
        {"page-gate", "noise gate page after plucked notes: threshold -45, ratio 4, knee 12, dry -60", gatePage},
        {"page-gate-bypassed", "noise gate page at its defaults, bypassed", gatePageBypassed},
        {"page-tuner-110", "tuner page with a 110 Hz input", [] { return tunerPage(110.0, 440.0f); }},
        {"page-tuner-flat", "tuner page with 107 Hz (A2, 48 cents flat)", [] { return tunerPage(107.0, 440.0f); }},
        {"page-tuner-none", "tuner page without input", [] { return tunerPage(0.0, 440.0f); }},
        {"strip-stereo", "main view: pictures, order C,A,B,D,E, stereo cables with slot D mono, tuner at 110 Hz, "
                         "equaliser curve",
         [] { return std::unique_ptr<juce::Component>(std::make_unique<StripHolder>(true)); }, 800},
        {"strip-mono", "the same strip in mono channel mode", [] {
             return std::unique_ptr<juce::Component>(std::make_unique<StripHolder>(false));
         }, 800},
    };
}
} // namespace snapshot
