// Entry point of the editor benchmarks (editor_*.cpp). HOME points at a
// temporary folder for the run, JUCE's GUI side lives for the whole run, and
// the idle measurement needs a display (run under xvfb-run).
#include <juce_events/juce_events.h>

#include "bench_run.h"

#include "tests/support/temp_home.h"

// editor_xlib.cpp
void prepareXlib();

int main(int argc, char** argv)
{
    testsupport::TempHome home("korvane-bench-home");
    if (!home.valid())
        return 2;

    prepareXlib();
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return runBenchmarks(argc, argv);
}
