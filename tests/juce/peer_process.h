#pragma once
// A second (and third) process on the same settings file and library
// database, as hosts that run each plug-in in a process of its own make them:
// the test binary started again with "--peer", answering one command per
// line on its standard input, one line per command on its standard output.
//
// Commands (fields apart by tabs):
//   settings PATH          open the settings file at PATH
//   set KEY VALUE | remove KEY | get KEY | save | reload
//   database ROOT          the library below ROOT (as LibraryLayout makes it),
//                          loaded and its first scan ended
//   favourite PATH | tag PATH TAG | untag PATH TAG   user records
//   flush                  the edits' save written
//   scan                   a scan, ended
//   records                the user records: "path favourite tags" by path
//   hold PATH | release    take the lock of the file at PATH and keep it;
//                          let every lock held go
// Replies are "ok", "failed" or the asked value.
#include <initializer_list>
#include <string>

#include <sys/types.h>

#include <juce_core/juce_core.h>

namespace testsupport
{
// A command line of the words, apart by tabs.
inline std::string tabbed(std::initializer_list<std::string> words)
{
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : "\t") + word;
    return line;
}

inline std::string path(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// In the test binary's main: runs the peer when the arguments ask for it.
bool isPeerInvocation(int argc, char** argv);
int runPeer();

class PeerProcess
{
public:
    PeerProcess();
    ~PeerProcess();

    bool valid() const { return pid > 0; }
    // Sends one command and waits for its answer (empty when the peer died).
    std::string ask(const std::string& command);

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

private:
    pid_t pid = -1;
    int channel = -1;
    std::string pending;
};
} // namespace testsupport
