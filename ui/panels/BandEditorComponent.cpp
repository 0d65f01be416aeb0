/*
 * Builds the editor for one band. It has a type button that pops up the choices of the band's
 * choice parameter. It has three rotary knobs with captions, bound to the band's frequency, gain
 * and Q parameters. It has a band switch bound to "_bypass", and a close button, added hidden,
 * that forwards to onClose. Changes to the type parameter reach parameterChanged: on the message
 * thread the button text is refreshed at once, and on any other thread a flag is left for
 * syncWithParameters. paint and resized both take their rectangles from
 * EqualiserLayout::bandEditorLayout, so the panel and the controls line up.
 */
#include "ui/panels/BandEditorComponent.h"

#include "ui/look/Theme.h"
#include "ui/panels/EqualiserLayout.h"

namespace
{
// The three arrays are indexed by knob number k, in the same order: frequency, gain, Q.
const char* const knobSuffixes[] = { "_freq", "_gain", "_q" };
const char* const captionTexts[] = { "Freq", "Gain", "Q" };
const char* const knobTooltips[] = { " Frequency.", " Gain.", " Q (Resonance)." };
} // namespace

BandEditorComponent::BandEditorComponent(int, int b, juce::AudioProcessorValueTreeState& t)
    : tree(t), band(b), typeId("eq_band_" + juce::String(b) + "_type")
{
    // IDs use the 0-based band and tooltips the 1-based one: band 2 gives "eq_band_2_freq" and
    // "Band 3 Frequency.".
    const auto prefix = "eq_band_" + juce::String(band);
    const auto tipPrefix = "Band " + juce::String(band + 1);

    menuLook.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    typeMenu.setLookAndFeel(&menuLook);

    // The result is null when the ID is absent or is not a choice parameter; the type methods
    // check for null before use.
    typeParameter = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter(typeId));
    typeButton.setLookAndFeel(&typeButtonLook);
    typeButton.setComponentID("popupMenu");
    typeButton.onClick = [this] { showTypeMenu(); };
    typeButton.setTooltip(tipPrefix + " Filter Type.");
    // The text is set before the listener is added, so the button shows the current choice from
    // the start.
    refreshTypeText();
    addAndMakeVisible(typeButton);
    tree.addParameterListener(typeId, this);

    for (int k = 0; k < 3; ++k)
    {
        auto& knob = knobs[(size_t) k];
        knob = std::make_unique<juce::Slider>(juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
        knob->setComponentID("eqSlider");
        knob->setLookAndFeel(&knobLook);
        knob->setTooltip(tipPrefix + knobTooltips[k]);
        addAndMakeVisible(*knob);
        // The binding is declared after the knobs, so it is destroyed before the knob it holds a
        // reference to.
        knobBindings[(size_t) k] = std::make_unique<SliderBinding>(
            tree, prefix + knobSuffixes[k], *knob);

        auto& caption = captions[(size_t) k];
        caption = std::make_unique<juce::Label>(juce::String(), captionTexts[k]);
        caption->setJustificationType(juce::Justification::centred);
        caption->setLookAndFeel(&captionLook);
        addAndMakeVisible(*caption);
    }

    // The binding keeps the toggle state and the bypass parameter in step.
    bandSwitch.setClickingTogglesState(true);
    bandSwitch.setLookAndFeel(&switchLook);
    bandSwitch.setTooltip(tipPrefix + " Bypass.");
    addAndMakeVisible(bandSwitch);
    switchBinding =
        std::make_unique<ButtonBinding>(tree, prefix + "_bypass", bandSwitch);

    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    // Added as a child but left invisible.
    addChildComponent(closeButton);
}

BandEditorComponent::~BandEditorComponent()
{
    // The listener goes first, so no callback runs while members are being torn down; the
    // components are then detached from their look members.
    tree.removeParameterListener(typeId, this);
    typeMenu.setLookAndFeel(nullptr);
    typeButton.setLookAndFeel(nullptr);
    bandSwitch.setLookAndFeel(nullptr);
    for (auto& knob : knobs)
        knob->setLookAndFeel(nullptr);
    for (auto& caption : captions)
        caption->setLookAndFeel(nullptr);
}

//==============================================================================
void BandEditorComponent::parameterChanged(const juce::String&, float)
{
    // Host automation arrives on any thread: there only a flag, taken by the
    // page's refresh.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshTypeText();
    else
        typeChanged.store(true);
}

void BandEditorComponent::syncWithParameters()
{
    // exchange reads and clears the flag in one step, so a change flagged between a separate read
    // and reset would not be lost.
    if (typeChanged.exchange(false))
        refreshTypeText();
}

void BandEditorComponent::refreshTypeText()
{
    if (typeParameter != nullptr)
        typeButton.setButtonText(typeParameter->choices[typeParameter->getIndex()]);
}

// The menu is rebuilt on each open so the tick follows the current choice; item IDs are index + 1
// because 0 means dismissed.
void BandEditorComponent::showTypeMenu()
{
    if (typeParameter == nullptr)
        return;
    typeMenu.clear();
    const int current = typeParameter->getIndex();
    for (int i = 0; i < typeParameter->choices.size(); ++i)
        typeMenu.addItem(i + 1, typeParameter->choices[i], true, i == current);

    // With the MenuItem height of 28, items are roundToInt(37.8) = 38 pixels high; the menu is at
    // least 40 pixels wider than the button.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(&typeButton)
                             .withMinimumWidth(typeButton.getWidth() + 40)
                             .withStandardItemHeight(juce::roundToInt(1.35f * getThemeFontHeight(MenuItem)));
    // If the editor is deleted while the menu is open, the SafePointer is null and the result is
    // dropped.
    typeMenu.showMenuAsync(options, [safe = juce::Component::SafePointer<BandEditorComponent>(this)](int result) {
        if (safe != nullptr)
            safe->applyTypeMenuResult(result);
    });
}

void BandEditorComponent::applyTypeMenuResult(int result)
{
    // Rejects 0 (dismissed) and out-of-range IDs: with four choices, ID 5 is ignored and ID 4
    // selects index 3.
    if (typeParameter == nullptr || result <= 0 || result > typeParameter->choices.size())
        return;
    const int index = result - 1;
    // Picking the current choice records no gesture.
    if (index == typeParameter->getIndex())
        return;
    // A menu choice is one recorded change for the host.
    typeParameter->beginChangeGesture();
    *typeParameter = index;
    typeParameter->endChangeGesture();
}

//==============================================================================
void BandEditorComponent::paint(juce::Graphics& g)
{
    // The panel is drawn at 90% opacity, so the graph shows faintly through it.
    g.setColour(Palette::window.withAlpha(0.9f));
    g.fillRoundedRectangle(EqualiserLayout::bandEditorLayout(getLocalBounds()).panel.toFloat(), 7.0f);
}

void BandEditorComponent::resized()
{
    const auto layout = EqualiserLayout::bandEditorLayout(getLocalBounds());
    bandSwitch.setBounds(layout.bandSwitch);
    typeButton.setBounds(layout.typeButton);
    for (int k = 0; k < 3; ++k)
    {
        knobs[(size_t) k]->setBounds(layout.knobs[k]);
        captions[(size_t) k]->setBounds(layout.captions[k]);
    }
}
