// The process-wide event bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "state/GlobalEventBus.h"

namespace
{
// Runs body on a helper thread; a body that deadlocks fails the test and ends
// the run instead of hanging it.
void runWithin(std::chrono::seconds limit, std::function<void()> body)
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready)
    {
        ADD_FAILURE() << "deadlock: body did not finish";
        std::_Exit(1);
    }
    worker.join();
}
} // namespace

TEST(GlobalEventBus, IdsStartAtZeroAndAreNeverReused)
{
    GlobalEventBus bus;
    EXPECT_EQ(bus.subscribe([] {}), 0);
    EXPECT_EQ(bus.subscribe([] {}), 1);
    bus.unsubscribe(1);
    bus.unsubscribe(0);
    EXPECT_EQ(bus.subscribe([] {}), 2);
    bus.unsubscribe(12345); // unknown: nothing happens
    bus.unsubscribe(-1);
}

TEST(GlobalEventBus, PublishReachesEverySubscriberUntilItLeaves)
{
    GlobalEventBus bus;
    int a = 0, b = 0;
    const auto idA = bus.subscribe([&] { ++a; });
    bus.subscribe([&] { ++b; });
    bus.subscribe(nullptr); // an empty callback is skipped

    bus.publish();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);

    bus.unsubscribe(idA);
    bus.publish();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

TEST(GlobalEventBus, InstanceIsOnePerProcess)
{
    EXPECT_EQ(&GlobalEventBus::getInstance(), &GlobalEventBus::getInstance());
    GlobalEventBus* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &GlobalEventBus::getInstance(); });
    for (auto& t : threads)
        t.join();
    for (auto* s : seen)
        EXPECT_EQ(s, &GlobalEventBus::getInstance());
}

TEST(GlobalEventBus, CallbacksMaySubscribeUnsubscribeAndPublish)
{
    runWithin(std::chrono::seconds(10), [] {
        GlobalEventBus bus;
        int self = -1, late = 0, nested = 0, depth = 0;

        // Unsubscribes itself and adds a newcomer.
        self = bus.subscribe([&] {
            bus.unsubscribe(self);
            bus.subscribe([&] { ++late; });
        });
        // Publishes again from inside a publish, once.
        bus.subscribe([&] {
            ++nested;
            if (depth++ == 0)
                bus.publish();
        });

        bus.publish();
        EXPECT_GE(nested, 2);
        bus.publish();
        EXPECT_GE(late, 1);
    });
}

TEST(GlobalEventBus, SubscriberRemovedDuringPublishIsNotCalled)
{
    // A callback that destroys another subscriber (as closing an instance
    // does) must not lead to a call into the destroyed one.
    GlobalEventBus bus;
    int first = -1, second = -1, calls = 0;
    bool secondGone = false;

    first = bus.subscribe([&] {
        bus.unsubscribe(second);
        secondGone = true;
    });
    second = bus.subscribe([&] {
        ++calls;
        EXPECT_FALSE(secondGone);
    });

    // Whichever order the map gives: at most one call of the second, never
    // after its removal.
    bus.publish();
    EXPECT_LE(calls, 1);
    bus.publish();
    EXPECT_LE(calls, 1);
    bus.unsubscribe(first);
}

TEST(GlobalEventBus, ConcurrentSubscribersGetDistinctIds)
{
    GlobalEventBus bus;
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> ids(8);
    std::atomic<int> calls { 0 };
    for (auto& list : ids)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                list.push_back(bus.subscribe([&] { ++calls; }));
                if (i % 3 == 0)
                    bus.publish();
            }
        });
    for (auto& t : threads)
        t.join();

    std::set<int32_t> all;
    for (auto& list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 1600u);
    EXPECT_EQ(*all.begin(), 0);
    EXPECT_EQ(*all.rbegin(), 1599);

    calls = 0;
    bus.publish();
    EXPECT_EQ(calls.load(), 1600);
}

TEST(GlobalEventBus, UnsubscribeWaitsForARunningCallOnAnotherThread)
{
    GlobalEventBus bus;
    std::atomic<bool> inside { false }, release { false }, finished { false };
    const auto id = bus.subscribe([&] {
        inside = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    });

    std::thread publisher([&] { bus.publish(); });
    while (!inside)
        std::this_thread::yield();

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    bus.unsubscribe(id);
    // The owner may now be destroyed: its callback is no longer running.
    EXPECT_TRUE(finished.load());

    publisher.join();
    releaser.join();
}
