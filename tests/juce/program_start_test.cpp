// Programs the plug-in starts: JUCE's ChildProcess (which the editor's
// Desktop uses to ask gsettings for the theme and the display's scale) and
// the desktop helper (folders and web links through xdg-open). Neither may
// fork the host: a fork write-protects every page of the process, and the
// host's audio threads then fault on each page they write.
#include <gtest/gtest.h>

#include "juce/desktop_helper_support.h"
#include "juce/message_loop_support.h"
#include "juce/process_report.h"
#include "ui/shell/AsyncChooser.h"
#include "ui/shell/DesktopHelper.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using testsupport::ProcessReport;
using testsupport::TempFolder;

juce::File thisTestBinary()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

juce::String runToEnd(juce::ChildProcess& process)
{
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(10000);
    return output;
}

//==============================================================================
TEST(ChildProcess, StreamsNotWantedGoToDevNullTheOthersToThePipe)
{
    using juce::ChildProcess;
    // The shell names where its own stdout or stderr leads, on the stream read.
    const struct
    {
        int flags;
        const char* script;
        const char* output;
    } cases[] = {
        { ChildProcess::wantStdOut, "printf out; printf err >&2; readlink /proc/$$/fd/2", "out/dev/null\n" },
        { ChildProcess::wantStdErr, "printf out; printf err >&2; readlink /proc/$$/fd/1 | cat >&2", "err/dev/null\n" },
        { ChildProcess::wantStdOut | ChildProcess::wantStdErr, "printf out; printf err >&2", "outerr" },
        { 0, "printf out; printf err >&2", "" },
    };
    for (const auto& c : cases)
    {
        ChildProcess process;
        ASSERT_TRUE(process.start(juce::StringArray { "sh", "-c", c.script }, c.flags)) << c.script;
        EXPECT_EQ(runToEnd(process), c.output) << c.flags;
        EXPECT_FALSE(process.isRunning());
        EXPECT_EQ(process.getExitCode(), 0u);
    }
}

TEST(ChildProcess, ThePipesReadEndStaysWithTheHost)
{
    // Every descriptor of the shell, "number target": only its stdout may be
    // the pipe the host reads.
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(
        juce::StringArray { "sh", "-c", "for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; readlink \"$f\" || echo; done" },
        juce::ChildProcess::wantStdOut));
    juce::StringArray lines;
    lines.addLines(runToEnd(process).trimEnd());

    juce::String pipe;
    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf(" ", false, false) == "1")
            pipe = line.fromFirstOccurrenceOf(" ", false, false);
    ASSERT_TRUE(pipe.startsWith("pipe:")) << lines.joinIntoString("\n");
    int ends = 0;
    for (const auto& line : lines)
        ends += line.fromFirstOccurrenceOf(" ", false, false) == pipe ? 1 : 0;
    EXPECT_EQ(ends, 1) << lines.joinIntoString("\n");
}

TEST(ChildProcess, ExitCodesAndKillAsBefore)
{
    juce::ChildProcess exits;
    ASSERT_TRUE(exits.start(juce::StringArray { "sh", "-c", "exit 3" }, 0)) << "found through PATH";
    ASSERT_TRUE(exits.waitForProcessToFinish(10000));
    // Asked again once it ended, the code stays (a second wait used to read 0).
    EXPECT_FALSE(exits.isRunning());
    EXPECT_EQ(exits.getExitCode(), 3u);
    EXPECT_EQ(exits.getExitCode(), 3u);

    // Asked while it runs: 0, then its own code once it ended (it used to stay 0).
    TempFolder folder;
    const auto go = folder["go"];
    juce::ChildProcess later;
    ASSERT_TRUE(later.start(
        juce::StringArray { "sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done; exit 5", "sh", go.getFullPathName() },
        0));
    EXPECT_EQ(later.getExitCode(), 0u);
    EXPECT_TRUE(later.isRunning());
    ASSERT_TRUE(go.create());
    ASSERT_TRUE(later.waitForProcessToFinish(10000));
    EXPECT_EQ(later.getExitCode(), 5u);
    EXPECT_FALSE(later.kill()) << "an ended child's number is no longer signalled";

    juce::ChildProcess sleeper;
    ASSERT_TRUE(sleeper.start(juce::StringArray { "sleep", "60" }, 0));
    EXPECT_TRUE(sleeper.isRunning());
    EXPECT_TRUE(sleeper.kill());
    EXPECT_TRUE(sleeper.waitForProcessToFinish(10000));
    EXPECT_FALSE(sleeper.isRunning());
}

TEST(ChildProcess, AProgramThatCannotRunIsNotStarted)
{
    TempFolder folder;
    const auto notExecutable = folder["not-executable"];
    ASSERT_TRUE(notExecutable.replaceWithText("#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(notExecutable.setExecutePermission(false));

    for (const auto& program : { juce::String("korvane-no-such-program"), notExecutable.getFullPathName() })
    {
        juce::ChildProcess process;
        EXPECT_FALSE(process.start(juce::StringArray { program }, juce::ChildProcess::wantStdOut)) << program;
        EXPECT_FALSE(process.isRunning());
    }
}

// Whether `pid` is still a child of this process, running or a zombie.
bool isChild(int pid)
{
    return testsupport::childrenOfThisProcess().count(pid) != 0;
}

// A ChildProcess dropped before its child ended, as the Desktop drops a
// gsettings slower than 200 ms: the child runs to its end, as before, and
// is then reaped, leaving the host no zombie. Dropped from several threads
// at once, and again once every earlier one was reaped.
TEST(ChildProcess, AChildDroppedBeforeItEndsRunsToItsEndAndLeavesNoZombie)
{
    TempFolder folder;
    for (const int round : { 1, 2 })
    {
        SCOPED_TRACE(round);
        const auto before = testsupport::childrenOfThisProcess();
        const double seconds[] = { 0.3, 0.6, 1.0, 1.0 };
        std::vector<juce::File> ends;
        for (size_t i = 0; i < std::size(seconds); ++i)
            ends.push_back(folder["done-" + juce::String(round) + "-" + juce::String((int) i)]);
        std::vector<std::thread> threads;
        std::mutex started;
        std::set<int> children;
        for (size_t i = 0; i < std::size(seconds); ++i)
        {
            threads.emplace_back([&, i] {
                juce::ChildProcess process;
                EXPECT_TRUE(process.start(juce::StringArray { "sh", "-c",
                                                              "sleep " + juce::String(seconds[i]) + "; touch \"$1\"",
                                                              "sh", ends[i].getFullPathName() },
                                          juce::ChildProcess::wantStdOut));
                EXPECT_FALSE(process.waitForProcessToFinish(10)) << "dropped while it runs";
                const std::lock_guard<std::mutex> lock(started);
                for (const int pid : testsupport::childrenOfThisProcess())
                    if (before.count(pid) == 0)
                        children.insert(pid);
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(children.size(), std::size(seconds));

        for (const auto& end : ends)
            EXPECT_TRUE(testsupport::pumpUntil([&] { return end.existsAsFile(); }, 10000))
                << end.getFileName() << ": not ended early";
        for (const int pid : children)
            EXPECT_TRUE(testsupport::pumpUntil([&] { return ! isChild(pid); }, 10000))
                << pid << " is left a " << testsupport::processState(pid);
    }
}

// JUCE's file and folder dialogs on Linux are zenity (or kdialog), asked
// whether it is installed by `which`'s exit code and read from its output: a
// stand-in zenity answers the chooser. A chooser closed while its dialog is
// open ends the dialog, which leaves no zombie either.
TEST(FileChooser, TheDesktopsDialogAnswersAndOneClosedLeavesNoChild)
{
    TempFolder folder;
    const auto chosen = folder["chosen capture.nam"];
    const auto asked = folder["asked"];
    testsupport::ProgramsOnPath programs;
    programs.add("zenity", "touch '" + asked.getFullPathName() + "'\n"
                           "[ -e '" + folder["hang"].getFullPathName() + "' ] && exec sleep 60\n"
                           "echo '" + chosen.getFullPathName() + "'\n");
    programs.putOnPath();
    const auto before = testsupport::childrenOfThisProcess();

    AsyncChooser chooser;
    std::optional<juce::File> answer;
    chooser.launch({ "Choose file", folder.folder, "*.nam", juce::FileBrowserComponent::openMode
                                                                | juce::FileBrowserComponent::canSelectFiles },
                   [&](const juce::File& file) { answer = file; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(*answer, chosen);

    ASSERT_TRUE(folder["hang"].create());
    ASSERT_TRUE(asked.deleteFile());
    {
        AsyncChooser closed;
        closed.launch({ "Choose file", folder.folder, "*.nam", juce::FileBrowserComponent::openMode
                                                                   | juce::FileBrowserComponent::canSelectFiles },
                      [&](const juce::File&) { ADD_FAILURE() << "a closed chooser answers nothing"; });
        ASSERT_TRUE(testsupport::pumpUntil([&] { return asked.existsAsFile(); }, 10000));
    }
    EXPECT_TRUE(testsupport::pumpUntil([&] { return testsupport::childrenOfThisProcess() == before; }, 10000))
        << "the dialog is left behind";
}

//==============================================================================
TEST(DesktopHelper, TheProgramRunsWithItsArgumentsInASessionOfItsOwnWithNothingOfTheHosts)
{
    TempFolder folder;
    testsupport::AdoptedPrograms launched;
    const auto reportFile = folder["report.txt"];
    // Descriptors the host holds without close-on-exec: the program gets none.
    const int folderHandle = ::open(folder.folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    int pipeHandles[2] = { -1, -1 };
    ASSERT_EQ(::pipe(pipeHandles), 0);
    ASSERT_GE(folderHandle, 0);

    // Nor the signals the host's thread blocks or the host ignores.
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    const auto previousHandler = ::signal(SIGUSR2, SIG_IGN);

    const std::vector<std::string> arguments { "two words", "$(touch pwned) `id`; 'x'", "-x", "" };
    juce::StringArray commandLine { "--report-process", reportFile.getFullPathName() };
    for (const auto& argument : arguments)
        commandLine.add(juce::String::fromUTF8(argument.c_str()));
    const bool started = DesktopHelper::launch(thisTestBinary().getFullPathName(), commandLine);
    ::signal(SIGUSR2, previousHandler);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(folderHandle);
    ::close(pipeHandles[0]);
    ::close(pipeHandles[1]);
    ASSERT_TRUE(started);
    launched.waitForAll();

    const auto report = ProcessReport::read(reportFile);
    ASSERT_TRUE(report.has_value()) << "the program ran";
    EXPECT_EQ(report->arguments, arguments);
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());
    EXPECT_NE(report->sid, ::getsid(0)) << "a session of its own";
    ASSERT_EQ(report->descriptors.count(0), 1u);
    EXPECT_EQ(report->descriptors.at(0), "/dev/null");
    for (const auto& [number, target] : report->descriptors)
        EXPECT_LE(number, 2) << "inherited: " << target;
    EXPECT_EQ(report->blocked & (1ull << (SIGUSR1 - 1)), 0u) << "the host's thread's signal mask reached it";
    EXPECT_EQ(report->ignored & (1ull << (SIGUSR2 - 1)), 0u) << "a signal the host ignores stays ignored";
}

TEST(DesktopHelper, LeavesTheHostNoChildToReap)
{
    TempFolder folder;
    const auto reportFile = folder["report.txt"];
    const auto before = testsupport::childrenOfThisProcess();

    ASSERT_TRUE(DesktopHelper::launch(thisTestBinary().getFullPathName(),
                                      { "--report-process", reportFile.getFullPathName() }));
    EXPECT_EQ(testsupport::childrenOfThisProcess(), before) << "setsid is reaped before launch returns";
    ASSERT_TRUE(testsupport::pumpUntil([&] { return reportFile.existsAsFile(); }, 10000)) << "the program ran";
    EXPECT_EQ(testsupport::childrenOfThisProcess(), before) << "the program is no child of the host";
}

//==============================================================================
// A fork leaves every page of the host write-protected: the first write to
// each then faults, here once per page of a buffer the thread had written.
TEST(ProgramStart, LeavesTheHostsPagesWritable)
{
    constexpr size_t pageSize = 4096, numPages = 4096;
    void* memory = ::mmap(nullptr, pageSize * numPages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    ::madvise(memory, pageSize * numPages, MADV_NOHUGEPAGE); // one fault per page, not per huge page
    auto* bytes = static_cast<volatile char*>(memory);
    const auto writeEveryPage = [&](char value) {
        for (size_t i = 0; i < numPages; ++i)
            bytes[i * pageSize] = value;
    };
    const auto faultsOfThisThread = [] {
        rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return (long long) usage.ru_minflt;
    };

    TempFolder folder;
    testsupport::AdoptedPrograms launched;
    const struct
    {
        const char* name;
        std::function<bool()> start;
    } starters[] = {
        { "juce::ChildProcess",
          [] {
              juce::ChildProcess process;
              return process.start(juce::StringArray { "true" }, 0) && process.waitForProcessToFinish(10000);
          } },
        { "DesktopHelper::launch", [&] { return DesktopHelper::launch("true", {}); } },
    };
    for (const auto& starter : starters)
    {
        writeEveryPage(1);
        ASSERT_TRUE(starter.start()) << starter.name;
        const auto before = faultsOfThisThread();
        writeEveryPage(2);
        EXPECT_LT(faultsOfThisThread() - before, (long long) numPages / 16) << starter.name << " forked the host";
    }
    ::munmap(memory, pageSize * numPages);
}
} // namespace
