#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The host's audio thread: the calls that process audio run here, one at a
// time, and the caller waits for each, as a DAW's audio thread runs apart
// from the thread that owns the plug-in's message loop.
class ProcessThread
{
public:
    ProcessThread() : worker([this] { loop(); }) {}

    ~ProcessThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    // Runs the call on the audio thread and returns once it has returned.
    void call(const std::function<void()>& job)
    {
        std::unique_lock<std::mutex> lock(mutex);
        pending = &job;
        changed.notify_all();
        changed.wait(lock, [this] { return pending == nullptr; });
    }

    ProcessThread(const ProcessThread&) = delete;
    ProcessThread& operator=(const ProcessThread&) = delete;

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [this] { return pending != nullptr || stopping; });
            if (pending == nullptr)
                return;
            lock.unlock();
            (*pending)();
            lock.lock();
            pending = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr;
    bool stopping = false;
    std::thread worker;
};
