#pragma once

// What the main view needs of the pages it shows in its page area: the slot
// panels (module index 0..9), the tuner (10), the noise gate (11) and the
// global equaliser (12). Each page overrides what applies to it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Hovering a control sends its tooltip text; leaving it sends an empty text.
// The main view shows the text in its tooltip bar.
using TooltipCallback = std::function<void(const juce::String&)>;

class ModulePage : public juce::Component
{
public:
    ~ModulePage() override = default;

    // The main view shows one page at a time. A page starts its timers when
    // it becomes the one shown and stops them when it stops showing (slot
    // pages also reveal their current file in their browser then).
    virtual void setShowing(bool /*showing*/) {}

    // Slot pages: the slot channel now holds this file (empty: nothing).
    virtual void setLastFile(const juce::File& /*file*/) {}
    // Slot pages: the file the page's browser shows as current.
    virtual juce::File getCurrentFile() const { return {}; }
    // Slot pages: empties the slot channel through the page's loader.
    virtual void clearFile() {}

    // Equaliser page: the response curve in unit coordinates (0..1 on both
    // axes), brought up to date first; empty when the page draws none.
    virtual juce::Path getNormalisedResponseCurve() { return {}; }
};
