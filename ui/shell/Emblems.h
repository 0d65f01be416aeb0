#pragma once

// The two emblems at the top corners of the main view: vector outlines that
// are scaled to their rectangles and filled in the text colour.

#include <juce_graphics/juce_graphics.h>

namespace Emblems
{
// A raven's head in profile, the product's mark.
const juce::Path& productMark();
// A waveform passing through a speaker cabinet's outline.
const juce::Path& signalMark();

// Fills the outline into the rectangle, proportions kept, centred.
void draw(juce::Graphics& g, const juce::Path& outline, juce::Rectangle<int> area, juce::Colour colour);
} // namespace Emblems
