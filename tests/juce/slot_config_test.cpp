// The "EQConfig" control configuration: reading, where the file is found, and
// the knob reset that a change of configuration posts.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "juce/slot_test_support.h"
#include "support/decimal_comma_locale.h"
#include "support/hostile_input.h"

using namespace slottest;

namespace
{
// Parses the text and applies it on top of a copy of `start`, so the caller's config is never
// touched; if the text is not well-formed XML, a test failure is recorded and `start` comes back
// unchanged.
ControlConfig read(const juce::String& xml, ControlConfig start = {})
{
    const auto root = juce::XmlDocument::parse(xml);
    EXPECT_TRUE(root != nullptr) << xml;
    if (root != nullptr)
        start.applyXml(*root);
    return start;
}

// Moves every band and both top-level levels away from their built-in values, so a row can tell a
// field that was kept (333 Hz, tilt, off, "kept", mix 40, level 3) from one that was read or
// reset.
ControlConfig modified()
{
    ControlConfig config;
    for (auto& band : config.bandConfig)
    {
        band.frequency = 333.0f;
        band.filterType = ToneStackFilterType::tilt;
        band.enabled = false;
        band.labelName = "kept";
    }
    config.defaultMix = 40.0f;
    config.toneStackMasterLevel = 3.0f;
    return config;
}
} // namespace

// One table row: the XML to read, a factory for the config it is applied to, and the checks run on
// the result.
struct XmlCase
{
    const char* name;
    const char* xml;
    // A factory rather than a value, so each locale run in `Reads` starts from a fresh config.
    std::function<ControlConfig()> start;
    std::function<void(const ControlConfig&)> check;
};

// Lets gtest print a row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const XmlCase& c) { return os << c.name; }

class SlotConfigXml : public testing::TestWithParam<XmlCase>
{
};

TEST_P(SlotConfigXml, Reads)
{
    const auto& c = GetParam();
    // The whole read and check runs once per locale that helper sets, so reading numbers must give
    // the same result under each of them.
    testsupport::inEachLocale([&] { c.check(read(c.xml, c.start())); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotConfigXml,
    testing::Values(
        XmlCase {"band_without_type_keeps_it",
                 "<EQConfig><Bands><Band2><Enable>true</Enable><Frequency>4000</Frequency><Q>1.5</Q><Gain>3</Gain>"
                 "</Band2></Bands></EQConfig>",
                 [] { return ControlConfig(); },
                 [](const ControlConfig& c) {
                     // Band 2 has no FilterType, so its type stays the one the default-constructed
                     // start holds.
                     EXPECT_EQ(c.bandConfig[2].filterType, ToneStackFilterType::highShelf);
                     EXPECT_FLOAT_EQ(c.bandConfig[2].frequency, 4000.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[2].q, 1.5f);
                     EXPECT_FLOAT_EQ(c.bandConfig[2].gain, 3.0f);
                 }},
        XmlCase {"no_bands_section_keeps_all_bands", "<EQConfig><DefaultMix>80</DefaultMix></EQConfig>", modified,
                 [](const ControlConfig& c) {
                     // There is no Bands element, so every band keeps the values `modified` gave
                     // it, while the top-level values are read anew.
                     for (const auto& band : c.bandConfig)
                     {
                         EXPECT_FLOAT_EQ(band.frequency, 333.0f);
                         EXPECT_EQ(band.filterType, ToneStackFilterType::tilt);
                         EXPECT_FALSE(band.enabled);
                     }
                     EXPECT_FLOAT_EQ(c.defaultMix, 80.0f);
                     EXPECT_FLOAT_EQ(c.toneStackMasterLevel, 0.0f); // absent: 0
                 }},
        XmlCase {"type_words",
                 "<EQConfig><Bands><Band0><FilterType> BandPass </FilterType></Band0><Band1><FilterType>Notch"
                 "</FilterType></Band1><Band2><FilterType>LowPass</FilterType></Band2><Band3><FilterType>HighPass"
                 "</FilterType></Band3><Band4><FilterType>Tilt</FilterType></Band4><Band5><FilterType>lowshelf"
                 "</FilterType></Band5></Bands></EQConfig>",
                 modified,
                 [](const ControlConfig& c) {
                     // All of `modified`'s bands start as tilt, so a peak result shows the word
                     // was read and replaced. BandPass, Notch and the lower-case lowshelf all end
                     // as peak.
                     EXPECT_EQ(c.bandConfig[0].filterType, ToneStackFilterType::peak);
                     EXPECT_EQ(c.bandConfig[1].filterType, ToneStackFilterType::peak);
                     EXPECT_EQ(c.bandConfig[2].filterType, ToneStackFilterType::lowPass);
                     EXPECT_EQ(c.bandConfig[3].filterType, ToneStackFilterType::highPass);
                     EXPECT_EQ(c.bandConfig[4].filterType, ToneStackFilterType::tilt);
                     EXPECT_EQ(c.bandConfig[5].filterType, ToneStackFilterType::peak); // words are exact
                 }},
        XmlCase {"numbers_checked_and_clamped",
                 "<EQConfig><Bands><Band0><Frequency>abc</Frequency><Q>0</Q><Gain>-100</Gain></Band0>"
                 "<Band1><Frequency>30000</Frequency><Q>1e3</Q><Gain> 12.5 </Gain></Band1>"
                 "<Band2><Frequency></Frequency></Band2></Bands></EQConfig>",
                 modified,
                 [](const ControlConfig& c) {
                     // Frequency is held between 5 and 20000 Hz, and Q has a floor of 0.001. Gain
                     // is held at or above -60 dB. Band 0's unreadable "abc" gives 1000, which is
                     // neither the 333 it started with nor band 0's built-in 120.
                     EXPECT_FLOAT_EQ(c.bandConfig[0].frequency, 1000.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[0].q, 0.001f);
                     EXPECT_FLOAT_EQ(c.bandConfig[0].gain, -60.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[1].frequency, 20000.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[1].q, 0.707f); // "1e3" is not plain decimal
                     // Surrounding spaces are trimmed before the number is read.
                     EXPECT_FLOAT_EQ(c.bandConfig[1].gain, 12.5f);
                     EXPECT_FLOAT_EQ(c.bandConfig[2].frequency, 5.0f); // empty reads 0, clamped
                 }},
        XmlCase {"enable_is_exact_true_and_defaults_when_missing",
                 "<EQConfig><Bands><Band0><Enable>True</Enable></Band0><Band1><Enable> true </Enable></Band1>"
                 "<Band2><Q>1</Q></Band2><Band4><Q>1</Q></Band4></Bands></EQConfig>",
                 modified,
                 [](const ControlConfig& c) {
                     // Only the exact word counts: "True" reads as off, while " true " with spaces
                     // is trimmed and reads as on.
                     EXPECT_FALSE(c.bandConfig[0].enabled);
                     EXPECT_TRUE(c.bandConfig[1].enabled);
                     // `modified` switched every band off, so this shows that a missing Enable
                     // takes the built-in value rather than keeping the start's.
                     EXPECT_TRUE(c.bandConfig[2].enabled); // built-in: bands 0-2 on
                     EXPECT_FALSE(c.bandConfig[4].enabled); // built-in: bands 3-5 off
                 }},
        XmlCase {"slider_units_follow_the_band_type_of_the_same_file",
                 "<EQConfig><Bands><Band0><FilterType>LowPass</FilterType></Band0><Band1><FilterType>Peak"
                 "</FilterType></Band1></Bands><ControlsConfig><Band0Slider><Min>-5</Min><Center>1000</Center>"
                 "<Max>18000</Max><LabelName> Treble </LabelName></Band0Slider><Band1Slider><Min>-80</Min>"
                 "<Center>2</Center></Band1Slider><Band2Slider><Max>6</Max></Band2Slider></ControlsConfig>"
                 "</EQConfig>",
                 [] { return ControlConfig(); },
                 [](const ControlConfig& c) {
                     // Slider limits take the unit of the band's type from this same file. For
                     // LowPass they are hertz, so -5 is clamped up to the 5 Hz floor; for Peak
                     // they are decibels, so -80 is clamped to -60.
                     EXPECT_FLOAT_EQ(c.bandConfig[0].min, 5.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[0].center, 1000.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[0].max, 18000.0f);
                     EXPECT_EQ(c.bandConfig[0].labelName, "Treble");
                     EXPECT_TRUE(c.bandConfig[0].visible); // missing Visible: shown
                     // The dB floor of -60 applies here, the same one band gains have.
                     EXPECT_FLOAT_EQ(c.bandConfig[1].min, -60.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[1].center, 2.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[1].max, 0.0f); // missing Max: 0 dB
                     // A missing Min reads as 0, just as a missing Max does on band 1, rather than
                     // keeping the built-in ±24.
                     EXPECT_FLOAT_EQ(c.bandConfig[2].min, 0.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[2].max, 6.0f);
                     EXPECT_TRUE(c.bandConfig[2].labelName.isEmpty());
                 }},
        XmlCase {"slider_visibility",
                 "<EQConfig><ControlsConfig><Band3Slider><Visible>false</Visible></Band3Slider><Band4Slider>"
                 "<Visible>true</Visible></Band4Slider></ControlsConfig></EQConfig>",
                 [] { return ControlConfig(); },
                 [](const ControlConfig& c) {
                     // Visible is read per slider; the word false hides the slider and true shows
                     // it.
                     EXPECT_FALSE(c.bandConfig[3].visible);
                     EXPECT_TRUE(c.bandConfig[4].visible);
                 }},
        XmlCase {"level_controls",
                 "<EQConfig><IOConfig><InputGain><Visible>false</Visible><Min>-30</Min><Max>70</Max></InputGain>"
                 "<OutputGain><Min>x</Min><Center>-3</Center><LabelName> Drive </LabelName></OutputGain>"
                 "</IOConfig></EQConfig>",
                 [] {
                     // Sets a label away from the built-in, so the check can see a missing
                     // LabelName bring back "Input".
                     ControlConfig c;
                     c.inputControl.labelName = "Gain";
                     return c;
                 },
                 [](const ControlConfig& c) {
                     // Missing fields of a level control fall back to built-in values: Center 0,
                     // Min -24, Max 24 and the labels Input and Output. This differs from band
                     // sliders, where a missing Max reads as 0.
                     EXPECT_FALSE(c.inputControl.visible);
                     EXPECT_FLOAT_EQ(c.inputControl.min, -30.0f);
                     EXPECT_FLOAT_EQ(c.inputControl.center, 0.0f);
                     // A Max of 70 comes back as 60.
                     EXPECT_FLOAT_EQ(c.inputControl.max, 60.0f);
                     EXPECT_EQ(c.inputControl.labelName, "Input");
                     EXPECT_TRUE(c.outputControl.visible);
                     // The unreadable "x" gives the built-in -24.
                     EXPECT_FLOAT_EQ(c.outputControl.min, -24.0f);
                     EXPECT_FLOAT_EQ(c.outputControl.center, -3.0f);
                     EXPECT_FLOAT_EQ(c.outputControl.max, 24.0f);
                     EXPECT_EQ(c.outputControl.labelName, "Drive");
                 }},
        XmlCase {"default_mix_and_master_level",
                 "<EQConfig><DefaultMix>150</DefaultMix><ToneStackMasterLevel>-4.5</ToneStackMasterLevel>"
                 "</EQConfig>",
                 modified,
                 [](const ControlConfig& c) {
                     // The mix is held at 100 at most, so 150 reads as 100.
                     EXPECT_FLOAT_EQ(c.defaultMix, 100.0f);
                     EXPECT_FLOAT_EQ(c.toneStackMasterLevel, -4.5f);
                 }},
        XmlCase {"default_mix_reads_leading_number_untrimmed", "<EQConfig><DefaultMix>35 %</DefaultMix></EQConfig>",
                 modified, [](const ControlConfig& c) { EXPECT_FLOAT_EQ(c.defaultMix, 35.0f); }},
        // JUCE's reader overflows an int on this exponent; too large a mix
        // is no number, so the built-in mix applies.
        XmlCase {"default_mix_with_an_exponent_past_int", "<EQConfig><DefaultMix>5e4294967297</DefaultMix></EQConfig>",
                 modified, [](const ControlConfig& c) { EXPECT_FLOAT_EQ(c.defaultMix, 100.0f); }},
        // Out of range, however many digits: no number (JUCE's reader turns
        // the 1500 digits into 1e17 and the nines into -1e18).
        XmlCase {"long_digit_runs",
                 [] {
                     // The string is static so that the `const char*` the row keeps, taken by
                     // `c_str()`, stays valid after this lambda returns. The fields are a 1
                     // followed by 1500 zeros, a minus sign with 1500 nines, and 0. with 1500
                     // zeros and then 15. Two values, 750.25 and -4.5, carry 1500 leading zeros.
                     static const std::string xml =
                         "<EQConfig><Bands><Band0><Frequency>1" + std::string(1500, '0') + "</Frequency><Gain>-"
                         + std::string(1500, '9') + "</Gain><Q>0." + std::string(1500, '0') + "15</Q></Band0>"
                         "<Band1><Frequency>" + std::string(1500, '0') + "750.25</Frequency></Band1></Bands>"
                         "<ToneStackMasterLevel>-" + std::string(1500, '0') + "4.5</ToneStackMasterLevel></EQConfig>";
                     return xml.c_str();
                 }(),
                 modified,
                 [](const ControlConfig& c) {
                     // A value too large for its range counts as no number, like "abc". It does
                     // not clamp to 20000 Hz, nor to -60 dB for the gain below, which falls to 0.
                     EXPECT_FLOAT_EQ(c.bandConfig[0].frequency, 1000.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[0].gain, 0.0f);
                     EXPECT_FLOAT_EQ(c.bandConfig[0].q, 0.001f);
                     // Leading zeros alone do not make a value out of range: 750.25 and -4.5 are
                     // read in full.
                     EXPECT_FLOAT_EQ(c.bandConfig[1].frequency, 750.25f);
                     EXPECT_FLOAT_EQ(c.toneStackMasterLevel, -4.5f);
                 }},
        XmlCase {"tag_names_ignore_case",
                 "<eqconfig><bands><band1><frequency>750</frequency></band1></bands></eqconfig>",
                 [] { return ControlConfig(); },
                 [](const ControlConfig& c) { EXPECT_FLOAT_EQ(c.bandConfig[1].frequency, 750.0f); }},
        XmlCase {"other_root_changes_nothing", "<Preset><DefaultMix>10</DefaultMix></Preset>", modified,
                 [](const ControlConfig& c) {
                     // A root other than EQConfig is not applied at all, so even a DefaultMix
                     // inside it is ignored and `modified`'s values stay.
                     EXPECT_FLOAT_EQ(c.defaultMix, 40.0f);
                     EXPECT_FLOAT_EQ(c.toneStackMasterLevel, 3.0f);
                 }}));

TEST(SlotConfigDefaults, MatchTheBuiltInTableCaptionsIncluded)
{
    // Starts with every band, the levels and the input control moved away from the built-in
    // values, so applyDefaults must reset each of them.
    auto config = modified();
    config.inputControl = {-1.0f, 2.0f, 3.0f, false, "x"};
    config.outputControl.labelName = "Volume";
    config.applyDefaults();
    // Filter types are given as the enum's integer values and compared with `filterType` directly.
    const int types[] = {4, 6, 5, 6, 6, 6};
    const float frequencies[] = {120.0f, 500.0f, 2500.0f, 1000.0f, 2800.0f, 18000.0f};
    const float qs[] = {0.707f, 0.5f, 0.707f, 0.707f, 1.407f, 0.707f};
    for (int b = 0; b < 6; ++b)
    {
        const auto& band = config.bandConfig[(size_t) b];
        // Bands 0 to 2 are on and bands 3 to 5 are off, whatever the start held.
        EXPECT_EQ(band.enabled, b < 3) << b;
        EXPECT_EQ(band.filterType, types[b]) << b;
        EXPECT_FLOAT_EQ(band.frequency, frequencies[b]) << b;
        EXPECT_FLOAT_EQ(band.q, qs[b]) << b;
        EXPECT_FLOAT_EQ(band.min, -24.0f);
        EXPECT_FLOAT_EQ(band.center, 0.0f);
        EXPECT_FLOAT_EQ(band.max, 24.0f);
        EXPECT_EQ(band.labelName, "") << b; // an earlier file's caption must not come back
    }
    EXPECT_FLOAT_EQ(config.defaultMix, 100.0f);
    EXPECT_FLOAT_EQ(config.toneStackMasterLevel, 0.0f);
    // Both level labels return, even the output label that was renamed to Volume.
    EXPECT_EQ(config.inputControl.labelName, "Input");
    EXPECT_EQ(config.outputControl.labelName, "Output");
    EXPECT_TRUE(config.inputControl.visible);
    EXPECT_FLOAT_EQ(config.inputControl.min, -24.0f);
    EXPECT_FLOAT_EQ(config.inputControl.max, 24.0f);
}

//==============================================================================
namespace
{
// The side-car turns band 0 into an enabled LowPass and sets the mix to 40; the folder config
// below sets only the mix, to 70.
const char* sideCarXml = "<EQConfig><Bands><Band0><Enable>true</Enable><FilterType>LowPass</FilterType></Band0>"
                         "</Bands><DefaultMix>40</DefaultMix></EQConfig>";
const char* folderXml = "<EQConfig><DefaultMix>70</DefaultMix></EQConfig>";

// A snapshot of the parameters a configuration change resets, for slot prefix nam0_ and channel 0.
struct Knobs
{
    float input, output, mix, bypassEq, band0, band1;
};

Knobs knobsOf(Rig& rig)
{
    return {rig.get("nam0_inputLevel_ch0"), rig.get("nam0_outputLevel_ch0"), rig.get("nam0_mix_ch0"),
            rig.get("nam0_bypassEq_ch0"), rig.get("nam0_band0_ch0"), rig.get("nam0_band1_ch0")};
}

// Moves every knob a reset touches away from what a reset would give. Pan is moved too, so a test
// can check that a reset leaves it alone.
void turnKnobs(Rig& rig)
{
    rig.setChannel("_inputLevel", 0, 7.0f);
    rig.setChannel("_outputLevel", 0, 3.0f);
    rig.setChannel("_mix", 0, 12.0f);
    rig.setChannel("_bypassEq", 0, 0.0f);
    rig.setBand(0, 0, 1.5f);
    rig.setBand(1, 0, 8.0f);
    rig.setChannel("_pan", 0, 30.0f);
}

// Checks the values `turnKnobs` set, except pan.
void expectTurned(Rig& rig)
{
    const auto k = knobsOf(rig);
    EXPECT_FLOAT_EQ(k.input, 7.0f);
    EXPECT_FLOAT_EQ(k.output, 3.0f);
    EXPECT_FLOAT_EQ(k.mix, 12.0f);
    EXPECT_FLOAT_EQ(k.bypassEq, 0.0f);
    EXPECT_FLOAT_EQ(k.band0, 1.5f);
    EXPECT_FLOAT_EQ(k.band1, 8.0f);
}
} // namespace

// A side-car is found under metadata/ by the capture's full base name, Lead.v2 included. Without
// one, a folder config from the same metadata/ folder is used; of the two, "a" is chosen although
// "b" was written first.
TEST(SlotConfigFiles, SideCarWinsOverFolderConfigWhichWinsOverDefaults)
{
    TempFolder folder;
    const auto withSideCar = writeGainCapture(folder["amps/Lead.v2.nam"], 0.5f);
    const auto withoutSideCar = writeGainCapture(folder["amps/Clean.nam"], 0.5f);
    const auto alone = writeGainCapture(folder["other/Solo.nam"], 0.5f);
    writeText(folder["amps/metadata/Lead.v2.xml"], sideCarXml);
    writeText(folder["amps/metadata/folder config b.xml"], "<EQConfig><DefaultMix>10</DefaultMix></EQConfig>");
    writeText(folder["amps/metadata/folder config a.xml"], folderXml);

    EXPECT_EQ(ControlConfigFiles::find(withSideCar), folder["amps/metadata/Lead.v2.xml"]);
    EXPECT_EQ(ControlConfigFiles::find(withoutSideCar), folder["amps/metadata/folder config a.xml"]);
    // A folder with no metadata/ gives a file that does not exist.
    EXPECT_FALSE(ControlConfigFiles::find(alone).exists());

    Rig rig;
    rig.slot.loadFile(0, withSideCar.getFullPathName(), false);
    EXPECT_EQ(rig.slot.getConfigSource(0), folder["amps/metadata/Lead.v2.xml"].getFullPathName());
    EXPECT_FLOAT_EQ(rig.slot.getControlConfig(0).defaultMix, 40.0f);
    EXPECT_EQ(rig.slot.getControlConfig(0).bandConfig[0].filterType, ToneStackFilterType::lowPass);

    rig.slot.loadFile(0, withoutSideCar.getFullPathName(), false);
    EXPECT_EQ(rig.slot.getConfigSource(0), folder["amps/metadata/folder config a.xml"].getFullPathName());
    EXPECT_FLOAT_EQ(rig.slot.getControlConfig(0).defaultMix, 70.0f);
    // Applied on top: the LowPass band of the previous file stays.
    EXPECT_EQ(rig.slot.getControlConfig(0).bandConfig[0].filterType, ToneStackFilterType::lowPass);

    rig.slot.loadFile(0, alone.getFullPathName(), false);
    // With no file, the source becomes this marker and the config is rebuilt from the built-in
    // values. Band 0 goes back to lowShelf here, unlike the folder-config load above, which was
    // applied on top.
    EXPECT_EQ(rig.slot.getConfigSource(0), "DEFAULT_NAM");
    EXPECT_EQ(rig.slot.getControlConfig(0).bandConfig[0].filterType, ToneStackFilterType::lowShelf);

    const auto ir = folder["other/cab.wav"];
    writeWav(ir, {{1.0f, 0.5f}});
    rig.slot.loadFile(0, ir.getFullPathName(), false);
    // A WAV load gets its own default marker rather than the capture one.
    EXPECT_EQ(rig.slot.getConfigSource(0), "DEFAULT_IR");
    pumpMessages();
}

TEST(SlotConfigFiles, BrokenFileIsIgnoredButRecordedAsTheSource)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["amp.nam"], 0.5f);
    // The root element is never closed, so parsing fails. The path is still recorded as the
    // source, and the mix keeps the built-in 100.
    writeText(folder["metadata/amp.xml"], "<EQConfig><DefaultMix>20</DefaultMix>");
    Rig rig;
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    EXPECT_EQ(rig.slot.getConfigSource(0), folder["metadata/amp.xml"].getFullPathName());
    EXPECT_FLOAT_EQ(rig.slot.getControlConfig(0).defaultMix, 100.0f);
}

// A side-car that could hang the loader, reach outside its file or crash the
// parser is ignored, promptly, as a broken one is; a FIFO with a side-car's
// name is no side-car at all.
TEST(SlotConfigFiles, HostileSideCarsAreIgnoredPromptly)
{
    // One hostile input, with the source and mix expected after the reload.
    struct Case
    {
        std::string name;
        std::string bytes;    // the side-car's new content; empty: see `fifo`
        juce::String fifo;    // relative path of a FIFO made for the row
        juce::String source;  // expected source, relative to the folder
        float mix;
    };
    // Each row first loads this valid side-car, so a mix of 40 afterwards means nothing from the
    // hostile file was applied.
    const juce::String sideCar = "amps/metadata/amp.xml";
    const juce::String pipe = "pipe";
    // For rows with content, a FIFO is still made at "pipe" and watched, even though only the
    // DOCTYPE row names it. The two FIFO rows put the FIFO where a config file would be found and
    // expect folder config b, at mix 70, to be used instead.
    std::vector<Case> cases = {
        {"DOCTYPE with an external DTD that is a FIFO",
         "<!DOCTYPE EQConfig SYSTEM \"PIPE\"><EQConfig><DefaultMix>&x;</DefaultMix></EQConfig>", pipe, sideCar, 40.0f},
        {"30,000 nested elements",
         "<EQConfig>" + hostile::nestedXml(30000, "Bands") + "<DefaultMix>10</DefaultMix></EQConfig>", pipe, sideCar,
         40.0f},
        {"processing instruction before text", "<EQConfig><DefaultMix>1<?x?>0</DefaultMix></EQConfig>", pipe, sideCar,
         40.0f},
        {"over the size cap",
         "<EQConfig><DefaultMix>10</DefaultMix><!--" + std::string((size_t) ControlConfigFiles::maxFileBytes, ' ')
             + "--></EQConfig>",
         pipe, sideCar, 40.0f},
        {"FIFO side-car", {}, sideCar, "amps/metadata/folder config b.xml", 70.0f},
        {"FIFO folder config before a regular one", {}, "amps/metadata/folder config a.xml",
         "amps/metadata/folder config b.xml", 70.0f},
    };
    // Puts each malformed UTF-8 sample inside a LabelName. For the "lead byte at the very end"
    // sample, the bytes are also appended after the closing tag, so the file itself ends on that
    // byte.
    for (const auto& bad : hostile::badUtf8())
        cases.push_back({std::string("not UTF-8: ") + bad.name,
                         "<EQConfig><DefaultMix>10</DefaultMix><LabelName>" + bad.bytes + "</LabelName></EQConfig>"
                             + (std::string(bad.name) == "lead byte at the very end" ? bad.bytes : ""),
                         pipe, sideCar, 40.0f});

    // Every row gets a fresh folder and rig, so nothing carries over between rows.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto capture = writeGainCapture(folder["amps/amp.nam"], 0.5f);
        writeText(folder[sideCar], sideCarXml);
        Rig rig;
        rig.slot.loadFile(0, capture.getFullPathName(), false);
        // Establishes the baseline; without it, a mix of 40 after the reload would prove nothing.
        ASSERT_FLOAT_EQ(rig.slot.getControlConfig(0).defaultMix, 40.0f);

        const auto fifo = folder[c.fifo];
        // An empty `bytes` marks a FIFO row: the side-car is removed and folder config b is
        // written, so the FIFO made next is what the search meets first.
        if (c.bytes.empty())
        {
            folder[sideCar].deleteFile();
            writeText(folder["amps/metadata/folder config b.xml"], folderXml);
        }
        else
        {
            auto bytes = c.bytes;
            // Swaps the four-letter placeholder in the DOCTYPE for the FIFO's absolute path.
            if (const auto at = bytes.find("PIPE"); at != std::string::npos)
                bytes.replace(at, 4, fifo.getFullPathName().toStdString());
            ASSERT_TRUE(folder[sideCar].replaceWithData(bytes.data(), bytes.size()));
        }
        // Made after the files are written, so in the FIFO rows it takes the place of a config
        // file.
        ASSERT_TRUE(hostile::makeFifo(fifo.getFullPathName().toStdString()));

        // Opening a FIFO for reading blocks until a writer appears, so the load must return
        // without ever reading it.
        EXPECT_TRUE(hostile::returnsWithoutAWriter(fifo.getFullPathName().toStdString(), [&] {
            rig.slot.loadFile(0, capture.getFullPathName(), false);
        }));
        EXPECT_EQ(rig.slot.getConfigSource(0), folder[c.source].getFullPathName());
        EXPECT_FLOAT_EQ(rig.slot.getControlConfig(0).defaultMix, c.mix);
        // A rejected config does not stop the capture itself from loading.
        EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentCapture);
        pumpMessages();
    }
}

TEST(SlotConfigReset, OnlyAChangeOfConfigurationMovesTheKnobs)
{
    TempFolder folder;
    const auto a = writeGainCapture(folder["shared/A.nam"], 0.5f);
    const auto b = writeGainCapture(folder["shared/B.nam"], 0.5f);
    const auto c = writeGainCapture(folder["own/C.nam"], 0.5f);
    writeText(folder["shared/metadata/folder config.xml"], folderXml);
    writeText(folder["own/metadata/C.xml"], sideCarXml);

    Rig rig;
    // With the flag set, the reset is posted and only takes effect once messages are pumped; it
    // brings the mix to the folder config's 70.
    rig.slot.loadFile(0, a.getFullPathName(), true);
    pumpMessages();
    EXPECT_FLOAT_EQ(rig.get("nam0_mix_ch0"), 70.0f);

    // Same folder file: the user's positions stay.
    turnKnobs(rig);
    // B is found to use the same folder config as A, so the source does not change and no reset is
    // posted.
    rig.slot.loadFile(0, b.getFullPathName(), true);
    pumpMessages();
    expectTurned(rig);

    // Another configuration resets input, output, mix, EQ bypass and bands,
    // and nothing else.
    rig.slot.loadFile(0, c.getFullPathName(), true);
    pumpMessages();
    const auto k = knobsOf(rig);
    // Only the five kinds of knob in `Knobs` are reset; pan keeps the 30 that `turnKnobs` set.
    EXPECT_FLOAT_EQ(k.input, 5.0f);
    EXPECT_FLOAT_EQ(k.output, 5.0f);
    EXPECT_FLOAT_EQ(k.mix, 40.0f);
    EXPECT_FLOAT_EQ(k.bypassEq, 1.0f);
    EXPECT_FLOAT_EQ(k.band0, 10.0f); // LowPass: its knob goes to max
    EXPECT_FLOAT_EQ(k.band1, 5.0f);
    EXPECT_FLOAT_EQ(rig.get("nam0_pan_ch0"), 30.0f);

    // While a state is applied the source changes without a reset.
    turnKnobs(rig);
    // With the flag clear, the source is updated to the folder config but the knobs stay where
    // they were turned.
    rig.slot.loadFile(0, a.getFullPathName(), false);
    pumpMessages();
    expectTurned(rig);
    EXPECT_EQ(rig.slot.getConfigSource(0), folder["shared/metadata/folder config.xml"].getFullPathName());
}

TEST(SlotConfigReset, EmptyingResetsOnlyWhenAConfigurationWasInForce)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["own/C.nam"], 0.5f);
    writeText(folder["own/metadata/C.xml"], sideCarXml);
    Rig rig;
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    turnKnobs(rig);

    rig.slot.loadFile(0, "", false); // resets whatever the flag says
    pumpMessages();
    // Emptying clears the source and rebuilds the config from the built-in values.
    EXPECT_TRUE(rig.slot.getConfigSource(0).isEmpty());
    EXPECT_FLOAT_EQ(rig.slot.getControlConfig(0).defaultMix, 100.0f);
    EXPECT_FLOAT_EQ(rig.get("nam0_mix_ch0"), 100.0f);
    EXPECT_FLOAT_EQ(rig.get("nam0_band0_ch0"), 5.0f);

    turnKnobs(rig);
    // No configuration was in force after the first emptying, so this one leaves the knobs alone
    // even with the flag set.
    rig.slot.loadFile(0, "", true);
    pumpMessages();
    expectTurned(rig);
}

TEST(SlotConfigReset, CaptureToImpulseResponseWithoutFilesResets)
{
    TempFolder folder;
    // No metadata/ exists, so both loads use the default markers. The change from the capture
    // marker to the IR marker alone is enough to reset.
    const auto capture = writeGainCapture(folder["amp.nam"], 0.5f);
    const auto ir = folder["cab.wav"];
    writeWav(ir, {{1.0f, 0.5f}});
    Rig rig;
    rig.slot.loadFile(0, capture.getFullPathName(), true);
    pumpMessages();
    turnKnobs(rig);
    rig.slot.loadFile(0, ir.getFullPathName(), true);
    pumpMessages();
    EXPECT_FLOAT_EQ(rig.get("nam0_inputLevel_ch0"), 5.0f);
    EXPECT_FLOAT_EQ(rig.get("nam0_bypassEq_ch0"), 1.0f);
}

TEST(SlotConfigReset, IsDroppedWhenTheSlotIsGone)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["amp.nam"], 0.5f);
    // The parameters outlive the slot, as a processor's outlive a slot
    // being replaced.
    TreeProcessor processor;
    // Parameters live in the processor's tree, so they outlive each slot built on it.
    const auto mixId = PluginParameters::slotChannelId(0, "_mix", 0);
    CaptureSettings settings;
    for (const bool slotStays : {true, false})
    {
        SCOPED_TRACE(slotStays ? "slot stays" : "slot gone");
        // Moves the mix away from 100 before each load, so a reset that did run shows as 100.
        setPlain(processor.tree, mixId, 10.0f);
        // A new slot on the same tree for each pass; the load posts a reset that is only delivered
        // by `pumpMessages`.
        auto slot = std::make_unique<NamDsp>(processor.tree, "nam0_", settings);
        slot->loadFile(0, capture.getFullPathName(), true);
        if (! slotStays)
            slot.reset();
        pumpMessages();
        // The posted reset sets the mix back to 100 % only through a living slot.
        EXPECT_FLOAT_EQ(processor.tree.getRawParameterValue(mixId)->load(), slotStays ? 100.0f : 10.0f);
    }
}
