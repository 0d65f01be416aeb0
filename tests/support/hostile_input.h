#pragma once
// Inputs that once crashed or hung a reader, shared by the reader tests and
// the tests of each caller: byte sequences that are not UTF-8, deeply nested
// documents, and FIFOs named like the files we read.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostile
{
struct BadUtf8
{
    const char* name;
    std::string bytes;
};

// Each breaks UTF-8 in its own way; the last one is cut off by the end of
// whatever holds it, so callers put it last in their document.
inline std::vector<BadUtf8> badUtf8()
{
    return {
        {"lone continuation byte", "\x80"},
        {"0xFF", "\xff"},
        {"lead byte then ASCII", "\xca" "A"},
        {"overlong form", "\xc0\xaf"},
        {"surrogate code point", "\xed\xa0\x80"},
        {"lead byte at the very end", "\xe2\x82"},
    };
}

// An element nested `levels` deep: "<a><a>...</a></a>" (about 7 bytes a level).
inline std::string nestedXml(int levels, const std::string& name = "a")
{
    std::string text;
    text.reserve((size_t) levels * (name.size() * 2 + 5));
    for (int i = 0; i < levels; ++i)
        text += "<" + name + ">";
    for (int i = 0; i < levels; ++i)
        text += "</" + name + ">";
    return text;
}

inline bool makeFifo(const std::string& path)
{
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `work` on its own thread. Should it block on the FIFO (opening or
// reading it), the FIFO's writing end is opened and closed until the work
// returns, so a regression fails the test instead of hanging it. True when
// the work returned by itself within the limit.
inline bool returnsWithoutAWriter(const std::string& fifo, const std::function<void()>& work,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool prompt = finished.wait_for(limit) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    worker.join();
    return prompt;
}
} // namespace hostile
