#pragma once
// A whole processor prepared at 48 kHz, fed block by block, with the message
// loop pumped by hand.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"
#include "juce/slot_test_support.h"

namespace proctest
{
constexpr double rate = 48000.0;

using Signal = std::function<float(int channel, int sample)>;

inline Signal constant(float left, float right)
{
    return [=](int channel, int) { return channel == 0 ? left : right; };
}

inline Signal sine(double hz, float amplitude)
{
    return [=](int, int i) {
        return amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    };
}

struct Rig
{
    explicit Rig(int blockSize = 512, int channels = 2) : block(blockSize)
    {
        processor = std::make_unique<KorvaneAudioProcessor>();
        if (channels == 1)
        {
            auto layout = processor->getBusesLayout();
            layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
            layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
            EXPECT_TRUE(processor->setBusesLayout(layout));
        }
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);
        slottest::pumpMessages();
    }

    KorvaneAudioProcessor& operator*() { return *processor; }
    KorvaneAudioProcessor* operator->() { return processor.get(); }

    void set(const juce::String& id, float value) { slottest::setPlain(processor->getValueTreeState(), id, value); }

    // Runs `samples` samples of `input` in blocks; returns each output channel.
    std::vector<std::vector<float>> run(int samples, const Signal& input)
    {
        const int channels = processor->getTotalNumOutputChannels();
        std::vector<std::vector<float>> out((size_t) channels);
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < samples; start += block)
        {
            const int n = std::min(block, samples - start);
            buffer.setSize(channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(c, i, input(c, position + i));
            processor->processBlock(buffer, midi);
            if (pumping)
                deliver();
            for (int c = 0; c < channels; ++c)
                out[(size_t) c].insert(out[(size_t) c].end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
            position += n;
        }
        return out;
    }

    // The message thread's turn: one tick of the transition timer (which
    // applies queued work whose fade-out has ended), then whatever was posted.
    void deliver()
    {
        processor->getTransitionController().tick();
        slottest::pumpMessages();
    }

    int block;
    int position = 0;
    // Deliver the message thread's work after every block, as a running host
    // would; off, queued work waits until the test pumps.
    bool pumping = false;
    std::unique_ptr<KorvaneAudioProcessor> processor;
};
} // namespace proctest
