/*
 * Gives the equaliser one draggable point and one hidden editor per band, all acting on the
 * parameter tree, and keeps at most one editor visible through selectBand. The display's onRefresh
 * runs syncControls so points and editors follow parameter changes, and visibilityChanged does the
 * same catch-up when the page appears. Clear resets band parameters as host gestures; Copy XML
 * writes the current raw values through EqualiserGraph's export rules.
 */
#include "ui/panels/ParametricEQEditorComponent.h"

#include "engine/PluginProcessor.h"
#include "ui/panels/EqualiserGraph.h"
#include "ui/panels/EqualiserLayout.h"

namespace
{
// bandId(3, "_gain") gives "eq_band_3_gain".
juce::String bandId(int band, const char* suffix)
{
    return "eq_band_" + juce::String(band) + suffix;
}
} // namespace

// A band count above EqualiserGraph::numBands is cut to it and a negative one to 0, so the loops
// over bands stay within the vectors.
ParametricEQEditorComponent::ParametricEQEditorComponent(int i, juce::AudioProcessorValueTreeState& t,
                                                         KorvaneAudioProcessor& p, int bands, TooltipCallback tooltip)
    : index(i), tree(t), processor(p), numBands(juce::jlimit(0, EqualiserGraph::numBands, bands)),
      tooltipCallback(std::move(tooltip))
{
    // The display must exist before createControls, whose selectBand calls resized and sets the
    // display's bounds.
    display = std::make_unique<EQCurveDisplayComponent>(processor, tree);
    addAndMakeVisible(*display);
    display->updateCurve();
    display->onRefresh = [this] { syncControls(); };

    eqSwitch.setClickingTogglesState(true);
    eqSwitch.setLookAndFeel(&switchLook);
    addAndMakeVisible(eqSwitch);
    // The binding keeps the switch and the eq_bypass parameter in step both ways.
    eqBinding = std::make_unique<ButtonBinding>(tree, "eq_bypass", eqSwitch);

    clearButton.onClick = [this] { clearBands(); };
    clearButton.setLookAndFeel(&buttonLook);
    addAndMakeVisible(clearButton);

    copyButton.onClick = [this] { juce::SystemClipboard::copyTextToClipboard(generateEQConfigXMLString()); };
    copyButton.setLookAndFeel(&buttonLook);
    // Added hidden; nothing on this page makes it visible.
    addChildComponent(copyButton);

    eqSwitch.setTooltip("Bypass Global EQ.");
    clearButton.setTooltip("Resets all bands to default value.");
    // Listening to children lets mouseEnter see the control under the pointer and show its
    // tooltip.
    eqSwitch.addMouseListener(this, true);
    clearButton.addMouseListener(this, true);

    createControls();
}

ParametricEQEditorComponent::~ParametricEQEditorComponent()
{
    for (auto* button : { &clearButton, &copyButton, &eqSwitch })
        button->setLookAndFeel(nullptr);
    display = nullptr;
    bandEditors.clear();
    bandPoints.clear();
}

//==============================================================================
void ParametricEQEditorComponent::createControls()
{
    // Clearing first makes a second call rebuild the controls rather than add a second set.
    bandEditors.clear();
    bandPoints.clear();

    for (int n = 0; n < numBands; ++n)
    {
        auto editor = std::make_unique<BandEditorComponent>(index, n, tree);
        editor->setVisible(false);
        // Closing hides this band's editor and clears the selected index, only when a band is
        // selected.
        editor->onClose = [this, n] {
            if (selectedBand >= 0)
            {
                bandEditors[(size_t) n]->setVisible(false);
                selectedBand = -1;
            }
        };
        addChildComponent(*editor);
        editor->addMouseListener(this, true);
        bandEditors.push_back(std::move(editor));

        auto point = std::make_unique<EQBandPointComponent>(
            n, tree, [this] { return getDisplayArea(); }, [this](int b) { selectBand(b); });
        addAndMakeVisible(*point);
        point->addMouseListener(this, false);
        point->updatePosition();
        bandPoints.push_back(std::move(point));
    }

    // Points and editors were added in turn, so a later editor would cover earlier points; this
    // lifts every point above them without taking focus.
    for (auto& point : bandPoints)
        point->toFront(false);

    if (numBands > 0)
        selectBand(-1);
}

void ParametricEQEditorComponent::selectBand(int b)
{
    // Any index outside -1 .. numBands - 1 selects nothing, e.g. selectBand(numBands) behaves as
    // selectBand(-1).
    if (b < -1 || b >= numBands)
        b = -1;
    for (int n = 0; n < numBands; ++n)
    {
        auto& point = *bandPoints[(size_t) n];
        point.selected = n == b;
        point.repaint();
        bandEditors[(size_t) n]->setVisible(n == b);
    }
    selectedBand = b;
    // resized sets bounds only for the selected editor, so the newly shown one needs this call to
    // get its place.
    resized();
}

//==============================================================================
void ParametricEQEditorComponent::clearBands()
{
    for (int n = 0; n < numBands; ++n)
        for (const char* suffix : { "_freq", "_gain", "_q", "_type", "_bypass" })
            if (auto* parameter = tree.getParameter(bandId(n, suffix)))
            {
                // Each reset is its own gesture so the host records it as one change.
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost(parameter->getDefaultValue());
                parameter->endChangeGesture();
            }
}

juce::String ParametricEQEditorComponent::generateEQConfigXMLString() const
{
    juce::XmlElement root("EQConfig");
    auto* bands = root.createNewChildElement("Bands");
    auto raw = [this](int n, const char* suffix) {
        // A parameter missing from the tree reads as 0.
        const auto* value = tree.getRawParameterValue(bandId(n, suffix));
        return value != nullptr ? value->load() : 0.0f;
    };
    auto addText = [](juce::XmlElement& parent, const char* name, const juce::String& text) {
        parent.createNewChildElement(name)->addTextElement(text);
    };

    for (int n = 0; n < numBands; ++n)
    {
        auto* element = bands->createNewChildElement("Band" + juce::String(n));
        const auto written =
            EqualiserGraph::exportedBand((int) raw(n, "_type"), raw(n, "_freq"), raw(n, "_q"), raw(n, "_gain"));
        // Enable is the inverse of the band's bypass: a raw bypass of 0 writes "true", 1 writes
        // "false".
        addText(*element, "Enable", raw(n, "_bypass") < 0.5f ? "true" : "false");
        addText(*element, "Frequency", EqualiserGraph::configNumber(written.frequency));
        addText(*element, "Q", EqualiserGraph::configNumber(written.q));
        if (written.writesGain)
            addText(*element, "Gain", EqualiserGraph::configNumber(written.gain));
        addText(*element, "FilterType", written.filterType);
    }
    return root.toString();
}

//==============================================================================
juce::Rectangle<float> ParametricEQEditorComponent::getDisplayArea() const
{
    return display != nullptr ? display->getBounds().toFloat() : juce::Rectangle<float>();
}

void ParametricEQEditorComponent::resized()
{
    const auto layout = EqualiserLayout::pageLayout(getLocalBounds());
    eqSwitch.setBounds(layout.eqSwitch);
    clearButton.setBounds(layout.clearButton);
    copyButton.setBounds(layout.copyButton);
    display->setBounds(layout.display);
    // Hidden editors keep whatever bounds they had.
    if (selectedBand >= 0 && selectedBand < (int) bandEditors.size())
        bandEditors[(size_t) selectedBand]->setBounds(layout.bandEditor);
    // Points are placed again because the display they sit on may have moved.
    for (auto& point : bandPoints)
        point->updatePosition();
}

void ParametricEQEditorComponent::setShowing(bool)
{
    // The flag is ignored; the display decides from its own state whether to refresh.
    display->updateRefreshState();
}

juce::Path ParametricEQEditorComponent::getNormalisedResponseCurve()
{
    // The curve is recomputed first so the module tile never gets a stale path.
    display->updateCurve();
    return display->curvePath;
}

void ParametricEQEditorComponent::visibilityChanged()
{
    // Hidden, nothing here follows the parameters; catch up on showing.
    if (isVisible())
    {
        for (auto& point : bandPoints)
        {
            point->updatePosition();
            point->repaint();
        }
        for (auto& editor : bandEditors)
            editor->syncWithParameters();
    }
    // Runs on hiding too, so the display can stop refreshing.
    display->updateRefreshState();
}

void ParametricEQEditorComponent::syncControls()
{
    for (auto& point : bandPoints)
        point->syncWithParameters();
    for (auto& editor : bandEditors)
        editor->syncWithParameters();
}

//==============================================================================
void ParametricEQEditorComponent::mouseEnter(const juce::MouseEvent& e)
{
    if (!tooltipCallback)
        return;
    // The control under the pointer, or the nearest of its parents that
    // carries a tooltip (a knob's text box stands for its knob).
    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
        if (auto* client = dynamic_cast<juce::TooltipClient*>(c))
        {
            const auto text = client->getTooltip();
            // An empty tooltip does not end the search; the loop goes on to the parent.
            if (text.isNotEmpty())
            {
                tooltipCallback(text);
                return;
            }
        }
}

void ParametricEQEditorComponent::mouseExit(const juce::MouseEvent&)
{
    // An empty string clears the tooltip bar.
    if (tooltipCallback)
        tooltipCallback({});
}
