#include "ui/library/Tone3000Client.h"

#include "state/SecurityUtils.h"
#include "state/JsonReader.h"
#include "ui/library/CatalogueHttp.h"
#include "ui/library/CatalogueNames.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

//==============================================================================
// Shared by the client and its jobs, so a job never touches the client.
struct Tone3000Client::Session
{
    explicit Session(Tone3000Client& c) : owner(c) {}

    // Guards the key, the token and the generation; jobs read them while the
    // message thread may change the key.
    juce::CriticalSection lock;
    juce::String apiKey;
    juce::String accessToken;
    // Counts key and address changes: a login that started before one must
    // not store its token after it.
    juce::uint64 generation = 0;

    // Message thread only.
    std::optional<catalogue::Origin> base;
    bool alive = true;
    Tone3000Client& owner;
};

//==============================================================================
class Tone3000Client::Job : public juce::ThreadPoolJob,
                            public catalogue::Interruption,
                            private juce::Thread::Listener
{
public:
    explicit Job(std::function<void(Job&)> w) : juce::ThreadPoolJob("Tone3000Job"), work(std::move(w))
    {
        addListener(this);
    }

    ~Job() override { removeListener(this); }

    JobStatus runJob() override
    {
        work(*this);
        return jobHasFinished;
    }

    bool stopRequested() const override { return shouldExit(); }

    void setActiveStream(juce::WebInputStream* stream) override
    {
        const juce::ScopedLock sl(streamLock);
        activeStream = stream;
    }

private:
    // Called by the pool when the job is to stop: a request blocked in
    // libcurl would otherwise run into its time-out first.
    void exitSignalSent() override
    {
        const juce::ScopedLock sl(streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }

    std::function<void(Job&)> work;
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
};

//==============================================================================
namespace
{
using Session = Tone3000Client::Session;
using Job = Tone3000Client::Job;

// What a job needs, copied when it is queued.
struct Context
{
    std::shared_ptr<Session> session;
    std::optional<catalogue::Origin> base;
    Tone3000Client::Limits limits;
};

void post(const std::shared_ptr<Session>& session, std::function<void()> fn)
{
    juce::MessageManager::callAsync([session, fn = std::move(fn)] {
        if (session->alive)
            fn();
    });
}

void postStatus(const std::shared_ptr<Session>& session, const juce::String& text)
{
    juce::MessageManager::callAsync([session, text] {
        if (session->alive && session->owner.onStatusUpdate)
            session->owner.onStatusUpdate(text);
    });
}

// A cancelled job reports nothing: whoever cancelled it has moved on.
void postStatus(const Context& context, const Job& job, const juce::String& text)
{
    if (!job.shouldExit())
        postStatus(context.session, text);
}

juce::String currentToken(const Session& session)
{
    const juce::ScopedLock sl(session.lock);
    return session.accessToken;
}

// The reply as JSON, or nothing when it is refused (not UTF-8, too deeply
// nested, too many names) or is not JSON. Its size was capped by the request.
std::optional<juce::var> parseReply(const juce::MemoryBlock& body)
{
    juce::var parsed;
    if (!JsonReader::parse(body, body.getSize(), parsed))
        return {};
    return parsed;
}

// Only visible ASCII goes into a header line.
bool isUsableToken(const juce::String& token)
{
    if (token.isEmpty())
        return false;
    for (auto p = token.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x21 || *p > 0x7e)
            return false;
    return true;
}

catalogue::Request apiRequest(const Context& context, const juce::String& url, int timeoutMs)
{
    catalogue::Request request;
    request.url = url;
    request.connectTimeoutMs = timeoutMs;
    request.deadlineMs = context.limits.replyDeadlineMs;
    request.maxBytes = context.limits.maxReplyBytes;
    return request;
}

enum class Login
{
    success,
    rejected,
    noConnection,
    interrupted
};

Login login(const Context& context, Job& job)
{
    if (!context.base)
        return Login::noConnection;

    juce::String key;
    juce::uint64 generation = 0;
    {
        const juce::ScopedLock sl(context.session->lock);
        key = context.session->apiKey;
        generation = context.session->generation;
    }

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty("api_key", key);

    auto request = apiRequest(context, context.base->toString() + "/api/v1/auth/session", context.limits.loginTimeoutMs);
    request.post = true;
    request.postBody = juce::JSON::toString(juce::var(body.release()), true);
    request.headers.add("Content-Type: application/json");
    request.maxRedirects = 0; // the key goes to the catalogue itself or nowhere

    juce::MemoryOutputStream reply;
    const auto response = catalogue::fetch(request, reply, job);

    switch (response.failure)
    {
        case catalogue::Failure::none:
            break;
        case catalogue::Failure::interrupted:
            return Login::interrupted;
        case catalogue::Failure::refused:
        case catalogue::Failure::connection:
        case catalogue::Failure::timedOut:
        case catalogue::Failure::truncated:
            return Login::noConnection;
        case catalogue::Failure::httpStatus:
        case catalogue::Failure::tooLarge:
        case catalogue::Failure::writeFailed:
            return Login::rejected;
    }

    const auto parsed = parseReply(reply.getMemoryBlock());
    if (!parsed || !parsed->hasProperty("access_token"))
        return Login::rejected;

    const auto token = (*parsed)["access_token"].toString();
    if (!isUsableToken(token))
        return Login::rejected;

    const juce::ScopedLock sl(context.session->lock);
    if (context.session->generation != generation)
        return Login::rejected; // the key or the catalogue changed meanwhile
    context.session->accessToken = token;
    return Login::success;
}

// A request that carries the token to the catalogue. A 401 from the catalogue
// means the token has lapsed: log in once more and repeat the request once.
catalogue::Response fetchWithToken(const Context& context, Job& job, catalogue::Request request,
                                   juce::OutputStream& sink)
{
    request.tokenOrigin = context.base;
    request.bearerToken = currentToken(*context.session);
    auto response = catalogue::fetch(request, sink, job);

    const auto address = catalogue::parseWebAddress(request.url);
    const bool toCatalogue = context.base && address && address->origin == *context.base;

    if (toCatalogue && response.failure == catalogue::Failure::httpStatus && response.status == 401
        && login(context, job) == Login::success)
    {
        request.bearerToken = currentToken(*context.session);
        response = catalogue::fetch(request, sink, job);
    }
    return response;
}

// Writes through a hidden temporary file beside the target and renames it
// over the target only when the transfer is complete; anything else leaves
// no file behind.
bool writeAtomically(const juce::File& target, const std::function<catalogue::Response(juce::OutputStream&)>& transfer)
{
    const auto folder = target.getParentDirectory();
    if (!folder.createDirectory().wasOk())
        return false;

    juce::Random random;
    random.setSeedRandomly();
    juce::File temporary;
    do
        temporary = folder.getChildFile("." + target.getFileName() + "."
                                        + juce::String::toHexString(random.nextInt64()) + ".part");
    while (temporary.exists());

    bool complete = false;
    {
        juce::FileOutputStream out(temporary, 16384);
        if (!out.openedOk())
            return false;
        const auto response = transfer(out);
        out.flush();
        complete = response.ok() && response.bytes > 0 && out.getStatus().wasOk();
    }

    if (complete)
        complete = std::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    if (!complete)
        temporary.deleteFile();
    return complete;
}
} // namespace

//==============================================================================
ToneItem ToneItem::fromJson(const juce::var& entry)
{
    using CatalogueNames::toInt32;

    ToneItem tone;
    tone.id = toInt32(entry["id"]);
    tone.title = entry["title"].toString();
    tone.a2ModelsCount = toInt32(entry["a2_models_count"]);

    const auto& images = entry["images"];
    if (images.isArray() && images.size() > 0)
        tone.imageUrl = images[0].toString();

    tone.gear = entry["gear"].toString();
    const auto& user = entry["user"];
    if (entry.hasProperty("user"))
        tone.creator = user["username"].toString();
    tone.date = entry["created_at"].toString().upToFirstOccurrenceOf("T", false, false);
    tone.downloadsCount = toInt32(entry["downloads_count"]);
    tone.platform = entry["platform"].toString();

    if (const auto* makes = entry["makes"].getArray())
        for (const auto& make : *makes)
            if (make.hasProperty("name"))
                tone.makes.add(make["name"].toString());

    tone.description = entry["description"].toString();
    tone.license = entry["license"].toString();
    if (user.hasProperty("avatar_url"))
        tone.avatarUrl = user["avatar_url"].toString();
    tone.favoritesCount = toInt32(entry["favorites_count"]);

    if (const auto* tags = entry["tags"].getArray())
        for (const auto& tag : *tags)
            if (tag.hasProperty("name"))
                tone.tags.add(tag["name"].toString());

    // The entry's own links in order (repeats kept), then the author's links
    // and address where they are new.
    const auto& links = entry["links"];
    if (const auto* array = links.getArray())
    {
        for (const auto& link : *array)
            if (link.isString() && link.toString().isNotEmpty())
                tone.links.add(link.toString());
    }
    else if (links.isString() && links.toString().isNotEmpty())
        tone.links.add(links.toString());

    if (entry.hasProperty("user"))
    {
        if (const auto* userLinks = user["links"].getArray())
            for (const auto& link : *userLinks)
                if (link.isString() && link.toString().isNotEmpty())
                    tone.links.addIfNotAlreadyThere(link.toString());

        const auto url = user["url"];
        if (url.isString() && url.toString().isNotEmpty())
            tone.links.addIfNotAlreadyThere(url.toString());
    }
    return tone;
}

ModelItem ModelItem::fromJson(const juce::var& model)
{
    ModelItem item;
    item.id = CatalogueNames::toInt32(model["id"]);
    item.name = model["name"].toString();
    item.modelUrl = model["model_url"].toString();
    item.size = model["size"].toString();
    return item;
}

//==============================================================================
Tone3000Client::Tone3000Client() : session(std::make_shared<Session>(*this))
{
    setBaseAddress(configuredBaseAddress(nullptr));
}

Tone3000Client::~Tone3000Client()
{
    session->alive = false;
    threadPool.removeAllJobs(true, jobExitTimeoutMs);
}

juce::String Tone3000Client::configuredBaseAddress(const juce::PropertySet* settings)
{
    if (const char* fromEnvironment = std::getenv(baseAddressEnvironmentVariable))
        if (*fromEnvironment != 0)
            return juce::String::fromUTF8(fromEnvironment);

    if (settings != nullptr)
    {
        const auto fromSettings = settings->getValue(baseAddressSettingKey, {});
        if (fromSettings.isNotEmpty())
            return fromSettings;
    }
    return defaultBaseAddress;
}

bool Tone3000Client::setBaseAddress(const juce::String& baseAddress)
{
    const auto parsed = catalogue::parseBaseAddress(baseAddress);
    if (parsed != session->base)
    {
        session->base = parsed;
        const juce::ScopedLock sl(session->lock);
        session->accessToken.clear();
        ++session->generation;
    }
    return parsed.has_value();
}

juce::String Tone3000Client::getBaseAddress() const
{
    return session->base ? session->base->toString() : juce::String();
}

void Tone3000Client::setLimits(const Limits& newLimits)
{
    limits = newLimits;
}

bool Tone3000Client::setApiKey(const juce::String& key)
{
    const juce::ScopedLock sl(session->lock);
    if (key == session->apiKey)
        return false;
    session->apiKey = key;
    session->accessToken.clear();
    ++session->generation;
    return true;
}

void Tone3000Client::reloadFromSettings(const juce::PropertySet& settings)
{
    setApiKey(SecurityUtils::deobfuscate(settings.getValue("t3k_apiKey", {})));
    setBaseAddress(configuredBaseAddress(&settings));
}

bool Tone3000Client::hasAccessToken() const
{
    return currentToken(*session).isNotEmpty();
}

void Tone3000Client::updateStatus(const juce::String& text)
{
    postStatus(session, text);
}

bool Tone3000Client::cancelAllJobs()
{
    return threadPool.removeAllJobs(true, jobExitTimeoutMs);
}

void Tone3000Client::addJob(std::function<void(Job&)> work)
{
    threadPool.addJob(new Job(std::move(work)), true);
}

//==============================================================================
void Tone3000Client::authenticate(std::function<void(bool)> completion)
{
    Context context { session, session->base, limits };

    addJob([context, completion = std::move(completion)](Job& job) {
        const auto result = login(context, job);
        if (result == Login::interrupted || job.shouldExit())
            return;

        const bool success = result == Login::success;
        postStatus(context, job,
                   success                          ? "Authentication success!"
                   : result == Login::noConnection ? "Conection error"
                                                    : "Error: invalid API Key.");
        if (completion)
            post(context.session, [completion, success] { completion(success); });
    });
}

void Tone3000Client::searchTones(const juce::String& query, const juce::String& gearFilter, int page,
                                 std::function<void(std::vector<ToneItem>, int)> completion)
{
    Context context { session, session->base, limits };

    addJob([context, query, gearFilter, page, completion = std::move(completion)](Job& job) {
        std::vector<ToneItem> tones;
        int totalPages = 1;
        bool failed = !context.base;

        if (!failed)
        {
            auto url = juce::URL(context.base->toString() + "/api/v1/tones/search")
                           .withParameter("query", query)
                           .withParameter("page", juce::String(page))
                           .withParameter("page_size", "25");
            const auto gear = CatalogueNames::mapGearFilter(gearFilter);
            if (gear.isNotEmpty())
                url = url.withParameter("gear", gear);

            auto request = apiRequest(context, url.toString(true), context.limits.requestTimeoutMs);
            request.headers.add("Content-Type: application/json");

            juce::MemoryOutputStream reply;
            const auto response = fetchWithToken(context, job, request, reply);
            const auto parsed = response.ok() ? parseReply(reply.getMemoryBlock()) : std::nullopt;
            failed = !parsed;

            if (parsed)
            {
                if (parsed->hasProperty("total_pages"))
                    totalPages = CatalogueNames::clampPageCount((*parsed)["total_pages"], maxSearchPages);
                if (const auto* data = (*parsed)["data"].getArray())
                    for (const auto& entry : *data)
                        tones.push_back(ToneItem::fromJson(entry));
            }
        }

        if (job.shouldExit())
            return;
        postStatus(context, job, failed ? "Error when searching tones." : "Results ready.");
        if (completion)
            post(context.session, [completion, tones = std::move(tones), totalPages]() mutable {
                completion(std::move(tones), totalPages);
            });
    });
}

void Tone3000Client::fetchToneModels(int toneId, std::function<void(std::vector<ModelItem>)> completion)
{
    updateStatus("Analyzing pack content...");
    Context context { session, session->base, limits };

    addJob([context, toneId, completion = std::move(completion)](Job& job) {
        std::vector<ModelItem> models;
        bool failed = !context.base;

        for (int page = 1, pageCount = 1; !failed && page <= pageCount; ++page)
        {
            const auto url = juce::URL(context.base->toString() + "/api/v1/models")
                                 .withParameter("tone_id", juce::String(toneId))
                                 .withParameter("page_size", "100")
                                 .withParameter("page", juce::String(page))
                                 .withParameter("architecture", "2");

            juce::MemoryOutputStream reply;
            const auto response = fetchWithToken(context, job, apiRequest(context, url.toString(true),
                                                                          context.limits.requestTimeoutMs),
                                                 reply);
            const auto parsed = response.ok() ? parseReply(reply.getMemoryBlock()) : std::nullopt;
            if (!parsed || job.shouldExit())
            {
                failed = true;
                break;
            }

            if (parsed->hasProperty("total_pages"))
                pageCount = CatalogueNames::clampPageCount((*parsed)["total_pages"], maxModelPages);

            const auto* data = (*parsed)["data"].getArray();
            if (data == nullptr || data->isEmpty())
                break; // a page without models ends the list, whatever the count says
            for (const auto& model : *data)
                models.push_back(ModelItem::fromJson(model));
        }

        if (job.shouldExit())
            return;
        if (failed)
        {
            // Part of a list is not the entry: it would be downloaded as the
            // whole pack. Report the failure and let the caller ask again.
            models.clear();
            postStatus(context, job, "Conection error when obtaining models.");
        }
        if (completion)
            post(context.session, [completion, models = std::move(models)]() mutable {
                completion(std::move(models));
            });
    });
}

void Tone3000Client::downloadModel(const ModelItem& model, const juce::File& folder,
                                   std::function<void(bool, juce::File)> completion)
{
    const auto target = folder.getChildFile(CatalogueNames::modelFileName(model.name)
                                            + CatalogueNames::modelFileExtension(model.modelUrl));
    Context context { session, session->base, limits };

    addJob([context, model, folder, target, completion = std::move(completion)](Job& job) {
        bool success = false;
        if (target.getParentDirectory() == folder && target.isAChildOf(folder))
        {
            catalogue::Request request;
            request.url = model.modelUrl;
            request.connectTimeoutMs = context.limits.downloadTimeoutMs;
            request.deadlineMs = context.limits.downloadDeadlineMs;
            request.maxBytes = context.limits.maxModelBytes;

            success = writeAtomically(target, [&](juce::OutputStream& out) {
                return fetchWithToken(context, job, request, out);
            });
        }

        if (job.shouldExit())
            return;
        if (completion)
            post(context.session, [completion, success, target] { completion(success, target); });
    });
}

void Tone3000Client::downloadImage(const juce::String& imageUrl, const juce::File& folder,
                                   std::function<void(bool, juce::File)> completion)
{
    if (imageUrl.isEmpty())
        return;

    const auto target = folder.getChildFile("preview_image" + CatalogueNames::pictureExtension(imageUrl));
    Context context { session, session->base, limits };

    addJob([context, imageUrl, target, completion = std::move(completion)](Job& job) {
        catalogue::Request request;
        request.url = imageUrl; // no token: pictures are public
        request.connectTimeoutMs = context.limits.downloadTimeoutMs;
        request.deadlineMs = context.limits.downloadDeadlineMs;
        request.maxBytes = context.limits.maxPictureBytes;

        const bool success = writeAtomically(target, [&](juce::OutputStream& out) {
            return catalogue::fetch(request, out, job);
        });

        if (job.shouldExit())
            return;
        if (completion)
            post(context.session, [completion, success, target] { completion(success, target); });
    });
}
