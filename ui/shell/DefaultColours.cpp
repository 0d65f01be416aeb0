/*
 * Applies a fixed table of colours to the default look while at least one Scope lives, and
 * restores the earlier colours when the last Scope ends. Scopes are counted: only the first
 * records and sets the colours, and only the last restores them, both on the message thread. The
 * look is held by weak reference, so if it has been deleted in between, the restore is skipped.
 */
#include "ui/shell/DefaultColours.h"

namespace DefaultColours
{
namespace
{
juce::Colour argb(const char* text)
{
    return juce::Colour::fromString(text);
}

// The colours saved from the look, one per table entry, with each index matching the same index in
// table().
struct Recorded
{
    juce::WeakReference<juce::LookAndFeel> look;
    std::array<juce::Colour, count> colours;
};

// Number of live Scopes, shared by all of them and touched only on the message thread.
int users = 0;
Recorded recorded;
} // namespace

const std::array<Entry, count>& table()
{
    // Built once on first use; its order must match recorded.colours.
    static const std::array<Entry, count> entries { {
        { juce::Slider::thumbColourId, juce::Colours::orange.darker(1.2f) },
        { juce::Slider::trackColourId, argb("ff6d6d6d") },
        { juce::Slider::backgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxTextColourId, argb("ffe3e3e3") },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Slider::rotarySliderOutlineColourId, argb("ff222222") },
        { juce::Slider::rotarySliderFillColourId, argb("ff222222") },
        { juce::ToggleButton::textColourId, argb("ffe3e3e3") },
        { juce::ToggleButton::tickColourId, argb("ff888888") },
        { juce::ToggleButton::tickDisabledColourId, argb("ff444444") },
        { juce::TextButton::buttonColourId, argb("ff111111") },
        { juce::TextButton::textColourOnId, argb("ffe3e3e3") },
        { juce::TextButton::textColourOffId, argb("ffe3e3e3") },
        { juce::TextButton::buttonOnColourId, argb("ff444444") },
        { juce::ComboBox::textColourId, argb("ffe3e3e3") },
        { juce::ComboBox::outlineColourId, argb("ff444444") },
        { juce::ComboBox::backgroundColourId, argb("ff1a1a1a") },
        { juce::ComboBox::arrowColourId, argb("ff888888") },
        { juce::ComboBox::buttonColourId, argb("ff2c2c2c") },
        { juce::PopupMenu::backgroundColourId, argb("ff1a1a1a") },
        { juce::PopupMenu::highlightedBackgroundColourId, argb("ff333333") },
        { juce::PopupMenu::textColourId, argb("ffe3e3e3") },
        { juce::PopupMenu::highlightedTextColourId, argb("ffe3e3e3") },
    } };
    return entries;
}

Scope::Scope()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (users++ > 0)
        return;

    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    recorded.look = &look;
    // Read before any colour is set, so the saved values are the ones in place before the first
    // scope.
    for (size_t i = 0; i < table().size(); ++i)
        recorded.colours[i] = look.findColour(table()[i].colourId);

    for (const auto& entry : table())
        look.setColour(entry.colourId, entry.colour);
}

Scope::~Scope()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (--users > 0)
        return;

    // Restored on the object that was changed, also when another one has
    // become the default since.
    if (auto* look = recorded.look.get())
        for (size_t i = 0; i < table().size(); ++i)
            look->setColour(table()[i].colourId, recorded.colours[i]);
    // Cleared so that a later first Scope records afresh and the colours are never restored twice.
    recorded.look = nullptr;
}

int Scope::activeCount() noexcept
{
    return users;
}
} // namespace DefaultColours
