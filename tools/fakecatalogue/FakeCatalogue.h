#pragma once
// A stand-in for the TONE3000 web catalogue on 127.0.0.1: the login with an API
// key, the paged search with its gear filter, the paged model lists and the
// file downloads, as the client expects them of the service. Tests add
// entries, models and files, and may intercept any request to answer in a
// hostile way.

#include "fakecatalogue/FakeHttpServer.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <shared_mutex>

namespace fakeweb
{
class FakeCatalogue
{
public:
    FakeCatalogue();
    ~FakeCatalogue();

    bool start();
    void stop();
    std::string origin() const { return server.origin(); }
    HttpServer& http() { return server; }
    const HttpServer& http() const { return server; }

    // The key that logs in; tokens handed out are "token-1", "token-2", ...
    void setApiKey(const std::string& key);
    // Every token handed out so far stops working (the next request with one
    // gets 401).
    void expireTokens();
    int loginCount() const;

    // An entry as the search returns it; "id", "title" and "gear" are used
    // for the search and its filter. Returns the entry's id.
    void addTone(const nlohmann::json& entry);

    // A model of an entry. A modelUrl that starts with "/" is served from
    // this catalogue (its origin put in front when listed).
    void addModel(int toneId, const nlohmann::json& model);

    // A file served at path; with needsToken, only with a valid token.
    void addFile(const std::string& path, const std::string& content, bool needsToken = true);

    // Answers before the catalogue does when it returns a response. Tests
    // set and reset it while connection threads may be calling it: a change
    // waits for the calls in flight, so once it returns the old hook (and
    // whatever it refers to) is never called again.
    class Intercept
    {
    public:
        using Hook = std::function<std::optional<Response>(const Request&)>;
        Intercept& operator=(Hook hook);
        // Empty when no hook is set or the hook lets the catalogue answer.
        std::optional<Response> operator()(const Request& request) const;

    private:
        mutable std::shared_mutex mutex;
        Hook hook;
    };
    Intercept intercept;

    // Requests whose path equals this path, in order of arrival.
    std::vector<Request> requestsTo(const std::string& path) const;

private:
    Response handle(const Request& request);
    bool authorised(const Request& request) const;
    nlohmann::json withOrigin(nlohmann::json model) const;

    mutable std::mutex mutex;
    std::string apiKey = "good-key";
    int tokensIssued = 0;
    std::set<std::string> validTokens;
    int logins = 0;
    std::vector<nlohmann::json> tones;
    std::map<int, std::vector<nlohmann::json>> models;
    struct File
    {
        std::string content;
        bool needsToken = true;
    };
    std::map<std::string, File> files;

    HttpServer server;
};
} // namespace fakeweb
