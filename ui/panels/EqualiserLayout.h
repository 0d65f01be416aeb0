#pragma once

// Where the equaliser page puts its parts, in design pixels (the main view
// gives every module page 1144 x 680).

#include <juce_graphics/juce_graphics.h>

namespace EqualiserLayout
{
struct Page
{
    juce::Rectangle<int> eqSwitch, clearButton, copyButton, display, bandEditor;
};

// The page's parts for its local bounds.
Page pageLayout(juce::Rectangle<int> bounds) noexcept;

struct BandEditor
{
    juce::Rectangle<int> bandSwitch, typeButton;
    juce::Rectangle<int> knobs[3];    // frequency, gain, Q
    juce::Rectangle<int> captions[3];
    juce::Rectangle<int> panel;       // the painted backdrop
};

// A band editor's parts for its local bounds: 588 pixels of content centred.
BandEditor bandEditorLayout(juce::Rectangle<int> bounds) noexcept;
} // namespace EqualiserLayout
