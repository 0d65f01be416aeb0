#pragma once

// The editor's main view on the 1500 x 1040 design canvas: the preset bar,
// the module strip (slot tiles in processing order, the tuner, gate and
// equaliser tiles, the channel-mode button), the master level panels, the
// page of the selected module and the tooltip bar.
//
// It follows 54 parameters and the module order. Their callbacks may come on
// any thread, the host's audio thread included, so they only set flags; the
// message thread applies them, at once when the change came from the message
// thread and otherwise at the next tick of the 10 Hz timer.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/panels/ModuleButton.h"
#include "ui/panels/ModulePage.h"
#include "ui/panels/TunerComponent.h"
#include "ui/shell/MainViewRules.h"
#include "ui/shell/ModuleOrder.h"
#include "ui/shell/ShellLooks.h"

class KorvaneAudioProcessor;

class RootComponent : public juce::Component,
                      public juce::AudioProcessorValueTreeState::Listener,
                      public juce::ValueTree::Listener,
                      public juce::DragAndDropContainer,
                      public juce::DragAndDropTarget,
                      private juce::Timer,
                      private juce::AsyncUpdater
{
public:
    RootComponent(KorvaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~RootComponent() override;

    // Shows the page of one module and runs only its timers; any other value
    // hides every page.
    void showEditorForModule(int module);
    // Every tile's selected, bypassed and loaded state.
    void updateButtonStates();
    // The text of the tooltip bar, set also while the bar is hidden.
    void setTooltipText(const juce::String& text);
    void showTooltips(bool shouldShow);
    // A slot channel's new file goes to its tile and its page.
    void updateNamGui(int module, const juce::String& path);
    void registerNamParameterListeners(bool add);
    bool getMonoMode(int slot) const;
    bool getChannelLink(int slot) const;
    bool isStereo() const;
    // The module a selection of `module` shows: a slot's channel 1 that the
    // strip does not show (mono, or a linked slot) gives its channel 0.
    int shownModule(int module) const;

    // What the tiles and pages pass to show a tooltip in the bar.
    TooltipCallback makeTooltipCallback();

    // Applies what the listeners have flagged since the last time.
    void applyPendingChanges();

    int getSelectedModule() const noexcept { return selectedModule; }
    bool areTooltipsShown() const noexcept { return tooltipsShown; }
    const std::array<int, MainView::numSlots>& getCommittedOrder() const noexcept { return committedOrder; }
    // The order the slot columns show: the drag's preview while a slot tile
    // is dragged, the committed order otherwise.
    const ModuleOrder::Order& getShownOrder() const noexcept { return dragging ? previewOrder : committedOrder; }
    bool isDraggingSlot() const noexcept { return dragging; }
    const juce::Path& getSignalCables() const noexcept { return signalCables; }
    ModulePage* getPage(int module) const;
    ModuleButton* getTile(int module) const;
    juce::TextButton& getChannelModeButton() noexcept { return channelModeButton; }
    const juce::Label& getTooltipBar() const noexcept { return tooltipBar; }
    // The channel-mode menu as the button shows it, and what its result does:
    // item r > 0 sets choice r - 1; 0 (dismissed) changes nothing.
    juce::PopupMenu createChannelModeMenu();
    void applyChannelModeChoice(int result);
    float getTunerTileCents() const noexcept { return tunerReading.getCents(); }

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

    void parameterChanged(const juce::String& parameterId, float newValue) override;
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected(juce::ValueTree& tree) override;

    // Slot tiles dragged to another column reorder the slots.
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    // The cables behind the slot tiles, from the committed order, the
    // channel mode and each slot's mono mode.
    void calculateSignalCables();

private:
    enum PendingBits : std::uint32_t
    {
        buttonStatesPending = 1u << 0,
        equaliserPending = 1u << 1,
        channelLinkPending = 1u << 2,
        channelModePending = 1u << 3,
        monoModePending = 1u << 4,
        orderPending = 1u << 5,
        statePending = 1u << 6,
    };

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void flag(std::uint32_t bits) noexcept;
    void showChannelModeMenu();
    void readModuleOrder();
    void drawSignalCables(juce::Graphics& g);
    void refreshEqualiserCurve();
    void updateTunerTile();
    void pollSlotFiles();
    bool isTile(const juce::Component* component) const;

    // Last known file of each slot channel; empty until the first tick.
    std::array<juce::String, MainView::numSlotChannels> lastPaths;

    ShellLooks::ModuleTileLook tileLook;
    ShellLooks::MenuLook menuLook;

    juce::Rectangle<int> pageArea, inputPanelArea, outputPanelArea;
    juce::Rectangle<int> leftEmblem, rightEmblem;

    juce::Label tooltipBar;
    bool tooltipsShown = true;

    std::unique_ptr<juce::Component> inputLevelPanel, outputLevelPanel;

    KorvaneAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

    std::unique_ptr<juce::Component> presetBar;

    // Indexed by module index.
    std::array<std::unique_ptr<ModulePage>, MainView::numModules> pages;
    std::vector<std::unique_ptr<ModuleButton>> tiles;

    juce::TextButton channelModeButton;
    juce::AudioParameterChoice* channelModeParameter = nullptr;

    int selectedModule = 0;
    ModuleOrder::Order committedOrder = ModuleOrder::defaultOrder;
    ModuleOrder::Order previewOrder = ModuleOrder::defaultOrder;
    bool dragging = false;
    juce::Path signalCables;

    // The tuner tile's smoothed reading.
    TunerScale::CentsSmoother tunerReading;
    std::atomic<float>* referencePitch = nullptr;

    // Set by the listeners on any thread, taken by the message thread.
    std::atomic<std::uint32_t> pending { 0 };
    std::atomic<int> pendingLinkedSlot { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RootComponent)
};
