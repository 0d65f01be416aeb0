#pragma once

// Korvane's editor window: the main view, the preferences page and the about
// page on one design canvas of 1500 x 1040, drawn through one scale transform
// at which the whole canvas fits the window; the factor is kept in the shared
// settings.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

#include "state/LibraryDatabase.h"
#include "ui/look/Overlays.h"
#include "ui/look/Theme.h"
#include "ui/shell/AboutComponent.h"
#include "ui/shell/DefaultColours.h"
#include "ui/shell/EditorScaling.h"
#include "ui/shell/PreferencesComponent.h"
#include "ui/shell/RootComponent.h"
#include "ui/shell/ShellLooks.h"

class KorvaneAudioProcessor;

class KorvaneAudioProcessorEditor : public juce::AudioProcessorEditor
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
    // the user chose (the corner, a resize of the host's window by the user),
    // never one a smaller display fitted the window to or the host's answer
    // to the editor's own size (EditorScaling::resizeSetsScale).
    void saveScaleFactor(float scale);
    // Sizes the window to this scale, or to the largest scale below it that
    // leaves room on the display for a host's frame, and lays every page out
    // at it.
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
    // Tells once that an unreadable settings file was set aside, or that one
    // could not be read and was left as it is; and that a library change
    // could not be written.
    AlertOverlay& getSettingsNotice() noexcept { return settingsNotice; }

    // The user area of the display the editor is on (the main display before
    // it shows); empty when no display is known.
    juce::Rectangle<int> displayUserArea() const;

private:
    void showPageMenu();
    void applySettingsSaved();
    // Says once that a change of favourites or tags could not be written.
    void tellUnsavedLibraryChange();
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
        void librarySaveFailed() override { editor.tellUnsavedLibraryChange(); }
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
    // The scale the editor last sized its window for, until the first resize
    // from outside: the host's answer to that request stores nothing either.
    std::optional<float> requestedScale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneAudioProcessorEditor)
};
