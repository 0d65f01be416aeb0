#pragma once

// What the host's commands share: paths as given on the command line, and
// how a command that cannot go on says why.
#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

// A path of the command line, relative to the working folder.
inline juce::File fileFrom(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
}

// Says on standard error why the command stops; returns its exit code.
inline int failWith(const juce::String& message, int code = 2)
{
    std::fprintf(stderr, "vst3host: %s\n", message.toRawUTF8());
    return code;
}
