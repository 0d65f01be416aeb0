#pragma once
// Helpers for the host-state, preset and reaction tests: state blocks built
// by hand, queued work run to its end, files inside the libraries.

#include <memory>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"
#include "juce/processor_support.h"
#include "state/LibraryDatabase.h"
#include "support/state_block.h"

namespace statetest
{
inline juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

inline juce::MemoryBlock blockOfText(const juce::String& text)
{
    return testsupport::stateBlock(text.toStdString());
}

inline std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
}

inline juce::MemoryBlock saveState(KorvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

inline void restore(KorvaneAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

// Runs the message thread, the transition timer and (for a prepared
// processor) silent audio blocks until the queued work has been applied and
// the fade-in has ended; an unprepared one stops once the work is applied.
inline void settle(KorvaneAudioProcessor& p)
{
    auto& transition = p.getTransitionController();
    const bool prepared = p.getSampleRate() > 0.0;
    const int channels = std::max(1, p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4000; ++i)
    {
        const int state = transition.getState();
        const bool applied = state == ModeTransitionController::idle
                             || (!prepared && state != ModeTransitionController::fadeOut
                                 && state != ModeTransitionController::apply);
        if (applied && !p.isLoadingState())
            break;
        transition.tick();
        slottest::pumpMessages();
        if (prepared && (state == ModeTransitionController::silence || state == ModeTransitionController::fadeIn))
        {
            buffer.clear();
            p.processBlock(buffer, midi);
            slottest::pumpMessages();
        }
    }
    slottest::pumpMessages();
}

inline float raw(KorvaneAudioProcessor& p, const juce::String& id)
{
    auto* value = p.getValueTreeState().getRawParameterValue(id);
    return value != nullptr ? value->load() : -12345.0f;
}

inline void set(KorvaneAudioProcessor& p, const juce::String& id, float value)
{
    slottest::setPlain(p.getValueTreeState(), id, value);
}

inline juce::File factoryLibrary(KorvaneAudioProcessor& p)
{
    const juce::ScopedReadLock rl(p.getLibraryDatabase().itemsLock);
    return p.getLibraryDatabase().factoryLibraryFolder;
}

inline juce::File userLibrary(KorvaneAudioProcessor& p)
{
    const juce::ScopedReadLock rl(p.getLibraryDatabase().itemsLock);
    return p.getLibraryDatabase().userLibraryFolder;
}

// A preset document as a file of ours would hold it.
inline juce::XmlElement presetXml(std::initializer_list<std::pair<const char*, float>> params = {})
{
    juce::XmlElement xml("Parameters");
    xml.setAttribute("projectName", "Korvane");
    xml.setAttribute("version", 256);
    for (const auto& [id, value] : params)
    {
        auto* param = xml.createNewChildElement("PARAM");
        param->setAttribute("id", id);
        param->setAttribute("value", value);
    }
    return xml;
}
} // namespace statetest
