#pragma once
// A stand-in desktop helper: an "xdg-open" script that writes down how many
// arguments it got and each on its own line, so that a test sees exactly
// what the editor handed over (and that no shell took it apart).
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <juce_core/juce_core.h>

#include "juce/message_loop_support.h"

namespace testsupport
{
// A folder of stand-in programs, put first in PATH (where JUCE and the
// editor look programs up) while asked to; PATH as it was comes back after.
struct ProgramsOnPath
{
    TempFolder bin;

    ~ProgramsOnPath() { takeOffPath(); }
    ProgramsOnPath() = default;
    ProgramsOnPath(const ProgramsOnPath&) = delete;
    ProgramsOnPath& operator=(const ProgramsOnPath&) = delete;

    // Writes an executable shell script under that name.
    juce::File add(const juce::String& name, const juce::String& script)
    {
        auto program = bin[name];
        program.replaceWithText("#!/bin/sh\n" + script, false, false, "\n");
        program.setExecutePermission(true);
        return program;
    }

    void putOnPath()
    {
        if (onPath)
            return;
        oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        onPath = true;
    }
    void takeOffPath()
    {
        if (onPath)
            ::setenv("PATH", oldPath.toRawUTF8(), 1);
        onPath = false;
    }

private:
    juce::String oldPath;
    bool onPath = false;
};

// A stand-in desktop helper: an "xdg-open" script that writes down how many
// arguments it got and each on its own line, so that a test sees exactly
// what the editor handed over (and that no shell took it apart).
struct RecordingDesktopHelper
{
    ProgramsOnPath programs;
    juce::File record = programs.bin["arguments.txt"];
    // Written beside and moved into place, so a reader never sees half of it.
    juce::File program = programs.add("xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + record.getFullPathName()
                                                      + ".tmp'\nmv '" + record.getFullPathName() + ".tmp' '"
                                                      + record.getFullPathName() + "'\n");

    // Puts the stand-in first in PATH, where the editor looks for "xdg-open".
    void putOnPath() { programs.putOnPath(); }
    void takeOffPath() { programs.takeOffPath(); }

    // Waits (pumping the message loop) until the stand-in has run.
    bool waitForCall(int timeoutMs = 5000) { return pumpUntil([this] { return record.existsAsFile(); }, timeoutMs); }

    // The count of arguments, then each argument.
    juce::StringArray lines() const
    {
        juce::StringArray result;
        result.addLines(record.loadFileAsString().trimEnd());
        return result;
    }
};

// While it exists, what the editor launches becomes this process's child:
// the desktop helper hands its program over to the nearest subreaper (init,
// unless a process asks to be one). So a test can wait for every program
// launched to end, however late it starts.
struct AdoptedPrograms
{
    AdoptedPrograms() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptedPrograms()
    {
        waitForAll();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    AdoptedPrograms(const AdoptedPrograms&) = delete;
    AdoptedPrograms& operator=(const AdoptedPrograms&) = delete;

    // Waits until every program launched since has ended; returns how many
    // of them were the desktop helper. JUCE's own children (it asks
    // gsettings for the display's scale and leaves it running when it is
    // slow) end here too, uncounted.
    int waitForAll()
    {
        int count = 0;
        for (;;)
        {
            siginfo_t ended {};
            if (::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT) != 0)
            {
                if (errno == EINTR)
                    continue;
                return count;
            }
            // Named before it is reaped: a zombie keeps its name.
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(ended.si_pid) + "/comm"), name);
            int status = 0;
            while (::waitpid(ended.si_pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            count += name == "xdg-open" ? 1 : 0;
        }
    }
};
} // namespace testsupport
