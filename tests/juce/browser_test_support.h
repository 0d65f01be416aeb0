/*
 * Builds a test fixture around a real processor rig. SetUp wipes the database's factory and user
 * library folders, writes a fixed library into them and rescans until the database holds what is
 * on disk. Panels made through makePanel record every load and tooltip and are owned by the
 * fixture. TearDown destroys them first, then stops listening and waits for the scan thread before
 * deleting anything. The free helpers walk the panel's tree, read row text as painted, and drive
 * popup menus and synthetic mouse clicks.
 */
#pragma once
// A processor with a small generated library (captures, WAV impulse
// responses, packs with pictures, folder information and a control
// configuration) and a library browser panel that loads into slot channel
// A0 the way the slot panel does.

#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/PluginProcessor.h"
#include "juce/processor_support.h"
#include "juce/slot_test_support.h"
#include "state/LibraryDatabase.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/library/PhysicalFileTreeItem.h"

namespace browsertest
{
// Delivers whatever is already posted.
inline void pumpPending()
{
    slottest::pumpMessages();
}

// Forwards to testsupport::pumpUntil with a 20 second default. rescan and applyFile wrap the
// result in ASSERT_TRUE, so a false return fails the test instead of letting it go on with a
// half-finished scan or picture load.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    return testsupport::pumpUntil(done, timeoutMs);
}

// Counts libraryScanFinished callbacks. rescan reads the count before requesting a scan, so a scan
// that finished earlier cannot satisfy its wait.
struct ScanCounter : LibraryDatabase::Listener
{
    void libraryScanFinished() override { ++finished; }
    int finished = 0;
};

// Linear search that must match both origin and relative path, so a factory entry and a user entry
// with the same relative path are told apart. The returned pointer points into db.items and lasts
// only as long as that vector is unchanged; nullptr when nothing matches.
inline const LibraryItem* findItem(const LibraryDatabase& db, LibraryItemOrigin origin, const juce::String& path)
{
    for (const auto& item : db.items)
        if (item.origin == origin && item.relativePath == path)
            return &item;
    return nullptr;
}

// A short impulse response.
inline void writeImpulse(const juce::File& file)
{
    // Four samples, each half the one before it.
    slottest::writeWav(file, { { 1.0f, 0.5f, 0.25f, 0.125f } });
}

// A capture that plays: a 32-tap filter, with the given gear type.
inline void writeCapture(const juce::File& file, const juce::String& gearType = {}, std::uint64_t seed = 7)
{
    // The seed gives each capture file its own filter. Metadata is assigned only when a gear type
    // is given, replacing the document's metadata with that gear type and a fixed clean tone type.
    auto doc = capturetest::filterCapture(48000.0, seed);
    if (gearType.isNotEmpty())
        doc.metadata = { { "gear_type", gearType.toStdString() }, { "tone_type", "clean" } };
    // Creates the parent first because paths like Amps/Clean.nam name folders that do not exist
    // yet.
    file.getParentDirectory().createDirectory();
    doc.save(file.getFullPathName().toStdString());
}

inline void writePicture(const juce::File& file, int width, int height, juce::Colour colour)
{
    file.getParentDirectory().createDirectory();
    // The final true clears the new image before it is filled.
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    juce::PNGImageFormat png;
    // juce::FileOutputStream appends to an existing file, so a file left from an earlier run must
    // be removed first or the PNG would be written after its old bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // ASSERT_TRUE in a void helper returns only from this helper on failure; the calling test
    // keeps running.
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(png.writeImageToStream(image, out));
}

// The library (relative to the factory and user library folders):
//   Factory: Top.nam; Amps/Clean.nam, Amps/Crunch.nam (amp); Cabs/4x12.wav (IR)
//   User:    Loose.nam; My Pack/{Lead.nam (amp, with a control configuration),
//            Rhythm.nam, Room.wav, metadata/Folder Image.png, metadata/folder info.xml};
//            Rigs/Solo.nam, Rigs/Deep/Sub.nam;
//            Downloads/Fuzz Pack/Fuzz.nam (pedal)
struct Library
{
    // Writes every file at construction, so the library exists on disk before the fixture's first
    // scan. Each capture gets its own seed.
    explicit Library(const juce::File& factoryFolder, const juce::File& userFolder)
        : factory(factoryFolder), user(userFolder)
    {
        writeCapture(factory.getChildFile("Top.nam"), "amp", 1);
        writeCapture(factory.getChildFile("Amps/Clean.nam"), "amp", 2);
        writeCapture(factory.getChildFile("Amps/Crunch.nam"), "amp", 3);
        writeImpulse(factory.getChildFile("Cabs/4x12.wav"));

        writeCapture(user.getChildFile("Loose.nam"), {}, 4);
        writeCapture(user.getChildFile("My Pack/Lead.nam"), "amp", 5);
        writeCapture(user.getChildFile("My Pack/Rhythm.nam"), "amp", 6);
        writeImpulse(user.getChildFile("My Pack/Room.wav"));
        // The pack picture, 320 by 200 in teal, kept in the pack's metadata folder.
        writePicture(user.getChildFile("My Pack/metadata/Folder Image.png"), 320, 200, juce::Colours::teal);
        // Folder information for My Pack: title, creator and a description.
        slottest::writeText(user.getChildFile("My Pack/metadata/folder info.xml"),
                               "<TONE_INFO title=\"My Pack\" creator=\"me\"><DESCRIPTION>Two amps</DESCRIPTION>"
                               "</TONE_INFO>");
        // The control configuration named after Lead.nam. It labels bands 0 and 2, hides band 1
        // and the input gain, and labels the output gain.
        slottest::writeText(user.getChildFile("My Pack/metadata/Lead.xml"),
                               "<EQConfig><ControlsConfig>"
                               "<Band0Slider><Visible>true</Visible><LabelName>Gain</LabelName></Band0Slider>"
                               "<Band1Slider><Visible>false</Visible><LabelName>Mid</LabelName></Band1Slider>"
                               "<Band2Slider><Visible>true</Visible><LabelName>Presence</LabelName></Band2Slider>"
                               "</ControlsConfig><IOConfig><InputGain><Visible>false</Visible></InputGain>"
                               "<OutputGain><Visible>true</Visible><LabelName>Volume</LabelName></OutputGain>"
                               "</IOConfig></EQConfig>");
        writeCapture(user.getChildFile("Rigs/Solo.nam"), {}, 8);
        writeCapture(user.getChildFile("Rigs/Deep/Sub.nam"), {}, 9);
        writeCapture(user.getChildFile("Downloads/Fuzz Pack/Fuzz.nam"), "pedal", 10);
    }

    // Counts only the .nam and .wav files. The factory has 3 captures plus 1 impulse, and the user
    // folder has 6 captures plus 1 impulse, giving 4 + 7 = 11. The picture and XML files are not
    // counted.
    static constexpr int recordCount = 11;

    juce::File factory, user;
};

// Each test gets a fresh rig, library and trash folder. The members are torn down in a fixed order
// in TearDown.
struct BrowserTest : ::testing::Test
{
    void SetUp() override
    {
        // The rig comes first because the database and its folder locations belong to the
        // processor.
        rig = std::make_unique<proctest::Rig>();
        auto& db = processor().getLibraryDatabase();
        // The listener is registered before the first rescan so that scan is counted.
        db.addListener(&scans);
        {
            // The folder paths are copied under the database's read lock.
            const juce::ScopedReadLock lock(db.itemsLock);
            factory = db.factoryLibraryFolder;
            user = db.userLibraryFolder;
        }
        // Leftovers from an earlier run are removed so the scan finds exactly the generated
        // library.
        factory.deleteRecursively();
        user.deleteRecursively();
        library = std::make_unique<Library>(factory, user);
        rescan();
        processor().getLibraryBrowserVisibleValue() = true;
        pumpPending();
    }

    void TearDown() override
    {
        // Panels go first, while the processor they were built with, and which their lambdas
        // capture, still exists.
        panels.clear();
        pumpPending();
        auto& db = processor().getLibraryDatabase();
        // Unregistered before waiting on the scan thread, so no further callback reaches the
        // counter.
        db.removeListener(&scans);
        // The folders are deleted only after the scan thread stops, so no scan reads them while
        // they are being removed.
        pumpUntil([&] { return ! db.isThreadRunning(); });
        factory.deleteRecursively();
        user.deleteRecursively();
        // Read before the reset, because processor() dereferences the rig. The two database files
        // are deleted after the reset so the next test does not find this test's database in the
        // settings folder.
        const auto settings = processor().getSettingsFolder();
        rig.reset();
        settings.getChildFile("FactoryLibraryDatabase.xml").deleteFile();
        settings.getChildFile("UserLibraryDatabase.xml").deleteFile();
    }

    // Valid only from SetUp until the rig is reset in TearDown.
    KorvaneAudioProcessor& processor() { return **rig; }
    LibraryDatabase& database() { return processor().getLibraryDatabase(); }

    // Scans until the database holds what the disk holds.
    void rescan()
    {
        auto& db = database();
        // First waits out any scan already running, so its completion cannot be mistaken for the
        // one requested next.
        ASSERT_TRUE(pumpUntil([&] { return ! db.isThreadRunning(); }));
        const int before = scans.finished;
        db.requestScan();
        // Requires both a new finish callback and a stopped thread before the database is read.
        ASSERT_TRUE(pumpUntil([&] { return scans.finished > before && ! db.isThreadRunning(); }));
        // Delivers whatever the finished scan posted before the test inspects the database.
        pumpPending();
    }

    // A panel of slot channel `slot`, loading through the processor.
    FileManagerComponent& makePanel(int slot = 0)
    {
        auto& p = processor();
        // The arguments are: the slot's current path, a loader that records the path in loads
        // before setting the slot's model, the file patterns, and a sink that collects tooltip
        // text.
        auto panel = std::make_unique<FileManagerComponent>(
            p, [&p, slot] { return p.getPathForSlot(slot); },
            [this, &p, slot](const juce::String& path) {
                loads.add(path);
                p.setModelForSlot(slot, path);
            },
            "*.nam;*.wav;*.aif;*.aiff", [this](const juce::String& text) { tooltips.add(text); });
        // Lets tests count how often the panel rebuilds its tree.
        panel->onBeforeTreeLoad = [this] { ++treeLoads; };
        // Deletions made by tests go into the temporary folder, not a real trash.
        panel->trashFolder = trash.folder.getChildFile("Trash");
        panel->trashFolder.createDirectory();
        panel->setSize(934, 440);
        panel->setVisible(true);
        panel->setShowing(true); // what the page does when it is shown
        // Each panel is kept in a unique_ptr, so the returned reference stays valid as the vector
        // grows, until TearDown clears panels.
        panels.push_back(std::move(panel));
        pumpPending();
        return *panels.back();
    }

    // What the slot panel does when its channel gets a new file, then the
    // wait for its picture.
    static void applyFile(FileManagerComponent& panel, const juce::File& file)
    {
        // The order follows the slot panel: set the file, reload its data, reveal it in the tree,
        // update the label and picture, then wait until the picture has loaded.
        panel.currentFile = file;
        panel.reloadHeavyData();
        panel.revealCurrentFileInTree();
        panel.updateFileLabelAndImage();
        ASSERT_TRUE(pumpUntil([&panel] { return ! panel.isLoadingPicture(); }));
        pumpPending();
    }

    // Lets the processor apply queued files, as a host's audio loop does.
    void playBlocks(int blocks = 160)
    {
        // pumping is set only for the run; 160 blocks of 512 samples is 81920 samples of a 220 Hz
        // sine at 0.25.
        rig->pumping = true;
        rig->run(512 * blocks, proctest::sine(220.0, 0.25f));
        rig->pumping = false;
    }

    std::unique_ptr<proctest::Rig> rig;
    ScanCounter scans;
    juce::File factory, user;
    std::unique_ptr<Library> library;
    slottest::TempFolder trash;
    std::vector<std::unique_ptr<FileManagerComponent>> panels;
    juce::StringArray loads, tooltips;
    int treeLoads = 0;
};

// The top-level rows of the panel's tree.
inline std::vector<juce::TreeViewItem*> topRows(FileManagerComponent& panel)
{
    // Empty when the panel has no root item yet.
    std::vector<juce::TreeViewItem*> rows;
    if (auto* root = panel.rootItem.get())
        for (int i = 0; i < root->getNumSubItems(); ++i)
            rows.push_back(root->getSubItem(i));
    return rows;
}

// The sub-item with that unique name, or nullptr.
inline juce::TreeViewItem* child(juce::TreeViewItem* item, const juce::String& uniqueName)
{
    // Accepts nullptr so lookups can be chained, such as child(open(section(...)), ...), with a
    // missing level giving nullptr rather than a crash.
    if (item == nullptr)
        return nullptr;
    for (int i = 0; i < item->getNumSubItems(); ++i)
        if (item->getSubItem(i)->getUniqueName() == uniqueName)
            return item->getSubItem(i);
    return nullptr;
}

inline juce::TreeViewItem* section(FileManagerComponent& panel, const juce::String& uniqueName)
{
    return child(panel.rootItem.get(), uniqueName);
}

// The row's text as it is painted.
inline juce::String rowText(juce::TreeViewItem* item)
{
    // Tries each known row type in turn. Any other item falls back to its unique name, and nullptr
    // gives an empty string.
    if (auto* db = dynamic_cast<DBTreeItem*>(item))
        return db->getRowText();
    if (auto* pack = dynamic_cast<LocalPackTreeItem*>(item))
        return pack->getRowText();
    if (auto* heading = dynamic_cast<SectionRootItem*>(item))
        return heading->title;
    if (auto* disk = dynamic_cast<PhysicalFileTreeItem*>(item))
        return disk->getRowText();
    return item != nullptr ? item->getUniqueName() : juce::String();
}

inline juce::StringArray rowTexts(juce::TreeViewItem* item)
{
    juce::StringArray texts;
    if (item != nullptr)
        for (int i = 0; i < item->getNumSubItems(); ++i)
            texts.add(rowText(item->getSubItem(i)));
    return texts;
}

// Returns its argument so it can wrap a lookup; nullptr passes through untouched.
inline juce::TreeViewItem* open(juce::TreeViewItem* item)
{
    if (item != nullptr)
        item->setOpen(true);
    return item;
}

// Runs the action of a menu entry found by its text (sub-menus searched).
inline bool chooseMenuEntry(const juce::PopupMenu& menu, const juce::String& text)
{
    // The iterator's true searches sub-menus too. The first enabled leaf whose text matches runs
    // its action. The result is true even if that entry has no action. Disabled entries and
    // sub-menu headers with the same text are skipped, and false means no match.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.text == text && item.subMenu == nullptr && item.isEnabled)
        {
            if (item.action)
                item.action();
            return true;
        }
    }
    return false;
}

struct MenuEntry
{
    juce::String text;
    bool enabled = true, ticked = false;
};

// Separators and sub-menu headers are left out. With recurse false, only the top level is listed.
inline std::vector<MenuEntry> menuEntries(const juce::PopupMenu& menu, bool recurse = true)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it(menu, recurse); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator && item.subMenu == nullptr)
            entries.push_back({ item.text, item.isEnabled, item.isTicked });
    }
    return entries;
}

// A click at the component's origin. The event time and the mouse-down time are the same instant,
// the click count is 1 and the mouse was not dragged. Passing right adds the right-button
// modifier.
inline juce::MouseEvent clickEvent(juce::Component& component, bool right = false)
{
    const auto now = juce::Time::getCurrentTime();
    const auto mods = right ? juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier) : juce::ModifierKeys();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, now, {}, now, 1, false);
}
} // namespace browsertest
