// Test entry point for everything that uses JUCE. HOME is pointed at a fresh
// temporary folder before any JUCE object asks for a special location, so the
// tests never read or write the real user's settings, libraries or presets.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "juce/peer_process.h"
#include "juce/process_report.h"
#include "support/bare_x_server.h"
#include "support/broken_pipe.h"
#include "support/temp_home.h"

int main(int argc, char** argv)
{
    // A program the plug-in launched, reporting what it was given.
    if (testsupport::isProcessReportInvocation(argc, argv))
        return testsupport::reportProcess(argc, argv);

    testsupport::reportBrokenPipes();
    testsupport::TempHome home("korvane-test-home");
    if (!home.valid())
        return 2;

    // A second process on the same files, started by a test.
    if (testsupport::isPeerInvocation(argc, argv))
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return testsupport::runPeer();
    }

    testsupport::WindowManagerAtoms windowManagerAtoms;
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
