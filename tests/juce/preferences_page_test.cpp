// The preferences page: reading and saving the shared settings, the library
// folder, re-scan, quality, tooltips, layout, and a save reaching every
// instance in the process.
#include <vector>

#include <gtest/gtest.h>

#include "juce/peer_process.h"
#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "state/GlobalEventBus.h"
#include "state/SecurityUtils.h"
#include "support/decimal_comma_locale.h"
#include "ui/shell/PreferencesComponent.h"

using namespace statetest;

namespace
{
struct Page
{
    // Fixed bounds make the page lay out its children at 1500×962, the canvas that
    // LaidOutOnTheDesignCanvas checks.
    explicit Page(KorvaneAudioProcessor& p) : page(p, p.getSettings()) { page.setBounds(0, 0, 1500, 962); }
    PreferencesComponent* operator->() { return &page; }
    PreferencesComponent page;
};

juce::File settingsFileOf(KorvaneAudioProcessor& p)
{
    return p.getSettings().getFile();
}

// The settings as stored on disk, read afresh.
std::unique_ptr<juce::XmlElement> storedSettings(KorvaneAudioProcessor& p)
{
    // Parsed from the file each time, so tests see what is on disk rather than what any object
    // holds in memory.
    return juce::parseXML(settingsFileOf(p));
}

// Reads VALUE children by their name and val attributes. The markers "<no file>" and "<missing>"
// keep an unreadable file and an absent key apart from stored values.
juce::String storedValue(KorvaneAudioProcessor& p, const juce::String& key)
{
    auto xml = storedSettings(p);
    if (xml == nullptr)
        return "<no file>";
    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == key)
            return value->getStringAttribute("val");
    return "<missing>";
}

// Timing out does not fail the test, so each call is followed by an expectation on the same
// condition.
void waitFor(const std::function<bool()>& condition, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (!condition() && juce::Time::getMillisecondCounter() < end)
    {
        slottest::pumpMessages();
        juce::Thread::sleep(5);
    }
}
} // namespace

TEST(PreferencesRules, ScaleKeyModeAndTexts)
{
    struct ScaleCase { juce::String text; double scale; };
    const auto nines = juce::String::repeatedString("9", 400);
    // Results are clamped to 0.25..4.0. Empty text, "nan", negative and huge inputs land on a
    // bound. A comma ends the number in every locale, so "62,5" reads as 62 and gives 0.62.
    const ScaleCase scales[] = {
        { "125", 1.25 }, { "300", 3.0 }, { "10", 0.25 }, { "", 0.25 }, { "999", 4.0 }, { "60", 0.6 },
        // Never NaN; JUCE's reader overflows an int on the long exponents.
        { "nan", 0.25 }, { "1e9999999999", 4.0 }, { "-1e9999999999", 0.25 }, { "6e-4294967297", 0.25 },
        { nines, 4.0 }, { "62.5", 0.625 }, { "62,5", 0.62 },
    };
    // Each case is run under each locale, so a decimal-comma locale must not change any result.
    testsupport::inEachLocale([&] {
        for (const auto& c : scales)
            EXPECT_DOUBLE_EQ(Preferences::scaleFromPercentText(c.text), c.scale) << c.text.substring(0, 40);
    });
    EXPECT_EQ(Preferences::percentText(1.25), "125");
    EXPECT_EQ(Preferences::percentText(0.6), "60");
    // Rounded to a whole percent: 1.004 shows as "100".
    EXPECT_EQ(Preferences::percentText(1.004), "100");

    // The arguments are (normalized, calibrated): neither gives 0, normalized gives 1 and
    // calibrated gives 2, as the case at 715 relies on.
    EXPECT_EQ(Preferences::outputModeFor(false, false), 0);
    EXPECT_EQ(Preferences::outputModeFor(true, false), 1);
    EXPECT_EQ(Preferences::outputModeFor(false, true), 2);

    // A key is trimmed first. A key of only whitespace is stored empty; any other key is stored
    // scrambled.
    EXPECT_EQ(Preferences::storedApiKey("   \t "), "");
    EXPECT_EQ(Preferences::storedApiKey("  key-1  "), SecurityUtils::obfuscate("key-1"));
    // A non-ASCII key must survive being trimmed, scrambled and unscrambled.
    const auto key = juce::String::fromUTF8("ключ");
    EXPECT_EQ(SecurityUtils::deobfuscate(Preferences::storedApiKey(" " + key + " ")), key);

    EXPECT_EQ(Preferences::libraryPathText(""), "Not selected");
    EXPECT_EQ(Preferences::libraryPathText("/music/lib"), "/music/lib");
    EXPECT_EQ(Preferences::qualityText(1.0f), "Full");
    EXPECT_EQ(Preferences::qualityText(0.5f), "Lite");
}

// A Save writes only what the user changed on the page: a field left as it
// was may show a value another instance has replaced since.
TEST(PreferencesRules, ASaveWritesOnlyTheFieldsTheUserChanged)
{
    // The fields as the page filled them. Each case changes a copy and expects exactly these keys,
    // in this order.
    Preferences::Fields shown;
    shown.scalePercent = "104";
    shown.dbuText = "0";
    struct Case
    {
        const char* name;
        std::function<void(Preferences::Fields&)> change;
        juce::StringArray keys;
    };
    // "0.0" after "0" is the same level, a blank key trims to the empty key shown, and a toggle
    // flipped twice ends unchanged. None of these counts as a change.
    const Case cases[] = {
        { "nothing changed", [](auto&) {}, {} },
        { "the scale typed", [](auto& f) { f.scalePercent = "200"; }, { "scaleFactor" } },
        { "a library chosen", [](auto& f) { f.userLibraryPath = "/music/lib"; }, { "userLibraryPath" } },
        { "a key typed and a library chosen",
          [](auto& f) {
              f.apiKey = " key ";
              f.userLibraryPath = "/music/lib";
          },
          { "userLibraryPath", "t3k_apiKey" } },
        { "a mode chosen and the same level retyped",
          [](auto& f) {
              f.normalized = true;
              f.dbuText = "0.0";
          },
          { "outputMode" } },
        { "spaces round an empty key", [](auto& f) { f.apiKey = "  "; }, {} },
        { "a toggle switched and switched back", [](auto& f) { f.showTooltip = ! f.showTooltip; f.showTooltip = ! f.showTooltip; }, {} },
        { "every switch", [](auto& f) {
              f.showTooltip = false;
              f.loadInOut = false;
              f.checkForUpdate = false;
              f.calibrateInput = true;
          },
          { "showTooltip", "loadInOut", "checkForUpdate", "calibrateInput" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto now = shown;
        c.change(now);
        // Compares the fields as filled with the fields as edited, and returns only the keys that
        // differ together with their stored forms.
        const auto values = Preferences::valuesToSave(shown, now);
        juce::StringArray keys;
        for (const auto& value : values)
            keys.add(value.name.toString());
        EXPECT_EQ(keys, c.keys);
        // Each as Save stores it.
        if (values.contains("scaleFactor"))
        {
            EXPECT_DOUBLE_EQ((double) values["scaleFactor"], Preferences::scaleFromPercentText(now.scalePercent));
        }
        if (values.contains("t3k_apiKey"))
        {
            EXPECT_EQ(values["t3k_apiKey"].toString(), Preferences::storedApiKey(now.apiKey));
        }
        if (values.contains("outputMode"))
        {
            EXPECT_EQ((int) values["outputMode"], Preferences::outputModeFor(now.normalized, now.calibrated));
        }
    }
}

// Once the shared settings change, the page shows what they hold, except what
// the user changed on it and has not saved.
TEST(PreferencesRules, ARefillKeepsWhatTheUserChangedAndTakesTheRest)
{
    Preferences::Fields shown;
    shown.scalePercent = "100";
    shown.dbuText = "0";
    // Differs from what was shown in every kind of field, so each case can tell which fields the
    // refill took from storage.
    auto stored = shown;
    stored.scalePercent = "(not the window's)";
    stored.apiKey = "their key";
    stored.dbuText = "6";
    stored.calibrated = true;
    stored.showTooltip = false;

    struct Case
    {
        const char* name;
        std::function<void(Preferences::Fields&)> change;
        std::function<void(Preferences::Fields&)> expected; // from stored
    };
    const Case cases[] = {
        { "nothing changed: what is stored", [](auto&) {}, [](auto&) {} },
        { "a key typed", [](auto& f) { f.apiKey = "mine"; }, [](auto& f) { f.apiKey = "mine"; } },
        { "Normalized chosen",
          [](auto& f) { f.normalized = true; },
          [](auto& f) {
              f.normalized = true;
              f.calibrated = false;
          } },
        { "a level typed and a library chosen",
          [](auto& f) {
              f.dbuText = "-2";
              f.userLibraryPath = "/music/lib";
          },
          [](auto& f) {
              f.dbuText = "-2";
              f.userLibraryPath = "/music/lib";
          } },
        { "a switch switched", [](auto& f) { f.loadInOut = false; }, [](auto& f) { f.loadInOut = false; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto now = shown;
        c.change(now);
        auto expected = stored;
        c.expected(expected);
        // The scale is never taken from storage here; it stays as the window shows it.
        expected.scalePercent = "100"; // the window's scale stays
        const auto got = Preferences::refilled(shown, now, stored);
        // An empty difference means `got` equals `expected` for every field that Save would
        // compare.
        EXPECT_EQ(Preferences::valuesToSave(expected, got).size(), 0);
        EXPECT_EQ(got.scalePercent, "100");
    }
}

// A page left open (filled before another instance or another process saved
// a key) shows the newer key and its Save never writes the old one back.
TEST(PreferencesPage, APageLeftOpenNeverWritesStaleValuesOverNewerOnes)
{
    ScopedTempHome home;
    auto first = std::make_unique<KorvaneAudioProcessor>();
    auto second = std::make_unique<KorvaneAudioProcessor>();
    // Two instances in one process share one settings file, so a save through `other` must reach
    // `left`.
    Page left(*first), other(*second);
    // Passing false sends no change message; this is an edit the user has made but not saved.
    left->dbuEditor.setText("7", false); // typed, not saved yet

    other->apiKeyEditor.setText("key-1", false);
    other->saveSettings();
    // The refill brings in the other page's key and keeps the unsaved 7, because only fields the
    // user left alone are replaced.
    waitFor([&] { return left->apiKeyEditor.getText() == "key-1"; });
    EXPECT_EQ(left->apiKeyEditor.getText(), "key-1");
    EXPECT_EQ(left->dbuEditor.getText(), "7");

    left->saveSettings();
    EXPECT_EQ(SecurityUtils::deobfuscate(storedValue(*first, "t3k_apiKey")), "key-1");
    EXPECT_DOUBLE_EQ(storedValue(*first, "dbuInput").getDoubleValue(), 7.0);

    // Another process saves a key; this page's next Save (a switch) keeps it.
    testsupport::PeerProcess peer;
    // A separate process opens the same file and saves key-2 behind this page's back.
    ASSERT_EQ(peer.ask(testsupport::tabbed({ "settings", testsupport::path(settingsFileOf(*first)) })), "ok");
    ASSERT_EQ(peer.ask(testsupport::tabbed({ "set", "t3k_apiKey", SecurityUtils::obfuscate("key-2").toStdString() })),
              "ok");
    ASSERT_EQ(peer.ask("save"), "ok");
    // Flipping a switch gives Save something to write. The key was not edited on this page, so
    // key-2 must survive the save.
    left->calibrateToggle.setToggleState(!left->calibrateToggle.getToggleState(), juce::dontSendNotification);
    left->saveSettings();
    EXPECT_EQ(SecurityUtils::deobfuscate(storedValue(*first, "t3k_apiKey")), "key-2");
    waitFor([&] { return left->apiKeyEditor.getText() == "key-2"; });
    EXPECT_EQ(left->apiKeyEditor.getText(), "key-2");
}

TEST(PreferencesPage, ShowsTheStoredSettingsWithItsOwnDefaults)
{
    ScopedTempHome home;
    auto p = std::make_unique<KorvaneAudioProcessor>();
    auto& settings = p->getSettings();
    settings.setValue("scaleFactor", 1.25);
    settings.setValue("outputMode", 2);
    settings.setValue("t3k_apiKey", SecurityUtils::obfuscate("secret-key"));
    // While a scan runs the label says so instead of the folder.
    waitFor([&] { return !p->getLibraryDatabase().isThreadRunning(); });
    {
        Page page(*p);
        EXPECT_EQ(page->scaleEditor.getText(), "125");
        EXPECT_TRUE(page->calibratedToggle.getToggleState());
        EXPECT_FALSE(page->rawToggle.getToggleState());
        EXPECT_EQ(page->apiKeyEditor.getText(), "secret-key");
        // The key is masked with U+2022 as the password character.
        EXPECT_EQ(page->apiKeyEditor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
        EXPECT_EQ(page->libraryPathLabel.getText(), p->getDefaultUserLibraryFolder().getFullPathName());
    }

    // Keys missing: the page's own defaults, and no made-up library path.
    for (const char* key : { "scaleFactor", "dbuInput", "outputMode", "calibrateInput", "userLibraryPath", "t3k_apiKey" })
        settings.removeValue(key);
    Page page(*p);
    EXPECT_EQ(page->scaleEditor.getText(), "60");
    EXPECT_EQ(page->dbuEditor.getText().getDoubleValue(), 0.0);
    EXPECT_TRUE(page->rawToggle.getToggleState());
    EXPECT_FALSE(page->calibrateToggle.getToggleState());
    EXPECT_TRUE(page->showTooltipsToggle.getToggleState());
    EXPECT_EQ(page->libraryPathLabel.getText(), "Not selected");
    EXPECT_EQ(page->getUserLibraryPath(), "");
    EXPECT_EQ(page->apiKeyEditor.getText(), "");
    EXPECT_EQ(page->qualityButton.getButtonText(), "Lite");
    EXPECT_FALSE(page->savedMessage.isVisible());
    EXPECT_FALSE(page->loadInOutToggle.getBounds().getWidth() > 0) << "given no place";
}

TEST(PreferencesPage, SaveStoresEveryValueAndNeverTheWordsNotSelected)
{
    ScopedTempHome home;
    auto p = std::make_unique<KorvaneAudioProcessor>();
    // With no stored path, the label shows "Not selected"; Save must not store that text as a
    // path.
    p->getSettings().removeValue("userLibraryPath");
    p->getSettings().setValue("t3k_apiKey", SecurityUtils::obfuscate("old key"));
    p->getSettings().saveIfNeeded();
    Page page(*p);
    std::vector<bool> saved; // whether each save changed the scale
    page->settingsSavedCallback = [&](bool scaleChanged) { saved.push_back(scaleChanged); };

    // "10" is below the floor, so 0.25 is stored.
    page->scaleEditor.setText("10");
    page->showTooltipsToggle.setToggleState(false, juce::dontSendNotification);
    page->dbuEditor.setText("-3.5");
    page->calibrateToggle.setToggleState(true, juce::dontSendNotification);
    page->normalizedToggle.setToggleState(true, juce::dontSendNotification);
    page->apiKeyEditor.setText("   ");
    // Calls the click handler directly, as a button press would.
    page->saveButton.onClick();

    EXPECT_EQ(saved, std::vector<bool> { true });
    EXPECT_TRUE(page->savedMessage.isVisible());
    // Normalized and Raw form one radio group, so choosing Normalized clears Raw and stores
    // outputMode 1.
    EXPECT_FALSE(page->rawToggle.getToggleState()) << "one radio group";
    EXPECT_DOUBLE_EQ(storedValue(*p, "scaleFactor").getDoubleValue(), 0.25);
    EXPECT_EQ(storedValue(*p, "showTooltip"), "0");
    EXPECT_DOUBLE_EQ(storedValue(*p, "dbuInput").getDoubleValue(), -3.5);
    EXPECT_EQ(storedValue(*p, "calibrateInput"), "1");
    EXPECT_EQ(storedValue(*p, "outputMode"), "1");
    EXPECT_EQ(storedValue(*p, "t3k_apiKey"), "");
    EXPECT_EQ(storedValue(*p, "userLibraryPath"), "<missing>");
    EXPECT_FALSE(settingsFileOf(*p).loadFileAsString().contains("Not selected"));

    // A key with spaces round it is stored trimmed and scrambled, never as typed.
    page->apiKeyEditor.setText("  t3k-secret  ");
    page->saveButton.onClick();
    EXPECT_EQ(SecurityUtils::deobfuscate(storedValue(*p, "t3k_apiKey")), "t3k-secret");
    EXPECT_FALSE(settingsFileOf(*p).loadFileAsString().contains("t3k-secret"));
    // The second save left the scale alone, so the callback reports false.
    EXPECT_EQ(saved, (std::vector<bool> { true, false })) << "the scale field was left as it was";

    // The saved message goes after 1.5 s.
    waitFor([&] { return !page->savedMessage.isVisible(); }, 20000);
    EXPECT_FALSE(page->savedMessage.isVisible());
}

TEST(PreferencesPage, ASaveInOneEditorReachesASecondInstance)
{
    ScopedTempHome home;
    auto first = std::make_unique<KorvaneAudioProcessor>();
    auto second = std::make_unique<KorvaneAudioProcessor>();
    ASSERT_EQ(second->getApiKey(), "");
    {
        // The page is destroyed before the checks, so the values must reach the second instance
        // through the shared settings rather than through the page.
        Page page(*first);
        page->apiKeyEditor.setText("shared-key");
        page->calibrateToggle.setToggleState(true, juce::dontSendNotification);
        page->dbuEditor.setText("6.5");
        page->calibratedToggle.setToggleState(true, juce::dontSendNotification);
        page->saveButton.onClick();
    }

    EXPECT_EQ(second->getApiKey(), "shared-key");
    EXPECT_TRUE((bool) second->getCalibrateInputValue().getValue());
    EXPECT_DOUBLE_EQ((double) second->getDbuInputValue().getValue(), 6.5);
    // Checking Calibrated gives output mode 2.
    EXPECT_EQ((int) second->getOutputModeValue().getValue(), 2);

    // The second instance's own page shows what the first one saved.
    Page other(*second);
    EXPECT_EQ(other->apiKeyEditor.getText(), "shared-key");
    EXPECT_TRUE(other->calibratedToggle.getToggleState());
    EXPECT_EQ(other->dbuEditor.getText().getDoubleValue(), 6.5);
}

TEST(PreferencesPage, LibraryFolderChoiceOpenAndRescan)
{
    ScopedTempHome home;
    auto p = std::make_unique<KorvaneAudioProcessor>();
    const auto before = storedValue(*p, "userLibraryPath");
    const auto databaseFolder = userLibrary(*p);
    Page page(*p);

    slottest::TempFolder folder;
    // Stands in for the folder dialog and answers at once with the temporary folder, checking the
    // title it was asked with.
    page->chooser.answer = [&](const AsyncChooser::Request& request, AsyncChooser::Result result) {
        EXPECT_EQ(request.title, "Select a folder for your USER library");
        result(folder.folder);
    };
    page->selectFolderButton.onClick();
    EXPECT_EQ(page->libraryPathLabel.getText(), folder.folder.getFullPathName());
    // Choosing only updates the label; nothing reaches the file until Save or Re-scan.
    EXPECT_EQ(storedValue(*p, "userLibraryPath"), before) << "nothing saved by choosing";

    juce::Array<juce::File> opened;
    page->openFolder = [&](const juce::File& f) {
        opened.add(f);
        return true;
    };
    page->openButton.onClick();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], folder.folder);

    // Re-scan with a folder that is not there: stored, database left alone,
    // a scan still runs.
    page->chooser.answer = [&](const AsyncChooser::Request&, AsyncChooser::Result result) {
        result(folder["gone"]);
    };
    page->selectFolderButton.onClick();
    page->rescanButton.onClick();
    EXPECT_EQ(storedValue(*p, "userLibraryPath"), folder["gone"].getFullPathName());
    EXPECT_EQ(userLibrary(*p), databaseFolder);
    waitFor([&] { return page->libraryPathLabel.getText() == "Scan Complete!"; });
    EXPECT_EQ(page->libraryPathLabel.getText(), "Scan Complete!");
    // The button stays disabled while "Scan Complete!" is shown. Once it comes back, the label
    // shows the chosen path again.
    EXPECT_FALSE(page->rescanButton.isEnabled());
    waitFor([&] { return page->rescanButton.isEnabled(); });
    EXPECT_EQ(page->libraryPathLabel.getText(), folder["gone"].getFullPathName());

    // An existing folder becomes the database's user library.
    page->chooser.answer = [&](const AsyncChooser::Request&, AsyncChooser::Result result) { result(folder.folder); };
    page->selectFolderButton.onClick();
    page->rescanButton.onClick();
    EXPECT_EQ(userLibrary(*p), folder.folder);
    // Lets the scan end and its queued messages run before the processor is destroyed at the end
    // of the test.
    waitFor([&] { return !p->getLibraryDatabase().isThreadRunning(); });
    slottest::pumpMessages();
}

TEST(PreferencesPage, QualityButtonAndAutomation)
{
    ScopedTempHome home;
    auto p = std::make_unique<KorvaneAudioProcessor>();
    Page page(*p);
    page->setVisible(true);
    EXPECT_EQ(page->qualityButton.getButtonText(), "Lite");

    struct GestureCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begun; }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ended; }
        int begun = 0, ended = 0;
    } gestures;
    p->addListener(&gestures);

    // One click moves Quality from Lite to Full and sends exactly one begin/end gesture pair, so a
    // host records it as a single change.
    page->qualityButton.onClick();
    EXPECT_EQ(page->qualityButton.getButtonText(), "Full");
    EXPECT_GT(raw(*p, "quality"), 0.5f);
    EXPECT_EQ(gestures.begun, 1);
    EXPECT_EQ(gestures.ended, 1);
    // Removed before `gestures` goes out of scope, since the processor, declared earlier, outlives
    // it.
    p->removeListener(&gestures);

    // Automation from another thread: the page shows it while it is visible.
    std::thread automation([&] { p->getValueTreeState().getParameter("quality")->setValueNotifyingHost(0.0f); });
    automation.join();
    waitFor([&] { return page->qualityButton.getButtonText() == "Lite"; }, 20000);
    EXPECT_EQ(page->qualityButton.getButtonText(), "Lite");
}

TEST(PreferencesPage, TooltipsReachTheBarAndLeavingClearsIt)
{
    ScopedTempHome home;
    auto p = std::make_unique<KorvaneAudioProcessor>();
    Page page(*p);
    juce::StringArray shown;
    page->tooltipCallback = [&](juce::String text) { shown.add(text); };

    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Builds a mouse event whose event component and original component are both `c`.
    const auto event = [&](juce::Component& c) {
        return juce::MouseEvent(mouse, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time(), {}, juce::Time(),
                                1, false);
    };
    page->mouseEnter(event(page->scaleLabel));
    page->mouseEnter(event(page->userLibraryLabel)); // an empty tooltip sends nothing
    page->mouseExit(event(page->userLibraryLabel));
    page->mouseEnter(event(page->rescanButton));
    // The empty string comes from leaving the label, which clears the bar. Entering the label with
    // an empty tooltip adds nothing.
    EXPECT_EQ(shown, juce::StringArray({ "Sets the UI size percentage. ", "", "Forces a refresh of the User Library content." }));
}

TEST(PreferencesPage, LaidOutOnTheDesignCanvas)
{
    ScopedTempHome home;
    auto p = std::make_unique<KorvaneAudioProcessor>();
    Page page(*p);
    using R = juce::Rectangle<int>;
    // Positions on the 1500×962 canvas that Page sets. The overlay covers it all.
    const std::vector<std::pair<juce::Component*, R>> expected {
        { &page->title, R(20, 20, 1460, 40) },
        { &page->showTooltipsToggle, R(140, 105, 715, 40) },
        { &page->scaleEditor, R(295, 160, 60, 40) },
        { &page->rescanButton, R(575, 245, 100, 40) },
        { &page->libraryPathLabel, R(140, 289, 715, 20) },
        { &page->exportButton, R(140, 354, 240, 40) },
        { &page->apiKeyEditor, R(330, 499, 275, 40) },
        { &page->apiHelpLabel, R(140, 539, 685, 120) },
        { &page->calibrateToggle, R(845, 105, 635, 40) },
        { &page->dbuEditor, R(1060, 160, 60, 40) },
        { &page->dbuLabel, R(1125, 160, 65, 40) },
        { &page->calibratedToggle, R(865, 386, 615, 40) },
        { &page->qualityButton, R(845, 519, 120, 40) },
        { &page->savedMessage, R(663, 872, 180, 25) },
        { &page->saveButton, R(663, 902, 80, 40) },
        { &page->closeButton, R(758, 902, 80, 40) },
        { &page->alertOverlay, R(0, 0, 1500, 962) },
    };
    for (const auto& [component, bounds] : expected)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();

    int closed = 0;
    page->closeCallback = [&] { ++closed; };
    // Close calls closeCallback exactly once.
    page->closeButton.onClick();
    EXPECT_EQ(closed, 1);
}
