#include "state/GlobalEventBus.h"

#include <vector>

GlobalEventBus& GlobalEventBus::getInstance()
{
    // Function-local static: made on first use, safe against concurrent
    // first calls, destroyed at process exit.
    static GlobalEventBus instance;
    return instance;
}

int32_t GlobalEventBus::subscribe(Callback callback)
{
    auto subscription = std::make_shared<Subscription>(std::move(callback));
    const std::lock_guard<std::mutex> lock(mutex);
    const auto id = nextId++;
    callbacks[id] = std::move(subscription);
    return id;
}

void GlobalEventBus::unsubscribe(int32_t id)
{
    std::shared_ptr<Subscription> removed;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto it = callbacks.find(id);
        if (it == callbacks.end())
            return;
        removed = std::move(it->second);
        callbacks.erase(it);
    }

    // Outside the bus mutex: waits only for a call of this very callback
    // running on another thread (the owner is usually about to be destroyed).
    const std::lock_guard<std::recursive_mutex> callLock(removed->callMutex);
    removed->active = false;
}

void GlobalEventBus::publish()
{
    std::vector<std::shared_ptr<Subscription>> snapshot;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        snapshot.reserve(callbacks.size());
        for (const auto& entry : callbacks)
            snapshot.push_back(entry.second);
    }

    for (const auto& subscription : snapshot)
    {
        const std::lock_guard<std::recursive_mutex> callLock(subscription->callMutex);
        if (subscription->active && subscription->callback)
            subscription->callback();
    }
}
