#pragma once

// The numbers of the main view: its modules, its layout on the design canvas,
// what each observed parameter sets off, and the tuner tile's reading. Pure
// functions; RootComponent wires them up.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace MainView
{
// Module index: 0..9 the slot channels (slot * 2 + channel), then these.
constexpr int numSlots = 5;
constexpr int numSlotChannels = 10;
constexpr int tunerModule = 10;
constexpr int gateModule = 11;
constexpr int equaliserModule = 12;
constexpr int numModules = 13;

inline bool isSlotModule(int module) noexcept { return module >= 0 && module < numSlotChannels; }
inline bool isModule(int module) noexcept { return module >= 0 && module < numModules; }

// "NAM A0" .. "NAM E1", "Tuner", "Gate", "Global EQ".
juce::String moduleName(int module);
// The parameter that bypasses the module; empty outside 0..12.
juce::String bypassParameterId(int module);
// The tooltip of the module's tile.
juce::String moduleTooltip(int module);

extern const char* const channelModeTooltip;

// The parameters the main view follows, in the order it registers them.
constexpr int numObservedParameters = 54;
const std::array<juce::String, numObservedParameters>& observedParameterIds();

// What a change of one observed parameter sets off on the message thread.
enum class Reaction
{
    none,          // not a parameter the view follows
    buttonStates,  // a bypass: refresh every tile's state
    equaliser,     // a global-equaliser band: new response curve, then the tiles
    channelLink,   // a slot's channel link: that slot's channel 0 is selected, the strip laid out again
    channelMode,   // the channel-mode button's text and the layout
    monoMode       // a slot's mono mode: the signal path is drawn again
};

struct Classified
{
    Reaction reaction = Reaction::none;
    int slot = -1; // for channelLink
};

// Never allocates: parameter callbacks run on the audio thread too.
Classified classifyParameter(const juce::String& parameterId) noexcept;

//==============================================================================
// Layout in design pixels.

inline const juce::Rectangle<int> presetBarBounds { 444, 16, 588, 40 };
inline const juce::Rectangle<int> pageArea { 176, 272, 1144, 680 };
inline const juce::Rectangle<int> leftColumn { 8, 272, 160, 680 };
inline const juce::Rectangle<int> rightColumn { 1328, 272, 160, 680 };
inline const juce::Rectangle<int> tooltipBarBounds { 176, 968, 1144, 68 };
inline const juce::Rectangle<int> inputPanelBounds { 16, 536, 144, 408 };
inline const juce::Rectangle<int> outputPanelBounds { 1336, 536, 144, 408 };
inline const juce::Rectangle<int> channelModeButtonBounds { 1336, 442, 144, 88 };
inline const juce::Rectangle<int> tunerTileBounds { 16, 442, 144, 88 };
inline const juce::Rectangle<int> gateTileBounds { 16, 344, 144, 88 };
inline const juce::Rectangle<int> equaliserTileBounds { 1336, 344, 144, 88 };
constexpr float panelCornerRadius = 7.0f;

juce::Rectangle<int> leftEmblemBounds() noexcept;
juce::Rectangle<int> rightEmblemBounds(int viewWidth) noexcept;

// Column j (0..4) of the module strip.
juce::Rectangle<int> slotColumn(int column) noexcept;

// Whether a slot shows its channel 1 (its tile and its page): only in stereo
// channel mode and unlinked. A linked slot plays channel 0's settings on both
// sides, and mono plays channel 0 alone; the link itself is left as set.
bool showsSecondChannel(bool stereoChannelMode, bool linked) noexcept;

// The module a selection lands on: channel 1 of a slot that does not show it
// goes to that slot's channel 0; every other module stays.
int shownModule(int selected, bool stereoChannelMode, bool linked) noexcept;

// Where a slot's tiles go in column j. A slot that shows only channel 0 (see
// showsSecondChannel) has it centred in the column; channel 1's bounds are
// then empty.
struct SlotTiles
{
    juce::Rectangle<int> channel0;
    juce::Rectangle<int> channel1;
};
SlotTiles slotTileBounds(int column, bool channel0Only) noexcept;

// Bounds of the strip's fixed tiles (tuner, gate, equaliser).
juce::Rectangle<int> fixedTileBounds(int module) noexcept;

// Slot indices in processing order from the processor's packed module order
// (three bits per position).
std::array<int, numSlots> orderFromPacked(std::uint32_t packedOrder) noexcept;
} // namespace MainView
