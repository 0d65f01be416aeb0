// The user library's "Downloads" rows and copying files into the library's
// "Add" folder: from "Downloads" through a row's menu, and the current file
// through the add button. Nothing the user has is ever overwritten.

#include "juce/browser_test_support.h"
#include "juce/read_only_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ui/library/LibraryImport.h"
#include "ui/library/PhysicalFileTreeItem.h"

using namespace browsertest;

namespace
{
// Title and message joined by " | ", so one comparison checks both parts of the alert.
juce::String alertText(const FileManagerComponent& panel)
{
    return panel.alertOverlay.titleLabel.getText() + " | " + panel.alertOverlay.messageLabel.getText();
}

// Null when the row is no disk row, so the ASSERT_NE checks below catch a wrong row type.
PhysicalFileTreeItem* diskRow(juce::TreeViewItem* item)
{
    return dynamic_cast<PhysicalFileTreeItem*>(item);
}

juce::String contentOf(const juce::File& file)
{
    return file.loadFileAsString();
}

// Buttons deliver their clicks through the message loop.
void click(juce::Button& button)
{
    button.triggerClick();
    pumpPending();
}
} // namespace

//==============================================================================
TEST_F(BrowserTest, DownloadsRowsReadTheFolderItself)
{
    const auto downloads = user.getChildFile("Downloads");
    // A capture directly in Downloads, a file that is no capture, two "metadata" folders differing
    // only in case whose captures the rows leave out, a capture one level deeper and an impulse
    // with an upper-case extension.
    writeCapture(downloads.getChildFile("Direct.nam"));
    slottest::writeText(downloads.getChildFile("notes.txt"), "not a capture");
    writeCapture(downloads.getChildFile("Fuzz Pack/metadata/Hidden.nam"));
    writeCapture(downloads.getChildFile("Fuzz Pack/METADATA/Hidden too.nam"));
    writeCapture(downloads.getChildFile("Fuzz Pack/Deeper/Inner.nam"));
    writeImpulse(downloads.getChildFile("Fuzz Pack/Cab.WAV"));
    // Not scanned: the rows come from the disk.
    auto& panel = makePanel();

    // The Downloads section row is looked up by the folder's full path and must be a disk row.
    auto* root = diskRow(section(panel, downloads.getFullPathName()));
    ASSERT_NE(root, nullptr);
    // The count takes Direct.nam only: notes.txt is no capture and the files in Fuzz Pack belong
    // to its own row.
    EXPECT_EQ(rowText(root), "Downloads (1)"); // only the files directly in it
    EXPECT_EQ(root->getItemHeight(), 25);

    open(root);
    // Folders come before files, and neither metadata folder shows; Fuzz Pack's 2 counts Cab.WAV
    // and Fuzz.nam, not the hidden captures.
    EXPECT_EQ(rowTexts(root), juce::StringArray({ "Fuzz Pack (2)", "Direct.nam" }));
    auto* pack = open(child(root, downloads.getChildFile("Fuzz Pack").getFullPathName()));
    EXPECT_EQ(rowTexts(pack), juce::StringArray({ "Deeper (1)", "Cab.WAV", "Fuzz.nam" }));
    EXPECT_TRUE(pack->isOpen());

    // Double-click: a file loads, a folder its first file, one without files nothing.
    diskRow(child(pack, downloads.getChildFile("Fuzz Pack/Fuzz.nam").getFullPathName()))
        ->itemDoubleClicked(clickEvent(panel.tree));
    // Double-clicking the pack loads its first file in row order, Cab.WAV, the second entry
    // expected in loads.
    diskRow(pack)->itemDoubleClicked(clickEvent(panel.tree));
    writeCapture(downloads.getChildFile("Only Folders/Sub/x.nam"));
    // A row made outside the tree for a folder holding only a subfolder: its double-click loads
    // nothing and does not open it.
    PhysicalFileTreeItem onlyFolders(downloads.getChildFile("Only Folders"), panel);
    onlyFolders.itemDoubleClicked(clickEvent(panel.tree));
    // Loads arrive through the message loop, so they are counted only after pumping.
    pumpPending();
    juce::StringArray expected;
    expected.add(downloads.getChildFile("Fuzz Pack/Fuzz.nam").getFullPathName());
    expected.add(downloads.getChildFile("Fuzz Pack/Cab.WAV").getFullPathName());
    EXPECT_EQ(loads, expected);
    // Two tree loads, from the file and from the pack; the folder of folders adds none.
    EXPECT_EQ(treeLoads, 2);
    EXPECT_FALSE(onlyFolders.isOpen());

    // A Downloads row's menu offers only the entry that adds to the user library.
    const auto entries = menuEntries(root->createContextMenu());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Add to User Library");

    // The Downloads row does not widen the tree with its full path.
    pumpPending();
    EXPECT_EQ(panel.tree.getWidth(), panel.treeViewport.getWidth());
}

TEST_F(BrowserTest, AddingADownloadCopiesItsPictureAndInformationAndRefusesATakenName)
{
    auto& panel = makePanel();
    const auto downloads = user.getChildFile("Downloads");
    const auto source = downloads.getChildFile("Fuzz Pack/Fuzz.nam");
    // Both a metadata "Folder Image" and a picture named like the file exist; for a download the
    // "Folder Image" wins, so the copy keeps its .png and no .jpg appears.
    writePicture(downloads.getChildFile("Fuzz Pack/metadata/Folder Image.png"), 64, 48, juce::Colours::red);
    writePicture(downloads.getChildFile("Fuzz Pack/Fuzz.jpg"), 64, 48, juce::Colours::blue); // loses to Folder Image
    slottest::writeText(downloads.getChildFile("Fuzz Pack/metadata/folder info.xml"),
                        "<TONE_INFO title=\"Fuzz Pack\"><DESCRIPTION>Fuzz</DESCRIPTION></TONE_INFO>");

    auto* root = open(section(panel, downloads.getFullPathName()));
    auto* pack = open(child(root, downloads.getChildFile("Fuzz Pack").getFullPathName()));
    auto* row = child(pack, source.getFullPathName());
    ASSERT_NE(row, nullptr);
    // Taken before the add, so the wait below sees the rescan the add starts.
    const int scansBefore = scans.finished;
    // Choosing the entry copies at once; the alert and loads are checked right after.
    ASSERT_TRUE(chooseMenuEntry(diskRow(row)->createContextMenu(), "Add to User Library"));

    // The pack under "Add" is named after the folder the file sits in.
    const auto pack2 = user.getChildFile("Add/Fuzz Pack");
    const auto copy = pack2.getChildFile("Fuzz.nam");
    ASSERT_TRUE(copy.existsAsFile());
    EXPECT_EQ(contentOf(copy), contentOf(source));
    EXPECT_TRUE(pack2.getChildFile("metadata/Folder Image.png").existsAsFile());
    EXPECT_FALSE(pack2.getChildFile("metadata/Folder Image.jpg").exists());
    EXPECT_EQ(contentOf(pack2.getChildFile("metadata/folder info.xml")),
              contentOf(downloads.getChildFile("Fuzz Pack/metadata/folder info.xml")));
    EXPECT_EQ(alertText(panel), "Library Update | Successfully added to User Library.\n(Pack: Fuzz Pack)");
    // A success alert shows one button only.
    EXPECT_FALSE(panel.alertOverlay.secondButton.isVisible());
    // The copy in the library is what gets loaded, not the file in Downloads.
    EXPECT_EQ(loads, juce::StringArray({ copy.getFullPathName() }));
    // The database scans on its own thread; the lookup waits until a scan has finished and the
    // thread has stopped.
    ASSERT_TRUE(pumpUntil([&] { return scans.finished > scansBefore && ! database().isThreadRunning(); }));
    EXPECT_NE(findItem(database(), LibraryItemOrigin::user, "Add/Fuzz Pack/Fuzz.nam"), nullptr);

    // The same name again: refused, the copy in the library untouched.
    slottest::writeText(copy, "the user's own edit");
    // Dismisses the success alert before the second attempt.
    click(panel.alertOverlay.firstButton);
    loads.clear();
    // Called directly, false marking the source as a file, as the menu entry would.
    PhysicalFileTreeItem::addToUserLibrary(panel, source, false);
    EXPECT_EQ(alertText(panel), "Exists | File already exists in 'Fuzz Pack'");
    EXPECT_EQ(contentOf(copy), "the user's own edit");
    EXPECT_TRUE(loads.isEmpty());

    // Directly in Downloads: the pack is the file's own name; with no
    // "Folder Image", the picture named like the file becomes it.
    const auto loose = downloads.getChildFile("Loose Fuzz.nam");
    writeCapture(loose);
    writePicture(downloads.getChildFile("Loose Fuzz.jpg"), 32, 32, juce::Colours::green);
    PhysicalFileTreeItem::addToUserLibrary(panel, loose, false);
    EXPECT_EQ(alertText(panel), "Library Update | Successfully added to User Library.\n(Pack: Loose Fuzz)");
    EXPECT_TRUE(user.getChildFile("Add/Loose Fuzz/Loose Fuzz.nam").existsAsFile());
    // The picture beside the file is stored as "Folder Image" in metadata, keeping its .jpg
    // extension.
    EXPECT_EQ(contentOf(user.getChildFile("Add/Loose Fuzz/metadata/Folder Image.jpg")),
              contentOf(downloads.getChildFile("Loose Fuzz.jpg")));
}

TEST_F(BrowserTest, AddingADownloadedFolderCopiesItWholeOnce)
{
    auto& panel = makePanel();
    const auto downloads = user.getChildFile("Downloads");
    const auto folder = downloads.getChildFile("Amp Pack");
    writeCapture(folder.getChildFile("b.nam"), {}, 2);
    writeCapture(folder.getChildFile("a.nam"), {}, 1);
    writeCapture(folder.getChildFile("Extra/c.nam"), {}, 3);
    slottest::writeText(folder.getChildFile("metadata/folder info.xml"), "<TONE_INFO title=\"Amp Pack\"/>");
    // A link back up must not make the copy run on.
    ASSERT_EQ(::symlink("..", folder.getChildFile("Extra/up").getFullPathName().toRawUTF8()), 0);

    // true marks the source as a folder: its whole tree is copied under "Add" with the folder's
    // own name.
    PhysicalFileTreeItem::addToUserLibrary(panel, folder, true);
    const auto copy = user.getChildFile("Add/Amp Pack");
    EXPECT_EQ(alertText(panel), "Library Update | Successfully added to User Library.\n(Pack: Amp Pack)");
    for (const auto* name : { "a.nam", "b.nam", "Extra/c.nam", "metadata/folder info.xml" })
        EXPECT_TRUE(copy.getChildFile(name).existsAsFile()) << name;
    // The link is not copied at all, not even as a link.
    EXPECT_FALSE(copy.getChildFile("Extra/up").exists());
    // A folder copy loads exactly one file directly in it; which of a.nam and b.nam is left open
    // here.
    ASSERT_EQ(loads.size(), 1);
    EXPECT_TRUE(loads[0] == copy.getChildFile("a.nam").getFullPathName()
                || loads[0] == copy.getChildFile("b.nam").getFullPathName());

    // A second time the pack is there already: nothing is replaced.
    slottest::writeText(copy.getChildFile("a.nam"), "kept");
    loads.clear();
    PhysicalFileTreeItem::addToUserLibrary(panel, folder, true);
    EXPECT_EQ(alertText(panel), "Exists | Pack 'Amp Pack' already exists in the User Library.");
    EXPECT_EQ(contentOf(copy.getChildFile("a.nam")), "kept");
    EXPECT_TRUE(loads.isEmpty());

    // A folder of folders is copied, loads nothing, and still reports.
    writeCapture(downloads.getChildFile("Nest/Inner/x.nam"));
    PhysicalFileTreeItem::addToUserLibrary(panel, downloads.getChildFile("Nest"), true);
    EXPECT_TRUE(user.getChildFile("Add/Nest/Inner/x.nam").existsAsFile());
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_EQ(alertText(panel), "Library Update | Successfully added to User Library.\n(Pack: Nest)");
}

// A copy that fails is reported as the current file's import reports it, for
// a file and a folder alike; what a folder's copy did copy is scanned in, and
// nothing is loaded.
TEST_F(BrowserTest, AddingADownloadThatCannotBeCopiedReportsTheFailure)
{
    auto& panel = makePanel();
    const auto downloads = user.getChildFile("Downloads");
    const auto file = downloads.getChildFile("Fuzz Pack/Fuzz.nam");
    writeCapture(file);
    const auto folder = downloads.getChildFile("Amp Pack");
    writeCapture(folder.getChildFile("a.nam"));
    writeCapture(folder.getChildFile("b.nam"));

    // "Add" is taken by a file of the user's.
    const auto blocker = user.getChildFile("Add");
    // A plain file named "Add" keeps any pack folder from being made, for either kind of source.
    slottest::writeText(blocker, "not a folder");
    // The same failure text is expected for a file and a folder, and the alert is dismissed before
    // the next round.
    for (const auto& [source, isFolder] : { std::pair { file, false }, std::pair { folder, true } })
    {
        SCOPED_TRACE(source.getFullPathName());
        PhysicalFileTreeItem::addToUserLibrary(panel, source, isFolder);
        EXPECT_EQ(alertText(panel), "Error | Could not copy file.");
        click(panel.alertOverlay.firstButton);
    }
    // The user's file is left as it was.
    EXPECT_EQ(contentOf(blocker), "not a folder");
    EXPECT_TRUE(loads.isEmpty());

    // A folder of which one file cannot be read: the other one is copied and
    // scanned in, and the failure is reported.
    ASSERT_TRUE(blocker.deleteFile());
    const auto unreadable = folder.getChildFile("b.nam");
    const int scansBefore = scans.finished;
    {
        // Both the folder guard and b.nam's cleared mode last only for this scope, and the mode is
        // restored before the guard ends.
        testsupport::ReadOnlyFolder locked(folder);
        ASSERT_TRUE(locked.valid());
        // Mode 0 makes b.nam unreadable, so its copy fails while a.nam's succeeds.
        ASSERT_EQ(::chmod(unreadable.getFullPathName().toRawUTF8(), 0), 0);
        PhysicalFileTreeItem::addToUserLibrary(panel, folder, true);
        ::chmod(unreadable.getFullPathName().toRawUTF8(), 0644);
    }
    EXPECT_EQ(alertText(panel), "Error | Could not copy file.");
    EXPECT_TRUE(user.getChildFile("Add/Amp Pack/a.nam").existsAsFile());
    EXPECT_FALSE(user.getChildFile("Add/Amp Pack/b.nam").exists());
    EXPECT_TRUE(loads.isEmpty());
    // A folder copy that failed part way still starts a rescan, and the part that was copied is
    // found.
    ASSERT_TRUE(pumpUntil([&] { return scans.finished > scansBefore && ! database().isThreadRunning(); }));
    EXPECT_NE(findItem(database(), LibraryItemOrigin::user, "Add/Amp Pack/a.nam"), nullptr);
}

//==============================================================================
TEST_F(BrowserTest, ImportCopiesTheCurrentFileWithItsCompanionsAndTheSlotPlaysTheCopy)
{
    // The source lies outside the user library, so the import has something to copy in.
    slottest::TempFolder elsewhere;
    const auto source = elsewhere["Amps/Lead.nam"];
    writeCapture(source, "amp", 21);
    // Amps/metadata holds a folder picture, the file's own picture, folder information, the file's
    // own configuration and an unrelated text file that should stay behind.
    writePicture(elsewhere["Amps/metadata/Folder Image.png"], 40, 30, juce::Colours::red);
    writePicture(elsewhere["Amps/metadata/Lead.jpg"], 40, 30, juce::Colours::blue);
    slottest::writeText(elsewhere["Amps/metadata/folder info.xml"], "<TONE_INFO title=\"Amps\"/>");
    slottest::writeText(elsewhere["Amps/metadata/Lead.xml"], "<EQConfig/>");
    slottest::writeText(elsewhere["Amps/metadata/notes.txt"], "not copied");

    auto& panel = makePanel();
    // applyFile makes the source the panel's current file, which the add button acts on.
    applyFile(panel, source);
    click(panel.addToLibButton);
    EXPECT_EQ(alertText(panel), "Add to Library | Copy 'Lead.nam' to your User Library?");
    EXPECT_EQ(panel.alertOverlay.firstButton.getButtonText(), "Add");
    EXPECT_EQ(panel.alertOverlay.secondButton.getButtonText(), "Cancel");
    click(panel.alertOverlay.secondButton); // Cancel: nothing happens
    // Cancel leaves even the "Add" folder uncreated.
    EXPECT_FALSE(user.getChildFile("Add").exists());

    click(panel.addToLibButton);
    click(panel.alertOverlay.firstButton);
    const auto pack = user.getChildFile("Add/Amps");
    const auto copy = pack.getChildFile("Lead.nam");
    EXPECT_EQ(alertText(panel), "Success | Added to library pack: Amps");
    EXPECT_EQ(contentOf(copy), contentOf(source));
    // The file's own picture wins over the folder's.
    EXPECT_EQ(contentOf(pack.getChildFile("metadata/Folder Image.jpg")), contentOf(elsewhere["Amps/metadata/Lead.jpg"]));
    // Only one picture is kept: the folder's .png is not copied beside it.
    EXPECT_FALSE(pack.getChildFile("metadata/Folder Image.png").exists());
    EXPECT_TRUE(pack.getChildFile("metadata/folder info.xml").existsAsFile());
    EXPECT_TRUE(pack.getChildFile("metadata/Lead.xml").existsAsFile()); // the knobs' configuration
    EXPECT_FALSE(pack.getChildFile("metadata/notes.txt").exists());

    ASSERT_EQ(loads, juce::StringArray({ copy.getFullPathName() }));
    // Blocks are processed so the slot takes up the load before its path and content type are
    // read.
    playBlocks();
    EXPECT_EQ(processor().getCurrentPath(0), copy.getFullPathName());
    EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentCapture);

    // Twice: refused, the first copy untouched.
    slottest::writeText(copy, "first copy");
    loads.clear();
    // Called directly, without the confirmation the button shows, so the alert goes straight to
    // the name check.
    panel.importCurrentFileToLibrary();
    EXPECT_EQ(alertText(panel), "Exists | File already exists in 'Amps'");
    EXPECT_EQ(contentOf(copy), "first copy");
    EXPECT_TRUE(loads.isEmpty());
}

TEST_F(BrowserTest, ImportPackNamesAndFailures)
{
    slottest::TempFolder elsewhere;
    auto& panel = makePanel();

    // A generic folder gives the file's own name; no picture: an empty "metadata".
    const auto inDownloads = elsewhere["downloads/Clean.nam"];
    writeCapture(inDownloads);
    applyFile(panel, inDownloads);
    panel.importCurrentFileToLibrary();
    EXPECT_EQ(alertText(panel), "Success | Added to library pack: Clean");
    EXPECT_TRUE(user.getChildFile("Add/Clean/Clean.nam").existsAsFile());
    EXPECT_TRUE(user.getChildFile("Add/Clean/metadata").isDirectory());
    // metadata is made even when nothing goes into it.
    EXPECT_EQ(user.getChildFile("Add/Clean/metadata").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // No file, or one that has gone.
    panel.clearFile();
    click(panel.addToLibButton);
    // With no file the alert has one button only.
    EXPECT_EQ(alertText(panel), "Empty | No file loaded to add.");
    EXPECT_FALSE(panel.alertOverlay.secondButton.isVisible());
    // A path to a file never written counts as no active file.
    applyFile(panel, elsewhere["Gone/Gone.nam"]);
    panel.importCurrentFileToLibrary();
    EXPECT_EQ(alertText(panel), "Error | No active file to add.");

    // A pack folder that cannot be written.
    const auto source = elsewhere["Locked/Lead.nam"];
    writeCapture(source);
    // The pack folder exists beforehand and is read-only only while the import runs.
    ASSERT_TRUE(user.getChildFile("Add/Locked").createDirectory().wasOk());
    applyFile(panel, source);
    {
        testsupport::ReadOnlyFolder locked(user.getChildFile("Add/Locked"));
        ASSERT_TRUE(locked.valid());
        panel.importCurrentFileToLibrary();
    }
    EXPECT_EQ(alertText(panel), "Error | Could not copy file.");
    EXPECT_FALSE(user.getChildFile("Add/Locked/Lead.nam").exists());
    // Nothing, not even part of a copy, is left in the locked pack folder.
    EXPECT_EQ(user.getChildFile("Add/Locked").getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0);
}

TEST(LibraryImport, PicturesPackFoldersAndCopies)
{
    slottest::TempFolder t;
    const auto file = t["T/Lead.nam"];
    slottest::writeText(file, "{}");
    // Downloads: "Folder Image" first (metadata, then beside), then the file's name.
    EXPECT_EQ(LibraryImport::findDownloadPicture(file), juce::File());
    slottest::writeText(t["T/Lead.png"], "p");
    // Each picture written outranks those before it, so the result moves step by step: named
    // beside, named in metadata, "Folder Image" beside, "Folder Image" in metadata.
    EXPECT_EQ(LibraryImport::findDownloadPicture(file), t["T/Lead.png"]);
    slottest::writeText(t["T/metadata/Lead.jpeg"], "p");
    EXPECT_EQ(LibraryImport::findDownloadPicture(file), t["T/metadata/Lead.jpeg"]);
    slottest::writeText(t["T/Folder Image.png"], "p");
    EXPECT_EQ(LibraryImport::findDownloadPicture(file), t["T/Folder Image.png"]);
    slottest::writeText(t["T/metadata/Folder Image.png"], "p");
    EXPECT_EQ(LibraryImport::findDownloadPicture(file), t["T/metadata/Folder Image.png"]);
    // Import: the file's own picture, ".jpg" before ".jpeg" before ".png".
    EXPECT_EQ(LibraryImport::findImportPicture(file), t["T/metadata/Lead.jpeg"]);
    slottest::writeText(t["T/Lead.jpg"], "p");
    // Adding Lead.jpg beside the file moves the result from the .jpeg in metadata to it.
    EXPECT_EQ(LibraryImport::findImportPicture(file), t["T/Lead.jpg"]);
    // A FIFO named like a picture is no picture.
    ASSERT_TRUE(t["U/metadata"].createDirectory().wasOk());
    ASSERT_EQ(::mkfifo(t["U/metadata/Folder Image.jpg"].getFullPathName().toRawUTF8(), 0644), 0);
    // The FIFO is no regular file, so no picture is found even though its name matches.
    EXPECT_EQ(LibraryImport::findImportPicture(t["U/x.nam"]), juce::File());

    const auto add = t["Add"];
    // Only a plain single name gives a child of "Add"; empty, ".", ".." and a name with a slash
    // give an empty File.
    EXPECT_EQ(LibraryImport::packFolderFor(add, "Amps"), add.getChildFile("Amps"));
    for (const auto* bad : { "", ".", "..", "a/b" })
        EXPECT_EQ(LibraryImport::packFolderFor(add, bad), juce::File()) << bad;

    // Copies never write onto an existing file unless told to, nor onto themselves.
    slottest::writeText(t["a.txt"], "a");
    slottest::writeText(t["b.txt"], "b");
    // Without leave to overwrite, the existing b.txt keeps its content.
    EXPECT_FALSE(LibraryImport::copyRegularFile(t["a.txt"], t["b.txt"], false));
    EXPECT_EQ(contentOf(t["b.txt"]), "b");
    EXPECT_TRUE(LibraryImport::copyRegularFile(t["a.txt"], t["b.txt"], true));
    EXPECT_EQ(contentOf(t["b.txt"]), "a");
    // A copy onto itself is refused even with overwriting allowed, and the file stays intact.
    EXPECT_FALSE(LibraryImport::copyRegularFile(t["a.txt"], t["a.txt"], true));
    EXPECT_EQ(contentOf(t["a.txt"]), "a");
    // A FIFO as source is refused, and no target is created.
    EXPECT_FALSE(LibraryImport::copyRegularFile(t["U/metadata/Folder Image.jpg"], t["c.txt"], true));
    EXPECT_FALSE(t["c.txt"].exists());
}
