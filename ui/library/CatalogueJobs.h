#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The worker threads of the catalogue client. Unlike juce::ThreadPool they
// never kill a thread: going away, the queue drops what has not started,
// asks running work to stop and waits a bounded time; a job still running
// after that finishes on its own thread, which owns everything it uses (the
// queue's state and the job's closure are shared with it). Work therefore
// captures by value or by shared pointer, never a reference to its owner.
namespace catalogue
{
class JobQueue
{
public:
    // What a running job consults: set once its queue wants it to stop.
    class Job
    {
    public:
        bool shouldExit() const noexcept { return stop.load(std::memory_order_acquire); }

    private:
        friend class JobQueue;
        std::atomic<bool> stop { false };
    };

    using Work = std::function<void(Job&)>;

    static constexpr int defaultExitTimeoutMs = 2000;

    JobQueue(int numThreads, const juce::String& threadName, int exitTimeoutMs = defaultExitTimeoutMs);
    // Stops everything as stopAll does, waiting at most exitTimeoutMs for the
    // threads to end; threads that have not ended by then are left to end by
    // themselves.
    ~JobQueue();

    // Runs the work on the first free thread, in the order added. Whatever
    // the work throws is caught and dropped: the work reports its own
    // failures (see Tone3000Client).
    void add(Work work);

    // Drops queued work and asks running work to stop, waiting at most
    // boundMs for it to end. True when no work runs any more.
    bool stopAll(int boundMs);

    // No work queued or running: whatever the work posted is on its way.
    bool isIdle() const;

private:
    struct State;
    static void threadLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
    std::vector<std::thread> threads;
    int exitTimeoutMs;

    JUCE_DECLARE_NON_COPYABLE(JobQueue)
};
} // namespace catalogue
