#pragma once

// The one place the main view gets its panels from. A panel that is not built
// yet is a placeholder; as the panels land, they are returned from here.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "ui/panels/ModulePage.h"

class KorvaneAudioProcessor;

namespace PanelFactory
{
struct Context
{
    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    // Sets the main view's tooltip bar.
    TooltipCallback tooltip;
};

// The page of a module index (0..9 slot channel, 10 tuner, 11 gate, 12
// equaliser); nullptr outside 0..12.
std::unique_ptr<ModulePage> createModulePage(int moduleIndex, const Context& context);

// The master level panel beside the pages: kind 0 the input panel (left),
// 1 the output panel (right). It feeds its own meters from the processor.
std::unique_ptr<juce::Component> createMasterLevelPanel(int kind, const Context& context);

// The preset bar at the top of the main view.
std::unique_ptr<juce::Component> createPresetBar(const Context& context);
} // namespace PanelFactory
