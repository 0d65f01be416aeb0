/*
 * Runs a second copy of the test binary as a peer process that opens the same settings file or
 * library database and obeys one tab-separated command per line, so tests can drive sharing
 * between processes. PeerProcess spawns the binary with the peer flag over a socket pair whose
 * child end becomes the peer's standard input and output. In the peer, runPeer reads each line and
 * hands its words to Peer::run, which returns exactly one reply line. ask writes a command and
 * collects bytes until a newline, keeping any surplus in pending for the next reply.
 */
#include "juce/peer_process.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "juce/library_test_support.h"
#include "state/SharedSettings.h"

// Passed to posix_spawn so the peer starts with the test process's environment variables.
extern char** environ;

namespace testsupport
{
namespace
{
// The constructor passes this same word as the peer's only argument, and isPeerInvocation compares
// against it.
constexpr const char* peerFlag = "--peer";

// Gives a comparable text of every non-factory record as "path:favourite:tags", tags joined by
// '|', sorted case-sensitively and joined by ';'. Example: a.nam plain and b.nam favourite with
// tags x, y give "a.nam:0:;b.nam:1:x|y" whatever order the database holds them in.
juce::String describeUserRecords(const LibraryDatabase& db)
{
    juce::StringArray lines;
    const juce::ScopedReadLock lock(db.itemsLock);
    for (const auto& item : db.items)
        if (item.origin != LibraryItemOrigin::factory)
            lines.add(item.relativePath + ":" + (item.isFavorite ? "1" : "0") + ":" + item.tags.joinIntoString("|"));
    lines.sort(false);
    return lines.joinIntoString(";");
}

struct Peer
{
    // Locks this process holds for the test, as a host stopped in a debugger would.
    std::vector<std::unique_ptr<SharedFile::Lock>> held;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<LibraryDatabase> database;
    librarytest::ScanCounter counter;

    // The counter is declared after the database, so it is destroyed first; unhooking it here
    // keeps the database from calling a destroyed listener.
    ~Peer()
    {
        if (database != nullptr)
            database->removeListener(&counter);
    }

    // The count `before` must be read before the scan starts, or a scan that ends quickly could be
    // missed and this would wait out its whole bound.
    bool scanned(int before)
    {
        return testsupport::pumpUntil([&] { return counter.finished > before && ! database->isThreadRunning(); },
                                      20000);
    }

    // A missing word reads as an empty string, because JUCE's StringArray returns one for an index
    // out of range.
    juce::String run(const juce::StringArray& words)
    {
        const auto& verb = words[0];
        const auto answer = [](bool ok) { return juce::String(ok ? "ok" : "failed"); };
        if (verb == "hold")
        {
            // Waits for a save the other process may be finishing (its scan's,
            // its writer's) as a second host would.
            held.push_back(std::make_unique<SharedFile::Lock>(juce::File(words[1]), 10000));
            return answer(held.back()->excludesOthers());
        }
        if (verb == "release")
            return held.clear(), "ok";
        if (verb == "settings")
        {
            settings = std::make_unique<SettingsFile>(juce::File(words[1]));
            return "ok";
        }
        // Settings and database verbs are honoured only once the matching open command has run;
        // otherwise they fall through to "unknown command".
        if (settings != nullptr)
        {
            if (verb == "set")
                return settings->setValue(words[1], words[2]), "ok";
            if (verb == "remove")
                return settings->removeValue(words[1]), "ok";
            if (verb == "get")
                return settings->containsKey(words[1]) ? settings->getValue(words[1]) : juce::String("(none)");
            if (verb == "save")
                return answer(settings->save());
            if (verb == "reload")
                return answer(settings->reload());
        }
        if (verb == "database")
        {
            const librarytest::LibraryLayout layout { juce::File(words[1]) };
            database = std::make_unique<LibraryDatabase>();
            layout.configure(*database);
            // The listener is added before loading, so the finish of the first scan is counted.
            database->addListener(&counter);
            const int before = counter.finished;
            database->loadDatabase();
            return answer(scanned(before));
        }
        if (database != nullptr)
        {
            if (verb == "favourite")
                return database->toggleFavorite(words[1], LibraryItemOrigin::user), "ok";
            if (verb == "tag")
                return answer(database->addTagToItem(words[1], LibraryItemOrigin::user, words[2]));
            if (verb == "untag")
                return database->removeTagFromItem(words[1], LibraryItemOrigin::user, words[2]), "ok";
            if (verb == "flush")
                return answer(database->flushPendingSave(-1));
            if (verb == "scan")
            {
                const int before = counter.finished;
                database->requestScan();
                return answer(scanned(before));
            }
            if (verb == "records")
                return describeUserRecords(*database);
        }
        return "unknown command";
    }
};
} // namespace

bool isPeerInvocation(int argc, char** argv)
{
    return argc == 2 && std::strcmp(argv[1], peerFlag) == 0;
}

int runPeer()
{
    Peer peer;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        const auto words = juce::StringArray::fromTokens(juce::String::fromUTF8(line.c_str()), "\t", "");
        // std::endl flushes, so the parent's poll sees each reply at once.
        std::cout << peer.run(words).toStdString() << std::endl;
    }
    return 0;
}

PeerProcess::PeerProcess()
{
    // A socket, so a write to a peer that has gone fails (MSG_NOSIGNAL)
    // instead of ending the test binary by SIGPIPE.
    int ends[2];
    // On failure pid and channel stay -1, so valid() is false and ask returns empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One socket end serves both directions. dup2 clears close-on-exec on the copies, so only
    // these two descriptors reach the child.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);

    char exe[] = "/proc/self/exe";
    char flag[] = "--peer";
    char* args[] = { exe, flag, nullptr };
    if (::posix_spawn(&pid, exe, &actions, nullptr, args, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    channel = ends[0];
}

PeerProcess::~PeerProcess()
{
    if (pid > 0)
    {
        ask("quit");
        ::shutdown(channel, SHUT_WR);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    if (channel >= 0)
        ::close(channel);
}

std::string PeerProcess::ask(const std::string& command)
{
    if (pid <= 0)
        return {};
    const auto line = command + "\n";
    // A partial send counts as failure. "quit" gets no reply, so nothing is read for it.
    if (::send(channel, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t) line.size() || command == "quit")
        return {};

    for (;;)
    {
        // An earlier read may have brought more than one line. For example, "ok\nfailed\n" makes
        // this call return "ok" and keeps "failed\n" for the next one.
        if (const auto end = pending.find('\n'); end != std::string::npos)
        {
            auto answer = pending.substr(0, end);
            pending.erase(0, end + 1);
            return answer;
        }
        // The bound only keeps a broken peer from hanging the run.
        pollfd wait { channel, POLLIN, 0 };
        if (::poll(&wait, 1, 60000) <= 0)
            return {};
        char buffer[4096];
        const auto got = ::read(channel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed its end; any error other than EINTR also ends the wait with
        // an empty answer.
        if (got <= 0)
            return {};
        pending.append(buffer, (std::size_t) got);
    }
}
} // namespace testsupport
