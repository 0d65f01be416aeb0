// Instance export: which files may leave, which destinations are refused, and
// a whole export of captures, impulse responses and their companions from the
// preferences page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "juce/settings_temp_home.h"
#include "juce/state_test_support.h"
#include "ui/shell/ExportInstanceWorker.h"
#include "ui/shell/PreferencesComponent.h"

using namespace statetest;

namespace
{
// Pumps the message loop between polls so that callbacks the worker posts run on this thread. It
// stops when the condition holds or after the bound, 10 s by default. It returns nothing, so
// callers check the condition again afterwards.
void waitFor(const std::function<bool()>& condition, int milliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (!condition() && juce::Time::getMillisecondCounter() < end)
    {
        slottest::pumpMessages();
        juce::Thread::sleep(5);
    }
}

// Every file below a folder, as sorted relative paths.
juce::StringArray contentsOf(const juce::File& folder)
{
    juce::StringArray names;
    // Recursive, but links to folders are not descended into.
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        names.add(f.getRelativePathFrom(folder));
    // sort(false) is case-sensitive, so the expected lists below are in byte order, with "Amp.jpg"
    // before "amp_THUMB.JPG".
    names.sort(false);
    return names;
}

void makeFifo(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // A named pipe: opening it for reading would block until a writer came, so no export may open
    // one.
    ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0644), 0);
}

juce::File writeImpulse(const juce::File& file)
{
    slottest::writeWav(file, { { 1.0f, 0.5f, 0.25f, 0.0f } });
    return file;
}

struct PageOn
{
    // Gives the page a real size before the tests press its buttons.
    explicit PageOn(KorvaneAudioProcessor& p) : page(p, p.getSettings()) { page.setBounds(0, 0, 1500, 962); }
    PreferencesComponent page;
};
} // namespace

TEST(ExportRules, OnlyRegularFilesWithSupportedExtensions)
{
    slottest::TempFolder folder;
    const auto capture = slottest::writeGainCapture(folder["Amps/Amp.nam"], 0.5f);
    writeImpulse(folder["Cabs/Room.WAV"]);
    slottest::writeText(folder["Amps/notes.txt"], "text");
    ASSERT_TRUE(folder["Amps/folder.nam"].createDirectory().wasOk());
    makeFifo(folder["Amps/pipe.nam"]);
    // A link to a regular capture, accepted in the cases below, so the check looks through links
    // rather than refusing them.
    ASSERT_TRUE(capture.createSymbolicLink(folder["Amps/Linked.nam"], true));
    // A link to a device under an allowed extension, so the check must judge what the link names
    // and not its own name.
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(folder["Amps/zero.aiff"], true));

    struct Case { juce::String path; bool exportable; };
    // Only absolute paths to existing regular files, or links to them, with a capture or audio
    // extension pass, whatever the extension's case. A device, a link to one, a pipe, a folder, a
    // text file, a missing file, a USER- portable path, a relative path and an empty string are
    // refused.
    for (const auto& c : std::initializer_list<Case> {
             { capture.getFullPathName(), true },
             { folder["Cabs/Room.WAV"].getFullPathName(), true },
             { folder["Amps/Linked.nam"].getFullPathName(), true },
             { "/dev/zero", false },
             { folder["Amps/zero.aiff"].getFullPathName(), false },
             { folder["Amps/pipe.nam"].getFullPathName(), false },
             { folder["Amps/folder.nam"].getFullPathName(), false },
             { folder["Amps/notes.txt"].getFullPathName(), false },
             { folder["Amps/missing.nam"].getFullPathName(), false },
             { "USER-../../Amps/Amp.nam", false },
             { "Amps/Amp.nam", false },
             { "", false },
         })
        EXPECT_EQ(InstanceExport::isExportableFile(c.path), c.exportable) << c.path;
}

TEST(ExportRules, CompanionsBesideAFile)
{
    // This path need not exist: these cases are decided from names alone.
    const juce::File model("/lib/Amps/Amp.nam");
    struct Case { const char* name; bool companion; };
    // Names beginning with the model's stem (any case) and ending in .xml or an image extension
    // are companions, as are the folder image and folder info files. Other images, text, the
    // model's own extension and a bare stem are not.
    for (const auto& c : std::initializer_list<Case> {
             { "Amp.xml", true }, { "Amp.jpg", true }, { "amp_THUMB.JPG", true }, { "Amp.jpeg", true },
             { "folder image.png", true }, { "Folder Info.xml", true }, { "Other.png", false },
             { "notes.txt", false }, { "Amp.txt", false }, { "Amp.nam", false }, { "Amp", false } })
        EXPECT_EQ(InstanceExport::isCompanion(model.getSiblingFile(c.name), model), c.companion) << c.name;
}

TEST(ExportRules, DestinationsThatAreOrLieInsideProtectedFoldersAreRefused)
{
    slottest::TempFolder folder;
    const auto library = folder["Documents/User Library"];
    const auto source = folder["Elsewhere/Cabs"];
    ASSERT_TRUE(library.getChildFile("Amps").createDirectory().wasOk());
    ASSERT_TRUE(source.getChildFile("Sub").createDirectory().wasOk());
    ASSERT_TRUE(folder["Export"].createDirectory().wasOk());
    // A link to a folder inside the library; its case below is refused by real path.
    ASSERT_TRUE(library.getChildFile("Amps").createSymbolicLink(folder["LinkIntoLibrary"], true));
    // Both the library and a folder holding a loaded file are guarded. Only whether the refusal
    // text is non-empty is checked.
    const juce::Array<juce::File> guarded { library, source };

    struct Case { juce::File destination; bool refused; };
    for (const auto& c : std::initializer_list<Case> {
             { folder["Export"], false },
             { library, true },
             { library.getChildFile("Amps"), true },
             { folder["LinkIntoLibrary"], true },  // by real path
             { folder["Documents"], false },       // holds the library
             { folder["Elsewhere"], false },       // holds a source folder
             { source, true },
             { source.getChildFile("Sub"), true },
             { folder.folder, false },
             { juce::File("/"), false },
             { folder["Missing"], true },
         })
        EXPECT_EQ(InstanceExport::destinationRefusal(c.destination, guarded).isNotEmpty(), c.refused)
            << c.destination.getFullPathName();
}

TEST(InstanceExport, CapturesImpulseResponsesAndCompanionsIntoAnEmptyFolder)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto library = userLibrary(*rig);
    slottest::TempFolder outside;

    const auto amp = slottest::writeGainCapture(library.getChildFile("Amps/Amp.nam"), 0.5f);
    // Of these, the four named after the model or the folder are expected in the export, while
    // Other.png and notes.txt are expected to stay behind.
    for (const char* side : { "Amp.xml", "Amp.jpg", "amp_THUMB.JPG", "folder image.png", "Other.png", "notes.txt" })
        slottest::writeText(amp.getSiblingFile(side), side);
    slottest::writeText(amp.getSiblingFile("metadata/folder info.xml"), "<TONE_INFO/>");
    slottest::writeText(amp.getSiblingFile("metadata/deep/readme.txt"), "deep");
    makeFifo(amp.getSiblingFile("metadata/pipe.xml")); // never opened, never waited on
    // A link from metadata to itself: following it would make the walk of that folder endless.
    ASSERT_TRUE(amp.getSiblingFile("metadata").createSymbolicLink(amp.getSiblingFile("metadata/loop"), true));

    const auto room = writeImpulse(outside["Cabs/Room.wav"]);
    slottest::writeText(room.getSiblingFile("Room.png"), "png");
    // Two folders of the same name land in one destination folder.
    const auto one = slottest::writeGainCapture(library.getChildFile("A/PackA/One.nam"), 0.7f);
    const auto two = writeImpulse(outside["B/PackA/Two.wav"]);

    rig->setPathForSlot(0, amp.getFullPathName());
    // Five slots load four distinct files, yet the message below reports 5, while the destination
    // holds a single Amp.nam.
    rig->setPathForSlot(1, amp.getFullPathName()); // the same capture twice
    rig->setPathForSlot(2, room.getFullPathName());
    rig->setPathForSlot(4, one.getFullPathName());
    rig->setPathForSlot(6, two.getFullPathName());
    for (int i : { 0, 1, 2, 4, 6 })
        ASSERT_TRUE(rig->getCurrentPath(i).isNotEmpty()) << i;

    const auto destination = outside["Export"];
    ASSERT_TRUE(destination.createDirectory().wasOk());

    PageOn on(*rig);
    auto& page = on.page;
    // Stands in for the folder dialog: it checks the dialog's title and answers with destination
    // at once, so the button's whole flow runs without a dialog.
    page.chooser.answer = [&](const AsyncChooser::Request& request, AsyncChooser::Result result) {
        EXPECT_EQ(request.title, "Select destination folder for instance data...");
        result(destination);
    };
    page.exportButton.onClick();
    // Right after the click the export is either still running (progress shown) or already
    // finished (alert shown), depending on thread timing.
    EXPECT_TRUE(page.progressOverlay.isVisible() || page.alertOverlay.isVisible());
    waitFor([&] { return page.alertOverlay.isVisible(); });

    ASSERT_TRUE(page.alertOverlay.isVisible());
    EXPECT_FALSE(page.progressOverlay.isVisible());
    EXPECT_EQ(page.alertOverlay.titleLabel.getText(), "Export Complete");
    EXPECT_EQ(page.alertOverlay.messageLabel.getText(), "Successfully exported 5 model(s).\n");
    // Each model lands under its parent folder's name, so One.nam and Two.wav share PackA. Its
    // companions go into a metadata folder beside the copy, and the source's own metadata folder
    // is merged in with its subfolders. The pipe and the link loop are left out.
    EXPECT_EQ(contentsOf(destination), juce::StringArray({
                                           "Amps/Amp.nam",
                                           "Amps/metadata/Amp.jpg",
                                           "Amps/metadata/Amp.xml",
                                           "Amps/metadata/amp_THUMB.JPG",
                                           "Amps/metadata/deep/readme.txt",
                                           "Amps/metadata/folder image.png",
                                           "Amps/metadata/folder info.xml",
                                           "Cabs/Room.wav",
                                           "Cabs/metadata/Room.png",
                                           "PackA/One.nam",
                                           "PackA/Two.wav",
                                       }));
    EXPECT_TRUE(destination.getChildFile("Amps/Amp.nam").hasIdenticalContentTo(amp));
    EXPECT_TRUE(destination.getChildFile("PackA/Two.wav").hasIdenticalContentTo(two));
    // The sources are untouched.
    EXPECT_TRUE(amp.getSiblingFile("Other.png").existsAsFile());
    EXPECT_EQ(amp.getSiblingFile("Amp.xml").loadFileAsString(), "Amp.xml");
}

TEST(InstanceExport, RefusedDestinationsAndStatesNamingDevices)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto library = userLibrary(*rig);
    slottest::TempFolder outside;
    const auto room = writeImpulse(outside["Cabs/Room.wav"]);
    rig->setPathForSlot(2, room.getFullPathName());

    PageOn on(*rig);
    auto& page = on.page;
    const auto insideLibrary = library.getChildFile("Exports");
    ASSERT_TRUE(insideLibrary.createDirectory().wasOk());
    // A folder inside the library, the library itself, and the folder of the loaded impulse
    // response are each refused before any copy. The alert's first button dismisses it, so each
    // round starts with it hidden.
    for (const auto& destination : { insideLibrary, library, outside["Cabs"] })
    {
        SCOPED_TRACE(destination.getFullPathName());
        page.startExport(destination);
        EXPECT_TRUE(page.alertOverlay.isVisible());
        EXPECT_EQ(page.alertOverlay.titleLabel.getText(), "Export refused");
        EXPECT_FALSE(page.progressOverlay.isVisible());
        page.alertOverlay.firstButton.onClick();
    }
    // Nothing reached the library, and outside still holds only the original wav.
    EXPECT_TRUE(contentsOf(insideLibrary).isEmpty());
    EXPECT_EQ(contentsOf(outside.folder), juce::StringArray({ "Cabs/Room.wav" }));

    // A state that names a device, a path out of the library and a text file:
    // the slots load none of them, so none is exported.
    slottest::writeText(outside["notes.txt"], "text");
    auto state = presetXml();
    state.setAttribute("slot0_path", "/dev/zero");
    state.setAttribute("slot2_path", "USER-../../../../etc/hostname");
    state.setAttribute("slot4_path", outside["notes.txt"].getFullPathName());
    restore(*rig, blockOf(state));
    settle(*rig);
    for (int i = 0; i < KorvaneAudioProcessor::numSlotChannels; ++i)
        EXPECT_TRUE(rig->getCurrentPath(i).isEmpty()) << i;

    slottest::TempFolder target;
    // With every slot empty, an export still runs to completion and reports zero.
    page.startExport(target.folder);
    waitFor([&] { return page.alertOverlay.isVisible(); });
    EXPECT_EQ(page.alertOverlay.messageLabel.getText(), "Successfully exported 0 model(s).\n");
    EXPECT_TRUE(contentsOf(target.folder).isEmpty());
}

// The chooser opens in the documents folder, which holds the libraries: an
// export there is accepted, and no copy lands in a library or a file's own
// folder, even where a folder of the export would be named like one.
TEST(InstanceExport, AFolderHoldingTheLibrariesTakesTheExportBesideThem)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    const auto library = userLibrary(*rig);
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    // The temporary home places the library inside the documents folder, so the first destination
    // holds the library.
    ASSERT_TRUE(library.isAChildOf(documents));
    slottest::TempFolder outside;

    const auto amp = slottest::writeGainCapture(library.getChildFile("Amps/Amp.nam"), 0.5f);
    // Its folder has the name of the library, and the destination below is
    // the library's parent: the copy would land in the library itself.
    const auto stray = slottest::writeGainCapture(outside[library.getFileName() + "/Stray.nam"], 0.6f);
    const auto room = writeImpulse(outside["Cabs/Room.wav"]);
    rig->setPathForSlot(0, amp.getFullPathName());
    rig->setPathForSlot(2, stray.getFullPathName());
    rig->setPathForSlot(4, room.getFullPathName());
    const auto libraryBefore = contentsOf(library);

    PageOn on(*rig);
    auto& page = on.page;
    for (const auto& destination : { documents, library.getParentDirectory() })
    {
        SCOPED_TRACE(destination.getFullPathName());
        // Hidden first so that the wait below sees this round's alert and not the previous one's.
        page.alertOverlay.setVisible(false);
        page.startExport(destination);
        waitFor([&] { return page.alertOverlay.isVisible(); });
        EXPECT_EQ(page.alertOverlay.titleLabel.getText(), "Export Complete");
        EXPECT_TRUE(destination.getChildFile("Amps/Amp.nam").hasIdenticalContentTo(amp));
        EXPECT_TRUE(destination.getChildFile("Cabs/Room.wav").hasIdenticalContentTo(room));
        // Neither round adds to or changes anything inside the library.
        EXPECT_EQ(contentsOf(library), libraryBefore);
    }
    // Only the second round's message is checked. There Stray.nam would land at the library's own
    // path and is not copied, so two of three count.
    EXPECT_EQ(page.alertOverlay.messageLabel.getText(),
              "Successfully exported 2 model(s).\n1 file(s) could not be copied.");
    // In the first round the same relative path lies beside the library, not in it, so that copy
    // was made.
    EXPECT_TRUE(documents.getChildFile(library.getFileName() + "/Stray.nam").existsAsFile());
}

TEST(InstanceExport, TheWorkerChecksEveryFileAgainAndCountsOnlyRealCopies)
{
    slottest::TempFolder folder;
    const auto amp = slottest::writeGainCapture(folder["Amps/Amp.nam"], 0.5f);
    makeFifo(folder["Amps/pipe.nam"]);
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(folder["Amps/zero.wav"], true));
    const auto destination = folder["Export"];
    ASSERT_TRUE(destination.createDirectory().wasOk());
    // Where the capture's folder would go, a link back to its own folder.
    ASSERT_TRUE(folder["Cabs"].createDirectory().wasOk());
    const auto cab = writeImpulse(folder["Cabs/Room.wav"]);
    // The destination's Cabs is a link back to the source Cabs folder, so copying Room.wav there
    // would write onto the source through the link.
    ASSERT_TRUE(folder["Cabs"].createSymbolicLink(destination.getChildFile("Cabs"), true));

    // Files are handed to the worker directly, without the page's checks: a pipe, a link to a
    // device, the capture, the cab and a missing file, with an empty third argument.
    ExportInstanceWorker worker({ folder["Amps/pipe.nam"], folder["Amps/zero.wav"], amp, cab,
                                  folder["Amps/gone.nam"] },
                                destination, {});
    const auto result = worker.exportAll();
    EXPECT_EQ(result.exported, 1);
    // Only the capture counts. The cab is not copied through the linked folder, and the other
    // three are not regular files.
    EXPECT_EQ(result.failed, 4);
    EXPECT_EQ(contentsOf(destination), juce::StringArray({ "Amps/Amp.nam" }));
    // A fresh write of the same samples gives the expected size, so a differing size would mean
    // the source cab was changed.
    EXPECT_EQ(cab.getSize(), writeImpulse(folder["Check/Room.wav"]).getSize()) << "never written through the link";
}

TEST(InstanceExport, CancellingHidesTheProgressAndReportsNothing)
{
    ScopedTempHome home;
    proctest::Rig rig(256);
    slottest::TempFolder outside;
    for (int i = 0; i < 4; ++i)
        rig->setPathForSlot(i, slottest::writeGainCapture(outside["Amps/A" + juce::String(i) + ".nam"], 0.5f)
                                   .getFullPathName());
    PageOn on(*rig);
    auto& page = on.page;
    slottest::TempFolder target;

    page.startExport(target.folder);
    EXPECT_TRUE(page.progressOverlay.isVisible());
    // A negative progress means no measured progress: the bar stays hidden and only the spinner
    // and message show.
    EXPECT_LT(page.progressOverlay.progress, 0.0);
    EXPECT_FALSE(page.progressOverlay.progressBar.isVisible());
    EXPECT_EQ(page.progressOverlay.messageLabel.getText(), "Exporting instance data...");
    // Cancel hides the overlay at once and resets the spinner, though the worker may still be
    // finishing.
    page.progressOverlay.cancelButton.onClick();
    EXPECT_FALSE(page.progressOverlay.isVisible());
    EXPECT_EQ(page.progressOverlay.spinnerAngle, 0.0f);

    // Waits for the worker to end, then pumps once more so that anything it posted on its way out
    // is handled. A cancelled export must show no alert.
    waitFor([&] { return !page.isExportRunning(); });
    ASSERT_FALSE(page.isExportRunning());
    slottest::pumpMessages(); // what the worker posted
    EXPECT_FALSE(page.alertOverlay.isVisible());

    // A new export after a cancelled one reports as usual.
    page.startExport(target.folder);
    waitFor([&] { return page.alertOverlay.isVisible(); });
    // All four slots are counted, so the cancelled run left no state that affects the next.
    EXPECT_EQ(page.alertOverlay.messageLabel.getText(), "Successfully exported 4 model(s).\n");
}
