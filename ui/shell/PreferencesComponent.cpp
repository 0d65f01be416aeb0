/*
 * Backs the preferences page, whose fields mirror entries of the shared settings file. The free
 * functions in Preferences turn the page's fields into the values Save writes and merge fields
 * after the settings change elsewhere. The component keeps `shown`, the fields as the settings
 * last held them, so Save writes only what differs from it and a refill keeps the user's unsaved
 * edits. Library scan events are moved onto the message thread with callAsync. Quality changes
 * only raise an atomic flag, which a 100 ms timer polls while the page is visible. An export runs
 * on a worker thread, and a run counter drops results that are out of date.
 */
#include "ui/shell/PreferencesComponent.h"

#include "engine/PluginProcessor.h"
#include "state/GlobalEventBus.h"
#include "state/NumberText.h"
#include "state/SecurityUtils.h"
#include "ui/look/Theme.h"
#include "ui/shell/DesktopHelper.h"
#include "ui/shell/EditorScaling.h"

namespace Preferences
{
// The typed percent becomes a factor clamped to 0.25 .. 4.0: "150" gives 1.5, "10" gives 0.25 and
// "999" gives 4.0.
double scaleFromPercentText(const juce::String& text)
{
    return juce::jlimit(0.25, 4.0, NumberText::readTyped(text) / 100.0);
}

// Rounds through EditorScaling::scalePercent, so this page and the editor's layOutPages show the
// same text for the same factor.
juce::String percentText(double scaleFactor)
{
    return juce::String(EditorScaling::scalePercent(static_cast<float>(scaleFactor)));
}

// Gives the stored outputMode: normalized wins if both flags are set, so (true, true) gives 1,
// (false, true) gives 2 and (false, false) gives 0. storedFields reads it back the same way.
int outputModeFor(bool normalized, bool calibrated)
{
    return normalized ? 1 : (calibrated ? 2 : 0);
}

// A field that is empty or holds only spaces stores an empty value. Any other key is trimmed and
// then passed through SecurityUtils before it is stored.
juce::String storedApiKey(const juce::String& typed)
{
    const auto key = typed.trim();
    return key.isEmpty() ? juce::String() : SecurityUtils::obfuscate(key);
}

// refillFromSettings compares the label's text with this to tell whether the label shows a path or
// a scan status.
juce::String libraryPathText(const juce::String& path)
{
    return path.isEmpty() ? juce::String("Not selected") : path;
}

// Only a value above 0.5 reads Full, so exactly 0.5 reads Lite; toggleQuality writes only 0 or 1.
juce::String qualityText(float rawValue)
{
    return rawValue > 0.5f ? "Full" : "Lite";
}

namespace
{
// Every field as Save stores it, in the order Save writes them.
juce::NamedValueSet storedForm(const Fields& fields)
{
    juce::NamedValueSet values;
    // Compared as a factor, not as text, so two typed texts that read to the same factor count as
    // no change.
    values.set(scaleKey, scaleFromPercentText(fields.scalePercent));
    values.set("showTooltip", fields.showTooltip);
    values.set("loadInOut", fields.loadInOut);
    values.set("checkForUpdate", fields.checkForUpdate);
    // Compared as the number read from the text, so a reformatted entry that reads to the same
    // number writes nothing.
    values.set("dbuInput", NumberText::readTyped(fields.dbuText));
    values.set("calibrateInput", fields.calibrateInput);
    values.set("outputMode", outputModeFor(fields.normalized, fields.calibrated));
    // An unset library stays unset: the instances then use the default one.
    if (fields.userLibraryPath.isNotEmpty())
        values.set("userLibraryPath", fields.userLibraryPath);
    // Compared in stored form: adding spaces around the key changes nothing and is not saved.
    values.set("t3k_apiKey", storedApiKey(fields.apiKey));
    return values;
}
} // namespace

// Keeps each entry of the new stored form that is missing from the old one or differs from it. A
// key present only in `shown` writes nothing, so the setting keeps its value. Example: only the
// tooltip toggle changed, so the result holds just "showTooltip"; scaleKey is absent, and the
// editor is then told the scale did not change.
juce::NamedValueSet valuesToSave(const Fields& shown, const Fields& now)
{
    const auto before = storedForm(shown);
    juce::NamedValueSet values;
    for (const auto& value : storedForm(now))
        if (!before.contains(value.name) || before[value.name] != value.value)
            values.set(value.name, value.value);
    return values;
}

// Merges after the settings changed elsewhere: it starts from what the settings now hold and puts
// back every field the user changed since `shown`. Example: the user unticked loadInOut while
// another instance saved checkForUpdate as false. The result has loadInOut false from the user and
// checkForUpdate false from the file.
Fields refilled(const Fields& shown, const Fields& now, const Fields& stored)
{
    auto fields = stored;
    // Takes a pointer to member, so one lambda serves fields of any type.
    const auto keep = [&](auto member) {
        if (now.*member != shown.*member)
            fields.*member = now.*member;
    };
    keep(&Fields::showTooltip);
    keep(&Fields::loadInOut);
    keep(&Fields::checkForUpdate);
    keep(&Fields::userLibraryPath);
    keep(&Fields::apiKey);
    keep(&Fields::calibrateInput);
    keep(&Fields::dbuText);
    // The three mode buttons are one choice.
    if (now.normalized != shown.normalized || now.calibrated != shown.calibrated)
    {
        fields.normalized = now.normalized;
        fields.calibrated = now.calibrated;
    }
    // Always the editor's text; refillFromSettings has already given `stored` the shown scale, so
    // a typed scale survives a refill.
    fields.scalePercent = now.scalePercent;
    return fields;
}
} // namespace Preferences

namespace
{
const juce::Colour textColour { 0xffe3e3e3 };
const juce::Colour accentColour { 0xfff88432 };
const juce::Colour editorBackground { 0xff383838 };

// dontSendNotification keeps label listeners quiet while the page is built.
void setUpLabel(juce::Label& label, const juce::String& text, const juce::String& tooltip, FontStyle style,
                juce::Justification justification = juce::Justification::centredLeft)
{
    label.setText(text, juce::dontSendNotification);
    label.setTooltip(tooltip);
    label.setFont(getThemeFont(style));
    label.setJustificationType(justification);
    label.setColour(juce::Label::textColourId, textColour);
}

// A maxLength of 0 leaves input unrestricted, as the API key field uses. setText with false sends
// no change message.
void setUpEditor(juce::TextEditor& editor, const juce::String& text, const juce::String& tooltip,
                 int maxLength, const juce::String& allowed)
{
    editor.setFont(getThemeFont(Body));
    editor.setColour(juce::TextEditor::textColourId, textColour);
    editor.setColour(juce::TextEditor::backgroundColourId, editorBackground);
    editor.setJustification(juce::Justification::centredLeft);
    editor.setTooltip(tooltip);
    if (maxLength > 0)
        editor.setInputRestrictions(maxLength, allowed);
    editor.setText(text, false);
}

// The component itself or the nearest parent of it inside the page that is of type T.
template <typename T>
T* findInside(juce::Component* component, const juce::Component* page)
{
    // Walks up the parents and stops before `page`, so the page itself never matches. Returns null
    // when the component is neither a T nor inside one.
    for (auto* c = component; c != nullptr && c != page; c = c->getParentComponent())
        if (auto* found = dynamic_cast<T*>(c))
            return found;
    return nullptr;
}
} // namespace

//==============================================================================
PreferencesComponent::PreferencesComponent(KorvaneAudioProcessor& p, SettingsFile& file)
    : processor(p), settings(file), openFolder(DesktopHelper::openFolder)
{
    // These colours go on the page's own look-and-feel, which only the controls listed further
    // down use.
    look.setColour(juce::TextEditor::textColourId, textColour);
    look.setColour(juce::TextEditor::highlightColourId, accentColour);
    look.setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(0xff2b2b2b));
    look.setColour(juce::CaretComponent::caretColourId, textColour);

    setUpLabel(title, "Preferences", {}, PageTitle, juce::Justification::centred);
    const juce::String scaleTip = "Sets the UI size percentage. ";
    setUpLabel(scaleLabel, "UI Scale factor:", scaleTip, Body);
    setUpEditor(scaleEditor, {}, scaleTip, 3, "0123456789");
    // Uses the stored factor, 0.6 when the entry is missing. It goes through setScalePercentText
    // so `shown` matches and an untouched field is no change. The editor's layOutPages later
    // replaces it with the scale it applied.
    setScalePercentText(Preferences::percentText(settings.getDoubleValue("scaleFactor", 0.6)));
    setUpLabel(percentLabel, "%", scaleTip, Body);

    showTooltipsToggle.setTooltip("Shows help tooltips at the bottom of the screen.");
    loadInOutToggle.setTooltip("When unchecked presets load all parameters except Input and Output in case");
    checkForUpdateToggle.setTooltip("Automatically checks and notifies updates for this plugin.");

    setUpLabel(userLibraryLabel, "User library: ", {}, Body);
    selectFolderButton.setTooltip("Select a location for the User library");
    openButton.setTooltip("Open user library folder");
    setUpLabel(libraryPathLabel, {}, "Shows user library folder path", Detail, juce::Justification::topLeft);
    rescanButton.setTooltip("Forces a refresh of the User Library content.");
    exportButton.setTooltip("Copy all models/IR and metadata used in current plugin instance to a folder. Useful "
                            "for porting projects.");

    const juce::String apiTip = "Insert here your own Tone 3000 API key in order to permorm online searchs";
    setUpLabel(apiKeyLabel, "Tone3000 API Key:", apiTip, Body);
    setUpEditor(apiKeyEditor, {}, apiTip, 0, {});
    // Shows a bullet for each typed character in place of the key.
    apiKeyEditor.setPasswordCharacter((juce::juce_wchar) 0x2022);
    setUpLabel(apiHelpLabel,
               "Get your own API key to perform online search.\n"
               "1. Create an account on the TONE3000 web site.\n"
               "2. Copy the API key from your account settings.\n"
               "3. Paste it here and press Save.",
               {}, Body, juce::Justification::topLeft);

    calibrateToggle.setTooltip("Sets input calibration for NAM models");
    const juce::String calibrationTip = "Sets input calibration level for NAM models. This value don't affect the "
                                        "behaviour if input calibration toggle is off";
    setUpLabel(calibrationLabel, "Input calibration level:", calibrationTip, Body);
    setUpEditor(dbuEditor, {}, calibrationTip, 8, "0123456789.-");
    setUpLabel(dbuLabel, "dBu", calibrationTip, Body);

    setUpLabel(outputModeLabel, "Output Mode:", "Sets output calibration mode", Body);
    rawToggle.setTooltip("No calibration");
    normalizedToggle.setTooltip("Normalized");
    calibratedToggle.setTooltip("Calibrated (if present in model)");
    // Radio group 1 makes the three toggles exclusive; showFields still sets all three states
    // explicitly.
    for (auto* toggle : { &rawToggle, &normalizedToggle, &calibratedToggle })
        toggle->setRadioGroupId(1, juce::dontSendNotification);

    // Fills the fields and `shown` first, so the scan status below replaces the path this writes
    // into the label.
    showStoredSettings();
    // A scan already running missed libraryScanStarted, so its status is shown here.
    if (processor.getLibraryDatabase().isThreadRunning())
    {
        libraryPathLabel.setText("Scanning...", juce::dontSendNotification);
        libraryPathLabel.setColour(juce::Label::textColourId, juce::Colours::orange);
    }

    setUpLabel(savedMessage, "Settings saved OK!", {}, Body, juce::Justification::centred);
    savedMessage.setColour(juce::Label::textColourId, accentColour);

    setUpLabel(qualityLabel, "Current instance quality",
               "Sets the quality mode for slimmable NAM models. Changing this reloads all active models.", Body);
    qualityButton.setTooltip("Lite = lower CPU, Full = best quality. Reloads all active models.");
    refreshQualityText();

    for (auto* component : std::initializer_list<juce::Component*> {
             &exportButton, &apiKeyLabel, &apiKeyEditor, &apiHelpLabel, &title, &scaleLabel, &scaleEditor,
             &percentLabel, &showTooltipsToggle, &loadInOutToggle, &checkForUpdateToggle, &saveButton,
             &closeButton, &userLibraryLabel, &selectFolderButton, &openButton, &libraryPathLabel, &rescanButton,
             &calibrateToggle, &calibrationLabel, &dbuEditor, &dbuLabel, &outputModeLabel, &rawToggle,
             &normalizedToggle, &calibratedToggle, &qualityLabel, &qualityButton })
        addAndMakeVisible(component);
    // Added hidden: saveSettings shows it, and SavedMessageHider hides it 1500 ms later.
    addChildComponent(savedMessage);

    // The destructor resets this same list to nullptr, so no control keeps pointing at `look`
    // after the page goes.
    for (auto* component : std::initializer_list<juce::Component*> {
             &exportButton, &apiKeyEditor, &scaleEditor, &showTooltipsToggle, &loadInOutToggle,
             &checkForUpdateToggle, &saveButton, &closeButton, &selectFolderButton, &openButton, &rescanButton,
             &calibrateToggle, &dbuEditor, &rawToggle, &normalizedToggle, &calibratedToggle, &qualityButton,
             &alertOverlay.firstButton, &alertOverlay.secondButton })
        component->setLookAndFeel(&look);

    // Both overlays start hidden; resized stretches them over the whole page.
    addChildComponent(progressOverlay);
    addChildComponent(alertOverlay);

    const juce::Component::SafePointer<PreferencesComponent> safe(this);
    // Turns a member function into a click handler that checks the SafePointer first, so a click
    // handled after the page is deleted does nothing.
    const auto act = [safe](void (PreferencesComponent::*operation)()) {
        return [safe, operation] {
            if (safe != nullptr)
                (safe.getComponent()->*operation)();
        };
    };
    selectFolderButton.onClick = act(&PreferencesComponent::chooseLibraryFolder);
    openButton.onClick = act(&PreferencesComponent::openLibraryFolder);
    rescanButton.onClick = act(&PreferencesComponent::rescanLibrary);
    exportButton.onClick = act(&PreferencesComponent::triggerExport);
    saveButton.onClick = act(&PreferencesComponent::saveSettings);
    // Return in the scale field applies it as Save does.
    scaleEditor.onReturnKey = act(&PreferencesComponent::saveSettings);
    // closeCallback may be unset; the click then does nothing.
    closeButton.onClick = [safe] {
        if (safe != nullptr && safe->closeCallback)
            safe->closeCallback();
    };
    qualityButton.onClick = act(&PreferencesComponent::toggleQuality);

    // The listeners are added last, once every control they update exists.
    processor.getLibraryDatabase().addListener(this);
    // An APVTS parameter listener is called on whatever thread changed the value, so
    // parameterChanged only sets an atomic flag.
    processor.getValueTreeState().addParameterListener("quality", this);
    settings.addChangeListener(this);
    // Nested events are on, so the page receives enter, exit and down events from every child;
    // these drive the tooltip line and the focus grab.
    addMouseListener(this, true);
}

PreferencesComponent::~PreferencesComponent()
{
    // Detaches every look-and-feel and listener before members go away; the timers are stopped so
    // no callback reaches a page being destroyed.
    for (auto* component : std::initializer_list<juce::Component*> {
             &exportButton, &apiKeyEditor, &scaleEditor, &showTooltipsToggle, &loadInOutToggle,
             &checkForUpdateToggle, &saveButton, &closeButton, &selectFolderButton, &openButton, &rescanButton,
             &calibrateToggle, &dbuEditor, &rawToggle, &normalizedToggle, &calibratedToggle, &qualityButton,
             &alertOverlay.firstButton, &alertOverlay.secondButton })
        component->setLookAndFeel(nullptr);
    processor.getValueTreeState().removeParameterListener("quality", this);
    processor.getLibraryDatabase().removeListener(this);
    settings.removeChangeListener(this);
    stopTimer();
    qualityWatch.stopTimer();
    removeMouseListener(this);
    // The worker's thread ends before anything it could report to goes.
    exportWorker.reset();
}

//==============================================================================
void PreferencesComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff383838));
}

// Mostly fixed canvas coordinates; only the two column widths come from the width. At a width of
// 1500: innerWidth is 1460, leftWidth is 715, rightX is 845 and rightWidth is 635; Save sits at x
// 663 and Close at x 758.
void PreferencesComponent::resized()
{
    const int margin = 20;
    const int innerWidth = getWidth() - 2 * margin;
    const int leftX = 140;
    const int leftWidth = innerWidth / 2 - 15;
    const int rightX = innerWidth / 2 + 115;
    const int rightWidth = margin + innerWidth - rightX;

    title.setBounds(margin, margin, innerWidth, 40);
    showTooltipsToggle.setBounds(leftX, 105, leftWidth, 40);
    scaleLabel.setBounds(leftX, 160, 140, 40);
    scaleEditor.setBounds(295, 160, 60, 40);
    percentLabel.setBounds(355, 160, 30, 40);

    userLibraryLabel.setBounds(leftX, 245, 140, 40);
    selectFolderButton.setBounds(295, 245, 150, 40);
    openButton.setBounds(460, 245, 100, 40);
    rescanButton.setBounds(575, 245, 100, 40);
    libraryPathLabel.setBounds(leftX, 289, leftWidth, 20);
    exportButton.setBounds(leftX, 354, 240, 40);

    apiKeyLabel.setBounds(leftX, 499, 175, 40);
    apiKeyEditor.setBounds(330, 499, 275, 40);
    apiHelpLabel.setBounds(leftX, 539, 685, 120);

    calibrateToggle.setBounds(rightX, 105, rightWidth, 40);
    calibrationLabel.setBounds(rightX, 160, 200, 40);
    dbuEditor.setBounds(rightX + 215, 160, 60, 40);
    dbuLabel.setBounds(rightX + 280, 160, 65, 40);
    outputModeLabel.setBounds(rightX, 245, rightWidth, 40);
    rawToggle.setBounds(rightX + 20, 292, rightWidth - 20, 40);
    normalizedToggle.setBounds(rightX + 20, 339, rightWidth - 20, 40);
    calibratedToggle.setBounds(rightX + 20, 386, rightWidth - 20, 40);
    qualityLabel.setBounds(rightX, 472, rightWidth, 40);
    qualityButton.setBounds(rightX, 519, 120, 40);

    const int saveX = innerWidth / 2 - 67;
    // The bottom row follows the page's height, 20 px above its lower edge.
    const int saveY = getHeight() - margin - 40;
    saveButton.setBounds(saveX, saveY, 80, 40);
    closeButton.setBounds(saveX + 95, saveY, 80, 40);
    savedMessage.setBounds(saveX, saveY - 30, 180, 25);

    progressOverlay.setBounds(getLocalBounds());
    alertOverlay.setBounds(getLocalBounds());
}

// Changes made while the page is hidden are not polled, so showing it refreshes once before the
// timer resumes.
void PreferencesComponent::visibilityChanged()
{
    // The quality is watched only while the page shows.
    if (isVisible())
    {
        refreshQualityText();
        qualityWatch.startTimer(100);
    }
    else
    {
        qualityWatch.stopTimer();
    }
}

// Makes `shown` equal to the settings, so a Save writes only later edits. The editor also calls
// this once the settings file is first read. The scale keeps the editor's text through
// storedFields.
void PreferencesComponent::showStoredSettings()
{
    const auto stored = storedFields();
    showFields(stored);
    showLibraryPath();
    shown = stored;
}

// Runs on any settings change, including another instance's save.
void PreferencesComponent::refillFromSettings()
{
    auto stored = storedFields();
    // The scale field is the editor's: a scale typed stays a change.
    stored.scalePercent = shown.scalePercent;
    // The label shows the path unless it tells of a scan.
    const bool pathShown = libraryPathLabel.getText() == Preferences::libraryPathText(userLibraryPath);
    showFields(Preferences::refilled(shown, currentFields(), stored));
    if (pathShown)
        showLibraryPath();
    // What the user changed stays a change against what the settings hold.
    shown = stored;
}

void PreferencesComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refillFromSettings();
}

// The scale comes from the editor's field, not from the settings. Defaults: the three general
// toggles on, calibration off, 0 dBu and mode 0 (Raw). Any stored mode other than 1 or 2 shows as
// Raw.
Preferences::Fields PreferencesComponent::storedFields() const
{
    Preferences::Fields fields;
    fields.scalePercent = scaleEditor.getText();
    fields.showTooltip = settings.getBoolValue("showTooltip", true);
    fields.loadInOut = settings.getBoolValue("loadInOut", true);
    fields.checkForUpdate = settings.getBoolValue("checkForUpdate", true);
    // A library never chosen stays unset, not the words the label shows.
    fields.userLibraryPath = settings.getValue("userLibraryPath", {});
    // SecurityUtils turns the stored value back into the typed form that storedApiKey started
    // from.
    fields.apiKey = SecurityUtils::deobfuscate(settings.getValue("t3k_apiKey", {}));
    fields.calibrateInput = settings.getBoolValue("calibrateInput", false);
    fields.dbuText = juce::String(settings.getDoubleValue("dbuInput", 0.0));
    const int mode = settings.getIntValue("outputMode", 0);
    fields.normalized = mode == 1;
    fields.calibrated = mode == 2;
    return fields;
}

// Leaves the scale field and the path label alone: callers that want the new path shown call
// showLibraryPath. The text editors are rewritten only when their text differs, so an unchanged
// field is not reset under the user's caret.
void PreferencesComponent::showFields(const Preferences::Fields& fields)
{
    userLibraryPath = fields.userLibraryPath;
    showTooltipsToggle.setToggleState(fields.showTooltip, juce::dontSendNotification);
    loadInOutToggle.setToggleState(fields.loadInOut, juce::dontSendNotification);
    checkForUpdateToggle.setToggleState(fields.checkForUpdate, juce::dontSendNotification);
    if (apiKeyEditor.getText() != fields.apiKey)
        apiKeyEditor.setText(fields.apiKey, false);
    calibrateToggle.setToggleState(fields.calibrateInput, juce::dontSendNotification);
    if (dbuEditor.getText() != fields.dbuText)
        dbuEditor.setText(fields.dbuText, false);
    rawToggle.setToggleState(!fields.normalized && !fields.calibrated, juce::dontSendNotification);
    normalizedToggle.setToggleState(fields.normalized, juce::dontSendNotification);
    calibratedToggle.setToggleState(fields.calibrated, juce::dontSendNotification);
}

// Keeps shown.scalePercent in step, so a scale the editor applies is no pending change; Save
// writes the scale only when the user typed a different one.
void PreferencesComponent::setScalePercentText(const juce::String& text)
{
    scaleEditor.setText(text, false);
    shown.scalePercent = text;
}

Preferences::Fields PreferencesComponent::currentFields() const
{
    Preferences::Fields fields;
    fields.scalePercent = scaleEditor.getText();
    fields.showTooltip = showTooltipsToggle.getToggleState();
    fields.loadInOut = loadInOutToggle.getToggleState();
    fields.checkForUpdate = checkForUpdateToggle.getToggleState();
    // The path the chooser stored, not the label's text, which may hold a placeholder or a status.
    fields.userLibraryPath = userLibraryPath;
    fields.apiKey = apiKeyEditor.getText();
    fields.calibrateInput = calibrateToggle.getToggleState();
    fields.dbuText = dbuEditor.getText();
    fields.normalized = normalizedToggle.getToggleState();
    fields.calibrated = calibratedToggle.getToggleState();
    return fields;
}

//==============================================================================
void PreferencesComponent::mouseEnter(const juce::MouseEvent& event)
{
    if (!tooltipCallback)
        return;
    // Stops at the first TooltipClient below the page even when its tip is empty, so a control
    // without a tip never shows its parent's tip.
    for (auto* c = event.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
        if (auto* client = dynamic_cast<juce::TooltipClient*>(c))
        {
            const auto tip = client->getTooltip();
            if (tip.isNotEmpty())
                tooltipCallback(tip);
            return;
        }
}

void PreferencesComponent::mouseExit(const juce::MouseEvent&)
{
    // Leaving any part of the page clears the tooltip line.
    if (tooltipCallback)
        tooltipCallback({});
}

void PreferencesComponent::mouseDown(const juce::MouseEvent& event)
{
    // A click on a child inside a TextEditor also finds that editor.
    auto* editor = findInside<juce::TextEditor>(event.eventComponent, this);
    if (editor == nullptr)
        return;
    // Again a moment later: the host may take the focus back after the click.
    editor->grabKeyboardFocus();
    juce::Timer::callAfterDelay(200, [safe = juce::Component::SafePointer<juce::TextEditor>(editor)] {
        if (safe != nullptr && safe->isShowing())
            safe->grabKeyboardFocus();
    });
}

//==============================================================================
void PreferencesComponent::parameterChanged(const juce::String& parameterID, float)
{
    // Only the flag is set here, on whichever thread the change came from; QualityWatch picks it
    // up on the message thread.
    if (parameterID == "quality")
        qualityChanged.store(true);
}

void PreferencesComponent::QualityWatch::timerCallback()
{
    // exchange reads and clears the flag in one step, so a change that arrives during the refresh
    // waits for the next tick.
    if (page.qualityChanged.exchange(false))
        page.refreshQualityText();
}

void PreferencesComponent::SavedMessageHider::timerCallback()
{
    // Fires once per Save.
    stopTimer();
    label.setVisible(false);
}

void PreferencesComponent::refreshQualityText()
{
    // With no "quality" parameter the raw value is null and the button reads Lite.
    const auto* raw = processor.getValueTreeState().getRawParameterValue("quality");
    const auto text = Preferences::qualityText(raw != nullptr ? raw->load() : 0.0f);
    if (qualityButton.getButtonText() != text)
        qualityButton.setButtonText(text);
}

void PreferencesComponent::toggleQuality()
{
    auto* parameter = processor.getValueTreeState().getParameter("quality");
    if (parameter == nullptr)
        return;
    // Flips between 0 and 1 normalised; the begin and end gesture make the host record a single
    // change.
    const float next = parameter->getValue() < 0.5f ? 1.0f : 0.0f;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(next);
    parameter->endChangeGesture();
    // Clears the flag this change itself may have raised, since the text is refreshed straight
    // away.
    qualityChanged.store(false);
    refreshQualityText();
}

//==============================================================================
void PreferencesComponent::libraryScanStarted()
{
    // May be called off the message thread, so the work is posted; the SafePointer drops it if the
    // page is gone. stopTimer cancels a pending restore from an earlier scan so it cannot fire
    // during this one.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<PreferencesComponent>(this)] {
        if (safe == nullptr)
            return;
        safe->stopTimer();
        safe->libraryPathLabel.setText("Scanning library...", juce::dontSendNotification);
        safe->libraryPathLabel.setColour(juce::Label::textColourId, accentColour);
        safe->setLibraryButtonsEnabled(false);
    });
}

void PreferencesComponent::libraryScanFinished()
{
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<PreferencesComponent>(this)] {
        if (safe == nullptr)
            return;
        safe->libraryPathLabel.setText("Scan Complete!", juce::dontSendNotification);
        safe->libraryPathLabel.setColour(juce::Label::textColourId, accentColour);
        // timerCallback puts the path back and enables the buttons again after 1500 ms.
        safe->startTimer(1500);
    });
}

void PreferencesComponent::timerCallback()
{
    stopTimer();
    showLibraryPath();
    setLibraryButtonsEnabled(true);
}

void PreferencesComponent::showLibraryPath()
{
    libraryPathLabel.setText(Preferences::libraryPathText(userLibraryPath), juce::dontSendNotification);
    libraryPathLabel.setColour(juce::Label::textColourId, textColour);
}

void PreferencesComponent::setLibraryButtonsEnabled(bool enabled)
{
    selectFolderButton.setEnabled(enabled);
    rescanButton.setEnabled(enabled);
}

void PreferencesComponent::chooseLibraryFolder()
{
    const juce::Component::SafePointer<PreferencesComponent> safe(this);
    chooser.launch({ "Select a folder for your USER library", {}, "*",
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                   [safe](const juce::File& chosen) {
                       // An empty File means the dialog was cancelled; the path is left as it was.
                       if (safe == nullptr || chosen == juce::File())
                           return;
                       // Kept until Save or Re-scan.
                       safe->userLibraryPath = chosen.getFullPathName();
                       safe->libraryPathLabel.setText(safe->userLibraryPath, juce::dontSendNotification);
                   });
}

void PreferencesComponent::openLibraryFolder()
{
    // A relative or empty path gives an empty File, which is no directory, so nothing opens and no
    // alert shows.
    const juce::File folder(juce::File::isAbsolutePath(userLibraryPath) ? userLibraryPath : juce::String());
    if (!folder.isDirectory())
        return;
    // openFolder defaults to DesktopHelper::openFolder; when it is unset or returns false, the
    // alert is shown.
    if (!openFolder || !openFolder(folder))
        alertOverlay.show("Folder not opened", "No desktop helper could open the library folder.", "OK");
}

void PreferencesComponent::rescanLibrary()
{
    // Writes the chosen path at once, outside Save, so the scan reads the same path the settings
    // hold.
    if (userLibraryPath.isNotEmpty())
    {
        settings.setValue("userLibraryPath", userLibraryPath);
        settings.saveIfNeeded();
    }
    const juce::File folder(juce::File::isAbsolutePath(userLibraryPath) ? userLibraryPath : juce::String());
    auto& database = processor.getLibraryDatabase();
    // The user's choice: its scan reads the user file against it.
    if (folder.isDirectory())
        database.useUserLibraryFolder(folder);
    else
        database.requestScan();
}

//==============================================================================
void PreferencesComponent::saveSettings()
{
    // Compares against `shown` and then moves `shown` to the new fields even when the write below
    // fails, so the same edits are not written again.
    const auto now = currentFields();
    const auto values = Preferences::valuesToSave(shown, now);
    for (const auto& value : values)
        settings.setValue(value.name.toString(), value.value);
    shown = now;

    // Another process holding the file's lock only delays the write: a later
    // try writes it, the last one at close without the lock if need be.
    if (!settings.saveIfNeeded() && !settings.isWaitingForLock())
        alertOverlay.show("Settings not saved", "The settings file could not be written.", "OK");
    else
    {
        savedMessage.setVisible(true);
        savedMessageHider.startTimer(1500);
    }

    // Every instance re-reads what it uses, saved to disk or not.
    GlobalEventBus::getInstance().publish();
    if (settingsSavedCallback)
        settingsSavedCallback(values.contains(Preferences::scaleKey));
}

//==============================================================================
void PreferencesComponent::triggerExport()
{
    const juce::Component::SafePointer<PreferencesComponent> safe(this);
    chooser.launch({ "Select destination folder for instance data...",
                     juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), {},
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                   [safe](const juce::File& chosen) {
                       if (safe != nullptr && chosen != juce::File())
                           safe->startExport(chosen);
                   });
}

void PreferencesComponent::startExport(const juce::File& destination)
{
    // Taken here, on the message thread: the worker never reads the processor.
    auto snapshot = InstanceExport::takeSnapshot(processor);
    // Folders the export may not write into, checked against the chosen destination before any
    // work starts.
    auto keepOut = InstanceExport::protectedFolders(snapshot);
    const auto refusal = InstanceExport::destinationRefusal(destination, keepOut);
    // A non-empty refusal text stops the export before a worker exists.
    if (refusal.isNotEmpty())
    {
        alertOverlay.show("Export refused", refusal, "OK");
        return;
    }

    showExportProgress();

    // Each export gets a new number; exportFinished ignores a result carrying any other number.
    const int run = ++exportRun;
    const juce::Component::SafePointer<PreferencesComponent> safe(this);
    // The previous worker, if any, ends here.
    exportWorker.reset();
    exportWorker = std::make_unique<ExportInstanceWorker>(std::move(snapshot.files), destination,
                                                          [safe, run](ExportInstanceWorker::Result result) {
                                                              if (safe != nullptr)
                                                                  safe->exportFinished(run, result);
                                                          },
                                                          std::move(keepOut));
    exportWorker->startThread();
}

void PreferencesComponent::showExportProgress()
{
    progressOverlay.messageLabel.setText("Exporting instance data...", juce::dontSendNotification);
    progressOverlay.onCancel = [safe = juce::Component::SafePointer<PreferencesComponent>(this)] {
        if (safe != nullptr)
            safe->cancelExport();
    };
    progressOverlay.setVisible(true);
    progressOverlay.toFront(true);
    // No fraction is known: progress is -1 and the bar is hidden while the overlay shows its
    // message.
    progressOverlay.progress = -1.0;
    progressOverlay.progressBar.setVisible(false);
}

void PreferencesComponent::cancelExport()
{
    // The worker object stays after a cancel; exportFinished sees isCancelled and shows nothing.
    // It is freed by the next export or by the destructor.
    if (exportWorker != nullptr)
        exportWorker->cancel();
    progressOverlay.setVisible(false);
    progressOverlay.spinnerAngle = 0.0f;
}

void PreferencesComponent::exportFinished(int run, ExportInstanceWorker::Result result)
{
    // Skips results from an older run, from a worker already reset, or from a cancelled export.
    if (run != exportRun || exportWorker == nullptr || exportWorker->isCancelled())
        return;
    progressOverlay.setVisible(false);
    progressOverlay.spinnerAngle = 0.0f;

    // Example: 3 exported and 1 failed read "Successfully exported 3 model(s)." followed by "1
    // file(s) could not be copied." on the next line.
    auto message = "Successfully exported " + juce::String(result.exported) + " model(s).\n";
    if (result.failed > 0)
        message << juce::String(result.failed) << " file(s) could not be copied.";
    alertOverlay.show("Export Complete", message, "OK");
    exportWorker.reset();
}
