#pragma once
// A slot on the real parameter layout, with its own settings values, plus
// generated captures, WAV impulse responses and control configuration files.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/NamDsp.h"
#include "engine/PluginProcessor.h"
#include "state/PluginParameters.h"
#include "juce/capture_host_support.h"
#include "juce/tree_processor.h"
#include "juce/message_loop_support.h"

namespace slottest
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// Past the 0.05 s ramp of the level gains after the first prepare.
constexpr int warmUpSamples = 4096;

// Delivers whatever the message thread has been sent so far.
inline void pumpMessages()
{
    testsupport::deliverPosted();
}

using testsupport::TempFolder;

// Writes a WAV file (32-bit float when asked, else 24-bit) from channels.
inline void writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate = rate,
                     bool floatingPoint = false)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    const int numChannels = static_cast<int>(channels.size());
    const int length = numChannels > 0 ? static_cast<int>(channels[0].size()) : 0;
    juce::AudioBuffer<float> buffer(std::max(1, numChannels), std::max(1, length));
    buffer.clear();
    for (int c = 0; c < numChannels; ++c)
        buffer.copyFrom(c, 0, channels[(size_t) c].data(), length);

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_TRUE(stream != nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), sampleRate, (unsigned) std::max(1, numChannels), floatingPoint ? 32 : 24, {}, 0));
    ASSERT_TRUE(writer != nullptr);
    stream.release();
    if (length > 0)
    {
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, length));
    }
}

inline void writeText(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText(text));
}

// A one-tap Linear capture (output = gain x input) saved as a .nam file.
// Sets a parameter by its plain value, as a host does.
inline void setPlain(juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    auto* parameter = tree.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline juce::File writeGainCapture(const juce::File& file, float gain)
{
    file.getParentDirectory().createDirectory();
    capturetest::gainCapture(gain).save(file.getFullPathName().toStdString());
    return file;
}

struct Rig
{
    TreeProcessor processor;
    juce::AudioProcessorValueTreeState& tree = processor.tree;
    // Captures play at unity gain whatever their recorded levels.
    CaptureSettings settings;
    NamDsp slot {tree, "nam0_", settings};
    int numChannels = 2;

    explicit Rig(bool stereo = true, bool linked = false)
    {
        settings.calibrateInput = false;
        settings.outputMode = 0;
        set("channelMode", stereo ? 1.0f : 0.0f);
        setSlot("_channelLink", linked ? 1.0f : 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            setChannel("_bypass", c, 0.0f);
            slot.setBypassed(c, false);
        }
        prepare();
    }

    void prepare(double sampleRate = rate, int maxBlock = blockSize)
    {
        slot.prepare({sampleRate, (juce::uint32) maxBlock, (juce::uint32) numChannels});
    }

    void set(const juce::String& id, float value) { setPlain(tree, id, value); }
    void setSlot(const char* suffix, float value) { set(PluginParameters::slotId(0, suffix), value); }
    void setChannel(const char* suffix, int channel, float value)
    {
        set(PluginParameters::slotChannelId(0, suffix, channel), value);
    }
    void setBand(int band, int channel, float value) { set(PluginParameters::toneBandId(0, band, channel), value); }
    float get(const juce::String& id) { return tree.getRawParameterValue(id)->load(); }

    // Runs both channels through the slot in blocks; returns the output.
    std::vector<std::vector<float>> run(std::vector<std::vector<float>> signal, int block = blockSize,
                                        double sampleRate = rate)
    {
        const int length = static_cast<int>(signal[0].size());
        for (int pos = 0; pos < length; pos += block)
        {
            const int n = std::min(block, length - pos);
            float* channels[2] = {signal[0].data() + pos, signal.size() > 1 ? signal[1].data() + pos : nullptr};
            juce::AudioBuffer<float> buffer(channels, static_cast<int>(signal.size()), n);
            slot.process(buffer, sampleRate);
        }
        return signal;
    }

    void warmUp() { run({std::vector<float>(warmUpSamples), std::vector<float>(warmUpSamples)}); }
};

// A control configuration with band 0 as given and bands 1 to 5 disabled;
// `slider` is the content of band 0's knob element, `extra` more root elements.
inline juce::String singleBandXml(const char* type, float frequency, float q, const juce::String& slider = {},
                                  const juce::String& extra = {})
{
    juce::String xml = "<EQConfig><Bands><Band0><Enable>true</Enable><Frequency>" + juce::String(frequency)
                       + "</Frequency><Q>" + juce::String(q) + "</Q><FilterType>" + type + "</FilterType></Band0>";
    for (int b = 1; b < 6; ++b)
        xml << "<Band" << b << "><Enable>false</Enable></Band" << b << ">";
    xml << "</Bands>";
    if (slider.isNotEmpty())
        xml << "<ControlsConfig><Band0Slider>" << slider << "</Band0Slider></ControlsConfig>";
    return xml + extra + "</EQConfig>";
}

// A knob element's values at positions 0, 5 and 10.
inline juce::String sliderXml(float min, float centre, float max)
{
    return "<Min>" + juce::String(min) + "</Min><Center>" + juce::String(centre) + "</Center><Max>"
           + juce::String(max) + "</Max>";
}

// Applies a control configuration text to channel 0 of the rig's slot.
inline void useConfig(Rig& rig, TempFolder& folder, const juce::String& xml)
{
    auto file = folder["config.xml"];
    writeText(file, xml);
    rig.slot.loadEQConfigFromXML(0, file);
}

inline std::vector<float> impulse(int length, int at = 0, float value = 1.0f)
{
    std::vector<float> x((size_t) length, 0.0f);
    x[(size_t) at] = value;
    return x;
}

inline std::vector<float> noise(int length, unsigned seed, float amplitude = 0.5f)
{
    juce::Random random((juce::int64) seed);
    std::vector<float> x((size_t) length);
    for (auto& s : x)
        s = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

inline std::vector<float> delayed(const std::vector<float>& x, int lag)
{
    std::vector<float> y(x.size(), 0.0f);
    for (size_t i = (size_t) lag; i < x.size(); ++i)
        y[i] = x[i - (size_t) lag];
    return y;
}

inline double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    return capturetest::maxAbsDifference(a, b);
}
} // namespace slottest
