// Numbers that cross a file, a host state, a preset, a side-car, the clipboard
// or a web reply read and write the same under a decimal-comma locale as under
// the C locale: hosts built on GTK or Qt call setlocale(LC_ALL, "") before
// they load the plug-in.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "juce/catalogue_test_support.h"
#include "juce/editor_test_support.h"
#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "support/decimal_comma_locale.h"
#include "ui/panels/ParametricEQEditorComponent.h"
#include "ui/shell/PreferencesComponent.h"

namespace
{
// What a scenario read and wrote: numbers as the program holds them, texts as
// they were stored.
struct Reading
{
    // Keyed by a label the scenario chooses. std::map equality compares the sizes and every
    // key-value pair, so a key written in one locale run but not the other fails the comparison
    // just as a differing value does.
    std::map<std::string, double> numbers;
    // Holds the stored strings as they appear in files or XML, so a value written as "12,5"
    // instead of "12.5" shows up here even when it reads back as the same number.
    std::map<std::string, std::string> texts;
};

// Runs the scenario under the C locale, then under a decimal-comma locale;
// both must read and write the same. Returns the first reading.
template <typename Scenario>
Reading sameInBothLocales(Scenario&& scenario)
{
    // This call comes before the DecimalCommaLocale object is constructed, so its reading is the
    // reference for the second call; swapping the order would compare against a comma-locale run.
    const Reading plain = scenario();
    testsupport::DecimalCommaLocale comma;
    // When no decimal-comma locale can be set on this machine, the test is failed with the
    // helper's message instead of passing after two identical C-locale runs. The first reading is
    // still returned so the caller's own expectations run.
    if (!comma.isActive())
    {
        ADD_FAILURE() << comma.missingMessage;
        return plain;
    }
    const Reading local = scenario();
    // EXPECT rather than ASSERT, so both maps are compared and reported and the function still
    // returns.
    EXPECT_EQ(local.numbers, plain.numbers);
    EXPECT_EQ(local.texts, plain.texts);
    // The C-locale reading is returned, so the caller's fixed values check that run. The comma run
    // is tied to them only through the two comparisons above.
    return plain;
}

// Parses the XML text and applies it to a fresh ControlConfig. A parse failure or a false from
// applyXml records a failure showing the text, and the config is returned as it stands either way.
// The && keeps applyXml from being called on a null root.
ControlConfig configOf(const juce::String& xml)
{
    ControlConfig config;
    const auto root = juce::parseXML(xml);
    EXPECT_TRUE(root != nullptr && config.applyXml(*root)) << xml;
    return config;
}

// Stores a band's frequency, Q and gain under the name plus a suffix. For example, "side-car band
// 0" gives the keys "side-car band 0 frequency", "side-car band 0 Q" and "side-car band 0 gain"
// that the expectations look up.
void addBand(Reading& r, const std::string& name, const ToneStackBandConfig& band)
{
    r.numbers[name + " frequency"] = band.frequency;
    r.numbers[name + " Q"] = band.q;
    r.numbers[name + " gain"] = band.gain;
}
} // namespace

// The settings file: the editor opens at the stored scale 0.6 and keeps it,
// the preferences page saves 12.5 dBu, the next instance reads both back.
TEST(LocaleNumbers, SettingsFile)
{
    const auto r = sameInBothLocales([] {
        Reading reading;
        // Made inside the scenario, so each of the two locale runs gets its own temporary home
        // instead of the second run reading what the first one wrote.
        ScopedTempHome home;
        {
            auto processor = editortest::makeProcessor(); // first run: scaleFactor 0.6
            auto editor = editortest::openEditor(*processor);
            // Expected to be 900, and the later height 624. Both follow from the stored 0.6
            // applied to the editor's unscaled size (900 / 0.6 = 1500, 624 / 0.6 = 1040), so a
            // scale misread under the comma locale changes them.
            reading.numbers["first window width"] = editor->getWidth();
            auto& preferences = editor->getPreferencesPage();
            reading.texts["scale shown"] = preferences.getScalePercentText().toStdString();
            // Typed with a dot, as a user would type it; saveSettings has to take it as 12.5 in
            // both locales.
            preferences.dbuEditor.setText("12.5");
            preferences.saveSettings();
            // Lets posted messages arrive before the processor's dBu value is read.
            editortest::pump();
            reading.numbers["dBu in use"] = processor->getDbuInputValue().getValue();
            // The editor is destroyed and its pending messages delivered while the processor it
            // was opened on still exists.
            editor.reset();
            editortest::pump();
        }
        auto processor = editortest::makeProcessor();
        auto& settings = processor->getSettings();
        // Raw stored strings, read before any editor opens, so they show exactly what the first
        // instance wrote: "0.6" and "12.5" with a dot are expected.
        reading.texts["scaleFactor stored"] = settings.getValue("scaleFactor").toStdString();
        reading.texts["dbuInput stored"] = settings.getValue("dbuInput").toStdString();
        reading.numbers["dBu read back"] = processor->getDbuInputValue().getValue();
        auto editor = editortest::openEditor(*processor);
        reading.numbers["next window height"] = editor->getHeight();
        reading.texts["dBu shown"] = editor->getPreferencesPage().dbuEditor.getText().toStdString();
        editor.reset();
        editortest::pump();
        return reading;
    });
    EXPECT_EQ(r.numbers.at("first window width"), 900.0);
    // The scale is shown as a percentage, so 0.6 gives "60".
    EXPECT_EQ(r.texts.at("scale shown"), "60");
    EXPECT_EQ(r.numbers.at("dBu in use"), 12.5);
    EXPECT_EQ(r.texts.at("scaleFactor stored"), "0.6");
    EXPECT_EQ(r.texts.at("dbuInput stored"), "12.5");
    EXPECT_EQ(r.numbers.at("dBu read back"), 12.5);
    EXPECT_EQ(r.numbers.at("next window height"), 624.0);
    EXPECT_EQ(r.texts.at("dBu shown"), "12.5");
}

// Fractional parameter values through a host state and a preset file.
TEST(LocaleNumbers, HostStateAndPreset)
{
    // Each value has a fraction that a float holds exactly (3.25, -31.5, 0.75 and so on), so a
    // lost or misread decimal separator shows as a clear difference rather than as rounding.
    const std::vector<std::pair<juce::String, float>> values {
        { "masterInputLevel", 3.25f },   { "gate_threshold", -31.5f },    { "gate_attack", 2.5f },
        { "reference", 441.5f },         { "eq_band_2_freq", 1234.5f },  { "eq_band_2_q", 0.75f },
        { "nam0_inputLevel_ch0", 6.5f }, { "nam0_delay_ch1", 1.25f },
    };
    // Made outside the scenario, so both runs write the preset to the same path.
    slottest::TempFolder folder;
    const auto r = sameInBothLocales([&] {
        Reading reading;
        proctest::Rig source;
        for (const auto& [id, value] : values)
            source.set(id, value);
        const auto state = statetest::saveState(*source);
        const auto presetFile = folder["Fractions.korvane"];
        EXPECT_TRUE(source->savePresetToFile(presetFile));

        // Records the stored value text for each PARAM element whose id is one of the test ids.
        // ASSERT_NE returns only from this lambda, so a null document leaves its keys out and the
        // count checks below fail instead.
        auto valueTexts = [&](const juce::XmlElement* xml, const std::string& where) {
            ASSERT_NE(xml, nullptr);
            for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
                for (const auto& entry : values)
                    if (param->getStringAttribute("id") == entry.first)
                        reading.texts[where + " " + entry.first.toStdString()] =
                            param->getStringAttribute("value").toStdString();
        };
        valueTexts(statetest::xmlOf(state).get(), "state");
        valueTexts(juce::parseXML(presetFile).get(), "preset");

        // Fresh rigs, so the numbers read back come only from the state and the preset, not from
        // source.
        proctest::Rig restored;
        statetest::restore(*restored, state);
        statetest::settle(*restored);
        proctest::Rig loaded;
        EXPECT_TRUE(loaded->loadPresetFromFile(presetFile));
        statetest::settle(*loaded);
        for (const auto& [id, value] : values)
        {
            reading.numbers["state " + id.toStdString()] = statetest::raw(*restored, id);
            reading.numbers["preset " + id.toStdString()] = statetest::raw(*loaded, id);
        }
        return reading;
    });
    for (const auto& [id, value] : values)
    {
        SCOPED_TRACE(id);
        EXPECT_NEAR(r.numbers.at("state " + id.toStdString()), value, 1e-4);
        // A preset leaves the master levels as they are.
        EXPECT_NEAR(r.numbers.at("preset " + id.toStdString()), id == "masterInputLevel" ? 0.0f : value, 1e-4);
        // Only the presence of each stored text is checked here; its content is compared between
        // the two locales by sameInBothLocales.
        EXPECT_EQ(r.texts.count("state " + id.toStdString()), 1u);
        EXPECT_EQ(r.texts.count("preset " + id.toStdString()), 1u);
    }
}

// A capture's side-car read by the engine, and the equaliser page's copy of
// its bands (the side-car text it puts on the clipboard) read back.
TEST(LocaleNumbers, ControlConfigurationSideCar)
{
    // The capture and its side-car are written once, outside the scenario, and both runs read
    // them.
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f);
    // metadata/amp.xml sits beside amp.nam. The expectations below show that its values reach the
    // slot's ControlConfig when the capture is loaded.
    slottest::writeText(folder["metadata/amp.xml"],
                        "<EQConfig><Bands><Band0><Enable>true</Enable><Frequency>87.5</Frequency><Q>0.35</Q>"
                        "<Gain>-2.5</Gain><FilterType>LowShelf</FilterType></Band0><Band3><Enable>true</Enable>"
                        "<Frequency>1234.5</Frequency><Q>1.75</Q><Gain>4.25</Gain><FilterType>Peak</FilterType>"
                        "</Band3></Bands><ToneStackMasterLevel>-1.5</ToneStackMasterLevel><ControlsConfig>"
                        "<Band0Slider><Visible>true</Visible><Min>-7.5</Min><Center>0.5</Center><Max>7.5</Max>"
                        "</Band0Slider></ControlsConfig><IOConfig><InputGain><Visible>true</Visible><Min>-12.5</Min>"
                        "<Max>12.5</Max></InputGain></IOConfig><DefaultMix>37.5</DefaultMix></EQConfig>");

    const auto r = sameInBothLocales([&] {
        Reading reading;
        slottest::Rig rig;
        rig.slot.loadFile(0, capture.getFullPathName(), false);
        const auto config = rig.slot.getControlConfig(0);
        addBand(reading, "side-car band 0", config.bandConfig[0]);
        addBand(reading, "side-car band 3", config.bandConfig[3]);
        reading.numbers["side-car master level"] = config.toneStackMasterLevel;
        // The Band0Slider range from the side-car lands on bandConfig[0], next to that band's
        // filter values.
        reading.numbers["side-car knob 0 min"] = config.bandConfig[0].min;
        reading.numbers["side-car knob 0 centre"] = config.bandConfig[0].center;
        reading.numbers["side-car input min"] = config.inputControl.min;
        reading.numbers["side-car default mix"] = config.defaultMix;

        proctest::Rig processor;
        for (const auto& [suffix, value] : { std::pair<const char*, float> { "_type", 6.0f },
                                             { "_freq", 1234.5f }, { "_q", 0.35f }, { "_gain", -2.5f },
                                             { "_bypass", 0.0f } })
            processor.set(juce::String("eq_band_1") + suffix, value);
        ParametricEQEditorComponent page(0, processor->getValueTreeState(), *processor, 6, {});
        // The text the page puts on the clipboard is parsed back through configOf, so both writing
        // and reading the side-car format run under each locale.
        const auto copied = page.generateEQConfigXMLString();
        // Band index 1, because the parameters set above are the eq_band_1 ones.
        addBand(reading, "copied band 1", configOf(copied).bandConfig[1]);
        return reading;
    });
    EXPECT_FLOAT_EQ(r.numbers.at("side-car band 0 frequency"), 87.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car band 0 Q"), 0.35f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car band 0 gain"), -2.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car band 3 frequency"), 1234.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car band 3 Q"), 1.75f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car band 3 gain"), 4.25f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car master level"), -1.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car knob 0 min"), -7.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car knob 0 centre"), 0.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car input min"), -12.5f);
    EXPECT_FLOAT_EQ(r.numbers.at("side-car default mix"), 37.5f);
    EXPECT_NEAR(r.numbers.at("copied band 1 frequency"), 1234.5, 0.01);
    EXPECT_NEAR(r.numbers.at("copied band 1 Q"), 0.35, 1e-3);
    EXPECT_NEAR(r.numbers.at("copied band 1 gain"), -2.5, 1e-3);
}

// A search reply and a model list with fractional numbers.
class LocaleCatalogue : public cataloguetest::CatalogueTest
{
};

TEST_F(LocaleCatalogue, ReplyNumbers)
{
    // Answers only the search path, with fractional numbers and one count given as a string; every
    // other request gets nullopt.
    catalogue.intercept = [](const fakeweb::Request& request) -> std::optional<fakeweb::Response> {
        if (request.path == "/api/v1/tones/search")
            return fakeweb::Response::json(R"({"data":[{"id":42.0,"title":"Fractions","a2_models_count":3.5,)"
                                           R"("downloads_count":1200.75,"favorites_count":"17.5"}],)"
                                           R"("total_pages":2.5})");
        return std::nullopt;
    };
    // The model and the login are set up once, outside the scenario, and serve both locale runs.
    // The size 1.25 is expected back as the text "1.25".
    catalogue.addModel(42, { { "id", 1000.0 }, { "name", "Take" }, { "model_url", "/files/1.nam" }, { "size", 1.25 } });
    ASSERT_TRUE(login());

    const auto r = sameInBothLocales([&] {
        Reading reading;
        const auto found = search("");
        // Guarded, so a wrong reply leaves keys out; the whole-map comparison at the end then
        // fails instead of the test crashing.
        if (found && found->tones.size() == 1)
        {
            const auto& tone = found->tones[0];
            reading.numbers["id"] = tone.id;
            reading.numbers["models"] = tone.a2ModelsCount;
            reading.numbers["downloads"] = tone.downloadsCount;
            reading.numbers["favourites"] = tone.favoritesCount;
            reading.numbers["pages"] = found->totalPages;
        }
        const auto list = models(42);
        if (list && list->size() == 1)
        {
            reading.numbers["model id"] = list->front().id;
            reading.texts["model size"] = list->front().size.toStdString();
        }
        return reading;
    });
    // The reply's fractions come back with the fraction dropped, not rounded: 1200.75 gives 1200,
    // 3.5 gives 3, 2.5 gives 2, and the string "17.5" gives 17.
    const std::map<std::string, double> expected { { "id", 42 },           { "models", 3 },    { "downloads", 1200 },
                                                   { "favourites", 17 },    { "pages", 2 },     { "model id", 1000 } };
    EXPECT_EQ(r.numbers, expected);
    EXPECT_EQ(r.texts.at("model size"), "1.25");
}
