#include "ui/shell/PluginEditor.h"

#include "engine/PluginProcessor.h"
#include "state/LibraryDatabase.h"
#include "ui/shell/EditorNotices.h"

#include <algorithm>
#include <cmath>
#include <utility>

KorvaneAudioProcessorEditor::KorvaneAudioProcessorEditor(KorvaneAudioProcessor& owner,
                                                         juce::AudioProcessorValueTreeState& tree)
    : juce::AudioProcessorEditor(owner),
      mainView(owner, tree),
      audioProcessor(owner),
      parameters(tree)
{
    ShellLooks::makeMenuBackgroundTransparent(menuLook);

    defaultColours.emplace();

    addAndMakeVisible(mainView);
    addAndMakeVisible(aboutPage);
    preferencesPage = std::make_unique<PreferencesComponent>(audioProcessor, audioProcessor.getSettings());
    addAndMakeVisible(*preferencesPage);

    juce::Component::SafePointer<KorvaneAudioProcessorEditor> safeThis(this);
    preferencesPage->closeCallback = [safeThis] {
        if (safeThis != nullptr)
            safeThis->showPage(Page::home);
    };
    preferencesPage->settingsSavedCallback = [safeThis](bool scaleChanged) {
        if (safeThis != nullptr)
            safeThis->applySettingsSaved(scaleChanged);
    };
    preferencesPage->tooltipCallback = [safeThis](const juce::String& text) {
        if (safeThis != nullptr)
            safeThis->mainView.setTooltipText(text);
    };
    aboutPage.onClose = [safeThis] {
        if (safeThis != nullptr)
            safeThis->showPage(Page::home);
    };

    addAndMakeVisible(pageMenuButton);
    pageMenuButton.setLookAndFeel(&pageMenuButtonLook);
    pageMenuButton.onClick = [safeThis] {
        if (safeThis != nullptr)
            safeThis->showPageMenu();
    };

    // Every page fills its own area; the editor fills what a host's window of
    // other proportions leaves beside them.
    setOpaque(true);

    pointerButtonDown = [this] { return askDisplayForPointerButtons(); };

    // The scale as the settings object holds it now, before the reload below.
    // This first size lays out and scales every page.
    setEditorSize(loadScaleFactor());

    // Resizable by the host and by the corner, within a sixth to four times
    // the canvas (and the display) and at the canvas's proportions. The
    // limits go on only now: set on the empty window they would first shrink
    // it to the minimum and store that as the scale.
    setResizable(true, true);
    applySizeLimits(displayUserArea());

    auto& settings = audioProcessor.getSettings();
    const bool readBefore = settings.hasBeenRead();
    audioProcessor.reloadSettingsFile();
    // Read only now: the page showed the defaults that stood in for them.
    if (!readBefore && settings.hasBeenRead())
        preferencesPage->showStoredSettings();
    mainView.showTooltips(settings.getBoolValue("showTooltip", true));

    showPage(Page::home);

    addChildComponent(settingsNotice);
    // A library change that could not be written is told as soon as it
    // fails while this window is open, not only at the next poll.
    audioProcessor.getLibraryDatabase().addListener(&librarySaves);
    refreshNotices();
    startTimer(noticeTimer, noticeIntervalMs);
}

KorvaneAudioProcessorEditor::~KorvaneAudioProcessorEditor()
{
    audioProcessor.getLibraryDatabase().removeListener(&librarySaves);
    stopTimer(noticeTimer);
    // A window closed right after the user resized it keeps that scale; the
    // same rules judge it as if resizing had rested.
    settleResize();
    pageMenuButton.setLookAndFeel(nullptr);
    // Favourites and tags edited in this window are written at once; the
    // window never waits for another process's lock to go.
    audioProcessor.getLibraryDatabase().flushPendingSave(LibraryDatabase::saveTimeoutMs);
}

float KorvaneAudioProcessorEditor::loadScaleFactor() const
{
    auto& settings = audioProcessor.getSettings();
    if (! settings.containsKey("scaleFactor"))
        return EditorScaling::fallbackScale;
    return EditorScaling::storedScaleFromText(settings.getValue("scaleFactor"));
}

void KorvaneAudioProcessorEditor::saveScaleFactor(float scale)
{
    if (! std::isfinite(scale))
        return;
    audioProcessor.getSettings().setValue("scaleFactor", static_cast<double>(EditorScaling::clampStoredScale(scale)));
}

EditorScaling::PointerWatch::Answer KorvaneAudioProcessorEditor::askDisplayForPointerButtons() const
{
    // Only a window on a display can be dragged, and only then is there a
    // display to ask (JUCE asks it without checking that it has one).
    const auto* peer = getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return std::nullopt;
    return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

juce::Rectangle<int> KorvaneAudioProcessorEditor::displayUserArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Before a host shows the editor it is on no display yet: the main one.
    const auto* display = getPeer() != nullptr ? displays.getDisplayForRect(getScreenBounds()) : nullptr;
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

void KorvaneAudioProcessorEditor::applySizeLimits(juce::Rectangle<int> userArea)
{
    auto* limits = getConstrainer();
    if (limits == nullptr)
        return;
    if (designHeight > 0)
        limits->setFixedAspectRatio(EditorScaling::aspectRatio);
    const auto largest = EditorScaling::largestWindowFor(userArea);
    limits->setSizeLimits(EditorScaling::minWidth, EditorScaling::minHeight, largest.getWidth(), largest.getHeight());
}

void KorvaneAudioProcessorEditor::setEditorSize(float scale)
{
    const auto userArea = displayUserArea();
    applySizeLimits(userArea);

    // The settings keep the scale as the user entered it; the window takes
    // the largest scale up to it that leaves room on the display for a
    // host's frame. The pages take what that (rounded) window holds whole.
    const auto size = EditorScaling::windowBoundsForScale(EditorScaling::scaleToFit(scale, userArea));
    // The host answers with the size asked for, or keeps the one the window has.
    if (! getLocalBounds().isEmpty())
        addRequestAnswer(EditorScaling::scaleForWindow(getWidth(), getHeight()));
    layOutPages(EditorScaling::scaleForWindow(size.getWidth(), size.getHeight()));
    addRequestAnswer(appliedScale);
    // This scale replaces whatever resizes from outside were settling on.
    stopTimer(settleTimer);
    resizeStart.reset();
    resizeByUser = false;

    const juce::ScopedValueSetter<bool> applying(applyingScale, true);
    setSize(size.getWidth(), size.getHeight());
    laidOutSize = getLocalBounds();
}

void KorvaneAudioProcessorEditor::layOutPages(float scale)
{
    appliedScale = scale;
    mainView.setBounds(0, 0, designWidth, designHeight);
    preferencesPage->setBounds(0, 0, designWidth, EditorScaling::pageHeight);
    aboutPage.setBounds(0, 0, designWidth, EditorScaling::pageHeight);
    pageMenuButton.setBounds(designWidth - 50, 10, 40, 40);
    settingsNotice.setBounds(0, 0, designWidth, designHeight);

    const auto transform = juce::AffineTransform::scale(scale);
    for (juce::Component* page : { static_cast<juce::Component*>(&mainView),
                                   static_cast<juce::Component*>(preferencesPage.get()),
                                   static_cast<juce::Component*>(&aboutPage),
                                   static_cast<juce::Component*>(&pageMenuButton),
                                   static_cast<juce::Component*>(&settingsNotice) })
        page->setTransform(transform);

    preferencesPage->setScalePercentText(juce::String(EditorScaling::scalePercent(scale)));
}

void KorvaneAudioProcessorEditor::paint(juce::Graphics& g)
{
    // Only what a window of other proportions leaves beside the pages shows.
    g.fillAll(Palette::window);
}

void KorvaneAudioProcessorEditor::resized()
{
    if (designHeight < 1 || getWidth() < 1 || getHeight() < 1)
        return;
    // The whole canvas fits the window; a host's window of other proportions
    // keeps its size (the editor paints what lies beyond the canvas), so the
    // window never shrinks under the host, and no control lies outside it.
    const float scale = EditorScaling::scaleForWindow(getWidth(), getHeight());
    if (! applyingScale)
        noteResizeFromOutside();
    layOutPages(scale);
    laidOutSize = getLocalBounds();
    pageMenuButton.toFront(false);
    if (settingsNotice.isVisible())
        settingsNotice.toFront(false);
}

void KorvaneAudioProcessorEditor::showPage(Page page)
{
    currentPage = page;
    mainView.setVisible(true);
    preferencesPage->setVisible(page == Page::preferences);
    aboutPage.setVisible(page == Page::about);
    pageMenuButton.setVisible(page == Page::home);
}

juce::PopupMenu KorvaneAudioProcessorEditor::createPageMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLook);
    juce::Component::SafePointer<KorvaneAudioProcessorEditor> safeThis(this);
    const auto entry = [&menu, safeThis](const juce::String& text, Page page) {
        menu.addItem(text, [safeThis, page] {
            if (safeThis != nullptr)
                safeThis->showPage(page);
        });
    };
    entry("Home", Page::home);
    entry("Preferences", Page::preferences);
    entry("About", Page::about);
    return menu;
}

void KorvaneAudioProcessorEditor::showPageMenu()
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(&pageMenuButton)
                             .withParentComponent(&mainView)
                             .withMinimumWidth(100)
                             .withStandardItemHeight(ShellLooks::menuItemHeight());
    createPageMenu().showMenuAsync(options);
}

void KorvaneAudioProcessorEditor::applySettingsSaved(bool scaleChanged)
{
    mainView.showTooltips(audioProcessor.getSettings().getBoolValue("showTooltip", true));
    // A Save of other fields leaves the window as the host and the user made it.
    if (scaleChanged)
        setEditorSize(loadScaleFactor());
}

void KorvaneAudioProcessorEditor::noteResizeFromOutside()
{
    // Hosts resize for reasons of their own (a 1-pixel moment, the old size
    // sent back after each step of a drag, a fit to the display): only the
    // window they leave once resizing rests tells what the user chose.
    if (! resizeStart.has_value())
        resizeStart = laidOutSize;
    if (pointer.resizeIsUsers(pointerButtonDown()))
        resizeByUser = true;
    startTimer(settleTimer, resizeSettleMs);
}

void KorvaneAudioProcessorEditor::addRequestAnswer(float scale)
{
    if (EditorScaling::answersRequest(scale, requestAnswers))
        return;
    if (requestAnswers.size() == maxRequestAnswers)
        requestAnswers.erase(requestAnswers.begin());
    requestAnswers.push_back(scale);
}

void KorvaneAudioProcessorEditor::settleResize()
{
    stopTimer(settleTimer);
    if (! resizeStart.has_value())
        return;
    const auto before = *std::exchange(resizeStart, std::nullopt);
    const bool byUser = std::exchange(resizeByUser, false);
    // Judged on the window, setting and display as they are now.
    if (EditorScaling::settledResizeSetsScale(before, getLocalBounds(), requestAnswers, loadScaleFactor(),
                                              displayUserArea(), byUser))
    {
        saveScaleFactor(EditorScaling::scaleForWindow(getWidth(), getHeight()));
        // The user has taken the window over: a size asked for earlier is theirs again.
        requestAnswers.clear();
    }
}

void KorvaneAudioProcessorEditor::timerCallback(int timerId)
{
    if (timerId == settleTimer)
    {
        settleResize();
        return;
    }
    // A button held since before the editor opened counts once it is let go.
    if (! pointer.hasSeenButtonsUp())
        pointer.observe(pointerButtonDown());
    refreshNotices();
    markNoticesSeenIfOnScreen();
}

bool KorvaneAudioProcessorEditor::isOnScreen() const
{
    return getPeer() != nullptr && isShowing();
}

void KorvaneAudioProcessorEditor::refreshNotices()
{
    auto& board = audioProcessor.getNotices();
    EditorNotices::gather(audioProcessor.getSettings(), audioProcessor.getLibraryDatabase(), board);
    const auto revision = board.revision();
    if (revision == noticesRead)
        return;
    noticesRead = revision;

    bool changed = false;
    for (const auto& notice : board.pending())
    {
        const auto same = std::find_if(noticesShown.begin(), noticesShown.end(),
                                       [&](const PendingNotices::Notice& n) { return n.key == notice.key; });
        if (same == noticesShown.end())
            noticesShown.push_back(notice);
        else if (same->id != notice.id)
            *same = notice;
        else
            continue;
        changed = true;
    }
    if (! changed)
        return;

    // A changed box has to be seen again.
    noticesOnScreen = false;
    const auto box = EditorNotices::boxFor(noticesShown);
    juce::Component::SafePointer<KorvaneAudioProcessorEditor> safeThis(this);
    settingsNotice.show(box.title, box.message, "OK", [safeThis] {
        if (safeThis != nullptr)
            safeThis->dismissNotices();
    });
    settingsNotice.toFront(false);
}

void KorvaneAudioProcessorEditor::markNoticesSeenIfOnScreen()
{
    if (noticesShown.empty() || noticesOnScreen || ! settingsNotice.isShowing() || ! isOnScreen())
        return;
    noticesOnScreen = true;
    markShownNoticesSeen();
}

void KorvaneAudioProcessorEditor::dismissNotices()
{
    markShownNoticesSeen();
    noticesShown.clear();
    noticesOnScreen = false;
}

void KorvaneAudioProcessorEditor::markShownNoticesSeen()
{
    std::vector<std::uint64_t> ids;
    for (const auto& notice : noticesShown)
        ids.push_back(notice.id);
    audioProcessor.getNotices().markSeen(ids);
}
