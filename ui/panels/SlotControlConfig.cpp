/*
 * Turns the engine's control configuration into what a slot page shows. isConfigFromFile tells a
 * configuration read from a file apart from the built-in sources. controlLabelsFor starts from the
 * ControlLabels defaults and copies in visibility and any non-empty captions.
 */
#include "ui/panels/SlotControlConfig.h"

namespace SlotPanel
{
bool isConfigFromFile(const juce::String& configSource)
{
    // An empty source also counts as not coming from a file.
    return configSource.isNotEmpty() && configSource != ControlConfigFiles::defaultCaptureSource
           && configSource != ControlConfigFiles::defaultImpulseResponseSource;
}

ControlLabels controlLabelsFor(const ControlConfig& config)
{
    ControlLabels labels;
    for (int band = 0; band < numToneKnobs; ++band)
    {
        const auto& b = config.bandConfig[(size_t) band];
        // The knob shows only if the band is both visible and enabled.
        labels.bandVisible[(size_t) band] = b.visible && b.enabled;
        // A blank labelName keeps the default caption, such as "Bass" or "-".
        if (b.labelName.isNotEmpty())
            labels.bandCaption[(size_t) band] = b.labelName;
    }
    labels.inputVisible = config.inputControl.visible;
    if (config.inputControl.labelName.isNotEmpty())
        labels.inputCaption = config.inputControl.labelName;
    labels.outputVisible = config.outputControl.visible;
    if (config.outputControl.labelName.isNotEmpty())
        labels.outputCaption = config.outputControl.labelName;
    return labels;
}
} // namespace SlotPanel
