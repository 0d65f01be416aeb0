#pragma once

// Korvane's editor window: the main view, the preferences page and the about
// page on one design canvas of 1500 x 1040, drawn through one scale transform
// at which the whole canvas fits the window; the factor is kept in the shared
// settings.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/LibraryDatabase.h"
#include "state/PendingNotices.h"
#include "ui/look/Overlays.h"
#include "ui/look/Theme.h"
#include "ui/shell/AboutComponent.h"
#include "ui/shell/DefaultColours.h"
#include "ui/shell/EditorScaling.h"
#include "ui/shell/PreferencesComponent.h"
#include "ui/shell/RootComponent.h"
#include "ui/shell/ShellLooks.h"

class KorvaneAudioProcessor;

class KorvaneAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::MultiTimer
{
public:
    enum class Page
    {
        home,
        preferences,
        about
    };

    KorvaneAudioProcessorEditor(KorvaneAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~KorvaneAudioProcessorEditor() override;

    // "scaleFactor" from the shared settings, clamped to 0.25 .. 2.0 (1.0
    // when missing or unreadable).
    float loadScaleFactor() const;
    // Stores the scale clamped to 0.25 .. 2.0. A resize stores only a scale
    // the user chose (a drag of the corner or of the host window's frame,
    // made with a pointer button held) and the host kept: once resizes from
    // outside have settled, what the window then draws, unless the host only
    // put back the size it had, fitted it to a smaller display or answered a
    // size the editor asked for, with that size or the one the window had
    // (EditorScaling::settledResizeSetsScale). A size the host gives by
    // itself (the geometry a project restores) is shown, never stored.
    void saveScaleFactor(float scale);
    // How long resizes from outside must rest before the window's scale is
    // judged: a host that answers each step of a drag on the corner with the
    // old size does so well within it.
    static constexpr int resizeSettleMs = 500;
    // True from a resize from outside until that judgement (made at once
    // when the editor closes first).
    bool isResizeSettling() const noexcept { return resizeStart.has_value(); }
    // Whether a pointer button is down, asked of the display the window is
    // on (the X server, which knows of a window manager's drag of the host
    // window's frame); nothing while the window is on no display. Tests
    // stand in for the user's hand here: none may press a button on the
    // display parallel tests share.
    std::function<EditorScaling::PointerWatch::Answer()> pointerButtonDown;
    // Whether the buttons have been seen up since the editor opened: from
    // then on a held one is a drag of the user's.
    bool hasSeenPointerButtonsUp() const noexcept { return pointer.hasSeenButtonsUp(); }
    // Sizes the window to this scale, or to the largest scale below it that
    // leaves room on the display for a host's frame and toolbar, and lays
    // every page out at it.
    void setEditorSize(float scale);

    void paint(juce::Graphics&) override;
    void resized() override;

    void showPage(Page page);
    Page getPage() const noexcept { return currentPage; }
    // The page menu as its button shows it; each entry acts through a safe
    // pointer to the editor.
    juce::PopupMenu createPageMenu();

    float getAppliedScale() const noexcept { return appliedScale; }
    RootComponent& getMainView() noexcept { return mainView; }
    PreferencesComponent& getPreferencesPage() noexcept { return *preferencesPage; }
    AboutComponent& getAboutPage() noexcept { return aboutPage; }
    juce::TextButton& getPageMenuButton() noexcept { return pageMenuButton; }
    // Shows what waits on the process's notice board (a settings or library
    // database file set aside, a settings file left unread, a library change
    // not written). An editor built
    // and dropped unseen takes nothing from it: the notices leave the board
    // once this box was on screen, or the user dismissed it.
    AlertOverlay& getSettingsNotice() noexcept { return settingsNotice; }
    // Shown, on the desktop and not minimised: what a user can see.
    bool isOnScreen() const;

    // The user area of the display the editor is on (the main display before
    // it shows); empty when no display is known.
    juce::Rectangle<int> displayUserArea() const;

private:
    enum TimerId
    {
        noticeTimer,
        settleTimer
    };
    static constexpr int noticeIntervalMs = 200;
    void timerCallback(int timerId) override;

    // Takes what the shared files have to tell onto the board and shows what
    // is new there; marks what the box shows as seen once it is on screen.
    void refreshNotices();
    void markNoticesSeenIfOnScreen();
    void dismissNotices();
    void markShownNoticesSeen();

    // A resize from outside starts (or extends) a settling; its end judges
    // the window the host left.
    void noteResizeFromOutside();
    void settleResize();

    void showPageMenu();
    void applySettingsSaved(bool scaleChanged);
    void applySizeLimits(juce::Rectangle<int> userArea);
    // Bounds and transforms of the pages at this scale.
    void layOutPages(float scale);

    // Held for the editor's whole life: the theme's typeface cache and the
    // default widget colours are given back when the last editor goes. The
    // colours are set once the main view (and whatever it makes the default
    // look-and-feel) exists, and given back after every page is gone.
    ThemeUserScope themeUser;
    std::optional<DefaultColours::Scope> defaultColours;

    ShellLooks::PageMenuButtonLook pageMenuButtonLook;
    ShellLooks::MenuLook menuLook;

    RootComponent mainView;
    std::unique_ptr<PreferencesComponent> preferencesPage;
    AboutComponent aboutPage;
    juce::TextButton pageMenuButton { ". . ." };
    AlertOverlay settingsNotice;

    // Called on the message thread when a library save failed.
    struct LibrarySaves : LibraryDatabase::Listener
    {
        explicit LibrarySaves(KorvaneAudioProcessorEditor& e) : editor(e) {}
        void librarySaveFailed() override { editor.refreshNotices(); }
        KorvaneAudioProcessorEditor& editor;
    } librarySaves { *this };

    const int designWidth = EditorScaling::designWidth;
    const int designHeight = EditorScaling::designHeight;

    KorvaneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& parameters;

    Page currentPage = Page::home;
    float appliedScale = 1.0f;
    // Set while the editor sizes itself to a scale: that resize stores nothing.
    bool applyingScale = false;
    // The scales of the sizes the editor asked its host for and of the sizes
    // the window had before each request, kept until a resize of the user's
    // is stored: a host may answer a request late, more than once, or with
    // the size the window had (one that never makes a window smaller), and
    // none of that is the user's choice.
    std::vector<float> requestAnswers;
    static constexpr std::size_t maxRequestAnswers = 8;
    void addRequestAnswer(float scale);
    // While resizes from outside settle: the window's size before the first
    // of them, and whether the user made one of them.
    std::optional<juce::Rectangle<int>> resizeStart;
    bool resizeByUser = false;
    EditorScaling::PointerWatch pointer;
    EditorScaling::PointerWatch::Answer askDisplayForPointerButtons() const;
    // The window's size as last laid out.
    juce::Rectangle<int> laidOutSize;

    // The notices the box shows, the board's revision last read, and whether
    // the box has been seen on screen since it last changed.
    std::vector<PendingNotices::Notice> noticesShown;
    std::uint64_t noticesRead = 0;
    bool noticesOnScreen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessorEditor)
};
