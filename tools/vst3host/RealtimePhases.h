#pragma once

#include "JuceHost.h"

#include <vector>

// The host's audio thread in real time around an instance's first editor, as
// a DAW plays a project while the user opens the plug-in: blocks of 256
// samples at 48 kHz paced by the clock, the parameters automated, and for
// each phase (closed, opening, open and still, open with the continuous or
// the stepped parameters automated, closing) the audio thread's minor page
// faults, its slowest block and the blocks over the budget of real time.
//
// A program started by forking the host write-protects every page of the
// process until it execs: the audio thread then faults on each page it
// writes, some hundreds, and stalls.
namespace realtime
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr double budgetMs = 1000.0 * blockSize / sampleRate;
constexpr int numPhases = 8;

struct PhaseFigures
{
    juce::String name;
    bool checked = true;        // false for the warm-up, where the thread first touches its memory
    long long blocks = 0;
    long long faults = 0;       // minor page faults of the audio thread
    long long overBudget = 0;   // blocks that took longer than budgetMs
    double worstMs = 0.0;       // the slowest block: automation and processBlock
};

struct Run
{
    std::vector<PhaseFigures> phases;
    long long nonFiniteSamples = 0;
    int continuousParameters = 0, steppedParameters = 0;
};

// Creates an instance of the scanned plug-in and plays it through the
// phases; its editor is the first the process opens when no other was.
// Runs on the message thread. False with a message when the instance or its
// editor could not be made.
bool runAroundFirstEditor(JuceHost& host, Run& run, juce::String& error);
} // namespace realtime
