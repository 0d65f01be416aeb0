// JUCE's parameter tree (AudioProcessorValueTreeState) as the project's patch
// leaves it: its timer writes changed parameter values into the state on the
// message thread, and starts only once the constructor has made every
// parameter's child in the state. A host may build the processor on a thread
// of its own while the message thread runs timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

#include "juce/message_loop_support.h"
#include "juce/tree_processor.h"

namespace
{
class TreeOwner final : public EmptyProcessor
{
public:
    // The constructor the project uses: the parameters come in a layout.
    explicit TreeOwner(juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : tree(std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, "Parameters", std::move(layout)))
    {
    }

    // The older one: parameters added one by one, then the state assigned.
    TreeOwner()
        : tree(std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr))
    {
        tree->createAndAddParameter(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{"level", 1}, "Level", juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f));
        tree->state = juce::ValueTree("Parameters");
    }

    std::unique_ptr<juce::AudioProcessorValueTreeState> tree;
};

std::unique_ptr<juce::AudioParameterFloat> unitParameter(const juce::String& id, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 1}, id,
                                                       juce::NormalisableRange<float>(0.0f, 1.0f), defaultValue);
}

// The tree's constructor reads a parameter's default when it makes the
// parameter's adapter: the first read holds the constructing thread there
// until the test lets it go.
class HoldingParameter final : public juce::AudioParameterFloat
{
public:
    HoldingParameter(std::promise<void>& reachedHold, std::shared_future<void> releaseHold)
        : AudioParameterFloat(juce::ParameterID{"held", 1}, "held", juce::NormalisableRange<float>(0.0f, 1.0f),
                              heldDefault),
          reached(reachedHold),
          release(std::move(releaseHold))
    {
    }

    static constexpr float heldDefault = 0.25f;

private:
    float getDefaultValue() const override
    {
        if (!holding.exchange(true))
        {
            reached.set_value();
            release.wait();
        }
        return heldDefault;
    }

    std::promise<void>& reached;
    std::shared_future<void> release;
    mutable std::atomic<bool> holding {false};
};
} // namespace

TEST(ParameterTree, BuiltOnAHostThreadWhileTimersTickItKeepsEveryValueInItsState)
{
    // A tick of the tree's timer amid the constructor took the pending value
    // of the parameters made so far, before their child in the state existed:
    // the state lacked their values until they next changed.
    std::promise<void> reached, release;
    auto reachedFuture = reached.get_future();
    std::unique_ptr<TreeOwner> owner;
    std::thread host([&, released = release.get_future().share()] {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(unitParameter("first", 0.1f), unitParameter("second", 0.2f),
                   std::make_unique<HoldingParameter>(reached, released), unitParameter("last", 0.4f));
        owner = std::make_unique<TreeOwner>(std::move(layout));
    });

    const bool held = reachedFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(held) << "the constructor no longer reads the default where the test holds it";
    if (held)
    {
        // Timers tick in the order they fall due: any timer the tree started
        // (every 100 ms) ticks before this one.
        const auto later = std::make_shared<bool>(false);
        juce::Timer::callAfterDelay(250, [later] { *later = true; });
        EXPECT_TRUE(testsupport::pumpUntil([&] { return *later; }, 60000));
    }
    release.set_value();
    host.join();

    const auto& state = owner->tree->state;
    ASSERT_EQ(state.getNumChildren(), 4);
    for (const auto& child : state)
    {
        const auto id = child.getProperty("id").toString();
        SCOPED_TRACE(id.toStdString());
        const auto* parameter = owner->tree->getParameter(id);
        ASSERT_NE(parameter, nullptr);
        EXPECT_TRUE(child.hasProperty("value"));
        EXPECT_FLOAT_EQ(static_cast<float>(child.getProperty("value")),
                        parameter->convertFrom0to1(parameter->getDefaultValue()));
    }
}

TEST(ParameterTree, ItsTimerWritesAChangedValueIntoTheStateWhicheverConstructorMadeIt)
{
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<TreeOwner>()> make;
    } cases[] = {
        {"with a layout",
         [] {
             juce::AudioProcessorValueTreeState::ParameterLayout layout;
             layout.add(unitParameter("level", 0.5f));
             return std::make_unique<TreeOwner>(std::move(layout));
         }},
        {"parameters added after it", [] { return std::make_unique<TreeOwner>(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto owner = c.make();
        const auto child = owner->tree->state.getChildWithProperty("id", "level");
        ASSERT_TRUE(child.isValid());
        EXPECT_FLOAT_EQ(static_cast<float>(child.getProperty("value")), 0.5f);

        owner->tree->getParameter("level")->setValueNotifyingHost(0.75f);
        EXPECT_TRUE(testsupport::pumpUntil(
            [&] { return static_cast<float>(child.getProperty("value")) == 0.75f; }, 60000));
    }
}
