// The library browser's online results from the local stand-in catalogue:
// a result page with an entry opened to its models, and a download running
// under the progress overlay.
#include <cstdlib>

#include "SnapshotPages.h"

#include "engine/PluginProcessor.h"
#include "fakecatalogue/FakeCatalogue.h"
#include "fixtures/linear_fixture.h"
#include "state/LibraryDatabase.h"
#include "state/SecurityUtils.h"
#include "ui/library/FileManagerComponent.h"
#include "ui/library/OnlineTreeItem.h"
#include "ui/look/Theme.h"
#include "ui/panels/NamComponent.h"
#include "ui/shell/MainViewRules.h"
#include "juce/message_loop_support.h"

namespace snapshot
{
namespace
{
// Runs the message loop until `done` returns true or `limitMs` passes; the online pages use it to
// wait for network replies and scans without a fixed sleep.
void runUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    testsupport::pumpUntil(done, limitMs);
}

// Runs the message loop for a fixed time, so posted messages, timers and repaints get their turn.
void runFor(int milliseconds)
{
    testsupport::pumpFor(milliseconds);
}

// Catalogue entries as guitarists name them, 28 matching "lead" (two pages).
void fillCatalogue(fakeweb::FakeCatalogue& catalogue)
{
    // There are 28 titles, and every one contains "lead". A search for it therefore fills more
    // than the 25-row first page the constructor waits for.
    const char* titles[] = { "Plexi Super Lead 1959",   "JCM800 Lead Channel",     "Dumble ODS Lead Tones",
                             "Tweed Deluxe Lead",        "Lead Boost Pedal Collection", "5150 Lead Full Rig",
                             "Soldano SLO Lead",         "Friedman BE Lead",        "Bogner Ecstasy Red Lead",
                             "Two Rock Classic Lead",    "Matchless DC30 Lead",     "Rectifier Modern Lead",
                             "Lead Channel Clean Up",    "Vox AC30 Top Boost Lead", "Suhr Badger Lead",
                             "Diezel VH4 Ch3 Lead",      "ENGL Savage Lead",        "Orange Rockerverb Lead",
                             "Hiwatt DR103 Lead",        "Marshall Silver Jubilee Lead", "Fender Twin Lead",
                             "Laney Supergroup Lead",    "Mesa Mark IIC+ Lead",     "Peavey 6505 Lead",
                             "Revv Generator Lead",      "Splawn Quickrod Lead",    "Victory Kraken Lead",
                             "Wizard Modern Classic Lead" };
    // Indexed by `id % 7`, so gear types repeat every seven entries: id 1 is "full-rig", id 7 is
    // "amp".
    const char* gears[] = { "amp", "full-rig", "amp", "amp", "pedal", "full-rig", "amp" };
    int id = 1;
    for (const auto* title : titles)
    {
        // Entry 1 always has four models, which the download page relies on. Other entries get 1
        // to 5: id 2 gets 3, id 4 gets 5, id 5 gets 1.
        const int models = id == 1 ? 4 : 1 + id % 5;
        catalogue.addTone({ { "id", id }, { "title", title }, { "gear", gears[id % 7] }, { "a2_models_count", models } });
        const char* takes[] = { "Bright Switch Off", "Bright Switch On", "Jumpered Channels", "Normal Channel",
                                "Gain 7", "Gain 10" };
        for (int m = 0; m < models; ++m)
        {
            // Paths follow "/files/<id>-<model>.nam", so entry 1's second model is
            // "/files/1-1.nam", the path the download page intercepts.
            const auto path = "/files/" + std::to_string(id) + "-" + std::to_string(m) + ".nam";
            // Each file is a linear fixture seeded with the model's own id, so each model gets its
            // own seed.
            catalogue.addFile(path, fixtures::linear({}, static_cast<std::uint64_t>(id * 10 + m)).dump());
            catalogue.addModel(id, { { "id", id * 10 + m },
                                     { "name", std::string(title) + " - " + takes[m % 6] },
                                     { "model_url", path },
                                     { "size", 30000 } });
        }
        // Ids start at 1, so `titles[0]` becomes entry 1, the first online row opened by both
        // pages.
        ++id;
    }
}

// Slot A0's page with its browser online against the stand-in catalogue.
struct OnlineBrowserPage : juce::Component
{
    using Setup = std::function<void(OnlineBrowserPage&, FileManagerComponent&)>;

    explicit OnlineBrowserPage(const Setup& setup)
    {
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        // Entries are added before `start()`, so the first search already sees all of them.
        fillCatalogue(catalogue);
        catalogue.start();

        processor = std::make_unique<KorvaneAudioProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        // Lets messages posted during `prepareToPlay` run before the library database is read.
        runFor(20);
        auto& db = processor->getLibraryDatabase();
        {
            // The library folder is read under the database's items lock.
            const juce::ScopedReadLock lock(db.itemsLock);
            user = db.userLibraryFolder;
        }
        // Two captures tagged as amps go into a "Plexi Rigs" folder of the user library. They are
        // the local pack shown above the online results.
        auto doc = fixtures::linear({}, 3);
        doc.metadata = { { "gear_type", "amp" } };
        for (const auto* name : { "Plexi Rigs/Plexi Lead.nam", "Plexi Rigs/Plexi Lead Boosted.nam" })
        {
            user.getChildFile(name).getParentDirectory().createDirectory();
            doc.save(user.getChildFile(name).getFullPathName().toStdString());
        }
        // The rescan is requested only once any running scan has finished. The short pause lets
        // the new scan start, so the second wait does not pass at once before it begins.
        runUntil([&] { return ! db.isThreadRunning(); });
        db.requestScan();
        runFor(50);
        runUntil([&] { return ! db.isThreadRunning(); });

        auto& settings = processor->getSettings();
        // Points the browser's online requests at the local catalogue's origin.
        settings.setValue("t3k_baseUrl", juce::String(catalogue.origin()));
        settings.setValue("t3k_apiKey", SecurityUtils::obfuscate("good-key"));
        // The browser is made visible before the slot page is built, so the page opens with its
        // browser showing.
        processor->getLibraryBrowserVisibleValue() = true;
        runFor(20);

        // The same argument pattern as the slot pages in `panelPages`: slot 0, channel 0, module 0
        // and label 1, which is slot A0.
        page = std::make_unique<NamComponent>(0, 0, 0, 1, processor->getValueTreeState(), *processor,
                                              [](const juce::String&) {});
        addAndMakeVisible(*page);
        setSize(MainView::pageArea.getWidth(), MainView::pageArea.getHeight());
        page->setBounds(getLocalBounds());
        page->setShowing(true);
        runFor(100);
        // If the browser is not a `FileManagerComponent`, no search runs and `setup` is skipped.
        // The page then shows the browser as it opened.
        if (auto* browser = dynamic_cast<FileManagerComponent*>(&page->getBrowser()))
        {
            // The toggle is set without notification, so its own handler does not start a search.
            // `performSearch` then runs the one search explicitly.
            browser->onlineButton.setToggleState(true, juce::dontSendNotification);
            browser->searchBox.setText("lead", false);
            browser->performSearch();
            // Waits for the first page of 25 results. `setup` needs the result rows in the tree
            // before it can open an entry.
            runUntil([browser] { return browser->onlineResults.size() == 25; });
            setup(*this, *browser);
        }
        runFor(100);
    }

    // The page holds references to the processor and its parameter tree, so it is destroyed first.
    // The user library folder and the catalogue server go after the processor.
    ~OnlineBrowserPage() override
    {
        page.reset();
        processor.reset();
        user.deleteRecursively();
        catalogue.stop();
    }

    void paint(juce::Graphics& g) override { paintPageBackdrop(g, getLocalBounds()); }

    // Returns null if the tree has no root, no section named "SECTION_Online Results", or no
    // `OnlineTreeItem` at `index` within that section.
    static OnlineTreeItem* entry(FileManagerComponent& browser, int index)
    {
        for (int i = 0; browser.rootItem != nullptr && i < browser.rootItem->getNumSubItems(); ++i)
        {
            auto* section = browser.rootItem->getSubItem(i);
            if (section->getUniqueName() == "SECTION_Online Results")
                return dynamic_cast<OnlineTreeItem*>(section->getSubItem(index));
        }
        return nullptr;
    }

    // Opens the entry and waits for its model rows.
    static OnlineTreeItem* openEntry(FileManagerComponent& browser, int index)
    {
        // Opening a row fetches its models. The wait ends once the first model row exists, not
        // when all of them have arrived.
        auto* row = entry(browser, index);
        if (row != nullptr)
        {
            row->setOpen(true);
            runUntil([row] { return row->getNumSubItems() > 0; });
        }
        return row;
    }

    fakeweb::FakeCatalogue catalogue;
    std::unique_ptr<KorvaneAudioProcessor> processor;
    juce::File user;
    std::unique_ptr<NamComponent> page;
};
} // namespace

std::vector<Page> onlinePages()
{
    return {
        { "browser-online",
          "slot A0's browser searching \"lead\" online: the local pack, page 1 of 2 of the catalogue's results "
          "with the first entry opened to its four models, one selected",
          [] {
              return std::make_unique<OnlineBrowserPage>([](OnlineBrowserPage&, FileManagerComponent& browser) {
                  // Selects the second model row, index 1. The guard skips the selection if fewer
                  // than two model rows arrived.
                  if (auto* row = OnlineBrowserPage::openEntry(browser, 0))
                      if (row->getNumSubItems() > 1)
                          row->getSubItem(1)->setSelected(true, true);
                  runFor(50);
              });
          },
          250 },
        { "browser-online-download",
          "slot A0's browser downloading an entry of four models: the progress overlay on its second model",
          [] {
              return std::make_unique<OnlineBrowserPage>([](OnlineBrowserPage& page, FileManagerComponent& browser) {
                  // The second file never comes, so the run stays on it.
                  page.catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<fakeweb::Response> {
                      // Every other request is served normally: the entry's model list and its
                      // first file both arrive.
                      if (r.path != "/files/1-1.nam")
                          return std::nullopt;
                      fakeweb::Response silent;
                      silent.delivery = fakeweb::Response::Delivery::silent;
                      return silent;
                  };
                  if (auto* row = OnlineBrowserPage::openEntry(browser, 0))
                  {
                      // A double-click with a click count of 2 on entry 1 starts downloading its
                      // four models one after another.
                      row->itemDoubleClicked(juce::MouseEvent(
                          juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &browser.tree, &browser.tree, juce::Time::getCurrentTime(), {},
                          juce::Time::getCurrentTime(), 2, false));
                      // Waits until the second file has been requested exactly once. The run then
                      // stalls there, with the overlay showing its second model.
                      runUntil([&] { return page.catalogue.requestsTo("/files/1-1.nam").size() == 1; });
                  }
                  // Gives the overlay time to repaint before the snapshot is taken.
                  runFor(50);
              });
          },
          250 },
    };
}
} // namespace snapshot
