#pragma once
// A write to a pipe or socket whose reader has gone raises SIGPIPE, whose
// default action ends the process without a word: the X connection when
// Xvfb drops it, JUCE's message queue (a socket pair) written while it is
// being closed at exit. Test binaries say so on stderr instead and let the
// write fail with EPIPE, so the code that made it fails with its own message.
// A handler, unlike SIG_IGN, is not passed on to the programs a test starts.
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace testsupport
{
inline void reportBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = [](int) {
        const int saved = errno;
        static const char text[] = "SIGPIPE: a write to a pipe or socket whose reader has gone (it fails with EPIPE)\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, sizeof(text) - 1);
        errno = saved;
    };
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}
} // namespace testsupport
