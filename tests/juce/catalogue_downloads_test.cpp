// Download runs into the user library against the local fake catalogue: one
// model, a whole entry, an entry added to the library, hostile names,
// failures and cancelling.
#include <gtest/gtest.h>

#include "juce/catalogue_test_support.h"
#include "state/XmlReader.h"
#include "ui/library/CatalogueDownloads.h"
#include "ui/panels/ModelInfoComponent.h"

using namespace cataloguetest;
using fakeweb::Response;

namespace
{
class CatalogueDownloadsTest : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        library = root / "User Library";
        // The library folder is read through this lambda at each run, so a test that reassigns
        // library, as the failure test does with an empty File, changes where the next run writes
        // without building runs again.
        runs = std::make_unique<CatalogueDownloads>(*client, [this] { return library; });
        runs->onProgress = [this](const CatalogueDownloads::Progress& p) { progress.push_back(p); };
        runs->onFinished = [this](const CatalogueDownloads::Outcome& o) { outcomes.push_back(o); };
        // The picture is served to every test, but only entries built with withPicture set point
        // at it.
        catalogue.addFile("/img/picture.png", pictureBytes(), false);
    }

    void TearDown() override
    {
        // The downloads object goes first, while the client it was built on still exists in the
        // base fixture.
        runs.reset();
        CatalogueTest::TearDown();
    }

    // Every entry has id 7, so two calls with the same title describe the same catalogue entry; a
    // test that needs a different entry changes the id. Without a picture, imageUrl stays empty,
    // so the run asks for no picture and writes no Folder Image file.
    ToneItem entry(const juce::String& title, bool withPicture = true) const
    {
        ToneItem t;
        t.id = 7;
        t.title = title;
        t.creator = "tonesmith";
        t.date = "2024-05-01";
        t.gear = "amp";
        t.platform = "nam";
        t.tags = juce::StringArray("x", "y");
        t.license = "CC-BY";
        t.description = "Clean to crunch";
        if (withPicture)
            t.imageUrl = juce::String(catalogue.origin()) + "/img/picture.png";
        return t;
    }

    // A model of its own id served by the catalogue under /files/<file>: a
    // capture of its own (see content()).
    ModelItem served(const juce::String& name, const std::string& file)
    {
        // Each call registers the file and hands out the next id, starting at 1.
        catalogue.addFile("/files/" + file, content(file));
        return ModelItem { ++modelIds, name, juce::String(catalogue.origin()) + "/files/" + juce::String(file), "" };
    }

    // Seeding captureBytes with a hash of the file name gives each served file its own bytes, the
    // same on every call, so a test can tell which model ended up in which written file.
    static std::string content(const std::string& file) { return captureBytes(std::hash<std::string>()(file)); }

    const CatalogueDownloads::Outcome& finished()
    {
        // Waiting, then settling the client, checks that exactly one outcome arrives and no second
        // one comes late.
        EXPECT_TRUE(pumpUntil([this] { return !outcomes.empty(); }));
        EXPECT_TRUE(settle(*client)); // nothing more may follow
        EXPECT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(runs->isRunning());
        static const CatalogueDownloads::Outcome none;
        // Callers keep a copy, because the reference points into outcomes, which the tests clear
        // before the next run; the static default Outcome stands in when nothing arrived, so the
        // checks that follow read its fields instead of indexing an empty vector.
        return outcomes.empty() ? none : outcomes.back();
    }

    // The order in which the catalogue was asked for files.
    std::vector<std::string> fileRequests() const
    {
        std::vector<std::string> paths;
        // rfind with position 0 is a prefix test: only model fetches count, so picture requests
        // under /img/ never change the order compared.
        for (const auto& r : catalogue.http().requests())
            if (r.path.rfind("/files/", 0) == 0)
                paths.push_back(r.path);
        return paths;
    }

    TempFolder root;
    juce::File library;
    std::unique_ptr<CatalogueDownloads> runs;
    std::vector<CatalogueDownloads::Progress> progress;
    std::vector<CatalogueDownloads::Outcome> outcomes;
    // The source of the ids handed out by served().
    int modelIds = 0;
};

TEST_F(CatalogueDownloadsTest, OneModelWithItsPictureAndFolderInformation)
{
    ASSERT_TRUE(login());
    // The expected folder name shows the sanitising: the colon becomes a hyphen and the slash an
    // underscore.
    const auto folder = library.getChildFile("Downloads/Rig- A_B");
    const auto lead = served("Lead", "lead.nam");

    ASSERT_TRUE(runs->downloadAndLoad(lead, entry("Rig: A/B")));
    EXPECT_TRUE(runs->isRunning());
    auto outcome = finished();

    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.mode, CatalogueDownloads::Mode::download);
    EXPECT_EQ(outcome.entryFolder, folder);
    EXPECT_EQ(outcome.fileToLoad, folder.getChildFile("Lead.nam"));
    EXPECT_EQ(outcome.fileToLoad.loadFileAsString().toStdString(), content("lead.nam"));
    // Two files are counted, the model and the picture; the two metadata XML files written beside
    // them are not.
    EXPECT_EQ(outcome.filesWritten(), 2);
    EXPECT_TRUE(outcome.reportMessage.isEmpty());
    EXPECT_EQ(folder.getChildFile("metadata/Folder Image.png").getSize(), (juce::int64) pictureBytes().size());
    EXPECT_EQ(root.allFiles(), juce::StringArray({ "User Library/Downloads/Rig- A_B/Lead.nam",
                                                   "User Library/Downloads/Rig- A_B/metadata/.catalogue.xml",
                                                   "User Library/Downloads/Rig- A_B/metadata/Folder Image.png",
                                                   "User Library/Downloads/Rig- A_B/metadata/folder info.xml" }));

    // A single model reports twice: a negative fraction while preparing, then 0.5 while it
    // downloads.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].message, "Preparing Lead...");
    EXPECT_LT(progress[0].fraction, 0.0);
    EXPECT_EQ(progress[1].message, "Downloading: Lead");
    EXPECT_DOUBLE_EQ(progress[1].fraction, 0.5);

    const auto info = juce::parseXML(folder.getChildFile("metadata/folder info.xml"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getTagName(), "TONE_INFO");
    const char* names[] = { "title", "creator", "date", "gear", "platform", "tags", "license" };
    const char* values[] = { "Rig: A/B", "tonesmith", "2024-05-01", "amp", "nam", "x | y", "CC-BY" };
    // Both the count and the order of attributes are checked, so the description is never an
    // attribute, and the tags are joined with " | ".
    ASSERT_EQ(info->getNumAttributes(), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(info->getAttributeName(i), names[i]);
        EXPECT_EQ(info->getAttributeValue(i), values[i]);
    }
    EXPECT_EQ(info->getChildElementAllSubText("DESCRIPTION", {}), "Clean to crunch");
    // An entry without links writes no LINKS element at all.
    EXPECT_EQ(info->getChildByName("LINKS"), nullptr);

    // Downloaded again, the entry replaces its own picture and model; a
    // picture of another type that the user put there stays.
    folder.getChildFile("metadata/Folder Image.png").replaceWithText("older png");
    folder.getChildFile("metadata/Folder Image.jpg").replaceWithText("the user's jpeg");
    folder.getChildFile("Lead.nam").replaceWithText("older model");
    outcomes.clear();
    // The second run finds the same folder because the record left in metadata names id 7; it does
    // not move on to "Rig- A_B (2)".
    ASSERT_TRUE(runs->downloadAndLoad(lead, entry("Rig: A/B")));
    outcome = finished();
    EXPECT_EQ(outcome.entryFolder, folder);
    EXPECT_EQ(outcome.filesWritten(), 2);
    EXPECT_EQ(folder.getChildFile("Lead.nam").loadFileAsString().toStdString(), content("lead.nam"));
    EXPECT_EQ(folder.getChildFile("metadata/Folder Image.png").getSize(), (juce::int64) pictureBytes().size());
    EXPECT_EQ(folder.getChildFile("metadata/Folder Image.jpg").loadFileAsString(), "the user's jpeg");
}

TEST_F(CatalogueDownloadsTest, APackDownloadsInNameOrderAndLoadsTheFileItWrote)
{
    ASSERT_TRUE(login());
    // Served in the order b, A, a, but fetched as A, a, b: upper case sorts before lower case, and
    // the first model in that order is the one loaded.
    const std::vector<ModelItem> models { served("b", "b.nam"), served("A", "A.nam"), served("a", "a.nam") };
    const auto folder = library.getChildFile("Downloads/Pack");

    ASSERT_TRUE(runs->downloadPackAndLoad(entry("Pack", false), models));
    auto outcome = finished();
    EXPECT_EQ(fileRequests(), (std::vector<std::string> { "/files/A.nam", "/files/a.nam", "/files/b.nam" }));
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.fileToLoad, folder.getChildFile("A.nam"));
    EXPECT_EQ(outcome.filesWritten(), 3);
    EXPECT_EQ(progress.front().message, "Preparing Pack: Pack...");
    // No picture here, so three models give fractions of 0, 1/3 and 2/3 before each fetch, after
    // the preparing report.
    EXPECT_DOUBLE_EQ(progress[1].fraction, 0.0);
    EXPECT_DOUBLE_EQ(progress[3].fraction, 2.0 / 3.0);

    // When the first model fails, the next one written is loaded, never an
    // older file that only shares the beginning of its name.
    folder.getChildFile("A older take.nam").replaceWithText("older");
    // With A.nam gone, an older file whose name merely begins with "A" must not be loaded as if
    // the first model had been written.
    folder.getChildFile("A.nam").deleteFile();
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/files/A.nam")
            return Response::text(500, "oops");
        return std::nullopt;
    };
    outcomes.clear();
    // statuses is kept by the base fixture; clearing it makes lastStatus() show only this run's
    // message.
    statuses.clear();
    ASSERT_TRUE(runs->downloadPackAndLoad(entry("Pack", false), models));
    outcome = finished();
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.fileToLoad, folder.getChildFile("a.nam"));
    EXPECT_EQ(outcome.modelsWritten, 2);
    EXPECT_EQ(lastStatus(), "Download incomplete: 2 of 3 files.");
    // A model that failed leaves no file of its name behind.
    EXPECT_FALSE(folder.getChildFile("A.nam").exists());
}

TEST_F(CatalogueDownloadsTest, AddingToTheLibraryReportsTheFilesActuallyWritten)
{
    ASSERT_TRUE(login());
    const std::vector<ModelItem> models { served("Clean", "c.nam"), served("Crunch", "k.nam"), served("Lead", "l.nam") };

    // Adding to the library writes under Add/<title>, not Downloads.
    ASSERT_TRUE(runs->addOnlineItemToLibrary(entry("Amp"), models));
    auto outcome = finished();
    EXPECT_EQ(outcome.mode, CatalogueDownloads::Mode::addToLibrary);
    EXPECT_EQ(outcome.entryFolder, library.getChildFile("Add/Amp"));
    EXPECT_EQ(outcome.fileToLoad, library.getChildFile("Add/Amp/Clean.nam"));
    EXPECT_EQ(outcome.reportTitle, "Library Update");
    // Four items: three models and the picture.
    EXPECT_EQ(outcome.reportMessage, "Successfully added 4 item(s) to User Library.\n(Loaded from: User/Add)");
    EXPECT_EQ(fileRequests(), (std::vector<std::string> { "/files/c.nam", "/files/k.nam", "/files/l.nam" }));
    EXPECT_EQ(progress.front().message, "Adding to Library: Amp...");
    // Unlike a single download, the first report here has fraction 0, and the next one is 0.25,
    // one of four files.
    EXPECT_DOUBLE_EQ(progress.front().fraction, 0.0);
    EXPECT_DOUBLE_EQ(progress[1].fraction, 0.25);

    // A model and the picture that fail are not counted.
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/files/k.nam" || r.path == "/img/picture.png")
            return Response::text(500, "oops");
        return std::nullopt;
    };
    outcomes.clear();
    ASSERT_TRUE(runs->addOnlineItemToLibrary(entry("Amp"), models));
    outcome = finished();
    // Two of the four files fail, so only the two models that arrived are counted; the run as a
    // whole still reports success.
    EXPECT_EQ(outcome.reportMessage, "Successfully added 2 item(s) to User Library.\n(Loaded from: User/Add)");
}

TEST_F(CatalogueDownloadsTest, AFailedRunIsShownAsAFailureAndLeavesNothingBehind)
{
    ASSERT_TRUE(login());
    // Replies that are no model, each "200 OK"; the picture is no picture.
    const std::vector<ModelItem> models { served("One", "1.nam"), served("Two", "2.nam"), served("Three", "3.nam") };
    // Each reply is "200 OK" but holds no usable model: a login page, a gzip-encoded transfer, a
    // body cut short on a kept-alive connection. The picture request gets a login page too.
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/files/1.nam")
            return hostile::loginPage();
        if (r.path == "/files/2.nam")
            return hostile::gzipTransfer(captureBytes());
        if (r.path == "/files/3.nam")
            return hostile::shortKeptAlive(captureBytes());
        if (r.path == "/img/picture.png")
            return hostile::loginPage();
        return std::nullopt;
    };

    // Both modes run against the same hostile replies and must end alike: nothing written, nothing
    // loaded, and no folder or metadata left behind.
    for (const auto mode : { CatalogueDownloads::Mode::download, CatalogueDownloads::Mode::addToLibrary })
    {
        outcomes.clear();
        statuses.clear();
        ASSERT_TRUE(mode == CatalogueDownloads::Mode::download ? runs->downloadPackAndLoad(entry("Dead"), models)
                                                                : runs->addOnlineItemToLibrary(entry("Dead"), models));
        const auto outcome = finished();
        EXPECT_FALSE(outcome.succeeded());
        EXPECT_EQ(outcome.modelsWritten, 0);
        EXPECT_FALSE(outcome.pictureWritten);
        EXPECT_EQ(outcome.fileToLoad, juce::File());
        EXPECT_EQ(lastStatus(), "Download failed.");
        if (mode == CatalogueDownloads::Mode::addToLibrary)
        {
            // Only the add mode has a report message to check.
            EXPECT_EQ(outcome.reportMessage, "Could not add the items to User Library.");
        }
        EXPECT_EQ(root.allFiles(), juce::StringArray());
        EXPECT_FALSE(outcome.entryFolder.exists());
    }

    // Beside one model that plays, each failure is counted as one.
    catalogue.addFile("/files/good.nam", content("good.nam"));
    auto withGood = models;
    // Id 4 follows the three ids served() has handed out, so it matches none of them.
    withGood.push_back(ModelItem { 4, "Good", juce::String(catalogue.origin()) + "/files/good.nam", "" });
    outcomes.clear();
    ASSERT_TRUE(runs->addOnlineItemToLibrary(entry("Dead"), withGood));
    const auto outcome = finished();
    // The denominator of "1 of 4 files" counts only the models; the picture, which failed as well,
    // is left out of both counts.
    EXPECT_EQ(outcome.modelsWritten, 1);
    EXPECT_EQ(outcome.fileToLoad, library.getChildFile("Add/Dead/Good.nam"));
    EXPECT_EQ(outcome.reportMessage, "Successfully added 1 item(s) to User Library.\n(Loaded from: User/Add)");
    EXPECT_EQ(lastStatus(), "Download incomplete: 1 of 4 files.");
    // Once one model plays, the folder and its metadata stay, without the failed picture.
    EXPECT_EQ(root.allFiles(), juce::StringArray({ "User Library/Add/Dead/Good.nam",
                                                   "User Library/Add/Dead/metadata/.catalogue.xml",
                                                   "User Library/Add/Dead/metadata/folder info.xml" }));

    // Without a user library folder nothing starts.
    library = juce::File();
    statuses.clear();
    // With no library folder the run is refused at once; the failure status arrives later, so it
    // has to be pumped, and it is posted exactly once.
    EXPECT_FALSE(runs->downloadAndLoad(models[0], entry("Dead")));
    EXPECT_TRUE(pumpUntil([&] { return lastStatus() == "Download failed."; }));
    EXPECT_EQ(statuses.size(), 1);
}

TEST_F(CatalogueDownloadsTest, AnEntryNeverReplacesFilesItDidNotWrite)
{
    ASSERT_TRUE(login());
    // The user's own pack, made by "+" from a folder named "Bright Amp".
    const auto own = library.getChildFile("Add/Bright Amp");
    own.getChildFile("metadata").createDirectory();
    own.getChildFile("Lead.nam").replaceWithText("the user's capture");
    own.getChildFile("metadata/folder info.xml").replaceWithText("<TONE_INFO title=\"mine\"/>");
    const auto lead = served("Lead", "lead.nam");

    ASSERT_TRUE(runs->addOnlineItemToLibrary(entry("Bright Amp"), { lead }));
    auto outcome = finished();
    // The title's folder belongs to someone else, so the entry goes to the next free name; the
    // user's model, information and missing picture stay as they were.
    const auto added = library.getChildFile("Add/Bright Amp (2)");
    EXPECT_EQ(outcome.entryFolder, added);
    EXPECT_EQ(outcome.fileToLoad, added.getChildFile("Lead.nam"));
    EXPECT_EQ(outcome.fileToLoad.loadFileAsString().toStdString(), content("lead.nam"));
    EXPECT_EQ(outcome.reportMessage, "Successfully added 2 item(s) to User Library.\n(Loaded from: User/Add)");
    EXPECT_EQ(own.getChildFile("Lead.nam").loadFileAsString(), "the user's capture");
    EXPECT_EQ(own.getChildFile("metadata/folder info.xml").loadFileAsString(), "<TONE_INFO title=\"mine\"/>");
    EXPECT_FALSE(own.getChildFile("metadata/Folder Image.png").exists());

    // Another entry of the same title gets a folder of its own.
    auto other = entry("Bright Amp");
    // A different id with the same title makes a new folder, "(3)", and leaves the "(2)" folder
    // and its model untouched.
    other.id = 8;
    outcomes.clear();
    ASSERT_TRUE(runs->addOnlineItemToLibrary(other, { served("Lead", "other-lead.nam") }));
    outcome = finished();
    EXPECT_EQ(outcome.entryFolder, library.getChildFile("Add/Bright Amp (3)"));
    EXPECT_EQ(added.getChildFile("Lead.nam").loadFileAsString().toStdString(), content("lead.nam"));

    // The first entry again: into its own folder, where it replaces its own
    // model; a file the user put there stays and the model of that name is
    // written beside it.
    added.getChildFile("Crunch.nam").replaceWithText("the user's crunch");
    outcomes.clear();
    ASSERT_TRUE(runs->addOnlineItemToLibrary(entry("Bright Amp"), { lead, served("Crunch", "crunch.nam") }));
    outcome = finished();
    EXPECT_EQ(outcome.entryFolder, added);
    EXPECT_EQ(outcome.fileToLoad, added.getChildFile("Lead.nam"));
    // Three items: Lead, Crunch (2) and the picture.
    EXPECT_EQ(outcome.reportMessage, "Successfully added 3 item(s) to User Library.\n(Loaded from: User/Add)");
    EXPECT_EQ(added.getChildFile("Crunch.nam").loadFileAsString(), "the user's crunch");
    EXPECT_EQ(added.getChildFile("Crunch (2).nam").loadFileAsString().toStdString(), content("crunch.nam"));
    juce::StringArray models;
    for (const auto& path : root.allFiles())
        if (path.endsWith(".nam"))
            models.add(path);
    // The list is in byte order, so "Bright Amp (2)/" comes before "Bright Amp/" because a space
    // sorts before a slash.
    EXPECT_EQ(models, juce::StringArray({ "User Library/Add/Bright Amp (2)/Crunch (2).nam",
                                          "User Library/Add/Bright Amp (2)/Crunch.nam",
                                          "User Library/Add/Bright Amp (2)/Lead.nam",
                                          "User Library/Add/Bright Amp (3)/Lead.nam",
                                          "User Library/Add/Bright Amp/Lead.nam" }));
}

TEST_F(CatalogueDownloadsTest, NamesWithinOneRunNeverCollide)
{
    ASSERT_TRUE(login());
    // Four models, two file names once sanitised.
    const std::vector<ModelItem> models { served("Lead", "1.nam"), served("Lead", "2.nam"), served("Lead*", "3.nam"),
                                          served("Lead?", "4.nam") };
    const auto folder = library.getChildFile("Downloads/Pack");

    // The second run must reuse the four names it wrote the first time, not go on to "(3)" and
    // "(4)".
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        outcomes.clear();
        ASSERT_TRUE(runs->downloadPackAndLoad(entry("Pack", false), models));
        const auto outcome = finished();
        EXPECT_EQ(outcome.modelsWritten, 4);
        EXPECT_EQ(outcome.fileToLoad, folder.getChildFile("Lead.nam"));
        // Run again, each model replaces its own file.
        EXPECT_EQ(root.allFiles(), juce::StringArray({ "User Library/Downloads/Pack/Lead (2).nam",
                                                       "User Library/Downloads/Pack/Lead.nam",
                                                       "User Library/Downloads/Pack/Lead_ (2).nam",
                                                       "User Library/Downloads/Pack/Lead_.nam",
                                                       "User Library/Downloads/Pack/metadata/.catalogue.xml",
                                                       "User Library/Downloads/Pack/metadata/folder info.xml" }));
        // Equal names keep their input order: 1.nam gets the plain name and 2.nam the suffixed
        // one.
        EXPECT_EQ(folder.getChildFile("Lead.nam").loadFileAsString().toStdString(), content("1.nam"));
        EXPECT_EQ(folder.getChildFile("Lead (2).nam").loadFileAsString().toStdString(), content("2.nam"));
        EXPECT_EQ(folder.getChildFile("Lead_.nam").loadFileAsString().toStdString(), content("3.nam"));
        EXPECT_EQ(folder.getChildFile("Lead_ (2).nam").loadFileAsString().toStdString(), content("4.nam"));
    }
}

TEST_F(CatalogueDownloadsTest, HostileNamesStayInsideTheDownloadsFolder)
{
    ASSERT_TRUE(login());
    // 400 one-byte characters, more than the 255-byte file name limit checked below.
    const auto longName = juce::String::repeatedString("x", 400);
    const std::vector<ModelItem> models {
        served("../../../outside", "1.nam"),
        served("~/home", "2.nam"),
        served("..", "3.nam"),
        served("/etc/passwd", "4.nam"),
        served("line\nbreak\tand\x01" "control", "5.nam"),
        served(longName, "6.nam"),
        served("script", "7.sh"),
    };

    for (const auto* title : { "../../../../Escaped", "..", "~", "/", "" })
    {
        SCOPED_TRACE(title);
        outcomes.clear();
        // Every title shares id 7, and even titles that are only dots, a tilde, a slash or nothing
        // at all must produce a folder inside Downloads.
        ASSERT_TRUE(runs->downloadPackAndLoad(entry(title), models));
        const auto outcome = finished();
        EXPECT_EQ(outcome.modelsWritten, (int) models.size());
        EXPECT_TRUE(outcome.entryFolder.isAChildOf(library.getChildFile("Downloads")));
    }

    const auto downloads = library.getChildFile("Downloads");
    for (const auto& path : root.allFiles())
    {
        const auto file = root.folder.getChildFile(path);
        EXPECT_TRUE(file.isAChildOf(downloads)) << path;
        // Each file must sit either directly in an entry folder one level below Downloads or in
        // that folder's metadata folder, so no name produced a deeper path.
        EXPECT_TRUE(file.getParentDirectory().getParentDirectory() == downloads
                    || file.getParentDirectory().getFileName() == "metadata")
            << path;
        EXPECT_LE(file.getFileName().getNumBytesAsUTF8(), 255u) << path;
        const auto extension = file.getFileExtension();
        EXPECT_TRUE(extension == ".nam" || extension == ".xml" || extension == ".png") << path;
    }
    // The traversal title and model name keep their characters, with the separators and leading
    // dots turned into underscores.
    EXPECT_TRUE(downloads.getChildFile("_._.._.._.._Escaped/_._.._.._outside.nam").existsAsFile());
    EXPECT_TRUE(downloads.getChildFile("_/script.nam").existsAsFile());
}

TEST_F(CatalogueDownloadsTest, RunsRefuseWhileOneIsInProgressOrWithoutModels)
{
    ASSERT_TRUE(login());
    const auto model = served("One", "1.nam");

    // A run with no models is refused and never starts.
    EXPECT_FALSE(runs->downloadPackAndLoad(entry("E"), {}));
    EXPECT_FALSE(runs->addOnlineItemToLibrary(entry("E"), {}));
    EXPECT_FALSE(runs->isRunning());

    ASSERT_TRUE(runs->downloadAndLoad(model, entry("E")));
    // While the first run is going, every kind of new run is refused, and none of them leaves a
    // folder behind.
    EXPECT_FALSE(runs->downloadAndLoad(model, entry("Other")));
    EXPECT_FALSE(runs->downloadPackAndLoad(entry("Other"), { model }));
    EXPECT_FALSE(runs->addOnlineItemToLibrary(entry("Other"), { model }));
    finished();
    EXPECT_FALSE(library.getChildFile("Downloads/Other").exists());
    EXPECT_FALSE(library.getChildFile("Add").exists());
}

TEST_F(CatalogueDownloadsTest, CancelEndsTheRunAndKeepsWhatWasWritten)
{
    ASSERT_TRUE(login());
    auto limits = shortLimits();
    // Long timeouts keep the silent reply pending until the cancel, instead of ending the run as a
    // timeout.
    limits.downloadTimeoutMs = 60000;
    limits.downloadDeadlineMs = 120000;
    client->setLimits(limits);
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path != "/files/2.nam")
            return std::nullopt;
        return Response::silent();
    };
    const std::vector<ModelItem> models { served("1", "1.nam"), served("2", "2.nam") };

    ASSERT_TRUE(runs->downloadPackAndLoad(entry("Slow", false), models));
    // Once 2.nam has been asked for, the first model has already been written.
    ASSERT_TRUE(pumpUntil([&] { return catalogue.requestsTo("/files/2.nam").size() == 1; }));

    statuses.clear();
    runs->cancel();
    // cancel() delivers the outcome before returning, with no pumping in between.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].cancelled);
    EXPECT_EQ(outcomes[0].fileToLoad, juce::File());
    EXPECT_FALSE(runs->isRunning());
    // Settling afterwards shows that the pending request produces no second outcome.
    ASSERT_TRUE(settle(*client));
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(statuses, juce::StringArray("Download canceled"));

    const auto folder = library.getChildFile("Downloads/Slow");
    // A cancel keeps what was written: the first model and the metadata stay.
    EXPECT_EQ(folder.getChildFile("1.nam").loadFileAsString().toStdString(), content("1.nam"));
    EXPECT_EQ(root.allFiles(), juce::StringArray("User Library/Downloads/Slow/1.nam",
                                                 "User Library/Downloads/Slow/metadata/.catalogue.xml",
                                                 "User Library/Downloads/Slow/metadata/folder info.xml"));

    // A new run starts cleanly after a cancel.
    catalogue.intercept = nullptr;
    outcomes.clear();
    // The same id 7 and title lead back into the Slow folder, where 2.nam is now written.
    ASSERT_TRUE(runs->downloadAndLoad(models[1], entry("Slow", false)));
    EXPECT_EQ(finished().fileToLoad.loadFileAsString().toStdString(), content("2.nam"));
}

TEST(CatalogueFolderInformation, LinksAreWrittenInOrderAndTheFileIsReplaced)
{
    TempFolder folder;
    ToneItem tone;
    tone.title = "First";
    tone.links = juce::StringArray("https://a.example.com", "https://b.example.com");
    // This static writer produces only the folder information file; the folder listing at the end
    // shows that no catalogue record is written.
    ASSERT_TRUE(CatalogueDownloads::saveToneMetadataToXml(folder.folder, tone));

    tone.title = "Second";
    ASSERT_TRUE(CatalogueDownloads::saveToneMetadataToXml(folder.folder, tone));
    const auto info = juce::parseXML(folder / "metadata/folder info.xml");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getStringAttribute("title"), "Second");
    // Empty tags still give an empty attribute.
    EXPECT_EQ(info->getStringAttribute("tags"), "");
    // The default "missing" would come back if DESCRIPTION were absent, so an empty description
    // still writes the element.
    EXPECT_EQ(info->getChildElementAllSubText("DESCRIPTION", "missing"), "");
    const auto* links = info->getChildByName("LINKS");
    ASSERT_NE(links, nullptr);
    ASSERT_EQ(links->getNumChildElements(), 2);
    EXPECT_EQ(links->getChildElement(0)->getTagName(), "LINK");
    EXPECT_EQ(links->getChildElement(1)->getAllSubText(), "https://b.example.com");
    EXPECT_EQ(folder.allFiles(), juce::StringArray("metadata/folder info.xml"));
}

TEST(CatalogueFolderInformation, EveryKindOfCharacterReadsBack)
{
    // Markup, Latin-1, CJK, an emoji, U+FFFD, controls (C0, DEL, C1), line
    // separators, a byte-order mark, noncharacters; a lone surrogate is no
    // character and is kept as U+FFFD.
    const juce::juce_wchar characters[] = {
        'A',  '&',  '<',  '>',  '"',  '\'', 0xe9,   0x97f3, 0x1f3b8, 0xfffd, 0x01,     0x09,   0x0a,
        0x0d, 0x1f, 0x7f, 0x85, 0x9f, 0x2028, 0xfeff, 0xffff, 0xfdd0,  0x10ffff, 0xd83d, 'z',
    };
    juce::String text, expected;
    for (const auto c : characters)
    {
        text += c;
        // Only the surrogate range is replaced in the expected text; every other value, controls
        // and noncharacters included, must survive the round trip unchanged.
        expected += (c >= 0xd800 && c <= 0xdfff) ? (juce::juce_wchar) 0xfffd : c;
    }

    TempFolder folder;
    ToneItem tone;
    tone.title = text;
    tone.creator = text;
    tone.tags = juce::StringArray(text, text);
    tone.license = text;
    tone.description = text;
    tone.links = juce::StringArray("https://example.com/" + text);
    ASSERT_TRUE(CatalogueDownloads::saveToneMetadataToXml(folder.folder, tone));

    // The file is read back with XmlReader under ModelInfoComponent's size limit, so it has to fit
    // inside that limit.
    const auto info = XmlReader::readFile(folder / "metadata/folder info.xml", ModelInfoComponent::maxFolderInfoBytes);
    ASSERT_NE(info, nullptr);
    // Attributes keep a carriage return as it is; only element text is normalised below.
    EXPECT_EQ(info->getStringAttribute("title"), expected);
    EXPECT_EQ(info->getStringAttribute("creator"), expected);
    EXPECT_EQ(info->getStringAttribute("tags"), expected + " | " + expected);
    EXPECT_EQ(info->getStringAttribute("license"), expected);
    // Text between tags comes back with XML's line ends: a carriage return
    // as a line feed.
    const auto expectedText = expected.replace("\r", "\n");
    EXPECT_EQ(info->getChildElementAllSubText("DESCRIPTION", {}), expectedText);
    const auto* links = info->getChildByName("LINKS");
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->getChildElementAllSubText("LINK", {}), "https://example.com/" + expectedText);

    // The information view shows the title.
    (folder / "Room.wav").replaceWithText("RIFF");
    ModelInfoComponent view;
    view.loadInfo(folder / "Room.wav");
    EXPECT_EQ(view.title.getText(), expected);
}

TEST(CatalogueFolderInformation, AFolderBelongsOnlyToTheEntryItsRecordNames)
{
    TempFolder library;
    ToneItem tone;
    tone.id = 7;
    tone.title = "Rig";
    // The folder this entry would own if its record named it.
    const auto folder = library / "Downloads/Rig";
    // The last two are 7 to JUCE's integer reader, which wraps round.
    const std::pair<const char*, bool> cases[] = {
        { "7", true }, { " +7", true }, { "8", false }, { "", false }, { "4294967303", false }, { "-4294967289", false },
    };
    ASSERT_TRUE(folder.getChildFile("metadata").createDirectory());
    for (const auto& [id, owned] : cases)
    {
        folder.getChildFile(CatalogueDownloads::recordPath)
            .replaceWithText("<CATALOGUE_ENTRY id=\"" + juce::String(id) + "\"/>");
        // Only a record whose id reads as 7 makes the folder this entry's; any other value,
        // including an empty one, sends it on to "Rig (2)".
        EXPECT_EQ(CatalogueDownloads::entryFolderFor(library.folder, CatalogueDownloads::Mode::download, tone),
                  owned ? folder : library / "Downloads/Rig (2)")
            << id;
    }
}
} // namespace
