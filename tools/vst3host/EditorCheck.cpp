#include "EditorCheck.h"

#include "CommandLine.h"
#include "JuceHost.h"
#include "Report.h"
#include "TestSignal.h"

#include "support/child_processes.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// How long the programs an editor's opening started may take to be gone.
constexpr int childWaitMs = 10000;

constexpr const char* closeIdleText = "the message loop delivered what it held for the editor before it went";

juce::String sizeText(int w, int h)
{
    return juce::String(w) + " x " + juce::String(h);
}

// Blocks of the test signal, about as fast as real time, until stopped.
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : instance(p)
    {
        worker = std::thread([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    long long blocks() const { return numBlocks.load(); }
    long long nonFiniteSamples() const { return nonFinite.load(); }

private:
    void run()
    {
        const int channels = std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        const auto signal = testsignal::make(channels, (int) sampleRate, sampleRate, 7);
        juce::AudioBuffer<float> buffer(channels, blockSize);
        juce::MidiBuffer midi;
        int position = 0;
        const auto period = std::chrono::microseconds((long long) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom(ch, 0, signal, ch, position, blockSize);
            position = (position + blockSize) % (signal.getNumSamples() - blockSize);
            instance.processBlock(buffer, midi);
            midi.clear();
            const auto stats = testsignal::measure(buffer);
            nonFinite += stats.nonFinite;
            ++numBlocks;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> running { true };
    std::atomic<long long> numBlocks { 0 };
    std::atomic<long long> nonFinite { 0 };
    std::thread worker;
};

std::atomic<int> missingAtomErrors { 0 };

// The user's hand on the pointer: button 1 held, through the X server's test
// extension, as while a window's frame is dragged. The pointer first goes to
// the screen's far corner, away from every window, so that the press lands
// on none. Only on a display of the check's own (xvfb-run): other programs
// on it would see the button held too.
class HeldButton
{
public:
    HeldButton() : display(XOpenDisplay(nullptr))
    {
        int event = 0, error = 0, major = 0, minor = 0;
        if (display == nullptr || ! XTestQueryExtension(display, &event, &error, &major, &minor))
            return;
        const int screen = DefaultScreen(display);
        XTestFakeMotionEvent(display, screen, DisplayWidth(display, screen) - 1, DisplayHeight(display, screen) - 1,
                             CurrentTime);
        held = XTestFakeButtonEvent(display, 1, True, CurrentTime) != 0;
        XSync(display, False);
    }

    ~HeldButton()
    {
        if (held)
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
        if (display != nullptr)
        {
            XSync(display, False);
            XCloseDisplay(display);
        }
    }

    bool isHeld() const { return held; }

    HeldButton(const HeldButton&) = delete;
    HeldButton& operator=(const HeldButton&) = delete;

private:
    Display* display;
    bool held = false;
};

juce::String childrenText(const std::set<int>& children)
{
    juce::StringArray names;
    for (const int pid : children)
        names.add(juce::String(pid) + " " + testsupport::processState(pid));
    return names.joinIntoString(", ");
}
} // namespace

void prepareXlibForEditor()
{
    XInitThreads();

    // Held until the process ends. When its last client leaves, Xvfb resets
    // and drops the connections being made meanwhile, which the processes of
    // a parallel test run make all the time: a failed connection is made
    // again, and while this one is open the display does not reset under
    // the connections JUCE opens.
    static Display* held = nullptr;
    if (std::getenv("DISPLAY") != nullptr)
        for (int attempt = 0; attempt < 50 && held == nullptr; ++attempt)
            if ((held = XOpenDisplay(nullptr)) == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));

    XSetErrorHandler([](Display*, XErrorEvent* event) {
        // Without a window manager the atoms it would make do not exist;
        // both JUCE copies ask for them on every window.
        if (event->error_code == BadAtom)
            ++missingAtomErrors;
        else
            std::fprintf(stderr, "vst3host: X error %d (request %d) ignored\n", (int) event->error_code,
                         (int) event->request_code);
        return 0;
    });
}

int runEditor(const Options& options)
{
    Report report;
    const auto bundle = fileFrom(options.bundle);
    report.info("host.bundle", bundle.getFullPathName());
    report.info("host.home", juce::String(std::getenv("HOME")));

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf(stderr, "vst3host: the editor check needs a display (run it under xvfb-run)\n");
        return 2;
    }

    JuceHost host(bundle);
    juce::String error;
    if (! host.scan(error))
    {
        report.expect(false, "editor.scan", error);
        report.printSummary();
        return 1;
    }

    std::pair<int, int> openedAt;
    {
        EditorSession first;
        if (first.open(host, sampleRate, blockSize, report, "editor.first"))
        {
            AudioThread audio(*first.instance());
            JuceHost::settle(300);

            const int w = first.editor()->getWidth(), h = first.editor()->getHeight();
            openedAt = { w, h };
            if (options.expectEditorSize)
                report.expect(w == options.expectEditorSize->first && h == options.expectEditorSize->second,
                              "editor.openSize", sizeText(w, h) + ", expected "
                                  + sizeText(options.expectEditorSize->first, options.expectEditorSize->second));
            else
                report.info("editor.openSize", sizeText(w, h));

            // The programs the first editor's desktop set-up started (gsettings,
            // asked for the theme and the display's scale) are gone, however
            // long they took: none is left running or unreaped.
            const auto childStart = juce::Time::getMillisecondCounter();
            const bool noChild = JuceHost::settleUntil([] { return testsupport::childrenOfThisProcess().empty(); },
                                                       childWaitMs);
            report.expect(noChild, "editor.noChildLeft",
                          noChild ? "none after " + juce::String(juce::Time::getMillisecondCounter() - childStart) + " ms"
                                  : "after " + juce::String(childWaitMs) + " ms: "
                                        + childrenText(testsupport::childrenOfThisProcess()));

            if (options.hostEditorSize)
            {
                const auto [hw, hh] = *options.hostEditorSize;
                const auto sized = [&] { return first.editor()->getWidth() == hw && first.editor()->getHeight() == hh; };
                if (options.hostSizeByUser)
                {
                    // The user drags the host window's frame well after it
                    // opened; the host passes each step on.
                    JuceHost::settle(1000);
                    HeldButton hand;
                    report.expect(hand.isHeld(), "editor.buttonHeld", "pointer button 1 held through XTest");
                    for (int step = 1; step <= 4; ++step)
                    {
                        first.editor()->setSize(w + (hw - w) * step / 4, h + (hh - h) * step / 4);
                        JuceHost::settle(60);
                    }
                    JuceHost::settleUntil(sized, 5000);
                }
                else
                {
                    first.editor()->setSize(hw, hh);
                    JuceHost::settleUntil(sized, 5000);
                }
                // The size rests: the plug-in judges it.
                JuceHost::settle(options.hostSizeByUser ? 1000 : 200);
                const int rw = first.editor()->getWidth(), rh = first.editor()->getHeight();
                report.expect(rw == hw && rh == hh, "editor.hostResize",
                              sizeText(rw, rh) + " after the host " + (options.hostSizeByUser ? "passed on the user's " : "asked for ")
                                  + sizeText(hw, hh));
            }

            // Close while the audio runs, then let it run on.
            const auto before = audio.blocks();
            report.expect(first.close(), "editor.closeIdle", closeIdleText);
            JuceHost::settleUntil([&] { return audio.blocks() > before + 20; }, 5000);
            report.expect(audio.blocks() > before, "editor.closeDuringAudio",
                          juce::String(audio.blocks() - before) + " blocks processed across the close");
            audio.stop();
            report.expect(audio.nonFiniteSamples() == 0, "editor.audioFinite",
                          juce::String(audio.blocks()) + " blocks, " + juce::String(audio.nonFiniteSamples())
                              + " samples not finite");
        }
        // The last instance going saves the shared settings the next one reads.
        first.release();
    }

    if (options.hostEditorSize)
    {
        EditorSession second;
        if (second.open(host, sampleRate, blockSize, report, "editor.second"))
        {
            // The user's size is the next editor's; one the host gave by itself is not.
            const int w = second.editor()->getWidth(), h = second.editor()->getHeight();
            const auto [ew, eh] = options.hostSizeByUser ? *options.hostEditorSize : openedAt;
            report.expect(w == ew && h == eh, "editor.reopenSize",
                          sizeText(w, h) + (options.hostSizeByUser ? ", the size the user dragged it to: "
                                                                   : ", the size it opened at before the host resized it: ")
                              + sizeText(ew, eh));
        }
        report.expect(second.release(), "editor.second.closeIdle", closeIdleText);
    }

    report.info("x11.missingAtoms", juce::String(missingAtomErrors.load()) + " requests named atoms no window manager made");
    report.printSummary();
    return report.failed() == 0 && report.passed() > 0 ? 0 : 1;
}
