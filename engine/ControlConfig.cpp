/*
 * Builds a slot channel's control configuration from built-in values and optional "EQConfig" XML,
 * finds which metadata file applies to a capture or impulse response, and maps knob positions to
 * values. The constructor calls applyDefaults, and applyXml then overwrites whatever sections a
 * document holds, so calling applyDefaults before applyXml gives a configuration from that file
 * alone. Band index b always pairs bandConfig[b] with bandDefaults[b] and with the XML elements
 * "Band<b>" and "Band<b>Slider".
 */
#include "engine/ControlConfig.h"

#include <algorithm>
#include <cmath>

#include "state/ExternalInput.h"
#include "state/NumberText.h"
#include "state/XmlReader.h"

namespace
{
struct BandDefault
{
    bool enabled;
    int filterType;
    float frequency;
    float q;
};

// The built-in shape of each band, by band index; the array size ties the count to numBands, and
// each entry lists enabled, type, frequency and Q in struct order.
constexpr std::array<BandDefault, ControlConfig::numBands> bandDefaults {{
    {true, ToneStackFilterType::lowShelf, 120.0f, 0.707f},
    {true, ToneStackFilterType::peak, 500.0f, 0.5f},
    {true, ToneStackFilterType::highShelf, 2500.0f, 0.707f},
    {false, ToneStackFilterType::peak, 1000.0f, 0.707f},
    {false, ToneStackFilterType::peak, 2800.0f, 1.407f},
    {false, ToneStackFilterType::peak, 18000.0f, 0.707f},
}};

// Numbers are plain decimal text; anything else (units, exponents, words)
// counts as missing. Empty text reads as 0.
bool readNumber(const juce::XmlElement* element, float& value)
{
    if (element == nullptr)
        return false;
    const auto text = element->getAllSubText().trim();
    if (!text.containsOnly("0123456789.-"))
        return false;
    // The value is written before the finiteness check, so a rejected number can leave inf in
    // value; callers must not use it after a false return.
    value = static_cast<float>(NumberText::readDouble(text));
    return std::isfinite(value);
}

float numberOr(const juce::XmlElement* parent, const char* name, float fallback, float low, float high)
{
    float value = fallback;
    // Resetting on failure is needed because readNumber may already have written a non-finite
    // value; the clamp then keeps even the fallback inside low to high.
    if (!readNumber(parent->getChildByName(name), value))
        value = fallback;
    return juce::jlimit(low, high, value);
}

// "true" exactly, after trimming; a missing element takes the fallback.
bool flagOr(const juce::XmlElement* parent, const char* name, bool fallback)
{
    if (const auto* element = parent->getChildByName(name))
        return element->getAllSubText().trim() == "true";
    return fallback;
}

int filterTypeFromText(const juce::String& text)
{
    if (text == "LowPass") return ToneStackFilterType::lowPass;
    if (text == "HighPass") return ToneStackFilterType::highPass;
    if (text == "LowShelf") return ToneStackFilterType::lowShelf;
    if (text == "HighShelf") return ToneStackFilterType::highShelf;
    if (text == "Peak") return ToneStackFilterType::peak;
    if (text == "Tilt") return ToneStackFilterType::tilt;
    // Matching is exact and case-sensitive; unknown text falls back to Peak, and the types 2 and 3
    // have no name here.
    return ToneStackFilterType::peak;
}

void readLevelControl(const juce::XmlElement& element, LevelControlConfig& control, const char* defaultLabel)
{
    // Each field of a present element is read independently: a missing child takes its default,
    // not the value held before, and Min is never checked against Max.
    control.visible = flagOr(&element, "Visible", true);
    control.min = numberOr(&element, "Min", -24.0f, -60.0f, 60.0f);
    control.center = numberOr(&element, "Center", 0.0f, -60.0f, 60.0f);
    control.max = numberOr(&element, "Max", 24.0f, -60.0f, 60.0f);
    if (const auto* label = element.getChildByName("LabelName"))
        control.labelName = label->getAllSubText().trim();
    else
        control.labelName = defaultLabel;
}
} // namespace

ControlConfig::ControlConfig() { applyDefaults(); }

void ControlConfig::applyDefaults()
{
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bandConfig[(size_t) b];
        const auto& d = bandDefaults[(size_t) b];
        band.enabled = d.enabled;
        band.filterType = d.filterType;
        band.frequency = d.frequency;
        band.q = d.q;
        band.gain = 0.0f;
        band.min = -24.0f;
        band.center = 0.0f;
        band.max = 24.0f;
        band.visible = true;
    }
    toneStackMasterLevel = 0.0f;
    defaultMix = 100.0f;
    inputControl = {-24.0f, 0.0f, 24.0f, true, {}};
    outputControl = {-24.0f, 0.0f, 24.0f, true, {}};
    resetCaptions();
}

void ControlConfig::resetCaptions()
{
    for (auto& band : bandConfig)
        band.labelName = {};
    inputControl.labelName = "Input";
    outputControl.labelName = "Output";
}

bool ControlConfig::applyXml(const juce::XmlElement& root)
{
    if (!root.hasTagName("EQConfig"))
        return false;

    // Sections in this order: a slider's units follow the band type that the
    // same file sets.
    if (const auto* bands = root.getChildByName("Bands"))
    {
        for (int b = 0; b < numBands; ++b)
        {
            const auto* element = bands->getChildByName("Band" + juce::String(b));
            if (element == nullptr)
                continue;
            auto& band = bandConfig[(size_t) b];
            // A band without "Enable" keeps the built-in state of that band.
            band.enabled = flagOr(element, "Enable", bandDefaults[(size_t) b].enabled);
            band.frequency = numberOr(element, "Frequency", 1000.0f, 5.0f, 20000.0f);
            band.q = numberOr(element, "Q", 0.707f, 0.001f, 20.0f);
            band.gain = numberOr(element, "Gain", 0.0f, -60.0f, 60.0f);
            if (const auto* type = element->getChildByName("FilterType"))
                band.filterType = filterTypeFromText(type->getAllSubText().trim());
        }
    }

    {
        float level = 0.0f;
        // Missing or unreadable text gives 0 dB, so this level is set on every successful apply.
        if (!readNumber(root.getChildByName("ToneStackMasterLevel"), level))
            level = 0.0f;
        toneStackMasterLevel = juce::jlimit(-60.0f, 60.0f, level);
    }

    if (const auto* controls = root.getChildByName("ControlsConfig"))
    {
        for (int b = 0; b < numBands; ++b)
        {
            const auto* element = controls->getChildByName("Band" + juce::String(b) + "Slider");
            if (element == nullptr)
                continue;
            auto& band = bandConfig[(size_t) b];
            band.visible = flagOr(element, "Visible", true);
            // Types 4 to 7 take dB ranges and 0 and 1 take Hz; any other type keeps its earlier
            // min, center and max.
            const bool inDecibels = band.filterType >= ToneStackFilterType::lowShelf
                                    && band.filterType <= ToneStackFilterType::tilt;
            const bool inHertz = ToneStackFilterType::isFrequencyKnob(band.filterType);
            if (inDecibels || inHertz)
            {
                const float low = inDecibels ? -60.0f : 5.0f;
                const float high = inDecibels ? 60.0f : 20000.0f;
                auto read = [&](const char* name) {
                    float value = 0.0f;
                    // A missing or unreadable Min, Center or Max reads as 0, not as the earlier
                    // value.
                    if (!readNumber(element->getChildByName(name), value))
                        return 0.0f;
                    return juce::jlimit(low, high, value);
                };
                band.min = read("Min");
                band.center = read("Center");
                band.max = read("Max");
            }
            if (const auto* label = element->getChildByName("LabelName"))
                band.labelName = label->getAllSubText().trim();
        }
    }

    if (const auto* io = root.getChildByName("IOConfig"))
    {
        if (const auto* input = io->getChildByName("InputGain"))
            readLevelControl(*input, inputControl, "Input");
        if (const auto* output = io->getChildByName("OutputGain"))
            readLevelControl(*output, outputControl, "Output");
    }

    {
        float mix = 100.0f;
        if (const auto* element = root.getChildByName("DefaultMix"))
            mix = (float) NumberText::readDouble(element->getAllSubText());
        defaultMix = std::isfinite(mix) ? juce::jlimit(0.0f, 100.0f, mix) : 100.0f;
    }
    return true;
}

namespace ControlConfigFiles
{
juce::File find(const juce::File& material)
{
    const auto metadata = material.getParentDirectory().getChildFile("metadata");
    // For "Amp.nam" this is "metadata/Amp.xml" beside it; when it exists the shared folder files
    // are not looked at.
    const auto sideCar = metadata.getChildFile(material.getFileNameWithoutExtension() + ".xml");
    if (ExternalInput::isRegularFile(sideCar))
        return sideCar;

    auto shared = metadata.findChildFiles(juce::File::findFiles, false, "folder config*.xml",
                                          juce::File::FollowSymlinks::yes);
    shared.removeIf([](const juce::File& f) { return !ExternalInput::isRegularFile(f); });
    if (shared.isEmpty())
        return {};
    // The listing order is the file system's; take the first by name so every
    // machine picks the same file.
    std::sort(shared.begin(), shared.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    return shared.getFirst();
}

std::unique_ptr<juce::XmlElement> read(const juce::File& file)
{
    // Files over maxFileBytes, or that fail to parse, come back as nullptr through XmlReader.
    return XmlReader::readFile(file, maxFileBytes);
}
} // namespace ControlConfigFiles

float mapKnob(float position, float minValue, float centreValue, float maxValue) noexcept
{
    if (std::isnan(position))
        return centreValue;
    if (position < 0.0f)
        return minValue;
    if (position > 10.0f)
        return maxValue;
    // Each half is its own straight line, so the centre need not be midway: with -24, 0, 24,
    // position 2.5 gives -24 + 24 * 2.5 / 5 = -12 and 7.5 gives 12.
    if (position <= 5.0f)
        return minValue + (centreValue - minValue) * position / 5.0f;
    return centreValue + (maxValue - centreValue) * (position - 5.0f) / 5.0f;
}

float decibelsToGain(float db) noexcept
{
    // For example -6 dB gives 10^-0.3, about 0.501; exactly -100 dB already returns 0.
    return db > -100.0f ? std::pow(10.0f, db / 20.0f) : 0.0f;
}
