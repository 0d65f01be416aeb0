// The global equaliser's page: with its default bands, and with bands set and
// the spectrum of a processed sine showing; also the whole editor with the
// equaliser selected.
#include "SnapshotPages.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/panels/ModuleButton.h"
#include "ui/panels/ParametricEQEditorComponent.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/RootComponent.h"

namespace snapshot
{
namespace
{
// A prepared processor and the page over the main view's page background.
struct EqualiserHolder : juce::Component
{
    // With playing false the page shows the processor's defaults. With true, the bands are set
    // before the page is built, so it is constructed over those values, and audio is then rendered
    // so the display has a spectrum to draw.
    explicit EqualiserHolder(bool playing)
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        // The rate and block size match render(), which always feeds 512-sample stereo blocks at
        // 48 kHz.
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        if (playing)
            play();

        page = std::make_unique<ParametricEQEditorComponent>(0, processor->getValueTreeState(), *processor, 6,
                                                             TooltipCallback {});
        page->setBounds(0, 0, 1144, 680);
        addAndMakeVisible(*page);
        setSize(1144, 680);
        if (playing)
        {
            // Six renders of 4096 samples are 24576 samples, about 0.51 s at 48 kHz. The display
            // is refreshed after each render, so frames arrive one after another as they would
            // while playing.
            for (int i = 0; i < 6; ++i) // a moment of playing: frames reach the held spectrum
            {
                render(4096);
                page->getDisplay().refresh();
            }
            // Index 2 is the third band, the one the page description counts as band 3.
            page->selectBand(2);
        }
    }

    // The page was given references to the processor and its state, so it must be destroyed before
    // the processor.
    ~EqualiserHolder() override
    {
        page.reset();
        processor.reset();
    }

    // Takes a value in the parameter's own range and converts it to 0..1 before sending it. The id
    // must name an existing parameter of the state.
    void set(const juce::String& id, float value)
    {
        auto* p = processor->getValueTreeState().getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    void play()
    {
        set("eq_bypass", 0.0f);
        // Each row holds type, freq, gain and q for bands 0 to 3, in the order of the set calls
        // below.
        const float bands[][4] = { { 1, 70, 0, 0.7f }, { 4, 180, 3, 0.7f }, { 6, 1000, 6, 1.4f }, { 6, 3200, -4, 2 } };
        for (int b = 0; b < 4; ++b)
        {
            // Builds ids such as eq_band_0_type. Every listed band is also taken out of bypass.
            const auto prefix = "eq_band_" + juce::String(b);
            set(prefix + "_type", bands[b][0]);
            set(prefix + "_freq", bands[b][1]);
            set(prefix + "_gain", bands[b][2]);
            set(prefix + "_q", bands[b][3]);
            set(prefix + "_bypass", 0.0f);
        }
    }

    // A 1 kHz sine at half scale with a little noise, through the processor.
    void render(int samples)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        // Works in whole 512-sample blocks, so a count that is not a multiple of 512 is rounded
        // up: 1000 gives two blocks, or 1024 samples.
        for (int done = 0; done < samples; done += 512)
        {
            // position carries over across blocks and calls, so the sine stays continuous. At 1
            // kHz and 48 kHz, one cycle is 48 samples.
            for (int i = 0; i < 512; ++i, ++position)
            {
                const float x = 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * position / 48000.0)
                                + 0.001f * (random.nextFloat() - 0.5f);
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
            }
            // One buffer is reused for every block, and each block overwrites it in full before
            // processBlock works on it in place.
            processor->processBlock(buffer, midi);
        }
    }

    void paint(juce::Graphics& g) override { g.fillAll(Palette::panel); }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<ParametricEQEditorComponent> page;
    // The fixed seed gives the same noise on every run, so repeated snapshots of the sine page
    // match.
    juce::Random random { 3 };
    int position = 0;
};

// The whole editor, its equaliser tile clicked.
struct EditorOnEqualiser : juce::Component
{
    EditorOnEqualiser()
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        // Set before the editor is constructed, so the setting is already in place when the editor
        // is built.
        processor->getSettings().setValue("scaleFactor", 1.0f);
        // Band 2 is taken out of bypass (normalised 0) and its gain of 6 is converted to the 0..1
        // range, giving the page one active band.
        auto* band = processor->getValueTreeState().getParameter("eq_band_2_bypass");
        band->setValueNotifyingHost(0.0f);
        auto* gain = processor->getValueTreeState().getParameter("eq_band_2_gain");
        gain->setValueNotifyingHost(gain->convertTo0to1(6.0f));
        editor = std::make_unique<KorvaneAudioProcessorEditor>(*processor, processor->getValueTreeState());
        addAndMakeVisible(*editor);
        // The holder takes the editor's own size, so the snapshot covers exactly the editor.
        setSize(editor->getWidth(), editor->getHeight());
        // The click comes after the editor is sized and shown, so the selection happens as a
        // user's click would.
        editor->getMainView().getTile(12)->triggerClick();
    }

    ~EditorOnEqualiser() override
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
};
} // namespace

// Each factory builds a fresh component per call. The 250 on the last entry is its settle time:
// the runner pumps the message loop for that many milliseconds after building the page and before
// painting it.
std::vector<Page> equaliserPages()
{
    return {
        { "equaliser-default", "the equaliser page with its default bands (all bypassed)",
          [] { return std::make_unique<EqualiserHolder>(false); } },
        { "equaliser-sine", "four bands on, band 3 selected, the spectrum of a processed 1 kHz sine",
          [] { return std::make_unique<EqualiserHolder>(true); } },
        { "editor-equaliser", "the editor with the equaliser's page and tile selected",
          [] { return std::make_unique<EditorOnEqualiser>(); }, 250 },
    };
}
} // namespace snapshot
