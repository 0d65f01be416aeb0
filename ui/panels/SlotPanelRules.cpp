/*
 * Works out, from a slot channel's flags, which controls are enabled and shown, which meters
 * appear, and where the tone row and the advanced column go, in design pixels of the 1144-wide
 * page. The functions keep no state. linkEnabled takes the result of enabledControls, and
 * advancedColumn takes the result of advancedVisibility.
 */
#include "ui/panels/SlotPanelRules.h"

namespace SlotPanel
{
Enabled enabledControls(bool bypassed, bool eqBypassed, bool stereo, bool linked, bool isNam) noexcept
{
    // A bypassed channel disables every group here. The module bypass and advanced buttons are not
    // part of Enabled.
    const bool live = ! bypassed;
    Enabled e;
    e.levels = live;
    e.toneKnobs = live && ! eqBypassed;
    e.mixPhaseDelay = live;
    e.monoAndLink = live && stereo;
    // Pan works only on an unlinked stereo channel, where each side is set separately.
    e.pan = live && ! linked && stereo;
    e.latency = live && isNam;
    e.lengthAndIrMode = live && ! isNam;
    return e;
}

AdvancedVisibility advancedVisibility(bool show, bool stereo, bool linked, bool monoMode, bool isNam) noexcept
{
    AdvancedVisibility v;
    v.mix = v.phase = v.delay = show;
    v.link = show && stereo;
    // The mono switch appears only in linked stereo, and pan only in unlinked stereo outside mono
    // mode, so the two never show together.
    v.mono = show && stereo && linked;
    v.pan = show && stereo && ! monoMode && ! linked;
    v.latency = show && isNam;
    v.irMode = v.length = show && ! isNam;
    return v;
}

bool linkEnabled(const Enabled& enabled, bool show, bool monoMode) noexcept
{
    return enabled.monoAndLink && show && ! monoMode;
}

MeterVisibility meterVisibility(bool stereo, bool linked, int channel) noexcept
{
    MeterVisibility m;
    // For example, unlinked stereo on channel 1 shows only the right pair, and mono on either
    // channel shows only the left pair.
    const bool left = ! stereo || linked || channel == 0;
    const bool right = stereo && (linked || channel == 1);
    m.inputLeft = m.outputLeft = left;
    m.inputRight = m.outputRight = right;
    return m;
}

MeterLevels meterLevels(bool bypassed, const MeterLevels& processorLevels) noexcept
{
    // A bypassed channel gets the default struct, which is -100 dB on all four meters.
    return bypassed ? MeterLevels {} : processorLevels;
}

std::optional<bool> isNamForExtension(const juce::String& extension)
{
    const auto ext = extension.toLowerCase();
    if (ext == ".nam")
        return true;
    if (ext == ".wav" || ext == ".aif" || ext == ".aiff")
        return false;
    return std::nullopt;
}

juce::String initialBandCaption(int band)
{
    return "Band " + juce::String(band);
}

juce::Rectangle<int> browserBounds(bool advancedShown) noexcept
{
    // The browser gives up 210 pixels to the advanced column: 1144 becomes 934.
    return { 0, 0, advancedShown ? 934 : 1144, 440 };
}

namespace
{
constexpr int knobWidth = 130;
constexpr int rowLeft = 166;  // the input knob's right edge
constexpr int rowRight = 956; // the output knob's x
} // namespace

int toneRowStart(int visibleKnobs) noexcept
{
    // The 790-pixel gap between the input and output knobs is centred. With 3 knobs: 166 + (790 -
    // 390) / 2 = 366. With all 6: 166 + 5 = 171.
    return rowLeft + (rowRight - rowLeft - visibleKnobs * knobWidth) / 2;
}

juce::Rectangle<int> toneKnobBounds(int position, int visibleKnobs) noexcept
{
    return { toneRowStart(visibleKnobs) + position * knobWidth, 496, knobWidth, 154 };
}

juce::Rectangle<int> toneLabelBounds(int position, int visibleKnobs) noexcept
{
    return { toneRowStart(visibleKnobs) + position * knobWidth, 454, knobWidth, 28 };
}

std::array<Placed, numAdvancedItems> advancedColumn(const AdvancedVisibility& v) noexcept
{
    std::array<Placed, numAdvancedItems> placed {};
    // The column starts 8 pixels below the advanced button, at 48 + 8 = 56.
    int t = advancedButtonBounds.getBottom() + 8;

    auto slider = [&](AdvancedItem item, bool visible, int controlX, int controlWidth) {
        if (! visible)
            return;
        // A slider is a 23-pixel label above a 32-pixel control, and the next item starts 61
        // pixels lower.
        placed[(size_t) item] = { { 969, t, 132, 23 }, { controlX, t + 23, controlWidth, 32 } };
        t += 61;
    };
    auto toggle = [&](AdvancedItem item, bool visible, int advance) {
        if (! visible)
            return;
        // Switches have no label, and each caller gives its own advance (35 or 29).
        placed[(size_t) item] = { {}, { 979, t, 112, 23 } };
        t += advance;
    };

    // The order of these calls is the order top to bottom. For a capture with everything shown,
    // mix starts at 56, phase at 117, delay at 152 and latency at 213.
    slider(AdvancedItem::mix, v.mix, 969, 132);
    toggle(AdvancedItem::phase, v.phase, 35);
    slider(AdvancedItem::delay, v.delay, 969, 126);
    slider(AdvancedItem::latency, v.latency, 969, 126);
    slider(AdvancedItem::irMode, v.irMode, 949, 172);
    slider(AdvancedItem::length, v.length, 969, 132);
    toggle(AdvancedItem::mono, v.mono, 35);
    toggle(AdvancedItem::link, v.link, 29);
    slider(AdvancedItem::pan, v.pan, 969, 132);
    return placed;
}
} // namespace SlotPanel
