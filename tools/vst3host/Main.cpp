// Headless VST3 host for Korvane's end-to-end tests. See usageText() in
// Options.cpp for the commands.
//
// The plug-in writes settings and libraries below HOME, so HOME points at a
// fresh temporary folder before JUCE (here or in the plug-in) asks for any
// special location; --home keeps a given folder instead, for runs that must
// share one.
#include "CommandLine.h"
#include "EditorCheck.h"
#include "FaultsCheck.h"
#include "HeapCheck.h"
#include "JuceChecks.h"
#include "JuceHost.h"
#include "Options.h"
#include "RawChecks.h"
#include "Render.h"
#include "Report.h"
#include "support/broken_pipe.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
// Points HOME at the folder for this run; returns the folder to remove at
// exit (empty when the folder is to be kept).
bool setUpHome(const Options& options, std::string& homeToRemove)
{
    std::string home;
    if (options.home)
    {
        std::error_code error;
        const auto path = std::filesystem::absolute(*options.home, error);
        if (error || (std::filesystem::create_directories(path, error), error))
        {
            std::fprintf(stderr, "vst3host: cannot use %s as HOME: %s\n", options.home->c_str(), error.message().c_str());
            return false;
        }
        home = path.string();
    }
    else
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvane-vst3host-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("vst3host: cannot create a temporary HOME");
            return false;
        }
        home = pattern;
        homeToRemove = pattern;
    }

    ::setenv("HOME", home.c_str(), 1);
    for (const char* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR" })
        ::unsetenv(variable);
    return true;
}

int runCheck(const Options& options)
{
    Report report;
    const auto bundle = fileFrom(options.bundle);
    report.info("host.bundle", bundle.getFullPathName());
    report.info("host.home", juce::String(std::getenv("HOME")));

    // As a DAW with one of the plug-in's editors open: this thread's loop
    // runs the plug-in's message loop, so the checks call every instance's
    // controller on the thread that owns it, while audio is processed on an
    // audio thread. Without a display the plug-in runs its loop on a thread
    // of its own, which the host's calls then race with.
    JuceHost runLoopHost(bundle);
    EditorSession runLoop;
    juce::String error;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        report.info("host.runLoop", "no display: the plug-in runs its message loop on a thread of its own");
    else if (report.expect(runLoopHost.scan(error), "host.runLoop.scan", error))
        runLoop.open(runLoopHost, 48000.0, 512, report, "host.runLoop");

    runJuceChecks(bundle, options.expectParams, report);
    runRawChecks(bundle, options.expectParams, report);

    if (runLoop.instance() != nullptr)
        report.expect(runLoop.release(), "host.runLoop.closeIdle",
                      "the message loop delivered what it held for the editor before it went");

    report.printSummary();
    return report.failed() == 0 && report.passed() > 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    testsupport::reportBrokenPipes();
    const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (! parsed.options)
    {
        if (parsed.error == "help")
        {
            std::printf("%s", usageText());
            return argc > 1 ? 0 : 2;
        }
        std::fprintf(stderr, "vst3host: %s\n%s", parsed.error.c_str(), usageText());
        return 2;
    }

    const auto& options = *parsed.options;
    std::string homeToRemove;
    if (options.mode != Mode::compare && ! setUpHome(options, homeToRemove))
        return 2;

    if (options.mode == Mode::editor || options.mode == Mode::check || options.mode == Mode::faults)
        prepareXlibForEditor();

    int rc = 0;
    {
        // The plug-in calls run on this thread, which is JUCE's message thread.
        juce::ScopedJuceInitialiser_GUI juce;
        switch (options.mode)
        {
            case Mode::check: rc = runCheck(options); break;
            case Mode::render: rc = runRender(options); break;
            case Mode::compare: rc = runCompare(options); break;
            case Mode::editor: rc = runEditor(options); break;
            case Mode::heap: rc = runHeap(options); break;
            case Mode::faults: rc = runFaults(options); break;
        }
    }

    if (! homeToRemove.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(homeToRemove, ignored);
    }
    return rc;
}
