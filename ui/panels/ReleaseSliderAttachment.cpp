/*
 * Keeps a slider and a parameter in step through a ParameterAttachment. Parameter changes reach
 * the slider through setSliderValue, and slider changes reach the parameter through the listener
 * callbacks. The constructor sets up the texts, the default and the range before
 * sendInitialUpdate, and it adds itself as a listener only after that first sync. A drag opens a
 * gesture when it starts, and at its end the final slider value is pushed before the gesture is
 * closed.
 */
#include "ui/panels/ReleaseSliderAttachment.h"

ReleaseSliderAttachment::ReleaseSliderAttachment(juce::RangedAudioParameter& parameter, juce::Slider& s,
                                                 juce::UndoManager* undoManager)
    : slider(s), attachment(parameter, [this](float value) { setSliderValue(value); }, undoManager)
{
    slider.valueFromTextFunction = [&parameter](const juce::String& text) {
        return (double) parameter.convertFrom0to1(parameter.getValueForText(text));
    };
    slider.textFromValueFunction = [&parameter](double value) {
        return parameter.getText(parameter.convertTo0to1((float) value), 0);
    };
    // A double-click returns the slider to the parameter's default, turned from normalised form
    // into slider units.
    slider.setDoubleClickReturnValue(true, parameter.convertFrom0to1(parameter.getDefaultValue()));

    // The slider maps through the parameter's own range, skew included.
    auto range = parameter.getNormalisableRange();
    // Each lambda copies the parameter's range and swaps in the bounds the slider passes. The
    // conversion then keeps the parameter's own mapping even when the slider hands over its own
    // start and end.
    auto from0to1 = [range](double start, double end, double normalised) mutable {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertFrom0to1((float) normalised);
    };
    auto to0to1 = [range](double start, double end, double value) mutable {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertTo0to1((float) value);
    };
    auto snap = [range](double start, double end, double value) mutable {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.snapToLegalValue((float) value);
    };
    juce::NormalisableRange<double> sliderRange { (double) range.start, (double) range.end, std::move(from0to1),
                                                  std::move(to0to1), std::move(snap) };
    // The custom functions do the mapping, so interval, skew and symmetry are copied across by
    // hand. This keeps them in the slider's range as well.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange(sliderRange);

    // This pushes the parameter's current value into the slider through setSliderValue, so it does
    // not echo back as a parameter change.
    attachment.sendInitialUpdate();
    // This gives the slider's own valueChanged hook the starting value once. The listener is not
    // attached yet, so nothing is sent to the parameter.
    slider.valueChanged();
    slider.addListener(this);
}

ReleaseSliderAttachment::~ReleaseSliderAttachment()
{
    slider.removeListener(this);
}

void ReleaseSliderAttachment::setSliderValue(float newValue)
{
    // The flag is reset on return. While it is set, the synchronous sliderValueChanged that
    // setValue triggers does not write the value back into the parameter.
    const juce::ScopedValueSetter<bool> ignoring(ignoreCallbacks, true);
    slider.setValue(newValue, juce::sendNotificationSync);
}

void ReleaseSliderAttachment::sliderValueChanged(juce::Slider*)
{
    // Wheel moves and typed values arrive inside their own gesture; the late
    // report of a drag finds the parameter already at the value.
    if (! ignoreCallbacks)
        attachment.setValueAsPartOfGesture((float) slider.getValue());
}

void ReleaseSliderAttachment::sliderDragStarted(juce::Slider*)
{
    attachment.beginGesture();
}

void ReleaseSliderAttachment::sliderDragEnded(juce::Slider*)
{
    // This sends the value the drag ended at while the gesture is still open. The slider's later
    // release-time report then finds the parameter already holding it.
    if (! ignoreCallbacks)
        attachment.setValueAsPartOfGesture((float) slider.getValue());
    attachment.endGesture();
}
