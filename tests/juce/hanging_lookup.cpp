/*
 * Replaces getaddrinfo for the whole test binary. A lookup of hanginglookup::host adds to a count
 * and records its calling thread in one shared State, then blocks while a Hang is held and fails
 * with EAI_AGAIN. Any other name goes to the next getaddrinfo that dlsym finds. Hang's constructor
 * sets the hold and clears the count and the thread list, and release() clears the hold and wakes
 * every waiter. The query functions read State under its mutex, and a thread counts as alive while
 * its /proc task entry exists.
 */
#include "juce/hanging_lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct State
{
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    int lookups = 0;
    std::vector<pid_t> threads;
};

State& state()
{
    static State s;
    return s;
}

bool threadAlive(pid_t tid)
{
    struct stat info;
    // A thread's entry under /proc/self/task exists only while the thread lives, so a failed stat
    // means it has ended.
    return ::stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &info) == 0;
}
} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    if (node != nullptr && std::strcmp(node, hanginglookup::host) == 0)
    {
        auto& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        ++s.lookups;
        s.threads.push_back(::gettid());
        // The predicate ignores spurious wakeups and lets a lookup made after release return at
        // once. The one-minute bound ends the wait even if no Hang is ever released.
        s.released.wait_for(lock, std::chrono::minutes(1), [&] { return !s.held; });
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // Looked up once, on the first lookup of any other name.
    static const auto systemLookup = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return systemLookup(node, service, hints, res);
}

namespace hanginglookup
{
int lookups()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    return state().lookups;
}

int liveLookupThreads()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    int alive = 0;
    for (const auto tid : state().threads)
        alive += threadAlive(tid) ? 1 : 0;
    return alive;
}

bool waitForLookupThreadsToEnd(int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (liveLookupThreads() > 0)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Hang::Hang()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().held = true;
    state().lookups = 0;
    state().threads.clear();
}

Hang::~Hang() { release(); }

void Hang::release()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().held = false;
    state().released.notify_all();
}
} // namespace hanginglookup
