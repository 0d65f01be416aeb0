/*
 * Serves a small imitation of a tone catalogue's HTTP API for tests: a login that trades an API
 * key for bearer tokens, a paged tone search, paged model lists per tone, and stored files. The
 * server passes each request to handle, which first offers it to the intercept hook and otherwise
 * answers from the tones, models, files and tokens that the setup methods fill. One mutex guards
 * that shared state, and handle holds it while answering. Tests then read the login count and the
 * recorded requests to check how a client behaved.
 */
#include "fakecatalogue/FakeCatalogue.h"

#include <algorithm>
#include <cctype>

namespace fakeweb
{
namespace
{
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    return text;
}

int intParam(const Request& request, const std::string& name, int fallback)
{
    const auto text = request.param(name);
    // Only all-digit text is parsed, so a signed value such as "-1" also falls back.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return fallback;
    return std::stoi(text);
}

// One page of a list, with the page count the service reports.
nlohmann::json page(const std::vector<nlohmann::json>& all, int pageNumber, int pageSize)
{
    pageSize = std::max(1, pageSize);
    // The page size is at least 1, and the page count is at least 1 even for an empty list; 30
    // items at 25 a page give 2 pages, and page 2 holds items 25 to 29.
    const int totalPages = std::max(1, ((int) all.size() + pageSize - 1) / pageSize);
    nlohmann::json data = nlohmann::json::array();
    // Page numbers below 1 start at the first item, while the requested number is echoed back
    // unchanged.
    const auto first = (std::size_t) std::max(0, (pageNumber - 1) * pageSize);
    for (auto i = first; i < all.size() && i < first + (std::size_t) pageSize; ++i)
        data.push_back(all[i]);
    return { { "data", data }, { "page", pageNumber }, { "total_pages", totalPages } };
}

Response unauthorised()
{
    return Response::json(R"({"error":"unauthorized"})", 401);
}
} // namespace

FakeCatalogue::FakeCatalogue() : server([this](const Request& r) { return handle(r); }) {}

FakeCatalogue::~FakeCatalogue()
{
    stop();
}

bool FakeCatalogue::start()
{
    return server.start();
}

void FakeCatalogue::stop()
{
    server.stop();
}

void FakeCatalogue::setApiKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    apiKey = key;
}

void FakeCatalogue::expireTokens()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Clearing the tokens makes every later request that needs a token fail with 401 until the
    // client logs in again.
    validTokens.clear();
}

int FakeCatalogue::loginCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return logins;
}

void FakeCatalogue::addTone(const nlohmann::json& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    tones.push_back(entry);
}

void FakeCatalogue::addModel(int toneId, const nlohmann::json& model)
{
    std::lock_guard<std::mutex> lock(mutex);
    models[toneId].push_back(model);
}

void FakeCatalogue::addFile(const std::string& path, const std::string& content, bool needsToken)
{
    std::lock_guard<std::mutex> lock(mutex);
    files[path] = { content, needsToken };
}

std::vector<Request> FakeCatalogue::requestsTo(const std::string& path) const
{
    std::vector<Request> matching;
    for (auto& r : server.requests())
        if (r.path == path)
            matching.push_back(r);
    return matching;
}

bool FakeCatalogue::authorised(const Request& request) const
{
    const auto header = request.header("Authorization");
    const std::string prefix = "Bearer ";
    // The header must start with "Bearer " and carry a token issued since the last expireTokens.
    return header.rfind(prefix, 0) == 0 && validTokens.count(header.substr(prefix.size())) > 0;
}

nlohmann::json FakeCatalogue::withOrigin(nlohmann::json model) const
{
    if (model.contains("model_url") && model["model_url"].is_string())
    {
        const auto url = model["model_url"].get<std::string>();
        // Only paths that start with a slash are prefixed with this server's origin; full URLs
        // pass through unchanged.
        if (!url.empty() && url[0] == '/')
            model["model_url"] = origin() + url;
    }
    return model;
}

FakeCatalogue::Intercept& FakeCatalogue::Intercept::operator=(Hook newHook)
{
    const std::unique_lock<std::shared_mutex> lock(mutex);
    hook = std::move(newHook);
    return *this;
}

std::optional<Response> FakeCatalogue::Intercept::operator()(const Request& request) const
{
    // Shared: a hook holding one request back leaves the others to run.
    const std::shared_lock<std::shared_mutex> lock(mutex);
    return hook ? hook(request) : std::nullopt;
}

Response FakeCatalogue::handle(const Request& request)
{
    // The hook runs before the state mutex is taken, so a hook that blocks does not hold up setup
    // calls.
    if (auto answer = intercept(request))
        return *answer;

    std::lock_guard<std::mutex> lock(mutex);

    if (request.path == "/api/v1/auth/session")
    {
        if (request.method != "POST")
            return Response::text(405, "method");
        // Every POST counts as a login, including those with a wrong key.
        ++logins;
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("api_key") || !body["api_key"].is_string()
            || body["api_key"].get<std::string>() != apiKey)
            return Response::json(R"({"error":"invalid api key"})", 401);

        // Tokens are numbered from 1 in issue order (token-1, token-2) and stay valid until
        // expireTokens.
        const auto token = "token-" + std::to_string(++tokensIssued);
        validTokens.insert(token);
        return Response::json(nlohmann::json { { "access_token", token } }.dump());
    }

    if (request.path == "/api/v1/tones/search")
    {
        if (!authorised(request))
            return unauthorised();

        const auto query = lower(request.param("query"));
        const auto gear = request.param("gear");
        std::vector<nlohmann::json> found;
        for (const auto& tone : tones)
        {
            const auto title = lower(tone.value("title", std::string()));
            if (!query.empty() && title.find(query) == std::string::npos)
                continue;
            // The query matches anywhere in the title, ignoring case; a gear parameter filters by
            // exact match, even when it is empty.
            if (request.hasParam("gear") && tone.value("gear", std::string()) != gear)
                continue;
            found.push_back(tone);
        }
        return Response::json(page(found, intParam(request, "page", 1), intParam(request, "page_size", 25)).dump());
    }

    if (request.path == "/api/v1/models")
    {
        if (!authorised(request))
            return unauthorised();

        std::vector<nlohmann::json> list;
        // A missing or non-numeric tone_id becomes -1, which finds no entry, so the reply is an
        // empty first page.
        const auto it = models.find(intParam(request, "tone_id", -1));
        if (it != models.end())
            for (const auto& model : it->second)
                list.push_back(withOrigin(model));
        return Response::json(page(list, intParam(request, "page", 1), intParam(request, "page_size", 100)).dump());
    }

    const auto file = files.find(request.path);
    if (file != files.end())
    {
        if (file->second.needsToken && !authorised(request))
            return unauthorised();
        auto response = Response::json(file->second.content);
        // Stored files are sent with a byte-stream content type in place of JSON.
        response.contentType = "application/octet-stream";
        return response;
    }

    return Response::text(404, "not found");
}
} // namespace fakeweb
