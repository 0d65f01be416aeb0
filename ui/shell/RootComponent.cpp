/*
 * Builds the main view from the processor and its parameters: master level panels, one page per
 * module, the preset bar, a channel-mode button and one tile per module. Parameter and state-tree
 * callbacks only set bits in the atomic pending mask through flag(). applyPendingChanges()
 * consumes those bits on the message thread, either from handleAsyncUpdate or from the 10 Hz
 * timer, and then re-reads the module order, renames the button, moves the selection, refreshes
 * tiles, lays out and repaints. The timer also drives the tuner tile and polls the slots' file
 * paths. Dragging a slot tile previews a new column order and commits it to the processor on drop.
 */
#include "ui/shell/RootComponent.h"

#include <cmath>

#include "engine/PluginProcessor.h"
#include "ui/look/Theme.h"
#include "ui/panels/PanelFactory.h"
#include "ui/panels/SlotBrowser.h"
#include "ui/shell/Emblems.h"

namespace
{
// State-tree property holding the stored module order; only a change on the root state tree counts
// (see valueTreePropertyChanged).
const juce::Identifier namOrderProperty { "namOrder" };

// A missing parameter reads as false. getValue() is normalised 0..1, so a switch at 1.0 passes the
// 0.5 threshold and one at 0.0 does not.
bool isAbove(const juce::RangedAudioParameter* parameter, float threshold)
{
    return parameter != nullptr && parameter->getValue() > threshold;
}
} // namespace

RootComponent::RootComponent(KorvaneAudioProcessor& owner, juce::AudioProcessorValueTreeState& tree)
    : processor(owner), parameters(tree)
{
    ShellLooks::makeMenuBackgroundTransparent(menuLook);

    // Every panel gets a callback that writes into this view's tooltip bar.
    const PanelFactory::Context context { processor, parameters, makeTooltipCallback() };
    inputLevelPanel = PanelFactory::createMasterLevelPanel(0, context);
    outputLevelPanel = PanelFactory::createMasterLevelPanel(1, context);
    inputLevelPanel->setComponentID("masterInputPanel");
    outputLevelPanel->setComponentID("masterOutputPanel");
    // The factory may leave a page null, which is why each later use of a page checks the pointer
    // first.
    for (int module = 0; module < MainView::numModules; ++module)
        pages[(size_t) module] = PanelFactory::createModulePage(module, context);

    // Seeds the order before the listener is added, so from here on only a namOrder or redirect
    // flag re-reads it.
    committedOrder = MainView::orderFromPacked(processor.getValidatedModuleOrder());
    parameters.state.addListener(this);

    addAndMakeVisible(*inputLevelPanel);
    addAndMakeVisible(*outputLevelPanel);
    presetBar = PanelFactory::createPresetBar(context);
    addAndMakeVisible(*presetBar);

    channelModeParameter = dynamic_cast<juce::AudioParameterChoice*>(parameters.getParameter("channelMode"));
    channelModeButton.setLookAndFeel(&tileLook);
    channelModeButton.onClick = [this] { showChannelModeMenu(); };
    addAndMakeVisible(channelModeButton);

    // With a single input channel, channelMode is forced to index 0 inside a gesture so the host
    // records it. isStereo() reads index 0 as not stereo. The button is then disabled.
    if (processor.getTotalNumInputChannels() == 1)
    {
        if (channelModeParameter != nullptr && channelModeParameter->getIndex() != 0)
        {
            channelModeParameter->beginChangeGesture();
            *channelModeParameter = 0;
            channelModeParameter->endChangeGesture();
        }
        channelModeButton.setEnabled(false);
    }
    // Named after any change above: the view does not listen yet.
    channelModeButton.setButtonText(channelModeParameter != nullptr ? channelModeParameter->getCurrentChoiceName()
                                                                     : juce::String());

    channelModeButton.setComponentID("popupMenuButton");
    // Registered only after the button has been named, so the forced change above raises no flag.
    registerNamParameterListeners(true);

    // Slot-channel pages are added before the tiles and the other pages after them, so in JUCE's
    // z-order the tiles sit above the first group and below the second.
    for (int module = 0; module < MainView::numSlotChannels; ++module)
        if (auto* page = pages[(size_t) module].get())
            addChildComponent(*page);

    for (int module = 0; module < MainView::numModules; ++module)
    {
        auto tile = std::make_unique<ModuleButton>(
            MainView::moduleName(module), MainView::bypassParameterId(module), module, parameters,
            [this](int index) {
                // The clicked index is mapped through shownModule, so a channel that is not shown
                // selects the one its slot does show.
                selectedModule = shownModule(index);
                showEditorForModule(selectedModule);
                updateButtonStates();
            },
            [this](int index) {
                // Clearing only acts on slot modules with a page; other tiles ignore it.
                if (MainView::isSlotModule(index))
                    if (auto* page = pages[(size_t) index].get())
                        page->clearFile();
            });
        tile->tooltipCallback = makeTooltipCallback();
        addAndMakeVisible(*tile);
        tile->setLookAndFeel(&tileLook);
        tiles.push_back(std::move(tile));
    }

    for (int module = MainView::numSlotChannels; module < MainView::numModules; ++module)
        if (auto* page = pages[(size_t) module].get())
            addChildComponent(*page);

    tooltipBar.setColour(juce::Label::textColourId, Palette::text);
    tooltipBar.setJustificationType(juce::Justification::centredLeft);
    tooltipBar.setFont(getThemeFont(Tooltip));
    addAndMakeVisible(tooltipBar);

    for (int module = 0; module < MainView::numModules; ++module)
        tiles[(size_t) module]->setTooltip(MainView::moduleTooltip(module));

    channelModeButton.addMouseListener(this, true);
    channelModeButton.setTooltip(MainView::channelModeTooltip);

    for (int module = 0; module < MainView::numSlotChannels; ++module)
    {
        // A relative or empty path becomes a default File, which loads no thumbnail.
        const auto path = slotPathToShow(processor, module);
        tiles[(size_t) module]->loadThumbnailFromFile(juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    }

    refreshEqualiserCurve();

    // May be null when there is no "reference" parameter; updateTunerTile then falls back to 440
    // Hz.
    referencePitch = parameters.getRawParameterValue("reference");

    updateButtonStates();
    showEditorForModule(selectedModule);
    resized();
    repaint();
    // The timer picks up flags raised off the message thread, since flag() posts nothing there.
    startTimerHz(10);
}

RootComponent::~RootComponent()
{
    // Listeners are removed and any posted update is cancelled first, so no callback reaches a
    // view that is being torn down. The looks are then detached from every component.
    registerNamParameterListeners(false);
    parameters.state.removeListener(this);
    stopTimer();
    cancelPendingUpdate();

    channelModeButton.removeMouseListener(this);
    channelModeButton.setLookAndFeel(nullptr);
    for (auto& tile : tiles)
        tile->setLookAndFeel(nullptr);
}

TooltipCallback RootComponent::makeTooltipCallback()
{
    // The bar belongs to this view, which outlives every panel it owns.
    return [this](const juce::String& text) { setTooltipText(text); };
}

void RootComponent::registerNamParameterListeners(bool add)
{
    for (const auto& id : MainView::observedParameterIds())
    {
        if (add)
            parameters.addParameterListener(id, this);
        else
            parameters.removeParameterListener(id, this);
    }
}

bool RootComponent::getMonoMode(int slot) const
{
    // IDs follow "nam<slot>_monoMode"; for example, slot 1 gives "nam1_monoMode".
    return isAbove(parameters.getParameter("nam" + juce::String(slot) + "_monoMode"), 0.5f);
}

bool RootComponent::getChannelLink(int slot) const
{
    return isAbove(parameters.getParameter("nam" + juce::String(slot) + "_channelLink"), 0.5f);
}

bool RootComponent::isStereo() const
{
    return isAbove(parameters.getParameter("channelMode"), 0.5f);
}

int RootComponent::shownModule(int module) const
{
    // Slot modules come in pairs, so module / 2 is the slot: modules 2 and 3 both belong to slot
    // 1. Which channel shows depends on stereo mode and that slot's link.
    if (! MainView::isSlotModule(module))
        return module;
    return MainView::shownModule(module, isStereo(), getChannelLink(module / 2));
}

ModulePage* RootComponent::getPage(int module) const
{
    return MainView::isModule(module) ? pages[(size_t) module].get() : nullptr;
}

ModuleButton* RootComponent::getTile(int module) const
{
    // An index outside the tiles vector gives null instead of throwing.
    return module >= 0 && module < static_cast<int>(tiles.size()) ? tiles[(size_t) module].get() : nullptr;
}

//==============================================================================
void RootComponent::showEditorForModule(int module)
{
    // Every page is hidden first; an invalid module therefore leaves all pages hidden.
    for (auto& page : pages)
        if (page != nullptr)
        {
            page->setVisible(false);
            page->setShowing(false);
        }

    if (auto* page = getPage(module))
    {
        page->setVisible(true);
        page->setShowing(true);
    }
}

void RootComponent::updateButtonStates()
{
    for (auto& tile : tiles)
    {
        const int module = tile->getModuleIndex();
        tile->selected = module == selectedModule;
        tile->bypassed = isAbove(parameters.getParameter(tile->getBypassParameterId()), 0.5f);

        bool loaded = false;
        if (MainView::isSlotModule(module))
            if (auto* page = getPage(module))
            {
                const auto file = page->getCurrentFile();
                // A slot counts as loaded only when its page holds a non-empty path that exists as
                // a file; only then does the clear button show. Tiles of non-slot modules never
                // show it.
                loaded = file.getFullPathName().isNotEmpty() && file.existsAsFile();
            }
        tile->clearButton.setVisible(loaded);
        tile->bypassSwitch.setVisible(true);
        tile->repaint();
    }
}

void RootComponent::setTooltipText(const juce::String& text)
{
    tooltipBar.setText(text, juce::dontSendNotification);
}

void RootComponent::showTooltips(bool shouldShow)
{
    tooltipsShown = shouldShow;
    tooltipBar.setVisible(shouldShow);
}

void RootComponent::updateNamGui(int module, const juce::String& path)
{
    if (! MainView::isSlotModule(module))
        return;
    // A relative path clears both the thumbnail and the page's last file.
    const auto file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    tiles[(size_t) module]->loadThumbnailFromFile(file);
    if (auto* page = getPage(module))
        page->setLastFile(file);
    updateButtonStates();
}

//==============================================================================
juce::PopupMenu RootComponent::createChannelModeMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLook);
    if (channelModeParameter != nullptr)
    {
        const auto& choices = channelModeParameter->choices;
        for (int i = 0; i < choices.size(); ++i)
            menu.addItem(i + 1, choices[i], true, i == channelModeParameter->getIndex());
    }
    return menu;
}

void RootComponent::showChannelModeMenu()
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(&channelModeButton)
                             .withParentComponent(this)
                             .withMinimumWidth(channelModeButton.getWidth())
                             .withStandardItemHeight(ShellLooks::menuItemHeight());

    // The menu answers asynchronously, so the SafePointer drops the result if the view has been
    // deleted by then.
    juce::Component::SafePointer<RootComponent> safeThis(this);
    createChannelModeMenu().showMenuAsync(options, [safeThis](int result) {
        if (safeThis != nullptr)
            safeThis->applyChannelModeChoice(result);
    });
}

void RootComponent::applyChannelModeChoice(int result)
{
    // Zero (dismissed) and IDs past the choice count are ignored. With three choices, a result of
    // 3 sets index 2.
    if (result <= 0 || channelModeParameter == nullptr || result > channelModeParameter->choices.size())
        return;
    // The parameter tells the host only when the index changes.
    channelModeParameter->beginChangeGesture();
    *channelModeParameter = result - 1;
    channelModeParameter->endChangeGesture();
}

//==============================================================================
void RootComponent::parameterChanged(const juce::String& parameterId, float)
{
    // Can run on any thread that changes a parameter, so it only stores atomics. If two links
    // change before a pass, only the last slot is kept.
    const auto classified = MainView::classifyParameter(parameterId);
    switch (classified.reaction)
    {
        case MainView::Reaction::none: return;
        case MainView::Reaction::buttonStates: flag(buttonStatesPending); break;
        case MainView::Reaction::equaliser: flag(equaliserPending); break;
        case MainView::Reaction::channelLink:
            pendingLinkedSlot.store(classified.slot, std::memory_order_relaxed);
            flag(channelLinkPending);
            break;
        case MainView::Reaction::channelMode: flag(channelModePending); break;
        case MainView::Reaction::monoMode: flag(monoModePending); break;
    }
}

void RootComponent::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes on child trees are ignored even when the property name matches.
    if (property == namOrderProperty && tree == parameters.state)
        flag(orderPending);
}

void RootComponent::valueTreeRedirected(juce::ValueTree&)
{
    flag(statePending);
}

void RootComponent::flag(std::uint32_t bits) noexcept
{
    // Release pairs with the acquire exchange in applyPendingChanges; bits accumulate, so several
    // changes merge into one pass.
    pending.fetch_or(bits, std::memory_order_release);
    // Changes made on the message thread show at once; from any other thread
    // (a host's automation on its audio thread) nothing is posted: the timer
    // picks the flags up.
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void RootComponent::handleAsyncUpdate()
{
    applyPendingChanges();
}

void RootComponent::applyPendingChanges()
{
    // Clearing and reading in one step keeps any flags set during this pass for the next pass.
    auto bits = pending.exchange(0, std::memory_order_acquire);
    if (bits == 0)
        return;

    // The order is re-read first because the layout and cables below depend on it.
    if ((bits & (orderPending | statePending)) != 0)
        readModuleOrder();

    if ((bits & channelModePending) != 0 && channelModeParameter != nullptr)
        channelModeButton.setButtonText(channelModeParameter->getCurrentChoiceName());

    // Mono (or a restored state) may hide the selected channel 1: its slot's
    // channel 0 takes the page.
    if ((bits & (channelModePending | statePending)) != 0 && shownModule(selectedModule) != selectedModule)
    {
        selectedModule = shownModule(selectedModule);
        showEditorForModule(selectedModule);
        bits |= buttonStatesPending;
    }

    if ((bits & channelLinkPending) != 0)
    {
        // Reset to -1 so a later pass without a new link does not re-select. Linking slot 2
        // selects module 4, its channel 0.
        const int slot = pendingLinkedSlot.exchange(-1, std::memory_order_relaxed);
        if (slot >= 0 && slot < MainView::numSlots)
        {
            selectedModule = 2 * slot;
            showEditorForModule(selectedModule);
        }
    }

    if ((bits & equaliserPending) != 0)
        refreshEqualiserCurve();

    if ((bits & (buttonStatesPending | equaliserPending | channelLinkPending | statePending)) != 0)
        updateButtonStates();

    // Order, mode and link changes move tiles, and resized() also rebuilds the cables. A mono
    // change only alters the cables.
    if ((bits & (orderPending | statePending | channelModePending | channelLinkPending)) != 0)
        resized();
    else if ((bits & monoModePending) != 0)
        calculateSignalCables();

    // Repaints for every flag that can change the cables.
    if ((bits & (orderPending | statePending | channelModePending | monoModePending)) != 0)
        repaint();
}

void RootComponent::readModuleOrder()
{
    // The order the audio runs: a stored order that does not name each slot
    // once runs (and shows) as the default order.
    committedOrder = MainView::orderFromPacked(processor.getValidatedModuleOrder());
}

void RootComponent::refreshEqualiserCurve()
{
    auto* page = getPage(MainView::equaliserModule);
    auto* tile = getTile(MainView::equaliserModule);
    // Without a tile whose index matches the equaliser module, nothing is drawn. With no page, the
    // curve is an empty path.
    if (tile == nullptr || tile->getModuleIndex() != MainView::equaliserModule)
        return;
    tile->curve = page != nullptr ? page->getNormalisedResponseCurve() : juce::Path();
    tile->repaint();
}

//==============================================================================
void RootComponent::timerCallback()
{
    applyPendingChanges();
    updateTunerTile();
    pollSlotFiles();
}

void RootComponent::updateTunerTile()
{
    const float pitch = processor.getTuner().frequency.load(std::memory_order_relaxed);
    const float reference = referencePitch != nullptr ? referencePitch->load(std::memory_order_relaxed) : 440.0f;
    // The reading is updated before the tile check, so it keeps tracking even without a tuner
    // tile.
    tunerReading.update(pitch, reference);

    auto* tile = getTile(MainView::tunerModule);
    if (tile == nullptr)
        return;
    bool changed = false;
    const float cents = tunerReading.getCents();
    if (std::isnan(tile->tunerCents) || tile->tunerCents != cents)
    {
        tile->tunerCents = cents;
        changed = true;
    }
    const auto note = TunerScale::noteName(pitch, reference);
    if (note != tile->tunerNote)
    {
        tile->tunerNote = note;
        changed = true;
    }
    // Repaints only when the cents value or the note name changed.
    if (changed)
        tile->repaint();
}

void RootComponent::pollSlotFiles()
{
    for (int module = 0; module < MainView::numSlotChannels; ++module)
    {
        auto path = slotPathToShow(processor, module);
        // Only a changed path refreshes the tile and page, so an unchanged slot costs one string
        // compare per tick.
        if (path != lastPaths[(size_t) module])
        {
            lastPaths[(size_t) module] = path;
            updateNamGui(module, path);
        }
    }
}

//==============================================================================
void RootComponent::resized()
{
    leftEmblem = MainView::leftEmblemBounds();
    rightEmblem = MainView::rightEmblemBounds(getWidth());

    if (presetBar != nullptr)
        presetBar->setBounds(MainView::presetBarBounds);

    const auto& shown = getShownOrder();
    const bool stereo = isStereo();
    for (int column = 0; column < MainView::numSlots; ++column)
    {
        // Columns map to slots through the shown order, and entries outside 0..numSlots-1 are
        // skipped. Slot s owns tiles 2s and 2s+1; the second flag tells slotTileBounds when only
        // channel 0 is shown.
        const int slot = shown[(size_t) column];
        if (slot < 0 || slot >= MainView::numSlots)
            continue;
        const bool both = MainView::showsSecondChannel(stereo, getChannelLink(slot));
        const auto bounds = MainView::slotTileBounds(column, ! both);
        tiles[(size_t) (2 * slot)]->setBounds(bounds.channel0);
        auto& second = *tiles[(size_t) (2 * slot + 1)];
        second.setVisible(both);
        if (both)
            second.setBounds(bounds.channel1);
    }

    channelModeButton.setBounds(MainView::channelModeButtonBounds);
    // Tiles from the tuner onward keep fixed positions whatever the slot order.
    for (int module = MainView::tunerModule; module < MainView::numModules; ++module)
        tiles[(size_t) module]->setBounds(MainView::fixedTileBounds(module));

    pageArea = MainView::pageArea;
    for (auto& page : pages)
        if (page != nullptr)
            page->setBounds(pageArea);

    tooltipBar.setBounds(MainView::tooltipBarBounds);

    inputPanelArea = MainView::inputPanelBounds;
    outputPanelArea = MainView::outputPanelBounds;
    inputLevelPanel->setBounds(inputPanelArea);
    outputLevelPanel->setBounds(outputPanelArea);

    calculateSignalCables();
}

void RootComponent::paint(juce::Graphics& g)
{
    g.fillAll(Palette::window);
    // Cables are drawn before the panels and emblems so those paint over them.
    drawSignalCables(g);

    g.setColour(Palette::panel);
    for (const auto& area : { pageArea, MainView::leftColumn, MainView::rightColumn })
        g.fillRoundedRectangle(area.toFloat(), MainView::panelCornerRadius);

    Emblems::draw(g, Emblems::productMark(), leftEmblem, Palette::text);
    Emblems::draw(g, Emblems::signalMark(), rightEmblem, Palette::text);
}

//==============================================================================
bool RootComponent::isInterestedInDragSource(const SourceDetails& details)
{
    // Only drags whose description names a slot are accepted.
    return ModuleOrder::draggedSlot(details.description) >= 0;
}

void RootComponent::itemDragEnter(const SourceDetails&)
{
    dragging = true;
    // Each drag starts its preview from the committed order.
    previewOrder = committedOrder;
}

void RootComponent::itemDragMove(const SourceDetails& details)
{
    const int slot = ModuleOrder::draggedSlot(details.description);
    if (slot < 0)
        return;
    const int at = ModuleOrder::insertionIndex(ModuleOrder::slotColumns(), details.localPosition);
    // The candidate is always built from the committed order, not the previous preview, so moves
    // do not compound. Returning on an unchanged candidate avoids relaying out on every mouse
    // move.
    const auto candidate = ModuleOrder::moved(committedOrder, slot, at);
    if (candidate == previewOrder)
        return;
    previewOrder = candidate;
    // The tiles move to their preview columns; the cables keep to the
    // committed order until the drop.
    resized();
}

void RootComponent::itemDragExit(const SourceDetails&)
{
    dragging = false;
    // Lays out again with dragging cleared.
    resized();
}

void RootComponent::itemDropped(const SourceDetails&)
{
    // A drop without a preceding enter is ignored.
    if (! dragging)
        return;
    committedOrder = previewOrder;
    dragging = false;
    // Stored through the processor's normaliser, like every other order.
    processor.setNamOrder(ModuleOrder::toLetters(committedOrder));
    resized();
    repaint();
}

void RootComponent::calculateSignalCables()
{
    // Per-slot mono flags, together with stereo mode, shape the cable paths.
    std::array<bool, MainView::numSlots> mono {};
    for (int slot = 0; slot < MainView::numSlots; ++slot)
        mono[(size_t) slot] = getMonoMode(slot);
    signalCables = ModuleOrder::signalCables(ModuleOrder::slotColumns(), committedOrder, isStereo(), mono);
}

void RootComponent::drawSignalCables(juce::Graphics& g)
{
    g.setColour(juce::Colours::darkgrey.withAlpha(0.6f));
    // Stroked 4 px wide with mitred joins and butt caps.
    g.strokePath(signalCables, juce::PathStrokeType(4.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
bool RootComponent::isTile(const juce::Component* component) const
{
    for (auto& tile : tiles)
        if (component == tile.get())
            return true;
    return false;
}

void RootComponent::mouseEnter(const juce::MouseEvent& event)
{
    // Any component under the mouse with a non-empty tooltip wins. Otherwise only the channel-mode
    // button or one of its children shows the button's tooltip.
    auto* under = event.originalComponent;
    if (auto* client = dynamic_cast<juce::TooltipClient*>(under))
    {
        const auto tip = client->getTooltip();
        if (tip.isNotEmpty())
        {
            setTooltipText(tip);
            return;
        }
    }
    if (under != nullptr && (under == &channelModeButton || channelModeButton.isParentOf(under)))
        setTooltipText(channelModeButton.getTooltip());
}

void RootComponent::mouseExit(const juce::MouseEvent& event)
{
    auto* under = event.originalComponent;
    // Leaving a tile or the channel-mode button clears the bar; leaving anything else keeps the
    // text.
    if (under != nullptr && (isTile(under) || under == &channelModeButton || channelModeButton.isParentOf(under)))
        setTooltipText({});
}
