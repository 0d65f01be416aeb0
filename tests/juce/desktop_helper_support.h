#pragma once
// A stand-in desktop helper: an "xdg-open" script that writes down how many
// arguments it got and each on its own line, so that a test sees exactly
// what the editor handed over (and that no shell took it apart).
#include <cstdlib>

#include <juce_core/juce_core.h>

#include "juce/message_loop_support.h"

namespace testsupport
{
struct RecordingDesktopHelper
{
    TempFolder bin;
    juce::File record = bin["arguments.txt"];
    juce::File program = bin["xdg-open"];

    RecordingDesktopHelper()
    {
        // Written beside and moved into place, so a reader never sees half of it.
        const auto path = record.getFullPathName();
        program.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + path + ".tmp'\nmv '" + path + ".tmp' '"
                                    + path + "'\n",
                                false, false, "\n");
        program.setExecutePermission(true);
    }
    ~RecordingDesktopHelper() { takeOffPath(); }
    RecordingDesktopHelper(const RecordingDesktopHelper&) = delete;
    RecordingDesktopHelper& operator=(const RecordingDesktopHelper&) = delete;

    // Puts the stand-in first in PATH, where the editor looks for "xdg-open".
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

    // Waits (pumping the message loop) until the stand-in has run.
    bool waitForCall(int timeoutMs = 5000) { return pumpUntil([this] { return record.existsAsFile(); }, timeoutMs); }

    // The count of arguments, then each argument.
    juce::StringArray lines() const
    {
        juce::StringArray result;
        result.addLines(record.loadFileAsString().trimEnd());
        return result;
    }

private:
    juce::String oldPath;
    bool onPath = false;
};
} // namespace testsupport
