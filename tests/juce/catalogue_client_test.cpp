// The catalogue client against the local fake catalogue: login, search pages
// and gear filter, model lists over several pages, downloads, and hostile or
// broken replies.
#include <gtest/gtest.h>

#include "juce/catalogue_test_support.h"
#include "juce/hanging_lookup.h"
#include "juce/slot_test_support.h"

using namespace cataloguetest;
using fakeweb::Response;

namespace
{
//==============================================================================
// Login

TEST_F(CatalogueTest, LoginWithTheRightKeyGetsAToken)
{
    // A fresh client holds no token; one successful login stores it and reports the success text.
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_TRUE(login());
    EXPECT_TRUE(client->hasAccessToken());
    EXPECT_EQ(lastStatus(), "Authentication success!");

    // Exactly one request reached the session endpoint: a JSON POST whose body parses to an object
    // holding only the api_key, the good key the test restores after every failing case.
    const auto sent = catalogue.requestsTo("/api/v1/auth/session");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json { { "api_key", "good-key" } }));
}

TEST_F(CatalogueTest, LoginFailuresAreReportedAsFailures)
{
    // Started only to obtain an origin and then stopped, so connecting to that origin is refused.
    fakeweb::HttpServer closed([](auto&) { return Response::text(200, ""); });
    ASSERT_TRUE(closed.start());
    const auto closedOrigin = juce::String(closed.origin());
    closed.stop(); // nothing listens on its port any more

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        const char* status;
    };
    // Each case breaks one thing in a working setup. Every case except the refused connection
    // reports an invalid key: a 500 reply carrying a token, a token holding a line break that
    // would split a header, and a body that is not JSON all count as a rejected login.
    const Case cases[] = {
        { "wrong key", [&] { client->setApiKey("wrong-key"); }, "Error: invalid API Key." },
        { "server error", [&] { catalogue.intercept = [](auto&) { return Response::text(500, "oops"); }; },
          "Error: invalid API Key." },
        { "token in a 500 reply",
          [&] { catalogue.intercept = [](auto&) { return Response::json(R"({"access_token":"x"})", 500); }; },
          "Error: invalid API Key." },
        { "token with a line break",
          [&] { catalogue.intercept = [](auto&) { return Response::json(R"({"access_token":"a\r\nX-Evil: 1"})"); }; },
          "Error: invalid API Key." },
        { "not JSON", [&] { catalogue.intercept = [](auto&) { return Response::text(200, "<html>"); }; },
          "Error: invalid API Key." },
        { "nothing listening", [&] { client->setBaseAddress(closedOrigin); }, "Conection error" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Arranged just before its login and undone after it, so a case's failure does not carry
        // into the next.
        c.arrange();
        EXPECT_FALSE(login());
        EXPECT_FALSE(client->hasAccessToken());
        EXPECT_EQ(lastStatus(), c.status);

        // Back to the working setup: no interception, the good key, the live catalogue.
        catalogue.intercept = nullptr;
        client->setApiKey("good-key");
        client->setBaseAddress(juce::String(catalogue.origin()));
    }
}

TEST_F(CatalogueTest, AChangedKeyEmptiesTheTokenAndTheSameKeyKeepsIt)
{
    ASSERT_TRUE(login());
    // The same key returns false and keeps the token.
    EXPECT_FALSE(client->setApiKey("good-key"));
    EXPECT_TRUE(client->hasAccessToken());
    // A different key returns true and drops the token, and so does an empty key after it.
    EXPECT_TRUE(client->setApiKey("other-key"));
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_TRUE(client->setApiKey(""));
    EXPECT_FALSE(client->hasAccessToken());
}

TEST_F(CatalogueTest, ALoginThatEndsAfterTheKeyChangedStoresNoToken)
{
    // The login is answered only once the key has changed.
    auto keyChanged = std::make_shared<juce::WaitableEvent>(true);
    // The session request is held in the server until the event is signalled, at most 30 s;
    // returning nullopt then lets the fake catalogue answer as usual, with a valid token. The
    // shared_ptr keeps the event alive for the server's thread.
    catalogue.intercept = [keyChanged](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/api/v1/auth/session")
            keyChanged->wait(30000);
        return std::nullopt;
    };
    std::optional<bool> result;
    client->authenticate([&](bool ok) { result = ok; });
    // Waiting for the request first ensures the key changes while the login is in flight, not
    // before it starts.
    ASSERT_TRUE(catalogue.http().waitForRequests(1, 10000));
    client->setApiKey("another-key");
    keyChanged->signal();
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    // The reply carried a valid token for the old key, yet the login reports failure and keeps
    // nothing.
    EXPECT_FALSE(*result);
    EXPECT_FALSE(client->hasAccessToken());
}

//==============================================================================
// Search

TEST_F(CatalogueTest, SearchReturnsThePageAndThePageCount)
{
    // Thirty tones match "rig" and one does not; at 25 a page that is 2 pages, 25 and then 5.
    for (int i = 1; i <= 30; ++i)
        catalogue.addTone(tone(i, "Rig " + std::to_string(i)));
    catalogue.addTone(tone(99, "Other"));
    ASSERT_TRUE(login());

    const auto first = search("rig");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->totalPages, 2);
    ASSERT_EQ(first->tones.size(), 25u);
    EXPECT_EQ(first->tones[0].title, "Rig 1");
    EXPECT_EQ(lastStatus(), "Results ready.");

    const auto second = search("rig", {}, 2);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->tones.size(), 5u);
    // Ids run 1 to 30, so the last entry of page 2 is tone 30.
    EXPECT_EQ(second->tones[4].id, 30);

    const auto sent = catalogue.requestsTo("/api/v1/tones/search");
    ASSERT_EQ(sent.size(), 2u);
    // The parameters go in this order, with the page size of 25 the client asks for.
    const std::vector<std::pair<std::string, std::string>> query { { "query", "rig" }, { "page", "2" }, { "page_size", "25" } };
    EXPECT_EQ(sent[1].query, query);
    // token-1 is the first token the fake catalogue hands out; a second login yields token-2, as
    // the lapsed-token test shows.
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");

    // Search text reaches the catalogue as typed, whatever it holds.
    const juce::String typed = juce::CharPointer_UTF8("Br\xc3\xbcght & =amp+ ?/#");
    ASSERT_TRUE(search(typed));
    EXPECT_EQ(juce::String::fromUTF8(catalogue.requestsTo("/api/v1/tones/search").back().param("query").c_str()), typed);
}

TEST_F(CatalogueTest, GearFilterIsSentAsTheCatalogueNamesIt)
{
    catalogue.addTone(tone(1, "Stack", "amp"));
    catalogue.addTone(tone(2, "Rig", "full-rig"));
    catalogue.addTone(tone(3, "Fuzz", "pedal"));
    ASSERT_TRUE(login());

    // Each row is the panel's filter, the gear parameter expected (nullptr for none) and the ids
    // found. "All Gear Types" and an empty filter send no parameter; "pedal_amp_cab" becomes
    // "full-rig" and "Pedal" is lowercased.
    const std::tuple<const char*, const char*, std::vector<int>> cases[] = {
        { "All Gear Types", nullptr, { 1, 2, 3 } },
        { "", nullptr, { 1, 2, 3 } },
        { "amp", "amp", { 1 } },
        { "pedal_amp_cab", "full-rig", { 2 } },
        { "Pedal", "pedal", { 3 } },
    };
    for (const auto& [filter, sent, ids] : cases)
    {
        const auto result = search("", filter);
        ASSERT_TRUE(result) << filter;
        std::vector<int> found;
        for (const auto& t : result->tones)
            found.push_back(t.id);
        EXPECT_EQ(found, ids) << filter;

        const auto request = catalogue.requestsTo("/api/v1/tones/search").back();
        // Presence is checked apart from the value, so sending a blank gear would not pass for
        // sending none.
        EXPECT_EQ(request.hasParam("gear"), sent != nullptr) << filter;
        if (sent != nullptr)
        {
            EXPECT_EQ(request.param("gear"), sent) << filter;
        }
    }
}

TEST_F(CatalogueTest, EntriesAreReadAsTheCatalogueWritesThem)
{
    // Values in mixed shapes: the id and favourites count as text, makes and tags as objects, one
    // make without a name, and links with a repeat and an empty entry.
    catalogue.addTone({
        { "id", "42" },
        { "title", "Bright Amp" },
        { "a2_models_count", 3 },
        { "images", { "https://img.example.com/a.png", "https://img.example.com/b.png" } },
        { "gear", "amp" },
        { "user", { { "username", "tonesmith" },
                    { "avatar_url", "https://img.example.com/me.png" },
                    { "links", { "https://site.example.com", "", "https://video.example.com" } },
                    { "url", "https://www.example.com/tonesmith" } } },
        { "created_at", "2024-05-01T10:00:00Z" },
        { "downloads_count", 1200 },
        { "platform", "nam" },
        { "makes", { { { "name", "Fender" } }, { { "id", 3 } }, { { "name", "Marshall" } } } },
        { "description", "Clean to crunch" },
        { "license", "CC-BY" },
        { "favorites_count", "17" },
        { "tags", { { { "name", "clean" } }, { { "name", "crunch" } } } },
        { "links", { "https://www.example.com/tonesmith", "https://shop.example.com", "https://shop.example.com" } },
    });
    // A bare entry: no user, no images, and a date without a time.
    catalogue.addTone({ { "id", 43 }, { "title", "Plain" }, { "images", nlohmann::json::array() }, { "created_at", "2024" } });
    ASSERT_TRUE(login());

    const auto result = search("");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->tones.size(), 2u);

    const auto& t = result->tones[0];
    EXPECT_EQ(t.id, 42);
    EXPECT_EQ(t.title, "Bright Amp");
    EXPECT_EQ(t.a2ModelsCount, 3);
    EXPECT_EQ(t.imageUrl, "https://img.example.com/a.png");
    EXPECT_EQ(t.gear, "amp");
    EXPECT_EQ(t.creator, "tonesmith");
    // The date part of the timestamp; a bare "2024" is kept whole, as the second entry shows.
    EXPECT_EQ(t.date, "2024-05-01");
    EXPECT_EQ(t.downloadsCount, 1200);
    EXPECT_EQ(t.platform, "nam");
    // The make carrying only an id is left out.
    EXPECT_EQ(t.makes, juce::StringArray("Fender", "Marshall"));
    EXPECT_EQ(t.description, "Clean to crunch");
    EXPECT_EQ(t.license, "CC-BY");
    EXPECT_EQ(t.avatarUrl, "https://img.example.com/me.png");
    EXPECT_EQ(t.favoritesCount, 17);
    EXPECT_EQ(t.tags, juce::StringArray("clean", "crunch"));
    // The entry's own links, repeats kept; the author's only where new.
    EXPECT_EQ(t.links, juce::StringArray({ "https://www.example.com/tonesmith", "https://shop.example.com",
                                           "https://shop.example.com", "https://site.example.com",
                                           "https://video.example.com" }));

    const auto& plain = result->tones[1];
    // Missing fields give empty strings and an empty list, not a failed search.
    EXPECT_EQ(plain.imageUrl, "");
    EXPECT_EQ(plain.creator, "");
    EXPECT_EQ(plain.date, "2024");
    EXPECT_TRUE(plain.links.isEmpty());
}

TEST_F(CatalogueTest, SearchReplyShapes)
{
    ASSERT_TRUE(login());
    struct Case
    {
        const char* what;
        Response reply;
        size_t tones;
        int pages;
        const char* status;
    };
    // The reply is cut after 20 bytes, so its JSON never closes.
    const auto truncated = [] {
        auto r = Response::json(R"({"data":[{"id":1,"title":"A"}],"total_pages":3})");
        r.delivery = Response::Delivery::truncated;
        r.cutAfter = 20;
        return r;
    }();
    // The title ends in a byte that opens a multibyte sequence with nothing to complete it.
    const auto invalidUtf8 = Response::json(std::string("{\"data\":[{\"id\":1,\"title\":\"A\xC3\"}]}"));
    // 200000 nested arrays that must come back as a failed search.
    const auto deep = Response::json(std::string(200000, '[') + std::string(200000, ']'));

    // total_pages is read from a number or from text and held between 1 and maxSearchPages, with 1
    // when it is missing; every failure gives no tones and one page, yet search still returns a
    // result.
    const Case cases[] = {
        { "no total_pages", Response::json(R"({"data":[{"id":1}]})"), 1, 1, "Results ready." },
        { "seven pages", Response::json(R"({"data":[],"total_pages":7})"), 0, 7, "Results ready." },
        { "pages as text", Response::json(R"({"data":[],"total_pages":"4"})"), 0, 4, "Results ready." },
        { "huge total_pages", Response::json(R"({"data":[],"total_pages":2147483647})"), 0,
          Tone3000Client::maxSearchPages, "Results ready." },
        { "absurd total_pages", Response::json(R"({"data":[],"total_pages":1e300})"), 0,
          Tone3000Client::maxSearchPages, "Results ready." },
        { "negative total_pages", Response::json(R"({"data":[],"total_pages":-4})"), 0, 1, "Results ready." },
        { "no data", Response::json(R"({"message":"nothing"})"), 0, 1, "Results ready." },
        { "server error", Response::json(R"({"data":[{"id":1}],"total_pages":5})", 500), 0, 1,
          "Error when searching tones." },
        { "not found", Response::text(404, "missing"), 0, 1, "Error when searching tones." },
        { "not JSON", Response::text(200, "<html>busy</html>"), 0, 1, "Error when searching tones." },
        { "truncated", truncated, 0, 1, "Error when searching tones." },
        { "invalid UTF-8", invalidUtf8, 0, 1, "Error when searching tones." },
        { "deeply nested", deep, 0, 1, "Error when searching tones." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto reply = c.reply;
        // Copied into the lambda, so each case's intercept owns its reply.
        catalogue.intercept = [reply](const fakeweb::Request& r) -> std::optional<Response> {
            if (r.path == "/api/v1/tones/search")
                return reply;
            return std::nullopt;
        };
        const auto result = search("x");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->tones.size(), c.tones);
        EXPECT_EQ(result->totalPages, c.pages);
        EXPECT_EQ(lastStatus(), c.status);
    }
}

TEST_F(CatalogueTest, ALapsedTokenLogsInOnceMoreAndRepeatsTheRequest)
{
    catalogue.addTone(tone(1, "Rig"));
    ASSERT_TRUE(login());
    // Every token issued so far stops working.
    catalogue.expireTokens();

    const auto result = search("rig");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->tones.size(), 1u);
    EXPECT_EQ(lastStatus(), "Results ready.");
    // A second login follows the rejection and the search is sent once more with the new token.
    EXPECT_EQ(catalogue.loginCount(), 2);

    const auto searches = catalogue.requestsTo("/api/v1/tones/search");
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(searches[1].header("Authorization"), "Bearer token-2");
}

TEST_F(CatalogueTest, OnlyOneLoginIsTriedPerRequest)
{
    ASSERT_TRUE(login());
    // Searches are always refused with 401 while logins still succeed.
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/api/v1/tones/search")
            return Response::json(R"({"error":"unauthorized"})", 401);
        return std::nullopt;
    };

    const auto result = search("rig");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->tones.empty());
    EXPECT_EQ(lastStatus(), "Error when searching tones.");
    // One new login and one repeat, then failure: two logins and two searches, no loop.
    EXPECT_EQ(catalogue.loginCount(), 2);
    EXPECT_EQ(catalogue.requestsTo("/api/v1/tones/search").size(), 2u);
}

TEST_F(CatalogueTest, AServerThatNeverAnswersFailsAfterTheTimeLimit)
{
    // The server takes every request and never answers, so each kind of call must end by its own
    // time limit and report failure.
    catalogue.intercept = [](auto&) { return Response::silent(); };
    EXPECT_FALSE(login());
    EXPECT_EQ(lastStatus(), "Conection error");

    const auto result = search("rig");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->tones.empty());
    EXPECT_EQ(lastStatus(), "Error when searching tones.");

    const auto list = models(1);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(lastStatus(), "Conection error when obtaining models.");

    TempFolder folder;
    const auto written = download(ModelItem { 1, "Amp", juce::String(catalogue.origin()) + "/files/a.nam", "1" },
                                  folder.folder);
    ASSERT_TRUE(written);
    // The download reports failure and the folder stays empty.
    EXPECT_FALSE(written->first);
    EXPECT_TRUE(folder.allFiles().isEmpty());
}

TEST_F(CatalogueTest, CancellingStopsRunningRequestsWithinTheExitTime)
{
    // Time limits far longer than the wait for running jobs: only the
    // interruption can end these requests in time.
    auto limits = shortLimits();
    // Sixty-second limits, so only the cancel can end these requests in time.
    limits.requestTimeoutMs = limits.downloadTimeoutMs = 60000;
    limits.replyDeadlineMs = limits.downloadDeadlineMs = 120000;
    client->setLimits(limits);
    catalogue.intercept = [](auto&) { return Response::silent(); };

    TempFolder folder;
    bool delivered = false;
    client->searchTones("a", {}, 1, [&](auto, int) { delivered = true; });
    client->downloadModel(ModelItem { 1, "Amp", juce::String(catalogue.origin()) + "/files/a.nam", "1" },
                          folder.folder, [&](bool, juce::File) { delivered = true; });
    client->fetchToneModels(1, [&](auto) { delivered = true; }); // still queued
    // Counts every request the server has received; two means the search and the download are both
    // waiting on it.
    ASSERT_TRUE(catalogue.http().waitForRequests(2, 10000));

    statuses.clear();
    // Statuses were cleared first, so after the cancel the one status seen is the pack-analysis
    // text, no callback runs and no file is written.
    EXPECT_TRUE(client->cancelAllJobs());
    ASSERT_TRUE(settle(*client));
    EXPECT_FALSE(delivered);
    EXPECT_EQ(statuses, juce::StringArray("Analyzing pack content..."));
    EXPECT_TRUE(folder.allFiles().isEmpty());

    // The same holds when the client goes with its panel.
    client->searchTones("b", {}, 1, [&](auto, int) { delivered = true; });
    // Three in all: the two cancelled requests and this search.
    ASSERT_TRUE(catalogue.http().waitForRequests(3, 10000));
    // Destroying the client with a request in flight: gone clients must settle and the callback
    // never runs.
    client.reset();
    ASSERT_TRUE(settleGoneClients());
    EXPECT_FALSE(delivered);
}

TEST_F(CatalogueTest, ANameLookupThatHangsHoldsUpNoStopNorTimeLimit)
{
    // Makes the name lookups behind hanginglookup::origin() hang until released; it is held for
    // the whole test.
    hanginglookup::Hang hang;
    // Time limits far longer than the test: only a stop ends these requests.
    auto limits = shortLimits();
    limits.loginTimeoutMs = limits.requestTimeoutMs = 60000;
    limits.replyDeadlineMs = limits.callDeadlineMs = 120000;
    client->setLimits(limits);
    ASSERT_TRUE(client->setBaseAddress(hanginglookup::origin()));
    const auto elapsedMs = [](double start) { return juce::Time::getMillisecondCounterHiRes() - start; };

    bool delivered = false;
    client->authenticate([&](bool) { delivered = true; });
    client->searchTones("a", {}, 1, [&](auto, int) { delivered = true; });
    // Both the login and the search are stuck in a lookup.
    ASSERT_TRUE(pumpUntil([] { return hanginglookup::lookups() == 2; }));
    statuses.clear();
    auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(client->cancelAllJobs());
    // The cancel returns within half a second though both lookups still hang, and the client is
    // idle at once.
    EXPECT_LT(elapsedMs(start), 500.0);
    EXPECT_TRUE(client->isIdle());
    ASSERT_TRUE(settle(*client));
    EXPECT_FALSE(delivered);
    // Neither a callback nor a status arrives for the cancelled jobs.
    EXPECT_TRUE(statuses.isEmpty());

    // A lookup that outlasts the connection time limit fails at the limit.
    limits.loginTimeoutMs = 200;
    client->setLimits(limits);
    // With a 200 ms limit the login fails at the limit instead of waiting for the lookup.
    EXPECT_FALSE(login());
    EXPECT_EQ(lastStatus(), "Conection error");
    EXPECT_EQ(hanginglookup::lookups(), 3);
    // The client left that third lookup running rather than waiting for it, so three lookup
    // threads are alive.
    EXPECT_EQ(hanginglookup::liveLookupThreads(), 3); // still hanging

    // Going with the panel does not wait for one either, and leaves no job
    // thread behind (a lookup's thread carries the name of the job's).
    client->searchTones("b", {}, 1, [&](auto, int) { delivered = true; });
    ASSERT_TRUE(pumpUntil([] { return hanginglookup::lookups() == 4; }));
    start = juce::Time::getMillisecondCounterHiRes();
    client.reset();
    // Destroying the client also returns within half a second while a fourth lookup hangs.
    EXPECT_LT(elapsedMs(start), 500.0);
    EXPECT_EQ(testsupport::threadsNamed("Tone3000Job"), hanginglookup::liveLookupThreads());

    // Once the resolver gives up, the lookups' threads end by themselves.
    hang.release();
    // Once released, every lookup thread ends within 30 s; only then are gone clients settled and
    // nothing has been delivered.
    EXPECT_TRUE(hanginglookup::waitForLookupThreadsToEnd(30000));
    ASSERT_TRUE(settleGoneClients());
    EXPECT_FALSE(delivered);
}

TEST_F(CatalogueTest, NothingArrivesOnceTheClientIsGone)
{
    catalogue.addTone(tone(1, "Rig"));
    ASSERT_TRUE(login());
    bool delivered = false;
    client->searchTones("rig", {}, 1, [&](auto, int) { delivered = true; });
    // A status update is posted as well, so the test also checks that no status reaches a client
    // that is gone.
    client->updateStatus("late");
    // The login and the search.
    ASSERT_TRUE(catalogue.http().waitForRequests(2, 10000));
    // The reply is posted, not yet delivered.
    for (int i = 0; i < 30000 && ! client->isIdle(); ++i)
        juce::Thread::sleep(1);
    // Idle means the job has finished and its reply is posted; only the delivery is left.
    ASSERT_TRUE(client->isIdle());
    statuses.clear();
    client.reset();
    // Runs the posted messages after the client is destroyed: neither the results nor the "late"
    // status arrive.
    testsupport::deliverPosted();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(statuses.isEmpty());
}

//==============================================================================
// Model lists

TEST_F(CatalogueTest, ModelListsAreReadOverEveryPage)
{
    // 250 models at 100 a page make three pages, the last holding 50.
    for (int i = 0; i < 250; ++i)
        catalogue.addModel(7, model(1000 + i, "Take " + std::to_string(i), "/files/" + std::to_string(i) + ".nam"));
    ASSERT_TRUE(login());

    const auto list = models(7);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 250u);
    EXPECT_EQ((*list)[0].id, 1000);
    EXPECT_EQ((*list)[249].name, "Take 249");
    // The model URL is the catalogue's origin followed by the path given.
    EXPECT_EQ((*list)[3].modelUrl, juce::String(catalogue.origin()) + "/files/3.nam");
    EXPECT_EQ((*list)[3].size, "100");
    EXPECT_TRUE(statuses.contains("Analyzing pack content..."));

    const auto sent = catalogue.requestsTo("/api/v1/models");
    ASSERT_EQ(sent.size(), 3u);
    // The third request's parameters in this order, including the architecture filter.
    const std::vector<std::pair<std::string, std::string>> third {
        { "tone_id", "7" }, { "page_size", "100" }, { "page", "3" }, { "architecture", "2" }
    };
    EXPECT_EQ(sent[2].query, third);
    EXPECT_EQ(sent[2].header("Authorization"), "Bearer token-1");
}

TEST_F(CatalogueTest, ModelListPageCountsAreBounded)
{
    ASSERT_TRUE(login());

    // Every page holds a model and claims billions of pages.
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path != "/api/v1/models")
            return std::nullopt;
        return Response::json(R"({"data":[{"id":)" + r.param("page") + R"(,"name":"m"}],"total_pages":2147483647})");
    };
    auto list = models(1);
    ASSERT_TRUE(list);
    // One model per page, so the list length and the request count both equal maxModelPages.
    EXPECT_EQ(list->size(), (size_t) Tone3000Client::maxModelPages);
    EXPECT_EQ(catalogue.requestsTo("/api/v1/models").size(), (size_t) Tone3000Client::maxModelPages);

    // A page without models ends the list whatever the count says.
    catalogue.intercept = [](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path != "/api/v1/models")
            return std::nullopt;
        if (r.param("page") == "1")
            return Response::json(R"({"data":[{"id":1}],"total_pages":1000})");
        return Response::json(R"({"data":[],"total_pages":1000})");
    };
    list = models(2);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
}

TEST_F(CatalogueTest, AFailedPageFailsTheWholeList)
{
    // 150 models make two pages, 100 and 50.
    for (int i = 0; i < 150; ++i)
        catalogue.addModel(7, model(i, "m", "/files/m.nam"));
    ASSERT_TRUE(login());

    // Page 2 fails either with an error status or with text that is not JSON; the 100 models from
    // page 1 are thrown away too.
    for (const auto& reply : { Response::text(500, "oops"), Response::text(200, "not json") })
    {
        catalogue.intercept = [reply](const fakeweb::Request& r) -> std::optional<Response> {
            if (r.path == "/api/v1/models" && r.param("page") == "2")
                return reply;
            return std::nullopt;
        };
        const auto list = models(7);
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->empty());
        EXPECT_EQ(lastStatus(), "Conection error when obtaining models.");
    }
}

//==============================================================================
// Replies that would hold memory or time without end

// Limits small enough for a test: one second for a whole call, and caps a
// handful of pages reach.
Tone3000Client::Limits tightLimits()
{
    auto limits = shortLimits();
    // One second for any reply and for a whole call.
    limits.replyDeadlineMs = limits.callDeadlineMs = 1000;
    // 51 entries on a page break this cap.
    limits.maxSearchEntries = 50;
    // Two full pages of 100 already pass 150.
    limits.maxModels = 150;
    // 3000 values from manyValues pass this while staying under the byte cap.
    limits.maxReplyValues = 2000;
    limits.maxReplyBytes = 64 * 1024;
    return limits;
}

// A page of count entries or models, claiming totalPages pages.
std::string pageOf(int count, int totalPages, size_t nameLength = 4)
{
    // Each entry has both a title and a name with a model_url, so one page serves as search
    // results or as a model list.
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        data.push_back({ { "id", i + 1 },
                         { "title", "Rig" },
                         { "name", std::string(nameLength, 'n') },
                         { "model_url", "https://x.example.com/m.nam" } });
    return nlohmann::json { { "data", data }, { "total_pages", totalPages } }.dump();
}

// Within the byte cap, but thousands of values none of which is an entry.
std::string manyValues(int count)
{
    // With count 3 the text is {"data":[],"junk":[[],[],[]]}; each added value costs three bytes,
    // so 3000 of them make about 9 kB.
    std::string text = R"({"data":[],"junk":[[])";
    for (int i = 1; i < count; ++i)
        text += ",[]";
    return text + "]}";
}

TEST_F(CatalogueTest, HostileRepliesEndWithinTheirBoundsWithTheFailureText)
{
    ASSERT_TRUE(login());
    client->setLimits(tightLimits());

    // 16 kB at 150 bytes a second would take nearly two minutes.
    const auto dripped = Response::dripping(Response::json(pageOf(200, 1)), 150);
    // Keeps the page over the size the comment above relies on.
    ASSERT_GT(pageOf(200, 1).size(), 15000u);
    struct Case
    {
        const char* what;
        const char* path;
        Response reply;
    };
    // Gzip transfer coding and a body shorter than declared on a kept-alive connection must fail.
    // pageOf(100, 50) passes 150 models on page 2; 5 names of 5000 characters make about 25 kB a
    // page, so three pages pass 64 KiB; the slow pages drip at 2000 bytes a second.
    const Case cases[] = {
        { "search dripping", "/api/v1/tones/search", dripped },
        { "search compressed", "/api/v1/tones/search", hostile::gzipTransfer(pageOf(10, 1)) },
        { "search cut short on a kept-alive connection", "/api/v1/tones/search", hostile::shortKeptAlive(pageOf(10, 1)) },
        { "search with more entries than kept", "/api/v1/tones/search", Response::json(pageOf(51, 1)) },
        { "search of thousands of values", "/api/v1/tones/search", Response::json(manyValues(3000)) },
        { "model list dripping", "/api/v1/models", dripped },
        { "model list compressed", "/api/v1/models", hostile::gzipTransfer(pageOf(10, 1)) },
        { "model list cut short on a kept-alive connection", "/api/v1/models", hostile::shortKeptAlive(pageOf(10, 1)) },
        { "model list longer than kept", "/api/v1/models", Response::json(pageOf(100, 50)) },
        { "model list larger than its byte cap", "/api/v1/models", Response::json(pageOf(5, 50, 5000)) },
        // Each page within its own limits, the whole list not.
        { "model list of slow pages", "/api/v1/models", Response::dripping(Response::json(pageOf(5, 50)), 2000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = c.path;
        const auto reply = c.reply;
        // Path and reply are captured by value, so the intercept owns them.
        catalogue.intercept = [path, reply](const fakeweb::Request& r) -> std::optional<Response> {
            if (r.path == path)
                return reply;
            return std::nullopt;
        };
        // Requests are counted from here, so earlier cases do not add to the bound below.
        const auto before = catalogue.requestsTo(path).size();
        if (path == "/api/v1/models")
        {
            const auto list = models(1);
            ASSERT_TRUE(list);
            EXPECT_TRUE(list->empty());
            EXPECT_EQ(lastStatus(), "Conection error when obtaining models.");
        }
        else
        {
            const auto result = search("rig");
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->tones.empty());
            // A failed search reports one page.
            EXPECT_EQ(result->totalPages, 1);
            EXPECT_EQ(lastStatus(), "Error when searching tones.");
        }
        // A list that goes on is given up long before its last page.
        EXPECT_LE(catalogue.requestsTo(path).size() - before, 10u);
    }
}

TEST_F(CatalogueTest, ClosingWhileAHugeReplyIsReadDeliversNothing)
{
    // Hundreds of thousands of entries, all to be kept: reading them takes
    // far longer than the close waits.
    auto limits = shortLimits();
    // Both caps are raised to ten million so no limit rejects the reply and only the close can
    // stop it.
    limits.maxSearchEntries = limits.maxReplyValues = 10000000;
    // A busy machine may take a while to serve megabytes: only the close
    // is meant to end this request.
    limits.requestTimeoutMs = 30000;
    client->setLimits(limits);
    std::string reply = R"({"total_pages":1,"data":[)";
    // 600000 entries of {"id":1}, about 4.8 MB of reply.
    for (int i = 0; i < 600000; ++i)
        reply += i == 0 ? R"({"id":1})" : R"(,{"id":1})";
    reply += "]}";
    catalogue.intercept = [&reply](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/api/v1/tones/search")
            return Response::json(reply);
        return std::nullopt;
    };
    ASSERT_TRUE(login());

    bool delivered = false;
    client->searchTones("rig", {}, 1, [&](auto, int) { delivered = true; });
    // Two replies sent: the login's and the search's, so the body is being read when the client
    // goes; statuses are printed if the wait fails.
    ASSERT_TRUE(catalogue.http().waitForReplies(2, 30000)) << statuses.joinIntoString(" | ");
    statuses.clear();
    client.reset();
    ASSERT_TRUE(settleGoneClients());
    // Nothing is delivered and no status appears after the client is destroyed.
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(statuses.isEmpty());
}

//==============================================================================
// Worker threads

TEST(CatalogueJobQueue, GoingAwayNeverKillsAJobNorWaitsPastItsBound)
{
    struct Shared
    {
        // Atomics shared by the job and the test, held through a shared_ptr so they outlive the
        // queue.
        std::atomic<bool> started { false }, released { false }, ended { false }, stopSeen { false },
            droppedRan { false };
    };
    auto shared = std::make_shared<Shared>();
    {
        // A single worker, so the second job can only wait behind the first.
        catalogue::JobQueue queue(1, "test", 50);
        // A job that ignores the stop until the test lets it go; it holds
        // what it uses.
        queue.add([shared](catalogue::JobQueue::Job& job) {
            shared->started = true;
            while (!shared->released)
                juce::Thread::sleep(1);
            // A megabyte allocated and used after the queue is gone: the job still works with what
            // it holds.
            std::vector<char> work(1 << 20, 'x');
            // Read once the test releases it, after the queue's destruction.
            shared->stopSeen = job.shouldExit();
            shared->ended = work.back() == 'x';
        });
        // Queued behind the blocked job on the only worker; it must never run.
        queue.add([shared](catalogue::JobQueue::Job&) { shared->droppedRan = true; });
        // Wait for the first job to start, then leave the scope so the queue is destroyed under
        // it.
        ASSERT_TRUE(pumpUntil([&] { return shared->started.load(); }));
    }
    // The queue is gone and the job still runs.
    EXPECT_FALSE(shared->ended);
    shared->released = true;
    ASSERT_TRUE(pumpUntil([&] { return shared->ended.load(); }));
    // The job sees the stop once it checks, and the queued job was dropped.
    EXPECT_TRUE(shared->stopSeen);
    EXPECT_FALSE(shared->droppedRan);
}

TEST(CatalogueJobQueue, StoppedJobsEndAndAThrowingJobLeavesTheQueueWorking)
{
    std::atomic<int> running { 0 };
    std::atomic<bool> afterThrow { false };
    // Two workers, so both looping jobs run at once.
    catalogue::JobQueue queue(2, "test");
    for (int i = 0; i < 2; ++i)
        queue.add([&](catalogue::JobQueue::Job& job) {
            ++running;
            while (!job.shouldExit())
                juce::Thread::sleep(1);
        });
    ASSERT_TRUE(pumpUntil([&] { return running == 2; }));
    // stopAll must end both within 30 s and report success.
    EXPECT_TRUE(queue.stopAll(30000));

    // A job that throws, on the queue that has just been stopped.
    queue.add([](catalogue::JobQueue::Job&) { throw std::bad_alloc(); });
    // True only when this job runs and sees no stop pending, so a throwing job and an earlier
    // stopAll leave the queue working.
    queue.add([&](catalogue::JobQueue::Job& job) { afterThrow = !job.shouldExit(); });
    EXPECT_TRUE(pumpUntil([&] { return afterThrow.load(); }));
}

//==============================================================================
// Downloads

TEST_F(CatalogueTest, AModelIsWrittenUnderItsSanitisedNameReplacingAnOlderFile)
{
    catalogue.addFile("/files/m.nam", captureBytes());
    ASSERT_TRUE(login());
    TempFolder folder;
    // The sanitised name: ':' became '-', and '/' and '?' became '_'.
    const auto target = folder / "Amp- Drive_Lead_.nam";
    // A longer older file, which the download must replace completely without leaving a tail.
    target.replaceWithText("an older and much longer file that must not stay in front");

    const auto result = download(ModelItem { 5, "Amp: Drive/Lead?", juce::String(catalogue.origin()) + "/files/m.nam", "" },
                                 folder.folder);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first);
    EXPECT_EQ(result->second, target);
    EXPECT_EQ(target.loadFileAsString().toStdString(), captureBytes());
    EXPECT_EQ(folder.allFiles(), juce::StringArray("Amp- Drive_Lead_.nam"));
    // The catalogue's own file is fetched with the token.
    EXPECT_EQ(catalogue.requestsTo("/files/m.nam").back().header("Authorization"), "Bearer token-1");

    // A download that may not replace anything leaves a file that is there.
    std::optional<std::pair<bool, juce::File>> placed;
    const ModelItem other { 6, "Other", juce::String(catalogue.origin()) + "/files/m.nam", "" };
    (folder / "Taken.nam").replaceWithText("the user's file");
    // With replacing not allowed, an existing file is kept and the download reports failure.
    client->downloadModelTo(other, folder / "Taken.nam", false, [&](bool ok, juce::File f) { placed = std::make_pair(ok, f); });
    ASSERT_TRUE(pumpUntil([&] { return placed.has_value(); }));
    EXPECT_FALSE(placed->first);
    EXPECT_EQ((folder / "Taken.nam").loadFileAsString(), "the user's file");
    placed.reset();
    // The same download to a free name succeeds.
    client->downloadModelTo(other, folder / "Free.nam", false, [&](bool ok, juce::File f) { placed = std::make_pair(ok, f); });
    ASSERT_TRUE(pumpUntil([&] { return placed.has_value(); }));
    EXPECT_TRUE(placed->first);
    EXPECT_EQ((folder / "Free.nam").loadFileAsString().toStdString(), captureBytes());
    // Three files: nothing else was written along the way.
    EXPECT_EQ(folder.allFiles(), juce::StringArray("Amp- Drive_Lead_.nam", "Free.nam", "Taken.nam"));

    // No folder is no place to write to.
    const auto nowhere = download(ModelItem { 6, "Amp", juce::String(catalogue.origin()) + "/files/m.nam", "" },
                                  juce::File());
    ASSERT_TRUE(nowhere);
    // A default File names no folder, so nothing is written and the download fails.
    EXPECT_FALSE(nowhere->first);
}

TEST_F(CatalogueTest, FailedDownloadsLeaveNoFile)
{
    catalogue.addFile("/files/big.nam", std::string(5000, 'x'));
    catalogue.addFile("/files/empty.nam", "");
    catalogue.addFile("/files/small.nam", captureBytes());
    ASSERT_TRUE(login());
    TempFolder folder;
    (folder / "Kept.nam").replaceWithText("earlier download");

    auto limits = shortLimits();
    // The capture fits under 4096 bytes (checked below); big.nam's 5000 do not.
    limits.maxModelBytes = 4096;
    client->setLimits(limits);
    ASSERT_LT(captureBytes().size(), 4096u);

    const auto capture = captureBytes();
    // Half the capture is sent and then the connection ends.
    const auto truncated = [&] {
        auto r = Response::json(capture);
        r.delivery = Response::Delivery::truncated;
        r.cutAfter = capture.size() / 2;
        return r;
    }();
    struct Case
    {
        const char* what;
        const char* path;
        std::optional<Response> reply;
        std::function<void()> arrange;
    };
    // A nullopt reply lets the catalogue serve its file as usual. The unauthorised case changes
    // the catalogue's key and expires the tokens, so the token lapses and a new login fails; it
    // comes last, as the catalogue keeps the changed key.
    const Case cases[] = {
        { "server error", "/files/small.nam", Response::text(500, "oops"), {} },
        { "not found", "/files/missing.nam", {}, {} },
        { "truncated body", "/files/small.nam", truncated, {} },
        { "short body on a kept-alive connection", "/files/small.nam", hostile::shortKeptAlive(capture), {} },
        { "larger than allowed", "/files/big.nam", {}, {} },
        { "empty body", "/files/empty.nam", {}, {} },
        { "log-in page", "/files/small.nam", hostile::loginPage(), {} },
        { "JSON that is no capture", "/files/small.nam", Response::json(R"({"version":"0.5.4","architecture":"x"})"), {} },
        { "gzip transfer coding", "/files/small.nam", hostile::gzipTransfer(capture), {} },
        { "gzip content coding", "/files/small.nam", hostile::gzipContent(capture), {} },
        { "unauthorised", "/files/small.nam", {}, [&] { catalogue.setApiKey("changed"); catalogue.expireTokens(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.arrange)
            c.arrange();
        const auto reply = c.reply;
        // Every request gets this case's reply.
        catalogue.intercept = [reply](auto&) { return reply; };
        // The item is named Kept, so a success would overwrite Kept.nam; the old content and a
        // folder holding only that file show that no part of a failed download stays behind.
        const auto result = download(ModelItem { 1, "Kept", juce::String(catalogue.origin()) + c.path, "" }, folder.folder);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->first);
        EXPECT_EQ((folder / "Kept.nam").loadFileAsString(), "earlier download");
        EXPECT_EQ(folder.allFiles(), juce::StringArray("Kept.nam"));
        catalogue.intercept = nullptr;
    }
}

// The download keeps an impulse response exactly when a slot plays it: one
// cut short (a copy that stopped early on the catalogue's side) plays the
// frames it holds, one without a frame or a format does not.
TEST_F(CatalogueTest, ADownloadedImpulseResponseIsKeptWhenASlotPlaysIt)
{
    TempFolder made;
    // Writes 4800 samples, 0.1 s at 48 kHz, of a decaying sine as a mono 24-bit WAV or AIFF and
    // returns the file's bytes.
    const auto write = [&](const juce::String& name, bool aiff) {
        const auto file = made / name;
        juce::AudioBuffer<float> buffer(1, 4800);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.5f * std::sin(0.05f * (float) i) * std::exp(-0.001f * (float) i));
        std::unique_ptr<juce::AudioFormat> format;
        if (aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(stream.release(), 48000.0, 1, 24, {}, 0));
        EXPECT_TRUE(writer != nullptr && writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
        // Destroying the writer finishes and closes the file before its bytes are read back.
        writer.reset();
        juce::MemoryBlock data;
        file.loadFileAsData(data);
        return std::string(static_cast<const char*>(data.getData()), data.getSize());
    };
    const auto wav = write("ir.wav", false);
    const auto aiff = write("ir.aiff", true);
    // Offset of the data chunk's id; its size field follows.
    const auto dataAt = wav.find("data");
    ASSERT_NE(dataAt, std::string::npos);
    auto streamed = wav;
    // The four size bytes after "data" all set to 0xff, a size far beyond the file.
    streamed.replace(dataAt + 4, 4, std::string(4, '\xff'));
    auto noFormat = wav;
    // The "fmt " chunk's id is renamed, so no format chunk is found.
    noFormat.replace(noFormat.find("fmt "), 4, "junk");

    struct Case
    {
        const char* name;
        std::string bytes;
        bool kept;
    };
    // Dropping the last 300 bytes leaves whole frames to play. The header-only copy ends 2 bytes
    // past the data size, short of one 3-byte frame of 24-bit mono, so it holds none.
    const Case cases[] = {
        { "cut.wav", wav.substr(0, wav.size() - 300), true },
        { "cut.aiff", aiff.substr(0, aiff.size() - 300), true },
        { "streamed.wav", streamed, true },
        { "header-only.wav", wav.substr(0, dataAt + 8 + 2), false },
        { "no-format.wav", noFormat, false },
    };
    for (const auto& c : cases)
        catalogue.addFile(std::string("/files/") + c.name, c.bytes);
    ASSERT_TRUE(login());

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::String name(c.name);
        // The item's name without its extension, such as "cut" from "cut.wav".
        const ModelItem item { 1, name.upToLastOccurrenceOf(".", false, false),
                               juce::String(catalogue.origin()) + "/files/" + name,
                               "" };
        const auto result = download(item, folder.folder);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->first, c.kept);
        // Success and the file being there both follow the expected verdict.
        EXPECT_EQ(result->second.existsAsFile(), c.kept);

        // What a slot makes of the same bytes.
        const auto copy = made / name;
        ASSERT_TRUE(copy.replaceWithData(c.bytes.data(), c.bytes.size()));
        slottest::Rig rig;
        // A slot fed the same bytes must reach the same verdict as the download.
        EXPECT_EQ(rig.slot.loadIRFromFile(0, copy, false), c.kept);
    }
}

TEST_F(CatalogueTest, TheTokenNeverLeavesForAnotherHost)
{
    // Each address of the other host serves its own capture.
    const auto foreignModel = [](const std::string& path) { return captureBytes(path.size()); };
    fakeweb::HttpServer foreign([&](const fakeweb::Request& r) {
        auto response = Response::json(foreignModel(r.path));
        response.contentType = "application/octet-stream";
        return response;
    });
    ASSERT_TRUE(foreign.start());
    // moved.nam redirects to the other host, moved-here.nam to a file of the catalogue.
    catalogue.intercept = [&](const fakeweb::Request& r) -> std::optional<Response> {
        if (r.path == "/files/moved.nam")
            return Response::redirect(foreign.origin() + "/moved.nam");
        if (r.path == "/files/moved-here.nam")
            return Response::redirect("/files/own.nam");
        return std::nullopt;
    };
    catalogue.addFile("/files/own.nam", captureBytes(99));
    ASSERT_TRUE(login());
    TempFolder folder;

    // A model elsewhere is fetched without the token, also after a redirect.
    auto result = download(ModelItem { 1, "Elsewhere", juce::String(foreign.origin()) + "/a.nam", "" }, folder.folder);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first);
    // The bytes of /a.nam, fetched straight from the other host.
    EXPECT_EQ(result->second.loadFileAsString().toStdString(), foreignModel("/a.nam"));

    result = download(ModelItem { 2, "Moved", juce::String(catalogue.origin()) + "/files/moved.nam", "" }, folder.folder);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first);
    // The redirect was followed to the other host's /moved.nam.
    EXPECT_EQ(result->second.loadFileAsString().toStdString(), foreignModel("/moved.nam"));

    // A redirect within the catalogue keeps it.
    result = download(ModelItem { 3, "Own", juce::String(catalogue.origin()) + "/files/moved-here.nam", "" },
                      folder.folder);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first);
    // A redirect inside the catalogue ends at own.nam, with the bytes of 99.
    EXPECT_EQ(result->second.loadFileAsString().toStdString(), captureBytes(99));

    // The other host saw exactly /a.nam and /moved.nam, neither carrying Authorization.
    ASSERT_EQ(foreign.requestCount(), 2u);
    for (const auto& r : foreign.requests())
        EXPECT_FALSE(r.hasHeader("Authorization")) << r.path;
    // The redirect inside the catalogue kept the token.
    EXPECT_EQ(catalogue.requestsTo("/files/own.nam").back().header("Authorization"), "Bearer token-1");

    // Plain http off this machine and other schemes are refused outright.
    for (const auto* url : { "http://catalogue.example.com/a.nam", "file:///etc/passwd", "ftp://x.example.com/a.nam", "" })
    {
        result = download(ModelItem { 4, "Refused", url, "" }, folder.folder);
        ASSERT_TRUE(result);
        // Each address is refused without a download.
        EXPECT_FALSE(result->first) << url;
    }
    // None of them reached the other host.
    EXPECT_EQ(foreign.requestCount(), 2u);
    foreign.stop();
}

// Sets (or with nullptr removes) an environment variable for the life of
// the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variable, const char* value) : name(variable)
    {
        // The old value is copied because setenv may change what getenv's pointer shows.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Restores the earlier value, or removes the variable if there was none.
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name;
    std::optional<std::string> previous;
};

TEST_F(CatalogueTest, PlainHttpNeverGoesThroughAProxy)
{
    // Answers every request with 502, so any request that went through it would fail.
    fakeweb::HttpServer proxy([](const fakeweb::Request&) { return Response::text(502, "from the proxy"); });
    ASSERT_TRUE(proxy.start());
    // Destroyed in reverse order at the end of the test, restoring the environment; both no_proxy
    // spellings are removed, so the environment lists no host to bypass the proxy.
    const ScopedEnvironment environment[] = { { "no_proxy", nullptr },
                                              { "NO_PROXY", nullptr },
                                              { "http_proxy", proxy.origin().c_str() },
                                              { "https_proxy", proxy.origin().c_str() } };

    // The loopback catalogue is reached directly, token and all.
    catalogue.addTone(tone(1, "Rig"));
    ASSERT_TRUE(login());
    const auto result = search("rig");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->tones.size(), 1u);
    ASSERT_EQ(catalogue.requestsTo("/api/v1/tones/search").size(), 1u);
    EXPECT_EQ(catalogue.requestsTo("/api/v1/tones/search")[0].header("Authorization"), "Bearer token-1");
    // The proxy received nothing.
    EXPECT_EQ(proxy.requestCount(), 0u);

    // https still goes through the environment's proxy, as a tunnel.
    ASSERT_TRUE(client->setBaseAddress("https://catalogue.example"));
    // The proxy answers CONNECT with 502, so the login fails.
    EXPECT_FALSE(login());
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A tunnel to the host's port 443, without the token.
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].target, "catalogue.example:443");
    EXPECT_FALSE(proxy.requests()[0].hasHeader("Authorization"));
}

TEST_F(CatalogueTest, PicturesAreFetchedWithoutTheTokenUnderTheirType)
{
    catalogue.addFile("/img/a.PNG", pictureBytes(), false);
    catalogue.addFile("/img/b.png.webp", pictureBytes(), false);
    catalogue.addFile("/img/login.png", "<html>Please log in</html>", false);
    ASSERT_TRUE(login());
    TempFolder folder;

    // Saved as preview_image with the last extension lowercased: "a.PNG" gives png and
    // "b.png.webp" gives webp.
    for (const auto& [path, name] : { std::pair { "/img/a.PNG", "preview_image.png" },
                                      std::pair { "/img/b.png.webp", "preview_image.webp" } })
    {
        std::optional<std::pair<bool, juce::File>> result;
        client->downloadImage(juce::String(catalogue.origin()) + path, folder.folder,
                              [&](bool ok, juce::File file) { result = std::make_pair(ok, file); });
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(result->first);
        EXPECT_EQ(result->second, folder / name);
        // The saved file is as long as the bytes served.
        EXPECT_EQ(result->second.getSize(), (juce::int64) pictureBytes().size());
        EXPECT_FALSE(catalogue.requestsTo(path).back().hasHeader("Authorization"));
    }

    // What does not decode as a picture is not kept.
    std::optional<bool> decoded;
    (folder / "preview_image.png").deleteFile();
    // The png was deleted first, so an HTML page kept under that name would show.
    client->downloadImage(juce::String(catalogue.origin()) + "/img/login.png", folder.folder,
                          [&](bool ok, juce::File) { decoded = ok; });
    ASSERT_TRUE(pumpUntil([&] { return decoded.has_value(); }));
    EXPECT_FALSE(*decoded);
    // Only the webp remains.
    EXPECT_EQ(folder.allFiles(), juce::StringArray("preview_image.webp"));

    bool called = false;
    // An empty address never calls back; settle lets any job finish before the check.
    client->downloadImage({}, folder.folder, [&](bool, juce::File) { called = true; });
    ASSERT_TRUE(settle(*client));
    EXPECT_FALSE(called);
}

TEST_F(CatalogueTest, AnAddressNotAllowedAsBaseReachesNothing)
{
    // A plain-http address off this machine is refused as base.
    EXPECT_FALSE(client->setBaseAddress("http://catalogue.example.com"));
    EXPECT_FALSE(login());
    EXPECT_EQ(lastStatus(), "Conection error");
    const auto result = search("x");
    ASSERT_TRUE(result);
    EXPECT_EQ(lastStatus(), "Error when searching tones.");
    // The fake catalogue received no request, so the client did not keep its previous address.
    EXPECT_EQ(catalogue.http().requestCount(), 0u);
}
} // namespace
