#pragma once

// The colours every standard widget of the editor draws with, set on JUCE's
// default look-and-feel while at least one editor is open.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace DefaultColours
{
struct Entry
{
    int colourId;
    juce::Colour colour;
};

constexpr int count = 24;

// In the order they are set.
const std::array<Entry, count>& table();

// Held by every open editor. The first one records what JUCE's default
// look-and-feel holds for these colours and sets the table; the last one to
// go puts the recorded colours back, so closing an editor never changes the
// look of another instance's open editor, and closing the last one leaves
// the default look-and-feel as it was. Message thread only.
class Scope
{
public:
    Scope();
    ~Scope();

    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    static int activeCount() noexcept;
};
} // namespace DefaultColours
