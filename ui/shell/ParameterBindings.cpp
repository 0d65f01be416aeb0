/*
 * Connects a host parameter to a slider, button or combo box in both directions. A parameter
 * change arrives in parameterValueChanged: on the message thread the control is updated at once,
 * while from any other thread the value is stored in atomics and a shared 30 Hz timer shows the
 * latest one. A control's edit goes through ParameterBinding's gesture calls, which open an undo
 * transaction and a host change gesture, with nesting counted so only the outermost begin and end
 * reach the parameter. The control wrappers set ignoreCallbacks while showing a value, so their
 * own listener does not send it back as an edit.
 */
#include "ui/shell/ParameterBindings.h"

#include <vector>

// Every live binding, polled on the message thread for values stored from
// other threads. Bindings are made and destroyed on the message thread only,
// so the list needs no lock.
class ParameterBindingPoller final : private juce::Timer
{
public:
    static constexpr int pollHz = 30;

    void add(ParameterBinding* binding)
    {
        bindings.push_back(binding);
        // The timer runs only while some binding is registered; remove stops it when the last one
        // leaves.
        if (!isTimerRunning())
            startTimerHz(pollHz);
    }

    void remove(ParameterBinding* binding)
    {
        bindings.erase(std::remove(bindings.begin(), bindings.end(), binding), bindings.end());
        if (bindings.empty())
            stopTimer();
    }

private:
    void timerCallback() override
    {
        // A shown value may destroy bindings (a page rebuilding itself): walk
        // a copy and skip those that went.
        const auto snapshot = bindings;
        for (auto* binding : snapshot)
            if (std::find(bindings.begin(), bindings.end(), binding) != bindings.end())
                binding->showPendingValue();
    }

    // Each binding adds itself in its constructor and removes itself in its destructor, so an
    // entry here never outlives its binding.
    std::vector<ParameterBinding*> bindings;
};

namespace
{
juce::RangedAudioParameter& parameterOf(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* parameter = state.getParameter(id);
    jassert(parameter != nullptr);
    return *parameter;
}
} // namespace

//==============================================================================
ParameterBinding::ParameterBinding(juce::RangedAudioParameter& p, std::function<void(float)> show,
                                   juce::UndoManager* um)
    : parameter(p), undoManager(um), showValue(std::move(show))
{
    JUCE_ASSERT_MESSAGE_THREAD
    poller->add(this);
    parameter.addListener(this);
}

ParameterBinding::~ParameterBinding()
{
    JUCE_ASSERT_MESSAGE_THREAD
    parameter.removeListener(this);
    poller->remove(this);
    // Ends a gesture a control left open (a page closed during a drag).
    while (gestureDepth > 0)
        endGesture();
}

void ParameterBinding::sendInitialUpdate()
{
    // Clears any value flagged earlier, since the current value is shown now and the next poll
    // would otherwise show an older one.
    pending.store(false);
    show(parameter.getValue());
}

void ParameterBinding::parameterValueChanged(int, float newValue)
{
    // The value is stored before the flag, so a poll that sees pending reads this value or a later
    // one.
    latestValue.store(newValue);
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        pending.store(false);
        show(newValue);
    }
    else
    {
        pending.store(true);
    }
}

bool ParameterBinding::showPendingValue()
{
    // exchange reads and clears the flag in one step; a value flagged after it sets pending again
    // and shows on the next tick.
    if (!pending.exchange(false))
        return false;
    show(latestValue.load());
    return true;
}

void ParameterBinding::show(float normalisedValue)
{
    // The control gets the parameter's own units: 0.5 on a linear -12..12 range gives 0.
    if (showValue != nullptr)
        showValue(parameter.convertFrom0to1(normalisedValue));
}

void ParameterBinding::setValueAsCompleteGesture(float denormalisedValue)
{
    const auto value = parameter.convertTo0to1(denormalisedValue);
    // An unchanged value returns before any undo transaction or host gesture is opened.
    if (parameter.getValue() == value)
        return;
    beginGesture();
    parameter.setValueNotifyingHost(value);
    endGesture();
}

void ParameterBinding::beginGesture()
{
    // gestureDepth counts nested begins: only the first opens the undo transaction and the host
    // gesture, so a complete-gesture set made while a drag is open joins that drag's gesture.
    if (gestureDepth++ > 0)
        return;
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    parameter.beginChangeGesture();
}

void ParameterBinding::setValueAsPartOfGesture(float denormalisedValue)
{
    const auto value = parameter.convertTo0to1(denormalisedValue);
    if (parameter.getValue() != value)
        parameter.setValueNotifyingHost(value);
}

void ParameterBinding::endGesture()
{
    // An end at depth 0 does nothing; only the end that brings the depth back to 0 closes the host
    // gesture.
    if (gestureDepth == 0 || --gestureDepth > 0)
        return;
    parameter.endChangeGesture();
}

//==============================================================================
SliderBinding::SliderBinding(juce::RangedAudioParameter& p, juce::Slider& s, juce::UndoManager* um)
    : slider(s), binding(p, [this](float v) { show(v); }, um)
{
    // Typed text is parsed by the parameter's own text conversion and mapped to its units, and the
    // shown text is the parameter's text for that value, so the slider reads as the host does.
    slider.valueFromTextFunction = [&p](const juce::String& text)
    { return (double) p.convertFrom0to1(p.getValueForText(text)); };
    slider.textFromValueFunction = [&p](double value) { return p.getText(p.convertTo0to1((float) value), 0); };
    slider.setDoubleClickReturnValue(true, p.convertFrom0to1(p.getDefaultValue()));

    // The slider's range keeps the parameter's own mapping (skew, intervals,
    // custom conversions) whatever start and end the slider is given.
    auto range = p.getNormalisableRange();
    // The lambdas are mutable because each call overwrites the start and end of its own copy of
    // range before mapping.
    auto from0to1 = [range](double start, double end, double normalised) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertFrom0to1((float) normalised);
    };
    auto to0to1 = [range](double start, double end, double mapped) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertTo0to1((float) mapped);
    };
    auto snap = [range](double start, double end, double mapped) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.snapToLegalValue((float) mapped);
    };
    juce::NormalisableRange<double> sliderRange{(double) range.start, (double) range.end, std::move(from0to1),
                                                std::move(to0to1), std::move(snap)};
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange(sliderRange);

    // The first value is shown while ignoreCallbacks is set, so nothing is written back;
    // valueChanged is called directly so a slider whose value already matched still gets its first
    // update.
    binding.sendInitialUpdate();
    slider.valueChanged();
    // The listener is added last, so the setup above never reaches sliderValueChanged.
    slider.addListener(this);
}

SliderBinding::SliderBinding(juce::AudioProcessorValueTreeState& state, const juce::String& id, juce::Slider& s)
    : SliderBinding(parameterOf(state, id), s, state.undoManager)
{
}

SliderBinding::~SliderBinding()
{
    slider.removeListener(this);
}

void SliderBinding::show(float value)
{
    const juce::ScopedValueSetter<bool> guard(ignoreCallbacks, true);
    slider.setValue(value, juce::sendNotificationSync);
}

void SliderBinding::sliderValueChanged(juce::Slider*)
{
    if (ignoreCallbacks)
        return;
    // Typed values, keys and double-click resets come without a drag.
    if (dragging)
        binding.setValueAsPartOfGesture((float) slider.getValue());
    else
        binding.setValueAsCompleteGesture((float) slider.getValue());
}

void SliderBinding::sliderDragStarted(juce::Slider*)
{
    dragging = true;
    binding.beginGesture();
}

void SliderBinding::sliderDragEnded(juce::Slider*)
{
    // A slider that reports only on release sends its value after the drag
    // has ended: hand it over while the gesture is still open.
    binding.setValueAsPartOfGesture((float) slider.getValue());
    dragging = false;
    binding.endGesture();
}

//==============================================================================
ButtonBinding::ButtonBinding(juce::RangedAudioParameter& p, juce::Button& b, juce::UndoManager* um)
    : button(b), binding(p, [this](float v) { show(v); }, um)
{
    binding.sendInitialUpdate();
    button.addListener(this);
}

ButtonBinding::ButtonBinding(juce::AudioProcessorValueTreeState& state, const juce::String& id, juce::Button& b)
    : ButtonBinding(parameterOf(state, id), b, state.undoManager)
{
}

ButtonBinding::~ButtonBinding()
{
    button.removeListener(this);
}

void ButtonBinding::show(float value)
{
    const juce::ScopedValueSetter<bool> guard(ignoreCallbacks, true);
    // Any normalised value from 0.5 up reads as on.
    button.setToggleState(value >= 0.5f, juce::sendNotificationSync);
}

void ButtonBinding::buttonClicked(juce::Button*)
{
    if (!ignoreCallbacks)
        binding.setValueAsCompleteGesture(button.getToggleState() ? 1.0f : 0.0f);
}

//==============================================================================
ComboBoxBinding::ComboBoxBinding(juce::RangedAudioParameter& p, juce::ComboBox& c, juce::UndoManager* um)
    : comboBox(c), parameter(p), binding(p, [this](float v) { show(v); }, um)
{
    binding.sendInitialUpdate();
    comboBox.addListener(this);
}

ComboBoxBinding::ComboBoxBinding(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                 juce::ComboBox& c)
    : ComboBoxBinding(parameterOf(state, id), c, state.undoManager)
{
}

ComboBoxBinding::~ComboBoxBinding()
{
    comboBox.removeListener(this);
}

void ComboBoxBinding::show(float value)
{
    const auto normalised = parameter.convertTo0to1(value);
    // Items are spread evenly over 0..1: with 4 items, 0.66 gives round(0.66 * 3) = 2.
    const auto index = juce::roundToInt(normalised * (float) (comboBox.getNumItems() - 1));
    // An unchanged index returns early, so the box sends no change callback.
    if (index == comboBox.getSelectedItemIndex())
        return;
    const juce::ScopedValueSetter<bool> guard(ignoreCallbacks, true);
    comboBox.setSelectedItemIndex(index, juce::sendNotificationSync);
}

void ComboBoxBinding::comboBoxChanged(juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;
    const auto items = comboBox.getNumItems();
    const auto selected = (float) comboBox.getSelectedItemIndex();
    // The inverse of show: item 2 of 4 gives 2/3, and a box with one item or none gives 0; the
    // result goes back to the parameter's units because the gesture call takes a denormalised
    // value.
    const auto normalised = items > 1 ? selected / (float) (items - 1) : 0.0f;
    binding.setValueAsCompleteGesture(parameter.convertFrom0to1(normalised));
}
