#pragma once

// A tile of the module strip: shows whether its module is selected and
// bypassed, carries a bypass switch and, on slot tiles, a clear button; its
// face shows the loaded file's picture, the tuner's note and cents, the
// equaliser's curve, or the tile's name. Slot tiles start the drag that
// reorders the slots.

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/panels/ModulePage.h"
#include "ui/panels/Thumbnail.h"

namespace ModuleTile
{
constexpr int tunerIndex = 10;
constexpr int gateIndex = 11;
constexpr int equaliserIndex = 12;
constexpr int dragThreshold = 5;

// Whether a drag of a tile by `distance` pixels with `mods` held starts
// moving its slot: slot tiles only, left button, beyond the threshold.
bool startsDrag(int moduleIndex, juce::ModifierKeys mods, int distance) noexcept;

inline bool isSlotTile(int moduleIndex) noexcept
{
    return moduleIndex >= 0 && moduleIndex <= 9;
}

// The tile's areas for its local bounds.
juce::Rectangle<int> clearButtonBounds(juce::Rectangle<int> local) noexcept;
juce::Rectangle<int> switchBounds(juce::Rectangle<int> local) noexcept;
juce::Rectangle<float> innerArea(juce::Rectangle<float> local) noexcept;
// The room for the picture, aw x ah (either may be negative).
juce::Point<int> pictureRoom(int width, int height) noexcept;

// The mini tuner's places in the tile: the note line and the bar; empty when
// the tile is too small to draw it.
struct MiniTuner
{
    juce::Rectangle<float> noteLine;
    juce::Rectangle<float> bar;
    float segmentWidth = 0.0f;
    bool drawsNote = false;
    bool drawsBar = false;
};
MiniTuner miniTuner(juce::Rectangle<int> local) noexcept;
} // namespace ModuleTile

//==============================================================================
class BypassSwitch : public juce::Button
{
public:
    BypassSwitch() : juce::Button("BypassSwitch") {}
    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;
};

//==============================================================================
class ModuleButton : public juce::TextButton
{
public:
    ModuleButton(const juce::String& name, const juce::String& bypassParameterId, int moduleIndex,
                 juce::AudioProcessorValueTreeState& parameters, std::function<void(int)> onSelect,
                 std::function<void(int)> onClear);
    ~ModuleButton() override;

    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;
    void resized() override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    // Shows the file a slot channel holds: nothing for an empty channel,
    // "Missing file", or the file's name until its picture, looked up and
    // decoded off the message thread, comes back (the name stays when there
    // is none).
    void loadThumbnailFromFile(const juce::File& file);
    void updateCachedThumbnail();

    int getModuleIndex() const noexcept { return moduleIndex; }
    const juce::String& getBypassParameterId() const noexcept { return bypassParameterId; }
    bool isSlotTile() const noexcept { return ModuleTile::isSlotTile(moduleIndex); }

    const juce::Image& getPicture() const noexcept { return picture; }
    const juce::Image& getScaledPicture() const noexcept { return scaledPicture; }
    // True while a picture look-up started here has not come back.
    bool isLoadingThumbnail() const noexcept { return pictureRequest.isPending(); }
    // The background picture loader every tile of the process shares.
    Thumbnail::Loader& getLoader() noexcept { return pictureRequest.getLoader(); }

    // Set by the main view after construction.
    TooltipCallback tooltipCallback;
    // Sends the tooltip of the tile or child entered (even an empty one), or
    // an empty text for none.
    void sendTooltip(juce::Component* entered);

    // State written by the main view.
    bool selected = false;
    bool bypassed = false;
    float tunerCents = 0.0f;
    juce::String tunerNote {"C0"};
    // The equaliser's response in unit coordinates (0 .. 1 both ways).
    juce::Path curve;

    // Shown by the main view only on slot tiles whose channel holds a file.
    juce::TextButton clearButton {"x"};
    BypassSwitch bypassSwitch;

private:
    void toggleBypass();
    void drawName(juce::Graphics& g, juce::Rectangle<float> inner);
    void drawMiniTuner(juce::Graphics& g);
    void setPicture(const juce::Image& image, const juce::String& newText);

    const int moduleIndex;
    const juce::String bypassParameterId;
    juce::AudioProcessorValueTreeState& parameters;
    std::function<void(int)> onSelect;
    std::function<void(int)> onClear;

    // Hands the children's enter and exit to the tile's tooltip handling, and
    // nothing else: their clicks must not also click the tile.
    struct ChildHover : juce::MouseListener
    {
        explicit ChildHover(ModuleButton& t) : tile(t) {}
        void mouseEnter(const juce::MouseEvent& e) override { tile.sendTooltip(e.eventComponent); }
        void mouseExit(const juce::MouseEvent&) override { tile.sendTooltip(nullptr); }
        ModuleButton& tile;
    };
    ChildHover childHover {*this};

    juce::Image picture;
    juce::Image scaledPicture;
    // The existing file whose picture was last looked up.
    juce::File lookedUpFile;
    // Stopped by the next look-up and when the tile goes.
    Thumbnail::Request pictureRequest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModuleButton)
};
