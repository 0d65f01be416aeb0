/*
 * Runs the faults check. With a display present, it records whether the conditions that make JUCE
 * start helper programs hold, scans the bundle, and then plays audio around the first editor's
 * opening and closing through realtime::runAroundFirstEditor. Each phase of the run is then
 * reported: a checked phase must have processed blocks and stayed within options.maxFaults minor
 * page faults, while the others are only shown. The exit code is 0 only when nothing failed and at
 * least one expectation passed.
 */
#include "FaultsCheck.h"

#include "CommandLine.h"
#include "JuceHost.h"
#include "RealtimePhases.h"
#include "Report.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace
{
// Whether a settings daemon answers for the desktop's theme and scale: JUCE
// then asks no program for them.
bool hasXSettingsManager()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    // The selection name is _XSETTINGS_S followed by the default screen's number, e.g.
    // _XSETTINGS_S0 on screen 0; a settings daemon serving that screen owns it.
    const auto selection = XInternAtom(display, ("_XSETTINGS_S" + std::to_string(DefaultScreen(display))).c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}
} // namespace

int runFaults(const Options& options)
{
    Report report;
    const auto bundle = fileFrom(options.bundle);
    report.info("host.bundle", bundle.getFullPathName());
    report.info("host.home", juce::String(std::getenv("HOME")));

    // Exit code 2 through failWith, before any report summary is printed.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return failWith("the faults check needs a display (run it under xvfb-run)");

    // What makes JUCE start programs when its Desktop is made: without
    // either, nothing is started and the check shows nothing.
    report.section("faults");
    report.expect(juce::File("/usr/bin/gsettings").existsAsFile(), "gsettings",
                  "/usr/bin/gsettings, which JUCE asks for the theme and the display's scale");
    report.expect(! hasXSettingsManager(), "noXSettingsManager",
                  "no settings daemon on the display, as on Xvfb or a bare window manager");

    JuceHost host(bundle);
    juce::String error;
    // A failed scan ends the run with a summary holding that failure, and exit code 1.
    if (! report.expect(host.scan(error), "scan", error))
    {
        report.printSummary();
        return 1;
    }

    realtime::Run run;
    const bool played = realtime::runAroundFirstEditor(host, run, error);
    report.expect(played, "editor", played ? "opened and closed while the audio played" : error);
    report.info("automation", juce::String(run.continuousParameters) + " continuous and "
                                  + juce::String(run.steppedParameters) + " stepped parameters");

    for (const auto& phase : run.phases)
    {
        const auto detail = juce::String(phase.faults) + " minor page faults in " + juce::String(phase.blocks)
                          + " blocks (at most " + juce::String(options.maxFaults) + "); slowest block "
                          + juce::String(phase.worstMs, 2) + " ms, " + juce::String(phase.overBudget) + " over "
                          + juce::String(realtime::budgetMs, 2) + " ms";
        // Unchecked phases are reported for information only and cannot fail the run.
        if (phase.checked)
            report.expect(phase.blocks > 0 && phase.faults <= options.maxFaults, phase.name, detail);
        else
            report.info(phase.name, detail);
    }
    report.expect(run.nonFiniteSamples == 0, "audioFinite", juce::String(run.nonFiniteSamples) + " samples not finite");

    report.section({});
    report.printSummary();
    return report.failed() == 0 && report.passed() > 0 ? 0 : 1;
}
