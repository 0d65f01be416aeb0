// The library browser in a slot page, on a generated library: browsing with
// the sections open and the current file revealed, a search, a missing file,
// and the whole editor with the browser shown.
#include <cmath>

#include <juce_audio_formats/juce_audio_formats.h>

#include "SnapshotPages.h"

#include "engine/PluginProcessor.h"
#include "fixtures/linear_fixture.h"
#include "state/LibraryDatabase.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/look/Theme.h"
#include "ui/panels/NamComponent.h"
#include "ui/panels/SlotBrowser.h"
#include "ui/shell/MainViewRules.h"
#include "ui/shell/PluginEditor.h"
#include "ui/shell/RootComponent.h"
#include "juce/message_loop_support.h"

namespace snapshot
{
namespace
{
// Delivers the messages already posted to the message loop, so changes sent asynchronously, such
// as a slot's new path, reach the components before the next step.
void pump()
{
    testsupport::deliverPosted();
}

// Runs the message loop for the given time, so timers and background work can report back; the
// waits below are sized for that.
void runFor(int milliseconds)
{
    testsupport::pumpFor(milliseconds);
}

void writeCapture(const juce::File& file, const char* gearType, std::uint64_t seed)
{
    // Each seed gives a different but repeatable capture, and its metadata carries the gear type
    // that the browser groups and filters by.
    auto doc = fixtures::linear(fixtures::LinearShape {}, seed);
    doc.metadata = { { "gear_type", gearType }, { "tone_type", "crunch" }, { "modeled_by", "Snapshot" } };
    // Parent folders such as Pedals/Drive are created first, so that save can create the file.
    file.getParentDirectory().createDirectory();
    doc.save(file.getFullPathName().toStdString());
}

void writeImpulse(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> buffer(1, 256);
    buffer.clear();
    // A decaying, alternating response: sample 0 is 1.0, sample 1 is about -0.476 (-0.5 times
    // e^-0.05), and by sample 255 the envelope has fallen to about 3e-6.
    for (int i = 0; i < 256; ++i)
        buffer.setSample(0, i, std::exp(-0.05f * static_cast<float>(i)) * (i % 2 == 0 ? 1.0f : -0.5f));
    // JUCE's file output stream appends to an existing file, so the old file is removed first and
    // exactly one WAV is written.
    file.deleteFile();
    juce::WavAudioFormat wav;
    if (auto stream = file.createOutputStream())
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 24, {}, 0));
        if (writer != nullptr)
        {
            // Once the writer exists it owns the stream, so the unique_ptr lets go of it. If no
            // writer is made, the unique_ptr keeps the stream and closes it.
            stream.release();
            writer->writeFromAudioSampleBuffer(buffer, 0, 256);
        }
    }
}

// A pack picture: a dark gradient with a speaker cone and the pack's name.
void writePicture(const juce::File& file, const juce::String& title)
{
    file.getParentDirectory().createDirectory();
    juce::Image image(juce::Image::RGB, 640, 480, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff8a5a30), 0.0f, 0.0f, juce::Colour(0xff202830), 640.0f,
                                           480.0f, false));
    g.fillAll();
    const juce::Point<float> centre(320.0f, 200.0f);
    // Six discs drawn largest first, with radii 160, 136, 112, 88, 64 and 40, each lighter than
    // the one under it, so they read as the rings of a cone.
    for (int ring = 0; ring < 6; ++ring)
    {
        const float r = 160.0f - 24.0f * static_cast<float>(ring);
        g.setColour(juce::Colour(0xff1c1c1c).brighter(0.3f * static_cast<float>(ring)));
        g.fillEllipse(centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
    }
    g.setColour(Palette::accent);
    g.setFont(getThemeBoldFont(PageTitle));
    // The title is centred in the band from y = 380 to 460, below the cone, whose outer ring ends
    // at y = 360.
    g.drawText(title, 0, 380, 640, 80, juce::Justification::centred);
    // Removed first because FileOutputStream appends.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
}

// A processor whose library holds a few packs, files and favourites, scanned.
struct LibraryRig
{
    LibraryRig()
    {
        // The processor is prepared at 48 kHz with 512 samples before any file is written, and the
        // pump lets its startup messages settle.
        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        pump();
        auto& db = processor->getLibraryDatabase();
        {
            // The library folders are read under the database's read lock, because its scanner
            // thread shares the items.
            const juce::ScopedReadLock lock(db.itemsLock);
            factory = db.factoryLibraryFolder;
            user = db.userLibraryFolder;
        }

        // Factory layout: an Amps pack, a Cabs pack of impulse responses, a nested Pedals/Drive
        // folder and one loose file at the root.
        writeCapture(factory.getChildFile("Amps/Clean Amp.nam"), "amp", 1);
        writeCapture(factory.getChildFile("Amps/Crunch Amp.nam"), "amp", 2);
        writeCapture(factory.getChildFile("Amps/Lead Amp.nam"), "amp", 3);
        writeImpulse(factory.getChildFile("Cabs/4x12 V30.wav"));
        writeImpulse(factory.getChildFile("Cabs/2x12 Alnico.wav"));
        writeCapture(factory.getChildFile("Pedals/Drive/Tube Screamer.nam"), "pedal", 4);
        writeCapture(factory.getChildFile("Pedals/Fuzz.nam"), "pedal", 5);
        writeCapture(factory.getChildFile("Studio DI.nam"), "studio", 6);

        // User layout: the Plexi Rigs pack with a picture in its metadata folder, Bass, a loose
        // file, and Downloads/Fuzz Pack, which the downloads page opens.
        writeCapture(user.getChildFile("Plexi Rigs/Plexi Lead.nam"), "amp_cab", 7);
        writeCapture(user.getChildFile("Plexi Rigs/Plexi Rhythm.nam"), "amp_cab", 8);
        writeCapture(user.getChildFile("Plexi Rigs/Plexi Edge.nam"), "amp_cab", 9);
        writePicture(user.getChildFile("Plexi Rigs/metadata/Folder Image.png"), "Plexi Rigs");
        writeCapture(user.getChildFile("Bass/Bass DI.nam"), "preamp", 10);
        writeCapture(user.getChildFile("Boutique Amp.nam"), "amp", 11);
        writeCapture(user.getChildFile("Downloads/Fuzz Pack/Fuzz Face.nam"), "pedal", 12);

        // Any scan already running is waited out before a new one is asked for. The new scan then
        // gets 50 ms to start before the thread is waited on, so it covers every file written
        // above; the pump delivers its results to the message thread.
        while (db.isThreadRunning())
            runFor(10);
        db.requestScan();
        runFor(50);
        while (db.isThreadRunning())
            runFor(10);
        pump();
        // Paths are relative to the library folder of the given origin. The tag Live on Plexi Lead
        // is the one the filtered page filters by.
        db.toggleFavorite("Amps/Crunch Amp.nam", LibraryItemOrigin::factory);
        db.toggleFavorite("Plexi Rigs/Plexi Lead.nam", LibraryItemOrigin::user);
        db.addTagToItem("Plexi Rigs/Plexi Lead.nam", LibraryItemOrigin::user, "Live");
        processor->getLibraryBrowserVisibleValue() = true;
        // Slot A0's first channel is taken off bypass, when that parameter exists.
        if (auto* bypass = processor->getValueTreeState().getParameter("nam0_bypass_ch0"))
            bypass->setValueNotifyingHost(0.0f);
        pump();
    }

    ~LibraryRig()
    {
        // The processor is destroyed first; then the folders this rig wrote are removed, so the
        // next rig scans only its own files.
        processor.reset();
        factory.deleteRecursively();
        user.deleteRecursively();
    }

    // The file is loaded through the processor as a host would load it, and the pump lets the
    // slot's change reach the pages.
    void load(int slotChannel, const juce::File& file)
    {
        processor->setPathForSlot(slotChannel, file.getFullPathName());
        pump();
    }

    std::unique_ptr<KorvaneAudioProcessor> processor;
    juce::File factory, user;
};

// Looks only at the direct children, matching by unique name (such as FACTORY_ROOT or PACK_Amps),
// and returns the first match. A null item or no match gives null, so calls can be chained without
// checks.
juce::TreeViewItem* childNamed(juce::TreeViewItem* item, const juce::String& name)
{
    if (item != nullptr)
        for (int i = 0; i < item->getNumSubItems(); ++i)
            if (item->getSubItem(i)->getUniqueName() == name)
                return item->getSubItem(i);
    return nullptr;
}

void openRow(juce::TreeViewItem* item)
{
    // Null is accepted, so a row missing from the tree leaves the snapshot as it is.
    if (item != nullptr)
        item->setOpen(true);
}

// Slot A0's page on the page area's background, with the browser shown.
struct BrowserPage : juce::Component
{
    using Setup = std::function<void(LibraryRig&, NamComponent&, FileManagerComponent&)>;

    BrowserPage(const juce::String& currentFile, const Setup& setup)
    {
        // The rig member is already built before this body runs. An empty name loads nothing; a
        // path that starts with "/" is used as it stands (the missing-file page names one that
        // does not exist); any other name is taken inside the user library.
        if (currentFile.isNotEmpty())
            rig.load(0, currentFile.startsWith("/") ? juce::File(currentFile) : rig.user.getChildFile(currentFile));
        // The callback passed to the page ignores the string it is given.
        page = std::make_unique<NamComponent>(0, 0, 0, 1, rig.processor->getValueTreeState(), *rig.processor,
                                              [](const juce::String&) {});
        addAndMakeVisible(*page);
        // Sized to the main view's page area, so the page has the size it has inside the editor.
        setSize(MainView::pageArea.getWidth(), MainView::pageArea.getHeight());
        page->setBounds(getLocalBounds());
        // The page is marked as showing and given 100 ms, so the browser can build its tree and
        // reveal the current file before setup runs.
        page->setShowing(true);
        runFor(100);
        // Setup runs only when the page's browser is a FileManagerComponent; otherwise the page is
        // captured as built.
        if (auto* browser = dynamic_cast<FileManagerComponent*>(&page->getBrowser()))
        {
            setup(rig, *page, *browser);
            // The pack's picture decodes off the message thread.
            testsupport::pumpUntil([browser] { return ! browser->isLoadingPicture(); }, 5000);
        }
        // A last 100 ms lets the changes made by setup repaint.
        runFor(100);
    }

    // The page refers to the rig's processor, so it is destroyed first. The member order (rig
    // before page) gives the same order, and the reset makes it explicit.
    ~BrowserPage() override { page.reset(); }

    void paint(juce::Graphics& g) override { paintPageBackdrop(g, getLocalBounds()); }

    LibraryRig rig;
    std::unique_ptr<NamComponent> page;
};

// The whole editor at scale 1.0 with slot A0's page and the browser shown.
struct EditorWithBrowser : juce::Component
{
    EditorWithBrowser()
    {
        // The scale is stored before the editor is built, so the editor opens at 1.0.
        rig.processor->getSettings().setValue("scaleFactor", 1.0);
        rig.load(0, rig.user.getChildFile("Plexi Rigs/Plexi Lead.nam"));
        editor = std::make_unique<KorvaneAudioProcessorEditor>(*rig.processor, rig.processor->getValueTreeState());
        addAndMakeVisible(*editor);
        setSize(editor->getWidth(), editor->getHeight());
        runFor(300);
        // Slot A0's page is found through the main view. Only the factory root is opened;
        // everything else stays as the editor shows it on its own.
        if (auto* page = dynamic_cast<NamComponent*>(editor->getMainView().getPage(0)))
            if (auto* browser = dynamic_cast<FileManagerComponent*>(&page->getBrowser()))
                openRow(childNamed(browser->rootItem.get(), "FACTORY_ROOT"));
        runFor(100);
    }

    ~EditorWithBrowser() override { editor.reset(); }

    LibraryRig rig;
    std::unique_ptr<KorvaneAudioProcessorEditor> editor;
};

// The catalogue's folder information beside the Plexi pack, then the view
// switched on and given the time to read the capture's metadata.
void showInformation(LibraryRig& rig, FileManagerComponent& browser)
{
    // The folder information is placed in the pack's metadata folder, next to its picture. Among
    // its links is a javascript: link, which the browser-info page's description expects to be
    // left out.
    auto info = rig.user.getChildFile("Plexi Rigs/metadata/folder info.xml");
    info.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<TONE_INFO title=\"Plexi Rigs\" creator=\"Ada Lindqvist\" date=\"2024-03-02\" "
                         "gear=\"amp_cab\" platform=\"nam\" tags=\"plexi | crunch\" license=\"CC-BY\">"
                         "<DESCRIPTION>Three captures of a 1968 plexi through a 4x12 with greenbacks, from edge "
                         "of breakup to full crunch. Close-miked with an SM57, no EQ.</DESCRIPTION>"
                         "<LINKS><LINK>https://www.tone3000.com/tones/plexi-rigs</LINK>"
                         "<LINK>https://example.com/about-the-amp</LINK>"
                         "<LINK>javascript:alert(1)</LINK></LINKS></TONE_INFO>");
    // The toggle sends a synchronous notification, so the view is already on when the wait below
    // starts.
    browser.infoButton.setToggleState(true, juce::sendNotificationSync);
    // Waits in 10 ms steps, for at most 5 s, for the capture's metadata to be read, so a slow read
    // still ends in a snapshot.
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (browser.modelInfo.isReadingMetadata() && juce::Time::getMillisecondCounter() < end)
        runFor(10);
}

// A capture whose weights do not fit its layers.
juce::File writeDamagedCapture(LibraryRig& rig)
{
    auto doc = fixtures::linear(fixtures::LinearShape {}, 13);
    // Dropping the last weight leaves fewer weights than the layers need. Seed 13 differs from the
    // rig's twelve captures, and the file goes into the Plexi Rigs pack beside the capture that is
    // playing.
    doc.weights.pop_back();
    const auto file = rig.user.getChildFile("Plexi Rigs/Plexi Crunch.nam");
    doc.save(file.getFullPathName().toStdString());
    return file;
}

// The damaged capture picked for slot A0 while another one plays; the page's
// timer then reports it.
// The page tells a load failure only while it is on screen (an editor a host
// builds and never shows leaves it waiting): in a window of its own on the
// display, when there is one.
void showOnScreen(NamComponent& page)
{
    // With no primary display the page stays off the desktop and reports no failure; the pages
    // that use this say they need a display.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    // The top-level component is the holder around the page, so the whole snapshot component
    // becomes a window, added with no style flags (0).
    auto* window = page.getTopLevelComponent();
    window->addToDesktop(0);
    window->setVisible(true);
}

void pickDamagedCapture(LibraryRig& rig, NamComponent& page)
{
    // The page is put on screen before the load, since it reports failures only while on screen;
    // 300 ms gives its timer time to report.
    showOnScreen(page);
    rig.processor->setPathForSlot(0, writeDamagedCapture(rig).getFullPathName());
    runFor(300);
}

// A project that names the damaged capture for slot A0, restored while
// another one plays; the page then shows what the channel holds, as the
// main view hands it over, and reports the file.
void restoreProjectWithDamagedCapture(LibraryRig& rig, NamComponent& page)
{
    showOnScreen(page);
    // The smallest project state: only slot0_path is set, and copyXmlToBinary frames it as JUCE
    // frames XML state, so setStateInformation follows the path of a host restoring a project.
    juce::XmlElement state("Parameters");
    state.setAttribute("slot0_path", writeDamagedCapture(rig).getFullPathName());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    rig.processor->setStateInformation(block.getData(), (int) block.getSize());
    // slotPathToShow gives what the main view would hand to the page. A result that is not an
    // absolute path becomes an empty File, so the page then shows no file.
    const auto shown = slotPathToShow(*rig.processor, 0);
    page.setLastFile(juce::File::isAbsolutePath(shown) ? juce::File(shown) : juce::File());
    runFor(300);
}

Page browserPage(const juce::String& name, const juce::String& description, const juce::String& currentFile,
                 BrowserPage::Setup setup)
{
    // Each snapshot gets a factory, so it builds a fresh BrowserPage with its own rig; currentFile
    // and setup are copied into the factory.
    return { name, description,
             [currentFile, setup] { return std::make_unique<BrowserPage>(currentFile, setup); }, 250 };
}
} // namespace

std::vector<Page> browserPages()
{
    return {
        browserPage("browser-browse",
                    "slot A0's browser in browse mode: Factory, its Amps pack and the Favourites open, the "
                    "current file revealed in the User library (scrolled into view), its pack's picture",
                    "Plexi Rigs/Plexi Lead.nam",
                    [](LibraryRig&, NamComponent&, FileManagerComponent& browser) {
                        // Opens the factory root, its Amps pack and the Favourites. The 50 ms lets
                        // the new rows appear; then the selected row, which is the current file
                        // the browser revealed, is scrolled into view.
                        auto* root = browser.rootItem.get();
                        auto* factory = childNamed(root, "FACTORY_ROOT");
                        openRow(factory);
                        openRow(childNamed(factory, "PACK_Amps"));
                        openRow(childNamed(root, "FAV_ROOT"));
                        runFor(50);
                        browser.tree.scrollToKeepItemVisible(browser.tree.getSelectedItem(0));
                    }),
        browserPage("browser-search",
                    "slot A0's browser searching \"amp\": local results grouped into packs, the Amps pack opened, "
                    "no filter set",
                    "Boutique Amp.nam",
                    [](LibraryRig&, NamComponent&, FileManagerComponent& browser) {
                        // The text is set without a notification and the search is started
                        // directly, so exactly one search runs. Its results land under the Local
                        // Results section, where the Amps pack is opened.
                        browser.searchBox.setText("amp", false);
                        browser.performSearch();
                        runFor(50);
                        auto* local = childNamed(browser.rootItem.get(), "SECTION_Local Results");
                        openRow(childNamed(local, "PACK_Amps"));
                    }),
        browserPage("browser-filtered",
                    "slot A0's browser filtered by the tag \"Live\" and the gear type amp_cab",
                    "Plexi Rigs/Plexi Edge.nam",
                    [](LibraryRig&, NamComponent&, FileManagerComponent& browser) {
                        // Both filters are set on the browser's fields, with their buttons
                        // labelled to match, and then a single search applies both. Of the rig's
                        // captures, only Plexi Lead carries the tag Live.
                        browser.tagFilter = "Live";
                        browser.tagFilterButton.setButtonText("Live");
                        browser.gearFilter = "amp_cab";
                        browser.gearFilterButton.setButtonText("amp_cab");
                        browser.performSearch();
                        runFor(50);
                        auto* local = childNamed(browser.rootItem.get(), "SECTION_Local Results");
                        openRow(childNamed(local, "PACK_Plexi Rigs"));
                    }),
        browserPage("browser-downloads",
                    "slot A0's browser with a file of the Downloads folder: its rows read from the disk, opened "
                    "down to the file",
                    "Downloads/Fuzz Pack/Fuzz Face.nam",
                    [](LibraryRig&, NamComponent&, FileManagerComponent&) {}),
        browserPage("browser-info",
                    "slot A0's browser with the model information view on: a capture with a pack picture, the "
                    "pack's title, creator, description and web links (a javascript: link left out), and the "
                    "capture's own metadata",
                    "Plexi Rigs/Plexi Lead.nam",
                    [](LibraryRig& rig, NamComponent&, FileManagerComponent& browser) {
                        showInformation(rig, browser);
                    }),
        browserPage("browser-info-hidden",
                    "the model information view of the same capture with the library browser hidden",
                    "Plexi Rigs/Plexi Lead.nam",
                    [](LibraryRig& rig, NamComponent&, FileManagerComponent& browser) {
                        // The browser is hidden first and given 50 ms, so the page lays itself out
                        // without it before the information view is switched on.
                        rig.processor->getLibraryBrowserVisibleValue() = false;
                        runFor(50);
                        showInformation(rig, browser);
                    }),
        browserPage("browser-load-failed",
                    "slot A0's browser after a damaged capture was picked: the status line names the file and why "
                    "it did not load; the capture in use stays (needs a display)",
                    "Plexi Rigs/Plexi Lead.nam",
                    [](LibraryRig& rig, NamComponent& page, FileManagerComponent&) { pickDamagedCapture(rig, page); }),
        browserPage("browser-load-failed-hidden",
                    "the same with the library browser hidden: the status line over the foot of the picture (needs a "
                    "display)",
                    "Plexi Rigs/Plexi Lead.nam",
                    [](LibraryRig& rig, NamComponent& page, FileManagerComponent&) {
                        // The browser is hidden first and given 50 ms, so the failure is reported
                        // in the page's layout without the browser.
                        rig.processor->getLibraryBrowserVisibleValue() = false;
                        runFor(50);
                        pickDamagedCapture(rig, page);
                    }),
        browserPage("browser-load-failed-project",
                    "slot A0's browser after a project named a damaged capture: the channel empty, the status line "
                    "names the file and why it did not load (needs a display)",
                    "Plexi Rigs/Plexi Lead.nam",
                    [](LibraryRig& rig, NamComponent& page, FileManagerComponent&) {
                        restoreProjectWithDamagedCapture(rig, page);
                    }),
        browserPage("browser-missing", "slot A0's browser with a file that has gone: the recovery buttons",
                    "/nowhere/Korvane/Lost Captures/Vintage Combo.nam",
                    [](LibraryRig&, NamComponent&, FileManagerComponent&) {}),
        { "editor-browser", "the editor at scale 1.0 with slot A0's page and its library browser shown",
          [] { return std::make_unique<EditorWithBrowser>(); }, 250 },
    };
}
} // namespace snapshot
