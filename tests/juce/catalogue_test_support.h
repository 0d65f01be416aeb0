#pragma once
// The catalogue client against the local fake catalogue: a started catalogue
// with short time limits, the status texts the client posted, a unique
// folder for downloads, and a pump for the message thread.
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "fakecatalogue/FakeCatalogue.h"
#include "ui/library/Tone3000Client.h"
#include "juce/capture_host_support.h"
#include "juce/message_loop_support.h"

namespace cataloguetest
{
inline bool pumpUntil(const std::function<bool()>& done, int boundMs = 30000)
{
    return testsupport::pumpUntil(done, boundMs);
}

// Runs the message loop until the client has no request queued or running
// and everything its requests posted has been delivered (a delivery that
// starts another request is waited for too): nothing more arrives from them.
inline bool settle(Tone3000Client& client, int boundMs = 30000)
{
    return pumpUntil(
        [&] {
            if (! client.isIdle())
                return false;
            testsupport::deliverPosted();
            return client.isIdle();
        },
        boundMs);
}

// The same once every client is gone: a job that did not stop within its
// client's exit time runs on to its end on its own thread; when no such
// thread is left, what they posted is delivered.
inline bool settleGoneClients(int boundMs = 30000)
{
    if (! pumpUntil([] { return testsupport::threadsNamed("Tone3000Job") == 0; }, boundMs))
        return false;
    testsupport::deliverPosted();
    return true;
}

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

// The body of a capture that plays (seeded, so each model differs).
inline std::string captureBytes(std::uint64_t seed = 7)
{
    return capturetest::filterCapture(48000.0, seed).dump();
}

// The body of a small PNG picture.
inline std::string pictureBytes()
{
    juce::Image image(juce::Image::RGB, 64, 48, true);
    juce::Graphics(image).fillAll(juce::Colours::orange);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// Replies a catalogue should never send, each spoiling a body that would
// otherwise be fine.
namespace hostile
{
inline std::string gzip(const std::string& bytes)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zipped(out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        zipped.write(bytes.data(), bytes.size());
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// Compressed although the request never asked for it, as a transfer coding
// (libcurl decodes those by itself) or as a content coding.
inline fakeweb::Response gzipTransfer(const std::string& body)
{
    auto r = fakeweb::Response::json(gzip(body));
    r.headers.emplace_back("Transfer-Encoding", "gzip");
    return r;
}

inline fakeweb::Response gzipContent(const std::string& body)
{
    auto r = fakeweb::Response::json(gzip(body));
    r.headers.emplace_back("Content-Encoding", "gzip");
    return r;
}

// Half the announced body, on a connection that stays open.
inline fakeweb::Response shortKeptAlive(const std::string& body)
{
    auto r = fakeweb::Response::json(body);
    r.delivery = fakeweb::Response::Delivery::keptAlive;
    r.cutAfter = body.size() / 2;
    return r;
}

// A "200 OK" that is a web page.
inline fakeweb::Response loginPage()
{
    auto r = fakeweb::Response::text(200, "<!DOCTYPE html><html><body><h1>Please log in</h1></body></html>");
    r.contentType = "text/html";
    return r;
}
} // namespace hostile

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
