/*
 * Runs queued closures on a fixed set of worker threads that share one State through shared_ptr,
 * so a thread detached at destruction keeps the mutex, the queue and its own entry alive. add
 * appends to queued. A worker moves the front entry into running, runs it outside the lock and
 * removes it afterwards, notifying changed each time. stopAll and the destructor drop the queue,
 * set the stop flag of every running Job and then wait on changed for the work or the threads to
 * end.
 */
#include "ui/library/CatalogueJobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <pthread.h>

namespace catalogue
{
namespace
{
// Held by shared_ptr, so queued, running and the worker all refer to one Job, whose stop flag
// stays at one address.
struct Entry
{
    JobQueue::Job job;
    JobQueue::Work work;
};
} // namespace

struct JobQueue::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Entry>> queued;
    std::vector<std::shared_ptr<Entry>> running;
    // Counts threads that have not yet left threadLoop; the destructor waits for it to reach zero.
    int liveThreads = 0;
    bool closing = false;
    std::string threadName;
};

JobQueue::JobQueue(int numThreads, const juce::String& threadName, int exitTimeout)
    : state(std::make_shared<State>()), exitTimeoutMs(exitTimeout)
{
    // Thread names are cut at 15 bytes.
    state->threadName = threadName.toStdString().substr(0, 15);
    state->liveThreads = numThreads;
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back(threadLoop, state);
}

JobQueue::~JobQueue()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(exitTimeoutMs);
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->closing = true;
        for (auto& entry : state->running)
            entry->job.stop.store(true, std::memory_order_release);
        // Moved out so the closures are destroyed after the lock is released.
        auto dropped = std::move(state->queued);
        state->queued.clear();
        state->changed.notify_all();
        // Waits on liveThreads rather than on running, since idle threads must also leave their
        // loop before they can be joined.
        state->changed.wait_until(lock, until, [this] { return state->liveThreads == 0; });
        lock.unlock();
        dropped.clear();
    }

    const bool allEnded = [this] {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->liveThreads == 0;
    }();
    // Either every thread is joined or none is: while any thread is live, join could block past
    // the time-out.
    for (auto& t : threads)
    {
        if (allEnded)
            t.join();
        else
            t.detach(); // it holds the state and its job; nothing here is used
    }
}

void JobQueue::add(Work work)
{
    auto entry = std::make_shared<Entry>();
    entry->work = std::move(work);
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->queued.push_back(std::move(entry));
    state->changed.notify_all();
}

bool JobQueue::stopAll(int boundMs)
{
    std::deque<std::shared_ptr<Entry>> dropped;
    bool idle = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        dropped.swap(state->queued);
        for (auto& entry : state->running)
            entry->job.stop.store(true, std::memory_order_release);
        // A negative bound is treated as zero, so the predicate is checked once without waiting.
        idle = state->changed.wait_for(lock, std::chrono::milliseconds(std::max(0, boundMs)),
                                       [this] { return state->running.empty(); });
    }
    return idle; // the dropped closures go here, outside the lock
}

bool JobQueue::isIdle() const
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    return state->queued.empty() && state->running.empty();
}

void JobQueue::threadLoop(std::shared_ptr<State> state)
{
    if (!state->threadName.empty())
        pthread_setname_np(pthread_self(), state->threadName.c_str());

    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;)
    {
        // closing takes precedence over entries still queued: once it is set, no further work
        // starts.
        state->changed.wait(lock, [&] { return state->closing || !state->queued.empty(); });
        if (state->closing)
            break;

        auto entry = std::move(state->queued.front());
        state->queued.pop_front();
        state->running.push_back(entry);
        lock.unlock();

        try
        {
            entry->work(entry->job);
        }
        catch (...)
        {
        }

        lock.lock();
        // The entry is still in running because only this thread removes it.
        state->running.erase(std::find(state->running.begin(), state->running.end(), entry));
        state->changed.notify_all();
        // The closure goes outside the lock: it may hold the last reference
        // to something big.
        lock.unlock();
        entry.reset();
        lock.lock();
    }
    --state->liveThreads;
    state->changed.notify_all();
}
} // namespace catalogue
