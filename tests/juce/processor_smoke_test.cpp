#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "engine/PluginProcessor.h"
#include "juce/message_loop_support.h"
#include "state/GlobalEventBus.h"

TEST(Processor, DeclaresStereoBusesAndOneProgram)
{
    KorvaneAudioProcessor p;
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_FALSE(p.acceptsMidi());
}

TEST(Processor, TwoInstancesMadeAndDestroyedOnTwoHostThreadsAtOnce)
{
    // A host without a run loop makes and destroys instances on threads of
    // its own, while the message thread delivers what they post; JUCE's VST3
    // wrapper destroys an instance under the message manager's lock, since
    // the message thread may be calling it. Both instances share the
    // process's library database, whose finished scans reach the event bus.
    // (The ThreadSanitizer build checks that the threads keep apart.)
    std::atomic<int> notices {0};
    const auto subscription = GlobalEventBus::getInstance().subscribe([&] { ++notices; });
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::promise<void> start, release;
        const auto started = start.get_future().share();
        const auto released = release.get_future().share();
        std::atomic<int> made {0}, gone {0};
        std::array<LibraryDatabase*, 2> databases {};
        const auto instance = [&](size_t i) {
            started.wait();
            auto processor = std::make_unique<KorvaneAudioProcessor>();
            databases[i] = &processor->getLibraryDatabase();
            ++made;
            released.wait();
            {
                const juce::MessageManagerLock lock;
                processor.reset();
            }
            ++gone;
        };
        const int before = notices;
        std::thread first(instance, 0), second(instance, 1);
        start.set_value();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return made == 2; }, 60000));
        EXPECT_EQ(databases[0], databases[1]);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return notices > before; }, 60000));
        release.set_value();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return gone == 2; }, 60000));
        first.join();
        second.join();
        testsupport::deliverPosted();
    }
    GlobalEventBus::getInstance().unsubscribe(subscription);
}
