#pragma once
// Name lookups that hang, as on a laptop whose network has just dropped. The
// test binary's own getaddrinfo stands in for the system's (libcurl's
// resolver threads call it): while a Hang is held, lookups of `host` block
// until it is released; other names go to the system's resolver.

#include <string>

namespace hanginglookup
{
// A reserved name: never a real host.
constexpr const char* host = "lookup-hangs.test";

inline std::string origin() { return std::string("https://") + host; }

// Lookups of host since the last Hang was made, and the threads they ran on
// that are still alive.
int lookups();
int liveLookupThreads();

// Waits, at most boundMs, until every thread that looked up host has ended.
bool waitForLookupThreadsToEnd(int boundMs);

// From construction, lookups of host block (for at most a minute); release()
// or the destructor lets them fail as a dead network's do. Later lookups
// fail at once.
class Hang
{
public:
    Hang();
    ~Hang();
    void release();

    Hang(const Hang&) = delete;
    Hang& operator=(const Hang&) = delete;
};
} // namespace hanginglookup
