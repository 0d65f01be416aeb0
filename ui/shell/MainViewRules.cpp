/*
 * Turns module indices into display names, bypass parameter identifiers and tooltips, sorts a
 * changed parameter identifier into the reaction the view needs, and gives the fixed rectangles of
 * the main view's layout. A module below numSlotChannels is a slot channel, with module / 2 as the
 * slot and module % 2 as the channel, so module 7 is slot 3, channel 1. The identifiers the
 * classifier compares against are built once into a function-local static, so classifyParameter
 * only compares strings and builds none.
 */
#include "ui/shell/MainViewRules.h"

#include <cmath>

namespace MainView
{
namespace
{
// Maps slot 0..4 to "A".."E" with no range check; each caller here first tests isSlotModule, so
// only module / 2 of a slot module arrives.
juce::String slotLetter(int slot)
{
    return juce::String::charToString(static_cast<juce::juce_wchar>('A' + slot));
}

// The parameter identifiers the reactions compare against, made once so the
// comparisons on a host's audio thread allocate nothing.
struct Ids
{
    std::array<juce::String, numObservedParameters> observed;
    std::array<juce::String, numSlots> channelLink;

    Ids()
    {
        // n counts filled entries: 4 global ids, 4 per slot (20 for five slots) and 5 per band for
        // 6 bands (30) make 54, which the assertion checks against numObservedParameters.
        size_t n = 0;
        for (const char* id : { "tuner_bypass", "eq_bypass", "gate_bypass", "channelMode" })
            observed[n++] = id;
        for (int k = 0; k < numSlots; ++k)
        {
            const auto prefix = "nam" + juce::String(k);
            observed[n++] = prefix + "_bypass_ch0";
            observed[n++] = prefix + "_bypass_ch1";
            observed[n++] = prefix + "_channelLink";
            observed[n++] = prefix + "_monoMode";
            // The link ids are also kept by slot index, so classifyParameter can return which
            // slot's link changed.
            channelLink[(size_t) k] = prefix + "_channelLink";
        }
        for (int b = 0; b < 6; ++b)
            for (const char* suffix : { "_freq", "_gain", "_q", "_type", "_bypass" })
                observed[n++] = "eq_band_" + juce::String(b) + suffix;
        jassert(n == observed.size());
    }
};

const Ids& ids()
{
    // Built on the first call, with the language's once-only initialisation of a local static;
    // later calls only return the reference.
    static const Ids instance;
    return instance;
}
} // namespace

const char* const channelModeTooltip = "Channel mode. Select overall channel configuration between mono or stereo.";

juce::String moduleName(int module)
{
    // Example: module 5 gives slot 2 and channel 1, so "NAM C1".
    if (isSlotModule(module))
        return "NAM " + slotLetter(module / 2) + juce::String(module % 2);
    switch (module)
    {
        case tunerModule: return "Tuner";
        case gateModule: return "Gate";
        case equaliserModule: return "Global EQ";
        default: return {};
    }
}

juce::String bypassParameterId(int module)
{
    if (isSlotModule(module))
        return "nam" + juce::String(module / 2) + "_bypass_ch" + juce::String(module % 2);
    switch (module)
    {
        case tunerModule: return "tuner_bypass";
        case gateModule: return "gate_bypass";
        case equaliserModule: return "eq_bypass";
        default: return {};
    }
}

juce::String moduleTooltip(int module)
{
    if (isSlotModule(module))
        return "NAM " + slotLetter(module / 2)
               + " module. This module can load NAM model files or audio files to use as IR (wav, aif or aiff).";
    switch (module)
    {
        case tunerModule: return "Tuner";
        case gateModule: return "Noise Gate";
        case equaliserModule: return "Global EQ";
        default: return {};
    }
}

const std::array<juce::String, numObservedParameters>& observedParameterIds()
{
    return ids().observed;
}

// The order of tests matters: "eq_bypass" must be caught before the "eq" prefix, or a bypass would
// redraw the curve instead of the tile states, and the link ids must be matched before the final
// scan of the observed list, which holds them too and would report them as plain button states.
Classified classifyParameter(const juce::String& id) noexcept
{
    if (id == "eq_bypass")
        return { Reaction::buttonStates };
    if (id.startsWith("eq"))
        return { Reaction::equaliser };
    if (id == "gate_bypass" || id == "tuner_bypass")
        return { Reaction::buttonStates };
    const auto& links = ids().channelLink;
    for (size_t k = 0; k < links.size(); ++k)
        if (id == links[k])
            return { Reaction::channelLink, static_cast<int>(k) };
    if (id == "channelMode")
        return { Reaction::channelMode };
    if (id.endsWith("_monoMode"))
        return { Reaction::monoMode };
    for (const auto& observed : ids().observed)
        if (id == observed)
            return { Reaction::buttonStates };
    // Anything unmatched, including an id outside the observed list, gives Reaction::none with
    // slot -1.
    return {};
}

juce::Rectangle<int> leftEmblemBounds() noexcept
{
    return { 50, 80, 140, 80 };
}

juce::Rectangle<int> rightEmblemBounds(int viewWidth) noexcept
{
    // The right emblem mirrors the left one's 50-pixel margin: 140 wide, starting 190 before the
    // view's right edge.
    return { viewWidth - 190, 80, 140, 80 };
}

juce::Rectangle<int> slotColumn(int column) noexcept
{
    // Columns sit side by side, 178 apart from x 302: column 0 spans 302..480 and column 4 spans
    // 1014..1192.
    return { 302 + 178 * column, 64, 178, 200 };
}

bool showsSecondChannel(bool stereoChannelMode, bool linked) noexcept
{
    return stereoChannelMode && ! linked;
}

int shownModule(int selected, bool stereoChannelMode, bool linked) noexcept
{
    // Only channel 1 of a slot is redirected; selecting module 7 while slot 3 is linked gives 6.
    if (isSlotModule(selected) && selected % 2 == 1 && ! showsSecondChannel(stereoChannelMode, linked))
        return selected - 1;
    return selected;
}

SlotTiles slotTileBounds(int column, bool channel0Only) noexcept
{
    // Tiles are inset 20 pixels: column 0 gives x 322, and 138 wide ends at 460, 20 short of the
    // column's right edge at 480.
    const int x = slotColumn(column).getX() + 20;
    // A lone tile at y 114 and 100 high is centred on 164, the middle of the column's 64..264
    // span; two tiles stack at 65 and 165, 98 high each.
    if (channel0Only)
        return { { x, 114, 138, 100 }, {} };
    return { { x, 65, 138, 98 }, { x, 165, 138, 98 } };
}

juce::Rectangle<int> fixedTileBounds(int module) noexcept
{
    switch (module)
    {
        case tunerModule: return tunerTileBounds;
        case gateModule: return gateTileBounds;
        case equaliserModule: return equaliserTileBounds;
        default: return {};
    }
}

std::array<int, numSlots> orderFromPacked(std::uint32_t packedOrder) noexcept
{
    std::array<int, numSlots> order {};
    for (int position = 0; position < numSlots; ++position)
        order[(size_t) position] = static_cast<int>((packedOrder >> (3 * position)) & 7u);
    return order;
}
} // namespace MainView
