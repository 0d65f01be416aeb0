#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "state/LibraryDatabase.h"
#include "state/SharedSettings.h"
#include "ui/look/ButtonLooks.h"
#include "ui/look/Overlays.h"
#include "ui/shell/AsyncChooser.h"
#include "ui/shell/ExportInstanceWorker.h"

class KorvaneAudioProcessor;

// Rules of the preferences page, kept apart from the component so they can be
// checked without drawing.
namespace Preferences
{
// The scale stored for the percentage typed: percent / 100, within 0.25 to 4.
double scaleFromPercentText(const juce::String& text);
// The percentage shown for a stored scale, rounded.
juce::String percentText(double scaleFactor);
// The settings key of the interface scale.
inline const char* const scaleKey = "scaleFactor";
// The stored output mode: 1 Normalized, else 2 Calibrated, else 0 Raw.
int outputModeFor(bool normalized, bool calibrated);
// The key as stored: trimmed and scrambled; empty when only white space was typed.
juce::String storedApiKey(const juce::String& typed);
// The library path label's text; an unset library reads "Not selected".
juce::String libraryPathText(const juce::String& path);
// "Full" for a raw quality above 0.5, else "Lite".
juce::String qualityText(float rawValue);

// What the page's fields hold.
struct Fields
{
    juce::String scalePercent;
    bool showTooltip = true, loadInOut = true, checkForUpdate = true;
    juce::String userLibraryPath; // empty while none is set
    juce::String apiKey;          // as typed
    bool calibrateInput = false;
    juce::String dbuText;
    bool normalized = false, calibrated = false;
};

// The settings a Save writes, by key, in the order they are written: only the
// fields the user changed from what the page showed (`shown`). A field left
// as it was shows a value another instance or process may have replaced
// since; written, it would put the old value back. An unset library is never
// written.
juce::NamedValueSet valuesToSave(const Fields& shown, const Fields& now);

// What the page shows once the shared settings changed: what they hold now
// (`stored`), except the fields the user changed from what the page showed
// and has not saved yet, which keep what the user made of them. The scale
// field stays as it is: it shows the window's scale.
Fields refilled(const Fields& shown, const Fields& now, const Fields& stored);
} // namespace Preferences

// The page of the settings every instance shares: interface scale, tooltips,
// the user library folder, input calibration, output mode and the TONE3000
// API key, saved together with Save and announced to every instance. It also
// switches this instance's model quality, re-scans the user library and
// exports the instance's files.
class PreferencesComponent : public juce::Component,
                             public LibraryDatabase::Listener,
                             public juce::Timer,
                             public juce::AudioProcessorValueTreeState::Listener,
                             private juce::ChangeListener
{
public:
    PreferencesComponent(KorvaneAudioProcessor& processor, SettingsFile& settings);
    ~PreferencesComponent() override;

    // Set by the editor.
    std::function<void(juce::String)> tooltipCallback;
    std::function<void()> closeCallback;
    // Told whether the save changed the scale field: only then does the
    // window take the new scale.
    std::function<void(bool scaleChanged)> settingsSavedCallback;

    // Shows what the settings hold, the page's own defaults for keys they
    // lack; the scale aside, which the editor writes as it applies it.
    void showStoredSettings();
    // The same for the fields the user has not changed (see
    // Preferences::refilled); done whenever the shared settings change.
    void refillFromSettings();

    // The applied scale as a whole percentage, written without notification.
    void setScalePercentText(const juce::String& text);
    juce::String getScalePercentText() const { return scaleEditor.getText(); }

    juce::Button& getCloseButton() noexcept { return closeButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;

    // Any thread: only notes that the quality changed.
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void libraryScanStarted() override;
    void libraryScanFinished() override;
    void timerCallback() override;

    // Writes the page's settings (see Preferences::valuesToSave), announces
    // the change to every instance and calls the settings-saved callback.
    void saveSettings();

    // Asks for a destination folder, then exports this instance's files there.
    void triggerExport();
    // Exports into the folder at once (after the same checks).
    void startExport(const juce::File& destination);
    // The progress overlay as an export shows it.
    void showExportProgress();
    void cancelExport();
    // An export's thread is still at work, cancelled or not.
    bool isExportRunning() const { return exportWorker != nullptr && exportWorker->isThreadRunning(); }

    // The folder the user chose (empty while none is set).
    const juce::String& getUserLibraryPath() const noexcept { return userLibraryPath; }

private:
    KorvaneAudioProcessor& processor;
    SettingsFile& settings;
    // Declared before the controls that use it, so it outlives them.
    preferencesComponentsLnF look;
    juce::String userLibraryPath;

public:
    // Controls, open to the editor and to tests.
    juce::Label title, scaleLabel, percentLabel;
    juce::TextEditor scaleEditor;
    juce::ToggleButton showTooltipsToggle { "Show tooltips" };
    juce::ToggleButton loadInOutToggle { "Load input/output" };
    juce::ToggleButton checkForUpdateToggle { "Check for update" };
    juce::TextButton saveButton { "Save" }, closeButton { "Close" };
    juce::Label savedMessage;
    juce::Label userLibraryLabel;
    juce::TextButton selectFolderButton { "Select folder" }, openButton { "Open" };
    juce::Label libraryPathLabel;
    juce::TextButton rescanButton { "Re-scan" };
    juce::ToggleButton calibrateToggle { "Calibrate input" };
    juce::Label calibrationLabel;
    juce::TextEditor dbuEditor;
    juce::Label dbuLabel;
    juce::Label outputModeLabel;
    juce::ToggleButton rawToggle { "Raw" }, normalizedToggle { "Normalized" }, calibratedToggle { "Calibrated" };
    juce::Label qualityLabel;
    juce::TextButton qualityButton;
    juce::Label apiKeyLabel, apiHelpLabel;
    juce::TextEditor apiKeyEditor;
    juce::TextButton exportButton { "Export instance data" };
    ProgressOverlay progressOverlay;
    AlertOverlay alertOverlay;

    // The folder and export dialogs.
    AsyncChooser chooser;
    // How "Open" opens the library folder; tests use a stand-in.
    std::function<bool(const juce::File&)> openFolder;

private:
    struct QualityWatch : juce::Timer
    {
        explicit QualityWatch(PreferencesComponent& p) : page(p) {}
        void timerCallback() override;
        PreferencesComponent& page;
    };

    // Hides the saved message a moment after a save; stops with the page.
    struct SavedMessageHider : juce::Timer
    {
        explicit SavedMessageHider(juce::Label& l) : label(l) {}
        void timerCallback() override;
        juce::Label& label;
    };

    Preferences::Fields currentFields() const;
    // The fields as the settings hold them (the scale: as the page shows it).
    Preferences::Fields storedFields() const;
    void showFields(const Preferences::Fields& fields);
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    void chooseLibraryFolder();
    void openLibraryFolder();
    void rescanLibrary();
    void toggleQuality();
    void refreshQualityText();
    void showLibraryPath();
    void setLibraryButtonsEnabled(bool enabled);
    void exportFinished(int run, ExportInstanceWorker::Result result);

    std::unique_ptr<ExportInstanceWorker> exportWorker;
    int exportRun = 0;

    // What the fields showed when they were last filled or saved.
    Preferences::Fields shown;

    std::atomic<bool> qualityChanged { false };
    QualityWatch qualityWatch { *this };
    SavedMessageHider savedMessageHider { savedMessage };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PreferencesComponent)
};
