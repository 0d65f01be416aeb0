#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Command line of the VST3 host. Parsed before JUCE starts, so it uses the
// standard library only.
enum class Mode { check, render, compare, editor, heap, faults };

struct Options
{
    Mode mode = Mode::check;

    // every command but compare
    std::string bundle;
    std::optional<std::string> home;   // keep this HOME instead of a fresh temporary one
    std::optional<int> expectParams;

    // render (heap: the state, length, rate, block, channels and expectations)
    std::string outFile;
    std::optional<std::string> stateFile;
    std::optional<std::string> saveStateFile;
    std::optional<std::string> inputOutFile;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    long long numSamples = 96000;
    unsigned seed = 1;
    int settleMs = 250;
    bool expectAudible = false;
    std::optional<int> expectLatency;

    // editor: the size the editor must open at, and a size the host gives it
    // by itself (--host-size) or as the user drags its window (--user-size)
    std::optional<std::pair<int, int>> expectEditorSize;
    std::optional<std::pair<int, int>> hostEditorSize;
    bool hostSizeByUser = false;

    // faults: the most minor page faults the audio thread may take in a phase
    long long maxFaults = 40;

    // compare
    std::string fileA, fileB;
    double tolerance = 0.0;
};

struct ParseResult
{
    std::optional<Options> options;
    std::string error;   // set when options is empty; "help" asks for the usage text
};

ParseResult parseOptions(const std::vector<std::string>& args);
const char* usageText();
