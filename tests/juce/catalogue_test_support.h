#pragma once
// The catalogue client against the local fake catalogue: a started catalogue
// with short time limits, the status texts the client posted, a unique
// folder for downloads, and a pump for the message thread.
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "fakecatalogue/FakeCatalogue.h"
#include "ui/library/Tone3000Client.h"
#include "juce/message_loop_support.h"

namespace cataloguetest
{
inline bool pumpUntil(const std::function<bool()>& done, int boundMs = 30000)
{
    return testsupport::pumpUntil(done, boundMs);
}

using testsupport::pumpFor;

using testsupport::TempFolder;

// Time limits short enough that a server that never answers fails fast.
inline Tone3000Client::Limits shortLimits()
{
    Tone3000Client::Limits limits;
    limits.loginTimeoutMs = 1000;
    limits.requestTimeoutMs = 1000;
    limits.downloadTimeoutMs = 1000;
    limits.replyDeadlineMs = 10000;
    limits.downloadDeadlineMs = 10000;
    return limits;
}

inline nlohmann::json tone(int id, const std::string& title, const std::string& gear = "amp")
{
    return { { "id", id }, { "title", title }, { "gear", gear }, { "a2_models_count", 1 } };
}

inline nlohmann::json model(int id, const std::string& name, const std::string& url)
{
    return { { "id", id }, { "name", name }, { "model_url", url }, { "size", 100 } };
}

class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A proxy from the environment must not take the loopback requests.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);

        ASSERT_TRUE(catalogue.start());
        client = std::make_unique<Tone3000Client>();
        ASSERT_TRUE(client->setBaseAddress(juce::String(catalogue.origin())));
        client->setLimits(shortLimits());
        client->setApiKey("good-key");
        client->onStatusUpdate = [this](const juce::String& text) { statuses.add(text); };
    }

    void TearDown() override
    {
        client.reset();
        catalogue.stop();
    }

    bool login()
    {
        std::optional<bool> result;
        client->authenticate([&](bool ok) { result = ok; });
        return pumpUntil([&] { return result.has_value(); }) && *result;
    }

    struct SearchResult
    {
        std::vector<ToneItem> tones;
        int totalPages = 0;
    };

    std::optional<SearchResult> search(const juce::String& query, const juce::String& gear = {}, int page = 1)
    {
        std::optional<SearchResult> result;
        client->searchTones(query, gear, page, [&](std::vector<ToneItem> tones, int pages) {
            result = SearchResult { std::move(tones), pages };
        });
        pumpUntil([&] { return result.has_value(); });
        return result;
    }

    std::optional<std::vector<ModelItem>> models(int toneId)
    {
        std::optional<std::vector<ModelItem>> result;
        client->fetchToneModels(toneId, [&](std::vector<ModelItem> list) { result = std::move(list); });
        pumpUntil([&] { return result.has_value(); });
        return result;
    }

    std::optional<std::pair<bool, juce::File>> download(const ModelItem& item, const juce::File& folder)
    {
        std::optional<std::pair<bool, juce::File>> result;
        client->downloadModel(item, folder, [&](bool ok, juce::File file) { result = std::make_pair(ok, file); });
        pumpUntil([&] { return result.has_value(); });
        return result;
    }

    juce::String lastStatus() const { return statuses.isEmpty() ? juce::String() : statuses.strings.getLast(); }

    fakeweb::FakeCatalogue catalogue;
    std::unique_ptr<Tone3000Client> client;
    juce::StringArray statuses;
};
} // namespace cataloguetest
