// The library browser against the local fake catalogue, driven through its
// controls and rows: the "Online" switch, search pages, the gear filter, an
// entry opened to its models, downloads of a model and of a whole entry into
// "Downloads" that the slot then plays, adding to the user library, and every
// failure shown as one.

#include "juce/browser_test_support.h"

#include <atomic>
#include <cmath>
#include <set>

#include "fakecatalogue/FakeCatalogue.h"
#include "juce/catalogue_test_support.h"
#include "juce/hanging_lookup.h"
#include "state/SecurityUtils.h"
#include "ui/library/OnlineTreeItem.h"
#include "ui/look/Theme.h"

using namespace browsertest;
using cataloguetest::settle;
using cataloguetest::settleGoneClients;
using fakeweb::Request;
using fakeweb::Response;

namespace
{
// Holds the catalogue's answers to matching requests until released.
struct Gate
{
    // While true, each request that reaches wait() is held; set it back to false to let held
    // requests go on.
    std::atomic<bool> closed { false };
    // How many requests are held right now; tests poll it until it reaches 1 to know a request has
    // reached the fake catalogue before they act.
    std::atomic<int> waiting { 0 };

    // Polls every 5 ms for at most 3000 rounds (about 15 seconds), then returns even if the gate
    // is still closed, so a forgotten gate slows a test but cannot hang it.
    void wait()
    {
        ++waiting;
        for (int i = 0; i < 3000 && closed; ++i)
            juce::Thread::sleep(5);
        --waiting;
    }
};

// Runs the fake catalogue on loopback, points the plugin's settings at it with a key, and fills it
// with 31 entries; each test then drives a browser panel made by makeOnlinePanel.
struct OnlineBrowserTest : BrowserTest
{
    void SetUp() override
    {
        // A proxy from the environment must not take the loopback requests.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        // The base setup runs after the proxy variables are set, so any client it builds already
        // sees them.
        BrowserTest::SetUp();
        // The base URL is written only after the catalogue has started, and it is taken from
        // catalogue.origin().
        ASSERT_TRUE(catalogue.start());
        // "good-key" is the key the fake catalogue accepts; a test swaps in "wrong-key" to get the
        // invalid-key status.
        useKey("good-key");
        processor().getSettings().setValue("t3k_baseUrl", juce::String(catalogue.origin()));

        // 30 entries "Rig 1".."Rig 30", even ones full rigs, and an amp
        // with a picture and three models that play.
        for (int id = 1; id <= 30; ++id)
            catalogue.addTone({ { "id", id },
                                { "title", "Rig " + std::to_string(id) },
                                { "gear", id % 2 == 0 ? "full-rig" : "amp" },
                                { "a2_models_count", 1 } });
        // The picture is what becomes "metadata/Folder Image.png" when Bright Amp is downloaded or
        // added.
        catalogue.addFile("/img/bright.png", cataloguetest::pictureBytes(), false);
        catalogue.addTone({ { "id", 100 },
                            { "title", "Bright Amp" },
                            { "gear", "amp" },
                            { "a2_models_count", 3 },
                            { "images", { catalogue.origin() + "/img/bright.png" } },
                            { "user", { { "username", "tonesmith" } } },
                            { "created_at", "2024-05-01T10:00:00Z" } });
        // Each model gets its own seed (21, 22, 23), so a test can tell the files apart, e.g.
        // Crunch's file must equal captureBytes(22).
        serveModel(100, 1, "Clean", 21);
        serveModel(100, 2, "Crunch", 22);
        serveModel(100, 3, "Lead", 23);
    }

    void TearDown() override
    {
        // Both settings are removed and saved so the next test does not start with this test's
        // base URL or key.
        auto& settings = processor().getSettings();
        settings.removeValue("t3k_baseUrl");
        settings.removeValue("t3k_apiKey");
        settings.saveIfNeeded();
        // Opening the gate first releases any request still held, so teardown does not wait out
        // the 15-second poll in Gate::wait.
        gate.closed = false;
        BrowserTest::TearDown();
        // The catalogue stops last, after the base teardown has destroyed the panels and their
        // clients.
        catalogue.stop();
    }

    void useKey(const juce::String& key)
    {
        processor().getSettings().setValue("t3k_apiKey", SecurityUtils::obfuscate(key));
    }

    // A model whose file is a capture that plays.
    void serveModel(int toneId, int id, const std::string& name, std::uint64_t seed)
    {
        // For toneId 100 and id 2 this gives "/files/100-2.nam", the path the tests count requests
        // to.
        const auto path = "/files/" + std::to_string(toneId) + "-" + std::to_string(id) + ".nam";
        catalogue.addFile(path, cataloguetest::captureBytes(seed));
        catalogue.addModel(toneId, { { "id", id }, { "name", name }, { "model_url", path }, { "size", 1000 } });
    }

    // A browser panel that writes down every status text it shows.
    FileManagerComponent& makeOnlinePanel()
    {
        auto& panel = makePanel();
        // The panel's own handler is kept and chained, so the status still reaches the panel as
        // well as the list.
        auto show = panel.catalogueClient.onStatusUpdate;
        panel.catalogueClient.onStatusUpdate = [this, show](const juce::String& text) {
            statuses.add(text);
            if (show)
                show(text);
        };
        return panel;
    }

    static void search(FileManagerComponent& panel, const juce::String& text)
    {
        // The text is set without a change notification; only the simulated Return key starts the
        // search.
        panel.searchBox.setText(text, false);
        panel.searchBox.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    }

    static void switchOnline(FileManagerComponent& panel)
    {
        // The queued messages are pumped before the toggle state is checked.
        panel.onlineButton.triggerClick();
        pumpPending();
        ASSERT_TRUE(panel.onlineButton.getToggleState());
    }

    static juce::TreeViewItem* online(FileManagerComponent& panel)
    {
        return section(panel, "SECTION_Online Results");
    }

    static OnlineTreeItem* row(juce::TreeViewItem* item, int index)
    {
        // Returns null if the parent is null, if the index has no sub-item, or if that sub-item is
        // not an OnlineTreeItem.
        return item != nullptr ? dynamic_cast<OnlineTreeItem*>(item->getSubItem(index)) : nullptr;
    }

    static juce::StringArray onlineRowTexts(juce::TreeViewItem* item)
    {
        // Rows that are not OnlineTreeItems are skipped, and a null section gives an empty list.
        juce::StringArray texts;
        for (int i = 0; item != nullptr && i < item->getNumSubItems(); ++i)
            if (auto* r = dynamic_cast<OnlineTreeItem*>(item->getSubItem(i)))
                texts.add(r->getRowText());
        return texts;
    }

    bool waitForRows(FileManagerComponent& panel, int count)
    {
        // The section is looked up on every poll because a rebuilt tree replaces the section item;
        // the count has to match exactly.
        return pumpUntil([&] {
            auto* section = online(panel);
            return section != nullptr && section->getNumSubItems() == count;
        });
    }

    // Searches online for a query that finds one entry and returns its row.
    OnlineTreeItem* onlyEntry(FileManagerComponent& panel, const juce::String& query)
    {
        // Switching online while the box is still empty sends no request, so the query below
        // triggers the only search.
        switchOnline(panel);
        search(panel, query);
        // Null when the search does not end with exactly one row.
        if (! waitForRows(panel, 1))
            return nullptr;
        return row(online(panel), 0);
    }

    OnlineTreeItem* brightAmp(FileManagerComponent& panel) { return onlyEntry(panel, "bright"); }

    // The "Bright Amp" entry opened, its three models listed.
    OnlineTreeItem* openedBrightAmp(FileManagerComponent& panel)
    {
        auto* entry = brightAmp(panel);
        if (entry == nullptr)
            return nullptr;
        // Opening the entry is what makes it ask the catalogue for its models; null comes back if
        // three rows never show.
        entry->setOpen(true);
        return pumpUntil([&] { return entry->getNumSubItems() == 3; }) ? entry : nullptr;
    }

    bool runEnds(FileManagerComponent& panel)
    {
        // A run ends only when the overlay is hidden and the download job has stopped too, not
        // when just one of them has.
        return pumpUntil([&] { return ! panel.progressOverlay.isVisible() && ! panel.catalogueDownloads.isRunning(); });
    }

    // Counts every request the catalogue has had on this path since the test began.
    size_t requests(const std::string& path) const { return catalogue.requestsTo(path).size(); }

    // Output of slot A0 differs from the dry signal and is not silent.
    void expectSlotPlays(const juce::String& path)
    {
        // Blocks are played before the slot is read, so the load has taken effect.
        playBlocks();
        EXPECT_EQ(processor().getCurrentPath(0), path);
        EXPECT_EQ(processor().getSlot(0).getContentType(0), NamDsp::contentCapture);
        const auto x = proctest::sine(220.0, 0.25f);
        const auto wet = rig->run(4096, x)[0];
        double energy = 0.0;
        // Only the second half of the 4096 samples is summed, skipping the start of the output;
        // the sum of absolute values has to exceed 1.0.
        for (size_t i = 2048; i < wet.size(); ++i)
            energy += std::abs(wet[i]);
        EXPECT_GT(energy, 1.0);
    }

    // Shared with the intercept lambdas, which run on the catalogue's request threads.
    fakeweb::FakeCatalogue catalogue;
    // Every status text since makeOnlinePanel, in order; tests clear it to look at one step.
    juce::StringArray statuses;
    // Tests close it before setting an intercept that calls gate.wait(), and TearDown opens it
    // again.
    Gate gate;
};

// For "Bright Amp/Crunch.nam" this gives <user>/Downloads/Bright Amp/Crunch.nam.
juce::File downloads(const juce::File& user, const juce::String& relative)
{
    return user.getChildFile("Downloads").getChildFile(relative);
}
} // namespace

//==============================================================================
TEST_F(OnlineBrowserTest, SearchPagesAndGearFilterThroughTheControls)
{
    auto& panel = makeOnlinePanel();
    EXPECT_TRUE(panel.onlineButton.isEnabled());

    // Switched on with an empty box, the tree is rebuilt and nothing is asked.
    switchOnline(panel);
    ASSERT_TRUE(settle(panel.catalogueClient));
    // Zero requests: no login and no search were sent.
    EXPECT_EQ(catalogue.http().requestCount(), 0u);
    EXPECT_FALSE(panel.pageLabel.isVisible());

    // Leading and trailing spaces are trimmed; the query sent is "rig".
    search(panel, "  rig ");
    // 31 entries match "rig": the 30 rigs plus "Bright Amp". A page holds 25, so page 1 shows 25
    // rows and two pages are needed.
    ASSERT_TRUE(waitForRows(panel, 25));
    EXPECT_EQ(statuses, juce::StringArray({ "Authenticating...", "Authentication success!", "Searching page 1",
                                            "Results ready." }));
    auto sent = catalogue.requestsTo("/api/v1/tones/search");
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::pair<std::string, std::string>> firstQuery { { "query", "rig" },
                                                                        { "page", "1" },
                                                                        { "page_size", "25" } };
    EXPECT_EQ(sent[0].query, firstQuery);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    // A row shows the title and then its model count in brackets.
    EXPECT_EQ(onlineRowTexts(online(panel))[0], "Rig 1 (1)");
    EXPECT_NE(section(panel, "SECTION_Local Results"), nullptr);

    // The page controls show for an online search with text.
    pumpPending();
    for (auto* c : std::initializer_list<juce::Component*> { &panel.prevPageButton, &panel.pageLabel,
                                                             &panel.totalPagesLabel, &panel.nextPageButton })
        EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(panel.pageLabel.getText(), "1");
    // 31 results at 25 per page round up to 2 pages.
    EXPECT_EQ(panel.totalPagesLabel.getText(), "/ 2");
    EXPECT_FALSE(panel.prevPageButton.isEnabled());
    EXPECT_TRUE(panel.nextPageButton.isEnabled());

    panel.nextPageButton.triggerClick();
    // Page 2 holds 31 - 25 = 6 rows, starting with Rig 26.
    ASSERT_TRUE(waitForRows(panel, 6)); // "bright" has "rig" in it too
    EXPECT_EQ(onlineRowTexts(online(panel))[0], "Rig 26 (1)");
    EXPECT_EQ(panel.pageLabel.getText(), "2");
    EXPECT_TRUE(panel.prevPageButton.isEnabled());
    EXPECT_FALSE(panel.nextPageButton.isEnabled());
    EXPECT_EQ(statuses[statuses.size() - 2], "Searching page 2");

    // Past the last page, or a page typed that does not exist: no request.
    const auto searches = requests("/api/v1/tones/search");
    panel.nextPageButton.triggerClick();
    for (const auto* typed : { "9", "0", "-1", "two" })
    {
        // Each typed page is out of range or not a number, and the label must fall back to the
        // current page, 2.
        panel.pageLabel.setText(typed, juce::sendNotificationSync);
        EXPECT_EQ(panel.pageLabel.getText(), "2") << typed;
    }
    ASSERT_TRUE(settle(panel.catalogueClient));
    EXPECT_EQ(requests("/api/v1/tones/search"), searches);

    panel.pageLabel.setText("1", juce::sendNotificationSync);
    ASSERT_TRUE(waitForRows(panel, 25));
    EXPECT_EQ(catalogue.requestsTo("/api/v1/tones/search").back().param("page"), "1");

    // The gear filter goes to the catalogue mapped, and the rows that come
    // back pass it.
    juce::StringArray entries;
    // Fills entries with the menu's item names; the test looks up "amp_cab" by name instead of
    // assuming its place.
    panel.createGearMenu(entries);
    const int ampCab = entries.indexOf("amp_cab");
    ASSERT_GE(ampCab, 0);
    // The item id passed is the entry's index plus two.
    panel.gearMenuChosen(ampCab + 2, entries);
    // The 15 rows are the even-numbered rigs 2..30, the only "full-rig" entries, so a single page
    // is enough.
    ASSERT_TRUE(waitForRows(panel, 15));
    sent = catalogue.requestsTo("/api/v1/tones/search");
    EXPECT_EQ(sent.back().param("gear"), "full-rig");
    EXPECT_EQ(sent.back().param("page"), "1");
    EXPECT_EQ(panel.totalPagesLabel.getText(), "/ 1");
    EXPECT_EQ(onlineRowTexts(online(panel))[0], "Rig 2 (1)");
    // Four searches were sent by now, yet there was a single login.
    EXPECT_EQ(catalogue.loginCount(), 1); // the token is kept

    // Clearing empties the results and hides the page controls.
    panel.clearSearchButton.triggerClick();
    pumpPending();
    // The page controls may be hidden on a later message, so the test waits for them.
    pumpUntil([&] { return ! panel.pageLabel.isVisible(); });
    EXPECT_TRUE(panel.onlineResults.empty());
    EXPECT_EQ(online(panel), nullptr);
    EXPECT_FALSE(panel.pageLabel.isVisible());
    // Clearing also sets the gear filter back to its default label.
    EXPECT_EQ(panel.gearFilterButton.getButtonText(), "All Gear Types");
}

TEST_F(OnlineBrowserTest, ALateReplyToAnEarlierSearchIsNotShown)
{
    // With 30 more rigs there are 61 matches, in three pages of 25, 25 and 11.
    for (int id = 31; id <= 60; ++id)
        catalogue.addTone({ { "id", id }, { "title", "Rig " + std::to_string(id) }, { "gear", "amp" } });
    auto& panel = makeOnlinePanel();
    switchOnline(panel);
    search(panel, "rig");
    ASSERT_TRUE(waitForRows(panel, 25));
    ASSERT_EQ(panel.totalPages, 3);

    // Page 2 is held back; page 3, asked after it, comes first.
    gate.closed = true;
    // Returning std::nullopt lets the catalogue answer as usual, after any hold in the gate.
    catalogue.intercept = [this](const Request& r) -> std::optional<Response> {
        if (r.path == "/api/v1/tones/search" && r.param("page") == "2")
            gate.wait();
        return std::nullopt;
    };
    panel.nextPageButton.triggerClick();
    // Page 2's request is now held inside the catalogue, and the next click asks for page 3.
    ASSERT_TRUE(pumpUntil([&] { return gate.waiting == 1; }));
    panel.nextPageButton.triggerClick();
    // Page 3 holds 61 - 50 = 11 rows.
    ASSERT_TRUE(waitForRows(panel, 11));
    gate.closed = false;
    // Once released, page 2's reply arrives after page 3's; the checks below show page 3 still on
    // screen.
    ASSERT_TRUE(settle(panel.catalogueClient)); // the late reply is delivered

    EXPECT_EQ(requests("/api/v1/tones/search"), 3u);
    EXPECT_EQ(panel.currentPage, 3);
    EXPECT_EQ(panel.pageLabel.getText(), "3");
    EXPECT_EQ(onlineRowTexts(online(panel)).size(), 11);
    // The catalogue lists entries in the order they were added: Rig 1..30, Bright Amp, then Rig
    // 31..60, so position 50, the first on page 3, is Rig 50. The new rigs have no model count, so
    // no brackets.
    EXPECT_EQ(onlineRowTexts(online(panel))[0], "Rig 50");

    // Nor does a reply that arrives after the search was cleared.
    gate.closed = true;
    // Asking for page 2 again gets held at the gate before the clear.
    panel.pageLabel.setText("2", juce::sendNotificationSync);
    ASSERT_TRUE(pumpUntil([&] { return gate.waiting == 1; }));
    panel.clearSearchButton.triggerClick();
    pumpPending();
    gate.closed = false;
    ASSERT_TRUE(settle(panel.catalogueClient));
    // The reply to page 2 came after the clear, yet the results stay empty.
    EXPECT_TRUE(panel.onlineResults.empty());
    EXPECT_EQ(online(panel), nullptr);
}

TEST_F(OnlineBrowserTest, OpeningAnEntryListsItsModelsOnce)
{
    auto& panel = makeOnlinePanel();
    auto* entry = brightAmp(panel);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getRowText(), "Bright Amp (3)");
    EXPECT_TRUE(entry->mightContainSubItems());
    // An entry's unique name is its catalogue id.
    EXPECT_EQ(entry->getUniqueName(), "100");
    EXPECT_EQ(entry->getItemHeight(), 25);

    entry->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 3; }));
    EXPECT_EQ(onlineRowTexts(entry), juce::StringArray({ "Clean", "Crunch", "Lead" }));
    // This status is shown while the entry's model list is fetched.
    EXPECT_TRUE(statuses.contains("Analyzing pack content..."));
    auto* lead = row(entry, 2);
    ASSERT_NE(lead, nullptr);
    EXPECT_TRUE(lead->isModel);
    EXPECT_FALSE(lead->mightContainSubItems());
    // A model row's unique name is the full address of its file, the origin plus its model_url.
    EXPECT_EQ(lead->getUniqueName(), juce::String(catalogue.origin()) + "/files/100-3.nam");
    // The fetched models are cached on the entry, and the cache is what later opens and downloads
    // use.
    EXPECT_EQ(entry->cachedModels.size(), 3u);

    // Closed and opened again, the rows stay and nothing more is asked.
    entry->setOpen(false);
    entry->setOpen(true);
    ASSERT_TRUE(settle(panel.catalogueClient));
    // A single model-list request across both openings.
    EXPECT_EQ(requests("/api/v1/models"), 1u);
    EXPECT_EQ(entry->getNumSubItems(), 3);

    // A selected row is drawn in the accent colour, others in the text colour.
    auto inkOf = [](OnlineTreeItem& item) {
        // A transparent 300 x 25 image, so only what paintItem draws is counted.
        juce::Image image(juce::Image::ARGB, 300, 25, true);
        {
            juce::Graphics g(image);
            item.paintItem(g, 300, 25);
        }
        std::set<juce::uint32> colours;
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 300; ++x)
                if (image.getPixelAt(x, y).getAlpha() == 255)
                    colours.insert(image.getPixelAt(x, y).getARGB());
        return colours;
    };
    EXPECT_EQ(inkOf(*lead), std::set<juce::uint32>({ Palette::text.getARGB() }));
    lead->setSelected(true, true);
    EXPECT_EQ(inkOf(*lead), std::set<juce::uint32>({ Palette::accent.getARGB() }));

    // An entry without a model count shows its title alone.
    ToneItem bare;
    bare.id = 5;
    bare.title = "Bare";
    EXPECT_EQ(OnlineTreeItem(bare, panel).getRowText(), "Bare");
}

TEST_F(OnlineBrowserTest, TheTreeIsAsWideAsTheOnlineRowsShow)
{
    // A short name behind a long address, then a long name.
    catalogue.addTone({ { "id", 300 }, { "title", "Long" }, { "gear", "amp" } });
    // The file address is much longer than the model name "Short", so the tree only grows wider if
    // the address is measured.
    const std::string address = "/api/v1/models/300/download/" + std::string(120, 'x') + ".nam";
    catalogue.addFile(address, "{}");
    catalogue.addModel(300, { { "id", 1 }, { "name", "Short" }, { "model_url", address } });
    auto& panel = makeOnlinePanel();
    switchOnline(panel);
    search(panel, "long");
    ASSERT_TRUE(waitForRows(panel, 1));
    auto* entry = row(online(panel), 0);
    entry->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 1; }));
    pumpPending();
    // A short name keeps the tree exactly as wide as its viewport.
    EXPECT_EQ(panel.tree.getWidth(), panel.treeViewport.getWidth());

    catalogue.addModel(300, { { "id", 2 }, { "name", std::string(120, 'w') }, { "model_url", "/x.nam" } });
    panel.updateDualDatabase(); // a new tree asks again
    // The rebuild replaced the row, so the old pointer is not used again.
    entry = row(online(panel), 0);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 2; }));
    pumpPending();
    // The 120-character name makes the tree wider than the viewport, which then has to scroll.
    EXPECT_GT(panel.tree.getWidth(), panel.treeViewport.getWidth());
}

TEST_F(OnlineBrowserTest, DoubleClickedModelLandsInDownloadsAndTheSlotPlaysIt)
{
    auto& panel = makeOnlinePanel();
    auto* entry = openedBrightAmp(panel);
    ASSERT_NE(entry, nullptr);

    // Row 1 is Crunch.
    row(entry, 1)->itemDoubleClicked(clickEvent(panel.tree));
    EXPECT_TRUE(panel.progressOverlay.isVisible());
    // The overlay covers the whole panel.
    EXPECT_EQ(panel.progressOverlay.getBounds(), panel.getLocalBounds());
    EXPECT_EQ(treeLoads, 1); // right after the download started
    // The slot loads only once the download has finished.
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_EQ(panel.progressOverlay.messageLabel.getText(), "Preparing Crunch...");

    // A second double-click while the run goes on starts nothing.
    row(entry, 2)->itemDoubleClicked(clickEvent(panel.tree));
    entry->itemDoubleClicked(clickEvent(panel.tree));
    EXPECT_EQ(treeLoads, 1);

    ASSERT_TRUE(runEnds(panel));
    const auto file = downloads(user, "Bright Amp/Crunch.nam");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.loadFileAsString().toStdString(), cataloguetest::captureBytes(22));
    EXPECT_TRUE(downloads(user, "Bright Amp/metadata/Folder Image.png").existsAsFile());
    EXPECT_TRUE(downloads(user, "Bright Amp/metadata/folder info.xml").existsAsFile());
    // A model's double-click fetches that model alone, plus the picture and folder info.
    EXPECT_FALSE(downloads(user, "Bright Amp/Lead.nam").exists());
    EXPECT_FALSE(downloads(user, "Bright Amp/Clean.nam").exists());
    EXPECT_EQ(loads, juce::StringArray({ file.getFullPathName() }));
    // One request for Crunch's file and none for Lead's.
    EXPECT_EQ(requests("/files/100-2.nam"), 1u);
    EXPECT_EQ(requests("/files/100-3.nam"), 0u);
    EXPECT_FALSE(panel.alertOverlay.isVisible());

    // The slot's path is the downloaded file, and the audio it makes shows it is a working
    // capture.
    expectSlotPlays(file.getFullPathName());
    // The library is scanned: the new file is a Downloads record.
    ASSERT_TRUE(pumpUntil([&] { return ! database().isThreadRunning(); }));
    EXPECT_NE(findItem(database(), LibraryItemOrigin::downloads, "Downloads/Bright Amp/Crunch.nam"), nullptr);
}

TEST_F(OnlineBrowserTest, DoubleClickedEntryDownloadsThePackInNameOrder)
{
    // The title has ':' and '/', which become "Rig- A_B" as the folder name below.
    catalogue.addTone({ { "id", 200 }, { "title", "Rig: A/B" }, { "gear", "amp" }, { "a2_models_count", 3 } });
    serveModel(200, 1, "b", 31);
    serveModel(200, 2, "A", 32);
    serveModel(200, 3, "a", 33);
    auto& panel = makeOnlinePanel();
    switchOnline(panel);
    search(panel, "rig: a");
    ASSERT_TRUE(waitForRows(panel, 1));
    auto* entry = row(online(panel), 0);
    ASSERT_NE(entry, nullptr);
    // The entry has not been opened, so there is no model list yet.
    ASSERT_EQ(entry->getNumSubItems(), 0);

    // The first model is held back while the overlay is read.
    gate.closed = true;
    catalogue.intercept = [this](const Request& r) -> std::optional<Response> {
        if (r.path == "/files/200-2.nam")
            gate.wait();
        return std::nullopt;
    };
    // The double-click opens the entry and downloads every model, fetching the list first.
    entry->itemDoubleClicked(clickEvent(panel.tree));
    EXPECT_TRUE(entry->isOpen());
    ASSERT_TRUE(pumpUntil([&] { return panel.progressOverlay.isVisible(); }));
    // Models go by name in byte order: "A" (0x41) before "a" (0x61) before "b" (0x62), so A comes
    // first.
    EXPECT_EQ(panel.progressOverlay.messageLabel.getText(), "Downloading: A"); // no picture to fetch first
    EXPECT_EQ(treeLoads, 1);
    gate.closed = false;
    ASSERT_TRUE(runEnds(panel));

    // Each model row once, although the list came twice.
    EXPECT_EQ(onlineRowTexts(entry), juce::StringArray({ "b", "A", "a" }));
    std::vector<std::string> order;
    for (const auto& r : catalogue.http().requests())
        if (r.path.rfind("/files/200-", 0) == 0)
            order.push_back(r.path);
    // Ids 1, 2, 3 are named b, A, a, so name order gives files 2, 3, 1.
    EXPECT_EQ(order, (std::vector<std::string> { "/files/200-2.nam", "/files/200-3.nam", "/files/200-1.nam" }));
    for (const auto* name : { "A.nam", "a.nam", "b.nam", "metadata/folder info.xml" })
        EXPECT_TRUE(downloads(user, "Rig- A_B").getChildFile(name).existsAsFile()) << name;
    const auto first = downloads(user, "Rig- A_B/A.nam");
    // Only the first model in name order is loaded into the slot.
    EXPECT_EQ(loads, juce::StringArray({ first.getFullPathName() }));
    expectSlotPlays(first.getFullPathName());

    // Once the list is there, a double-click asks for it no more.
    const auto lists = requests("/api/v1/models");
    loads.clear();
    ASSERT_TRUE(pumpUntil([&] { return ! database().isThreadRunning(); }));
    pumpPending();
    entry = row(online(panel), 0); // a scan rebuilds the tree
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 3; }));
    const auto listsAfterRebuild = requests("/api/v1/models");
    // The rebuilt row may or may not have asked for the list again.
    EXPECT_GE(listsAfterRebuild, lists);
    entry->itemDoubleClicked(clickEvent(panel.tree));
    ASSERT_TRUE(runEnds(panel));
    // The entry's cached list is reused by the double-click: no model-list request.
    EXPECT_EQ(requests("/api/v1/models"), listsAfterRebuild);
    EXPECT_EQ(loads, juce::StringArray({ first.getFullPathName() }));
}

TEST_F(OnlineBrowserTest, MenusAddAModelOrAWholeEntryToTheUserLibrary)
{
    auto& panel = makeOnlinePanel();
    auto* entry = brightAmp(panel);
    ASSERT_NE(entry, nullptr);

    // A right click opens the menu, a left click only selects.
    entry->itemClicked(clickEvent(panel.tree, true));
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    pumpPending();
    entry->itemClicked(clickEvent(panel.tree));
    pumpPending();
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());

    // Without its list the entry asks for it first, then adds every model.
    // The picture, fetched first, is held back while the overlay is read.
    gate.closed = true;
    catalogue.intercept = [this](const Request& r) -> std::optional<Response> {
        if (r.path == "/img/bright.png")
            gate.wait();
        return std::nullopt;
    };
    auto menu = entry->createContextMenu();
    // An entry's menu has one item.
    EXPECT_EQ(menuEntries(menu).size(), 1u);
    ASSERT_TRUE(chooseMenuEntry(menu, "Add to User Library"));
    ASSERT_TRUE(pumpUntil([&] { return panel.progressOverlay.isVisible(); }));
    // The picture request is held, so the overlay is still up when its text is read.
    EXPECT_EQ(panel.progressOverlay.messageLabel.getText(), "Adding to Library: Bright Amp...");
    gate.closed = false;
    ASSERT_TRUE(runEnds(panel));
    // Additions go to User/Add/<title>, not to Downloads.
    const auto added = user.getChildFile("Add/Bright Amp");
    for (const auto* name : { "Clean.nam", "Crunch.nam", "Lead.nam", "metadata/Folder Image.png" })
        EXPECT_TRUE(added.getChildFile(name).existsAsFile()) << name;
    EXPECT_TRUE(panel.alertOverlay.isVisible());
    EXPECT_EQ(panel.alertOverlay.titleLabel.getText(), "Library Update");
    // 4 items: the three models and the picture.
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(),
              "Successfully added 4 item(s) to User Library.\n(Loaded from: User/Add)");
    // Of the added models only Clean, the first by name, is loaded.
    EXPECT_EQ(loads, juce::StringArray({ added.getChildFile("Clean.nam").getFullPathName() }));
    // Adding does not go through the tree-load path that a double-click uses.
    EXPECT_EQ(treeLoads, 0);
    EXPECT_EQ(entry->getNumSubItems(), 3);
    // The alert is dismissed so the next step starts with it hidden.
    panel.alertOverlay.firstButton.triggerClick();
    pumpPending();

    // A model's menu adds that model alone.
    added.deleteRecursively();
    loads.clear();
    ASSERT_TRUE(pumpUntil([&] { return ! database().isThreadRunning(); }));
    pumpPending();
    // The scan after the add rebuilt the tree, so the row is looked up again.
    entry = row(online(panel), 0);
    ASSERT_NE(entry, nullptr);
    entry->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 3; }));
    // Row 2 is Lead.
    ASSERT_TRUE(chooseMenuEntry(row(entry, 2)->createContextMenu(), "Add to User Library"));
    ASSERT_TRUE(runEnds(panel));
    EXPECT_TRUE(added.getChildFile("Lead.nam").existsAsFile());
    EXPECT_FALSE(added.getChildFile("Clean.nam").exists());
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(),
              "Successfully added 2 item(s) to User Library.\n(Loaded from: User/Add)");
}

TEST_F(OnlineBrowserTest, FailuresAreShownAsFailures)
{
    // A wrong key: the status says so and nothing is searched.
    useKey("wrong-key");
    auto& panel = makeOnlinePanel();
    switchOnline(panel);
    search(panel, "bright");
    // Waits for this exact status text.
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("Error: invalid API Key."); }));
    ASSERT_TRUE(settle(panel.catalogueClient));
    EXPECT_EQ(requests("/api/v1/tones/search"), 0u);
    ASSERT_NE(online(panel), nullptr);
    // The online section is still built, but it has no rows.
    EXPECT_EQ(online(panel)->getNumSubItems(), 0);

    // A broken search.
    useKey("good-key");
    // The client keeps its key until it is told to reload from settings.
    panel.catalogueClient.reloadFromSettings(processor().getSettings());
    catalogue.intercept = [](const Request& r) -> std::optional<Response> {
        if (r.path == "/api/v1/tones/search")
            return Response::text(500, "oops");
        return std::nullopt;
    };
    statuses.clear();
    search(panel, "bright");
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("Error when searching tones."); }));
    // A 500 reply from the search ends in the error status, and "Results ready." never appears.
    EXPECT_FALSE(statuses.contains("Results ready."));

    // A model list that fails leaves the entry without rows; opening again asks again.
    std::atomic<bool> listsFail { true };
    std::atomic<bool> filesFail { true };
    // Captures the two flags by reference, so the test can turn failures off while the intercept
    // stays in place.
    catalogue.intercept = [&](const Request& r) -> std::optional<Response> {
        if ((r.path == "/api/v1/models" && listsFail) || (r.path.rfind("/files/", 0) == 0 && filesFail))
            return Response::text(500, "oops");
        return std::nullopt;
    };
    search(panel, "bright");
    ASSERT_TRUE(waitForRows(panel, 1));
    auto* entry = row(online(panel), 0);
    entry->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return statuses.contains("Conection error when obtaining models."); }));
    pumpPending();
    // A failed list adds no rows and caches nothing, so the next opening has to ask again.
    EXPECT_EQ(entry->getNumSubItems(), 0);
    EXPECT_TRUE(entry->cachedModels.empty());
    listsFail = false;
    entry->setOpen(false);
    entry->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 3; }));
    // Two list requests: the failed one and the retry.
    EXPECT_EQ(requests("/api/v1/models"), 2u);

    // Downloads that fail: the overlay goes, the status says so, nothing
    // is loaded and no model file is left.
    statuses.clear();
    // filesFail is still true, so every file request gets a 500.
    row(entry, 0)->itemDoubleClicked(clickEvent(panel.tree));
    ASSERT_TRUE(runEnds(panel));
    // The last status is the failure, not a later success.
    EXPECT_EQ(statuses.strings.getLast(), "Download failed.");
    EXPECT_TRUE(loads.isEmpty());
    // No model file is left in Downloads after the failure.
    EXPECT_FALSE(downloads(user, "Bright Amp/Clean.nam").exists());

    // Added to the library, the failure is the report.
    ASSERT_TRUE(chooseMenuEntry(entry->createContextMenu(), "Add to User Library"));
    ASSERT_TRUE(runEnds(panel));
    // The add fails as a whole, with one message and nothing loaded.
    EXPECT_EQ(panel.alertOverlay.messageLabel.getText(), "Could not add the items to User Library.");
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_FALSE(user.getChildFile("Add/Bright Amp/Clean.nam").exists());
}

TEST_F(OnlineBrowserTest, CancelHidesTheOverlayAndKeepsWhatWasWritten)
{
    auto& panel = makeOnlinePanel();
    auto* entry = openedBrightAmp(panel);
    ASSERT_NE(entry, nullptr);
    // Only Crunch's file never answers; every other request is served.
    catalogue.intercept = [](const Request& r) -> std::optional<Response> {
        if (r.path != "/files/100-2.nam")
            return std::nullopt;
        return Response::silent();
    };

    // The missing-file searches leave their own Cancel on the shared overlay.
    bool searchCancelled = false;
    // A handler set before the download; a cancel must not reach it.
    panel.progressOverlay.onCancel = [&] { searchCancelled = true; };

    // The entry downloads in name order, Clean then Crunch, so Clean is already written when
    // Crunch hangs.
    entry->itemDoubleClicked(clickEvent(panel.tree));
    ASSERT_TRUE(pumpUntil([&] { return requests("/files/100-2.nam") == 1u; }));
    EXPECT_TRUE(panel.progressOverlay.isVisible());
    EXPECT_EQ(panel.progressOverlay.messageLabel.getText(), "Downloading: Crunch");
    EXPECT_TRUE(panel.progressOverlay.progressBar.isVisible());
    // The run is halfway, at 2 of 4, while Crunch's request hangs.
    EXPECT_DOUBLE_EQ(panel.progressOverlay.progress, 2.0 / 4.0);

    // Cancelling waits for the download's job, so what it posted is queued
    // by the time the status arrives.
    panel.progressOverlay.cancelButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return ! panel.progressOverlay.isVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return panel.statusLabel.getText() == "Download canceled"; }));
    pumpPending();
    EXPECT_EQ(panel.statusLabel.getText(), "Download canceled");
    // Pressing Cancel did not reach the handler set earlier.
    EXPECT_FALSE(searchCancelled);
    EXPECT_TRUE(loads.isEmpty());
    // The file written before the cancel stays; Crunch leaves no partial file and Lead is never
    // asked for.
    EXPECT_TRUE(downloads(user, "Bright Amp/Clean.nam").existsAsFile());
    EXPECT_FALSE(downloads(user, "Bright Amp/Crunch.nam").exists());
    EXPECT_EQ(requests("/files/100-3.nam"), 0u);

    // The next run starts cleanly.
    catalogue.intercept = nullptr;
    row(entry, 2)->itemDoubleClicked(clickEvent(panel.tree));
    ASSERT_TRUE(runEnds(panel));
    EXPECT_EQ(loads, juce::StringArray({ downloads(user, "Bright Amp/Lead.nam").getFullPathName() }));
}

TEST_F(OnlineBrowserTest, ClosingThePanelDuringADownloadReturnsInTime)
{
    auto& panel = makeOnlinePanel();
    auto* entry = openedBrightAmp(panel);
    ASSERT_NE(entry, nullptr);
    // The download and a search both hang on a catalogue that never answers.
    catalogue.intercept = [](const Request& r) -> std::optional<Response> {
        // Model files and searches hang; logins and lists are answered.
        if (r.path.rfind("/files/", 0) != 0 && r.path != "/api/v1/tones/search")
            return std::nullopt;
        return Response::silent();
    };
    row(entry, 0)->itemDoubleClicked(clickEvent(panel.tree));
    // A second search on top of the one made when the entry was found, which is why two search
    // requests are awaited.
    panel.performOnlineSearch();
    ASSERT_TRUE(pumpUntil([&] { return requests("/files/100-1.nam") == 1u && requests("/api/v1/tones/search") == 2u; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroying the panels destroys their clients while both requests still hang.
    panels.clear();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    // Closing has to return within 2 seconds even though neither request will ever get an answer.
    EXPECT_LT(elapsed, 2000.0);
    // Waits until the destroyed clients have wound down before the load check.
    ASSERT_TRUE(settleGoneClients());
    EXPECT_TRUE(loads.isEmpty());
}

TEST_F(OnlineBrowserTest, CancelAndClosingNeverWaitForANameLookup)
{
    // While this lives, name lookups for hanginglookup::origin() never finish, until release().
    hanginglookup::Hang hang;
    catalogue.addTone({ { "id", 200 }, { "title", "Faraway Cab" }, { "gear", "amp" }, { "a2_models_count", 1 } });
    // The model's file is on the hanging origin, so its download stalls in the name lookup before
    // any request is sent.
    catalogue.addModel(200, { { "id", 1 }, { "name", "Far" }, { "model_url", hanginglookup::origin() + "/far.nam" } });
    auto& panel = makeOnlinePanel();
    auto* entry = onlyEntry(panel, "faraway");
    ASSERT_NE(entry, nullptr);
    entry->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return entry->getNumSubItems() == 1; }));
    const auto elapsedMs = [](double start) { return juce::Time::getMillisecondCounterHiRes() - start; };

    row(entry, 0)->itemDoubleClicked(clickEvent(panel.tree));
    // The download is now stuck inside the lookup.
    ASSERT_TRUE(pumpUntil([] { return hanginglookup::lookups() == 1; }));
    auto start = juce::Time::getMillisecondCounterHiRes();
    panel.progressOverlay.cancelButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return ! panel.progressOverlay.isVisible(); }));
    // Cancel must not wait for the lookup: the overlay goes within 500 ms.
    EXPECT_LT(elapsedMs(start), 500.0);
    // The client is idle even though the lookup's thread is still stuck.
    EXPECT_TRUE(panel.catalogueClient.isIdle());
    EXPECT_TRUE(pumpUntil([&] { return panel.statusLabel.getText() == "Download canceled"; }));

    row(entry, 0)->itemDoubleClicked(clickEvent(panel.tree));
    ASSERT_TRUE(pumpUntil([] { return hanginglookup::lookups() == 2; }));
    start = juce::Time::getMillisecondCounterHiRes();
    // Closing must not wait for the second lookup either: under 500 ms.
    panels.clear();
    EXPECT_LT(elapsedMs(start), 500.0);
    // Only the lookups' threads, which carry the name of the job's, are left.
    EXPECT_EQ(testsupport::threadsNamed("Tone3000Job"), hanginglookup::liveLookupThreads());

    hang.release();
    // Releasing the hang lets the leftover lookup threads end; the test waits up to 30 seconds for
    // them.
    EXPECT_TRUE(hanginglookup::waitForLookupThreadsToEnd(30000));
    ASSERT_TRUE(settleGoneClients());
    EXPECT_TRUE(loads.isEmpty());
}
