// Finding a slot's missing file again: by hand (Locate), by a folder search
// for its name (Search) and by one search for every missing file of the
// instance (Search All), on generated trees with symbolic link loops.

#include "juce/browser_test_support.h"

#include <unistd.h>

#include "ui/library/MissingFileSearch.h"

using namespace browsertest;

namespace
{
// Joins the alert's title and message with " | " so a test checks both in one string, e.g.
// "Success | File found and loaded!".
juce::String alertText(const FileManagerComponent& panel)
{
    return panel.alertOverlay.titleLabel.getText() + " | " + panel.alertOverlay.messageLabel.getText();
}

// Clicks the button, then calls pumpPending, so the test reads the panel only after that step has
// run.
void click(juce::Button& button)
{
    button.triggerClick();
    pumpPending();
}

// Makes a symbolic link at `at` with `target` stored exactly as given, so a relative target such
// as "../.." resolves from the link's own folder. The parent folder is created first so that the
// link has a folder to go in. A nonzero return from symlink fails the test and reports the link's
// path.
void link(const juce::String& target, const juce::File& at)
{
    at.getParentDirectory().createDirectory();
    ASSERT_EQ(::symlink(target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
}

// A folder tree with a link back to its top, a link up from deep inside and a
// link to a sibling, with the file deep down.
void writeTreeWithLoops(const juce::File& top, const juce::File& file)
{
    writeCapture(file, "amp", 31);
    writeCapture(top.getChildFile("aaa/Other.nam"), {}, 32);
    // "loop" points at the top itself, so a walk that follows links without remembering folders it
    // has already entered would go round forever.
    link(top.getFullPathName(), top.getChildFile("loop"));
    // From deep/a, "../.." leads back to the top: a second loop, reached from deeper down.
    link("../..", top.getChildFile("deep/a/up"));
    // deep/sibling reaches aaa, which the walk also reaches directly; aaa holds Other.nam, a
    // capture under another name that must not be taken for the wanted file.
    link("../aaa", top.getChildFile("deep/sibling"));
}

// Adds a stubbed folder and file dialog plus a temporary folder, `searched`, used as the search
// root by the tests below.
struct RecoveryTest : BrowserTest
{
    // The dialog answers with `answer` and remembers what it was asked.
    void answerDialogs(FileManagerComponent& panel, const juce::File& answer)
    {
        // Each request the stub receives is recorded, and done is called at once with `answer`; an
        // empty File is the answer the tests use for a dismissed dialog.
        panel.searchChooser.answer = [this, answer](const AsyncChooser::Request& request,
                                                    const AsyncChooser::Result& done) {
            requests.push_back(request);
            done(answer);
        };
    }

    // True once the alert overlay is shown, which is how each search reports its end; 10000 is the
    // limit passed to pumpUntil.
    bool waitForAlert(FileManagerComponent& panel)
    {
        return pumpUntil([&] { return panel.alertOverlay.isVisible(); }, 10000);
    }

    // Every request the stub received, in order, so a test can check the dialog's title, starting
    // folder, flags and pattern.
    std::vector<AsyncChooser::Request> requests;
    slottest::TempFolder searched;
};
} // namespace

//==============================================================================
TEST_F(RecoveryTest, SearchFindsAMovedCaptureThroughLinkLoopsAndTheSlotPlaysIt)
{
    const auto original = user.getChildFile("Rigs/Solo.nam");
    // The slot takes the path while the file still exists; the delete below is what makes it
    // missing.
    processor().setPathForSlot(0, original.getFullPathName());
    // The moved copy sits three folders down, under the tree whose links loop.
    const auto moved = searched["deep/a/b/Solo.nam"];
    writeTreeWithLoops(searched.folder, moved);
    ASSERT_TRUE(original.deleteFile());

    auto& panel = makePanel();
    // Applying the deleted path makes the panel mark the file as missing, which offers the Search
    // button.
    applyFile(panel, original);
    ASSERT_TRUE(panel.missingFile);
    pumpPending();
    EXPECT_TRUE(panel.searchMissingButton.isVisible());
    EXPECT_TRUE(panel.searchMissingButton.isEnabled());

    answerDialogs(panel, searched.folder);
    click(panel.searchMissingButton);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Select folder to search for Solo.nam");
    // The folder dialog opens at the user folder, one level above Rigs where the file used to be.
    EXPECT_EQ(requests[0].initialFolder, user);
    EXPECT_NE(requests[0].flags & juce::FileBrowserComponent::canSelectDirectories, 0);
    // Set while the search runs, before any result arrives.
    EXPECT_EQ(panel.progressOverlay.messageLabel.getText(), "Searching for Solo.nam...");

    ASSERT_TRUE(waitForAlert(panel));
    EXPECT_EQ(alertText(panel), "Success | File found and loaded!");
    EXPECT_FALSE(panel.progressOverlay.isVisible());
    EXPECT_EQ(panel.currentFile, moved);
    EXPECT_EQ(loads, juce::StringArray({ moved.getFullPathName() }));
    // The worker is released once its result is handled.
    EXPECT_EQ(panel.localSearchWorker, nullptr);

    // After processing audio, the processor reports the recovered path for slot 0 and plays a
    // capture from it.
    playBlocks();
    EXPECT_EQ(processor().getCurrentPath(0), moved.getFullPathName());
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentCapture);
}

TEST_F(RecoveryTest, SearchIgnoresCaseAndReportsWhatItDidNotFind)
{
    // The name on disk is in upper case while the slot asks for Solo.nam, so a match here shows
    // that Search ignores case.
    writeCapture(searched["x/SOLO.NAM"]);
    auto& panel = makePanel();
    applyFile(panel, user.getChildFile("Gone/Solo.nam"));

    // Starts the search directly with a folder, without the dialog.
    panel.startLocalSearch(searched["x"]);
    ASSERT_TRUE(waitForAlert(panel));
    EXPECT_EQ(alertText(panel), "Success | File found and loaded!");
    EXPECT_EQ(panel.currentFile, searched["x/SOLO.NAM"]);

    // Closes the first alert so that a fresh alert marks the end of the next search.
    click(panel.alertOverlay.firstButton);
    applyFile(panel, user.getChildFile("Gone/Nowhere.nam"));
    // Clearing the loads from the first search makes the empty check below prove that the failed
    // search loaded nothing.
    loads.clear();
    panel.startLocalSearch(searched.folder);
    ASSERT_TRUE(waitForAlert(panel));
    EXPECT_EQ(alertText(panel), "Not Found | Could not find file in selected folder.");
    EXPECT_TRUE(loads.isEmpty());
}

TEST_F(RecoveryTest, LocateLoadsTheChosenFileAndADismissedDialogNothing)
{
    auto& panel = makePanel();
    applyFile(panel, user.getChildFile("Gone/Solo.nam"));
    // A dismissed Locate dialog loads nothing, but its request is still recorded.
    answerDialogs(panel, {});
    click(panel.locateMissingButton);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Locate file: Solo.nam");
    // Locate accepts captures and the three audio file types.
    EXPECT_EQ(requests[0].pattern, "*.nam;*.wav;*.aif;*.aiff");
    EXPECT_TRUE(loads.isEmpty());

    answerDialogs(panel, user.getChildFile("Rigs/Solo.nam"));
    click(panel.locateMissingButton);
    EXPECT_EQ(loads, juce::StringArray({ user.getChildFile("Rigs/Solo.nam").getFullPathName() }));

    // Search and Search All with a dismissed dialog start nothing.
    answerDialogs(panel, {});
    // Both buttons receive the dismissed answer, so neither one creates a worker or shows the
    // overlay.
    click(panel.searchMissingButton);
    click(panel.searchAllButton);
    EXPECT_FALSE(panel.progressOverlay.isVisible());
    EXPECT_EQ(panel.localSearchWorker, nullptr);
    EXPECT_EQ(panel.globalSearchWorker, nullptr);
}

TEST_F(RecoveryTest, SearchAllRecoversEveryMissingSlotFileByItsExactName)
{
    const auto gone = user.getChildFile("Gone");
    processor().setPathForSlot(0, gone.getChildFile("Solo.nam").getFullPathName());
    // All four Gone paths are missing. Solo.nam is found behind the loops and Room.wav under cabs.
    // Nowhere.nam exists nowhere, and LEAD.NAM differs from Lead.nam only in case. That gives 2
    // recovered and 2 still missing.
    processor().setPathForSlot(3, gone.getChildFile("Room.wav").getFullPathName());
    processor().setPathForSlot(5, gone.getChildFile("Nowhere.nam").getFullPathName());
    processor().setPathForSlot(6, gone.getChildFile("Lead.nam").getFullPathName());
    processor().setPathForSlot(8, user.getChildFile("Loose.nam").getFullPathName()); // there: not missing
    const auto solo = searched["deep/a/b/Solo.nam"];
    writeTreeWithLoops(searched.folder, solo);
    writeImpulse(searched["cabs/Room.wav"]);
    // Search All matches exact names, unlike the single Search, which ignores case.
    writeCapture(searched["x/LEAD.NAM"]); // exact names only

    auto& panel = makePanel();
    applyFile(panel, gone.getChildFile("Solo.nam"));
    answerDialogs(panel, searched.folder);
    click(panel.searchAllButton);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Select folder to search ALL missing files...");
    EXPECT_EQ(panel.progressOverlay.messageLabel.getText(), "Scanning folder recursively...");

    ASSERT_TRUE(waitForAlert(panel));
    // Two of the four missing names are found, and the title reads "Search Complete" because at
    // least one file was recovered.
    EXPECT_EQ(alertText(panel), "Search Complete | Recovered: 2 file(s).\nStill Missing: 2 file(s).");
    EXPECT_EQ(panel.currentFile, solo);
    EXPECT_EQ(panel.globalSearchWorker, nullptr);

    playBlocks();
    EXPECT_EQ(processor().getCurrentPath(0), solo.getFullPathName());
    EXPECT_EQ(processor().getCurrentPath(3), searched["cabs/Room.wav"].getFullPathName());
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentCapture);
    // A name that is not found leaves the slot's stored path unchanged.
    EXPECT_EQ(processor().getPathForSlot(5), gone.getChildFile("Nowhere.nam").getFullPathName());

    // Nothing left to find: "Search Finished".
    click(panel.alertOverlay.firstButton);
    // Only Nowhere.nam and Lead.nam are still missing, so nothing is recovered and the title
    // changes to "Search Finished".
    panel.startGlobalSearch(searched.folder);
    ASSERT_TRUE(waitForAlert(panel));
    EXPECT_EQ(alertText(panel), "Search Finished | Recovered: 0 file(s).\nStill Missing: 2 file(s).");
}

TEST_F(RecoveryTest, CancelHidesTheOverlayAndNoResultFollows)
{
    writeTreeWithLoops(searched.folder, searched["deep/a/b/Solo.nam"]);
    auto& panel = makePanel();
    applyFile(panel, user.getChildFile("Gone/Solo.nam"));

    // Cancelled before any message is delivered: the search may have
    // finished and posted already, and its result must still be dropped.
    panel.startLocalSearch(searched.folder);
    EXPECT_TRUE(panel.progressOverlay.isVisible());
    // A local search shows the overlay without its progress bar.
    EXPECT_FALSE(panel.progressOverlay.progressBar.isVisible());
    // Calls the Cancel handler directly, the same code a click would run.
    panel.progressOverlay.cancelButton.onClick();
    EXPECT_FALSE(panel.progressOverlay.isVisible());
    ASSERT_NE(panel.localSearchWorker, nullptr); // kept until the next search
    EXPECT_TRUE(panel.localSearchWorker->isCancelled());

    panel.startGlobalSearch(searched.folder);
    panel.cancelGlobalSearch();
    EXPECT_FALSE(panel.progressOverlay.isVisible());

    // Once both threads have ended, whatever they posted is on the queue.
    ASSERT_NE(panel.globalSearchWorker, nullptr);
    // The loop waits until both worker threads have ended; the pump that follows then delivers
    // anything they posted, and none of it may show an alert or load a file.
    ASSERT_TRUE(pumpUntil([&] {
        return ! panel.localSearchWorker->isThreadRunning() && ! panel.globalSearchWorker->isThreadRunning();
    }));
    pumpPending();
    EXPECT_FALSE(panel.alertOverlay.isVisible());
    EXPECT_TRUE(loads.isEmpty());

    // A new search replaces the cancelled one and finishes.
    panel.startLocalSearch(searched.folder);
    ASSERT_TRUE(waitForAlert(panel));
    EXPECT_EQ(alertText(panel), "Success | File found and loaded!");

    // A panel closed in the middle of its searches stops them (closing waits
    // for them) and nothing they found is loaded afterwards.
    const auto loadsBefore = loads;
    panel.startLocalSearch(searched.folder);
    panel.startGlobalSearch(searched.folder);
    // Destroying the panel while both searches run must not load anything they find, so the loads
    // stay as they were.
    panels.clear();
    pumpPending();
    EXPECT_EQ(loads, loadsBefore);
}

//==============================================================================
TEST(MissingFileSearch, WalksFollowLinksButEnterNoFolderTwiceNorTooDeep)
{
    slottest::TempFolder t;
    const auto top = t.folder;
    // Every level links twice to the next: without the check on folders
    // already walked this would be 2^24 paths.
    juce::File level = top.getChildFile("chain");
    // Each of the 24 levels has two links, x and y, to its child n, and one link back to the top.
    // Only the check on folders already walked keeps end.txt from being reached over 2^24 routes.
    for (int i = 0; i < 24; ++i)
    {
        const auto next = level.getChildFile("n");
        ASSERT_TRUE(next.createDirectory().wasOk());
        link("n", level.getChildFile("x"));
        link("n", level.getChildFile("y"));
        link(top.getFullPathName(), level.getChildFile("top"));
        level = next;
    }
    slottest::writeText(level.getChildFile("end.txt"), "end");

    int files = 0;
    const auto counted = MissingFileSearch::walk(top, [] { return false; }, [&](const std::string&, const std::string&) {
        ++files;
        return false;
    });
    EXPECT_FALSE(counted);
    // end.txt is reported exactly once despite all the links.
    EXPECT_EQ(files, 1);

    // Deeper than the cap is not entered.
    juce::File deep = top.getChildFile("deep");
    // bottom.txt lies maxDepth + 2 folders below "deep", past the cap. shallow.txt is two folders
    // down, so only it is seen.
    for (int i = 0; i < MissingFileSearch::maxDepth + 2; ++i)
        deep = deep.getChildFile("d");
    slottest::writeText(deep.getChildFile("bottom.txt"), "x");
    slottest::writeText(top.getChildFile("deep/d/d/shallow.txt"), "x");
    juce::StringArray seen;
    MissingFileSearch::walk(top.getChildFile("deep"), [] { return false; },
                            [&](const std::string&, const std::string& name) {
                                seen.add(juce::String(name));
                                return false;
                            });
    EXPECT_EQ(seen, juce::StringArray({ "shallow.txt" }));

    // A stop request ends the walk before the next entry.
    int asked = 0;
    files = 0;
    // The stop check returns true from its fourth call on; at most 4 calls shows that the walk
    // asks no more after it is told to stop.
    MissingFileSearch::walk(top, [&] { return ++asked > 3; }, [&](const std::string&, const std::string&) {
        ++files;
        return false;
    });
    EXPECT_LE(asked, 4);
}

TEST(MissingFileSearch, SearchAllIndexesOnlyTheMissingNamesAndWorkersStopWhenAsked)
{
    slottest::TempFolder t;
    slottest::writeText(t["a/b.nam"], "b");
    slottest::writeText(t["a/c.wav"], "c");
    slottest::writeText(t["d/e.nam"], "e");
    // A FIFO carrying a wanted extension is not a regular file, and the index must not list it.
    ASSERT_EQ(::mkfifo(t["fifo.nam"].getFullPathName().toRawUTF8(), 0644), 0);

    // Of the three names asked for, only b.nam ends up in the index: fifo.nam is a FIFO,
    // missing.nam exists nowhere, and c.wav and e.nam were never asked for.
    GlobalSearchWorker worker(t.folder, { "b.nam", "fifo.nam", "missing.nam" });
    worker.startThread();
    ASSERT_TRUE(worker.waitForThreadToExit(10000));
    ASSERT_EQ(worker.index.size(), 1u);
    EXPECT_EQ(worker.index.begin()->first, "b.nam");
    EXPECT_EQ(worker.index.begin()->second, t["a/b.nam"]);

    // An upper-case query still finds e.nam, because the single-file search ignores case.
    RecursiveSearchWorker search(t.folder, "E.NAM");
    search.startThread();
    ASSERT_TRUE(search.waitForThreadToExit(10000));
    EXPECT_EQ(search.foundFile, t["d/e.nam"]);

    // Cancelled before running, so run on the test thread returns without a result, and stop
    // succeeds because no thread was ever started.
    RecursiveSearchWorker stopped(t.folder, "e.nam");
    stopped.cancel();
    stopped.run();
    EXPECT_EQ(stopped.foundFile, juce::File());
    EXPECT_TRUE(stopped.stop(100));
}
