#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

// Process-wide notice board: one instance tells every instance (itself
// included) that shared data changed. A notice carries no data; each
// subscriber re-reads what it needs.
//
// Callbacks run on the publishing thread after the bus mutex has been
// released, so a callback may subscribe, unsubscribe or publish. A callback
// removed while a publish is under way is not called any more once
// unsubscribe has returned; unsubscribe waits for a call of that callback
// that is running on another thread.
class GlobalEventBus
{
public:
    using Callback = std::function<void()>;

    static GlobalEventBus& getInstance();

    // Returns the new subscription id. Ids start at 0 and are never reused.
    int32_t subscribe(Callback callback);

    // Unknown ids are ignored.
    void unsubscribe(int32_t id);

    // Calls every stored callback in the map's own order on this thread.
    void publish();

    GlobalEventBus() = default;
    GlobalEventBus(const GlobalEventBus&) = delete;
    GlobalEventBus& operator=(const GlobalEventBus&) = delete;

private:
    struct Subscription
    {
        explicit Subscription(Callback c) : callback(std::move(c)) {}

        Callback callback;
        // Held while the callback runs; recursive so the callback itself may
        // publish again or unsubscribe itself.
        std::recursive_mutex callMutex;
        bool active = true;
    };

    std::unordered_map<int32_t, std::shared_ptr<Subscription>> callbacks;
    int32_t nextId = 0;
    std::mutex mutex;
};
