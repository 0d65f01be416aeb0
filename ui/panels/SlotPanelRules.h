#pragma once

// The numbers of a slot channel's page: which controls are enabled and shown
// for the channel's state, where everything goes on the page, what the meters
// show and what the knobs are called. Pure functions; NamComponent wires them
// up.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace SlotPanel
{
constexpr int numToneKnobs = 6;

// The channel's state as the page follows it.
struct Flags
{
    bool bypassed = false;   // the channel's `_bypass`
    bool eqBypassed = false; // its tone stack's `_bypassEq`
    bool stereo = false;     // `channelMode` is Stereo
    bool linked = false;     // the slot's `_channelLink`
    bool monoMode = false;   // the slot's `_monoMode`
    bool isNam = true;       // holds (or expects) a capture rather than an impulse response
};

// Enabled controls (each with its caption label where it has one). The module
// bypass and the advanced buttons are always enabled.
struct Enabled
{
    bool levels = false;    // input and output knobs, tone bypass button
    bool toneKnobs = false; // the six tone knobs
    bool mixPhaseDelay = false;
    bool monoAndLink = false;
    bool pan = false;
    bool latency = false;
    bool lengthAndIrMode = false;

    bool operator==(const Enabled& o) const noexcept
    {
        return levels == o.levels && toneKnobs == o.toneKnobs && mixPhaseDelay == o.mixPhaseDelay
               && monoAndLink == o.monoAndLink && pan == o.pan && latency == o.latency
               && lengthAndIrMode == o.lengthAndIrMode;
    }
};
Enabled enabledControls(bool bypassed, bool eqBypassed, bool stereo, bool linked, bool isNam) noexcept;

// The advanced column's controls and their labels.
struct AdvancedVisibility
{
    bool mix = false, phase = false, delay = false, latency = false, irMode = false, length = false;
    bool mono = false, link = false, pan = false;

    bool operator==(const AdvancedVisibility& o) const noexcept
    {
        return mix == o.mix && phase == o.phase && delay == o.delay && latency == o.latency && irMode == o.irMode
               && length == o.length && mono == o.mono && link == o.link && pan == o.pan;
    }
};
AdvancedVisibility advancedVisibility(bool show, bool stereo, bool linked, bool monoMode, bool isNam) noexcept;

// The link switch is usable only while the channel is live in stereo and the
// slot is not forced to mono (unlinking then would hide the mono switch that
// is on).
bool linkEnabled(const Enabled& enabled, bool show, bool monoMode) noexcept;

struct MeterVisibility
{
    bool inputLeft = false, inputRight = false, outputLeft = false, outputRight = false;

    bool operator==(const MeterVisibility& o) const noexcept
    {
        return inputLeft == o.inputLeft && inputRight == o.inputRight && outputLeft == o.outputLeft
               && outputRight == o.outputRight;
    }
};
// Linked stereo shows all four; unlinked stereo shows channel 0's page the
// left pair and channel 1's page the right pair; mono only the left pair.
MeterVisibility meterVisibility(bool stereo, bool linked, int channel) noexcept;

// What the four meters show: the processor's levels, or silence (-100 dB)
// while the channel is bypassed.
struct MeterLevels
{
    float inputLeft = -100.0f, inputRight = -100.0f, outputLeft = -100.0f, outputRight = -100.0f;
};
MeterLevels meterLevels(bool bypassed, const MeterLevels& processorLevels) noexcept;

// A file's extension decides the mode: ".nam" a capture, ".wav", ".aif" and
// ".aiff" an impulse response (any case); nothing for any other extension,
// which keeps the mode as it was.
std::optional<bool> isNamForExtension(const juce::String& extension);

// Captions and visibility of the knobs, set from a file's control
// configuration; the defaults apply to an empty channel and to a file without
// a configuration.
struct ControlLabels
{
    std::array<bool, numToneKnobs> bandVisible { true, true, true, false, false, false };
    std::array<juce::String, numToneKnobs> bandCaption { "Bass", "Mid", "Treble", "-", "-", "-" };
    bool inputVisible = true;
    juce::String inputCaption { "Input" };
    bool outputVisible = true;
    juce::String outputCaption { "Output" };
};

// The caption of a tone knob before any file has been applied: "Band 3".
juce::String initialBandCaption(int band);

//==============================================================================
// Layout of the page in design pixels (the page is 1144 x 680).

inline const juce::Rectangle<int> mainArea { 8, 448, 1128, 224 };
inline const juce::Rectangle<int> advancedArea { 936, 56, 200, 380 };
constexpr float areaCornerRadius = 7.0f;

inline const juce::Rectangle<int> inputLeftMeterBounds { 16, 456, 8, 208 };
inline const juce::Rectangle<int> inputRightMeterBounds { 28, 456, 8, 208 };
inline const juce::Rectangle<int> inputLabelBounds { 36, 454, 130, 28 };
inline const juce::Rectangle<int> inputKnobBounds { 36, 496, 130, 154 };
inline const juce::Rectangle<int> outputLabelBounds { 956, 454, 130, 28 };
inline const juce::Rectangle<int> outputKnobBounds { 956, 496, 130, 154 };
inline const juce::Rectangle<int> outputLeftMeterBounds { 1108, 456, 8, 208 };
inline const juce::Rectangle<int> outputRightMeterBounds { 1120, 456, 8, 208 };
// At the input knob's right edge - 15 and bottom - 40; the tone bypass at the
// output knob's x - 25 on the same line.
inline const juce::Rectangle<int> moduleBypassBounds { 151, 610, 40, 40 };
inline const juce::Rectangle<int> toneBypassBounds { 931, 610, 40, 40 };
inline const juce::Rectangle<int> advancedButtonBounds { 936, 8, 200, 40 };

// The library browser across the top, narrower while the advanced column shows.
juce::Rectangle<int> browserBounds(bool advancedShown) noexcept;

// The visible tone knobs, centred between the input and output knobs:
// position j of n visible knobs.
int toneRowStart(int visibleKnobs) noexcept;
juce::Rectangle<int> toneKnobBounds(int position, int visibleKnobs) noexcept;
juce::Rectangle<int> toneLabelBounds(int position, int visibleKnobs) noexcept;

// The advanced column, top to bottom; hidden entries take no room.
enum class AdvancedItem
{
    mix,
    phase,
    delay,
    latency,
    irMode,
    length,
    mono,
    link,
    pan
};
constexpr int numAdvancedItems = 9;

struct Placed
{
    juce::Rectangle<int> label; // empty for the switches, which have none
    juce::Rectangle<int> control;
};
// Indexed by AdvancedItem; a hidden item gets empty rectangles.
std::array<Placed, numAdvancedItems> advancedColumn(const AdvancedVisibility& visible) noexcept;
} // namespace SlotPanel
