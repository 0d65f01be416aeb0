/*
 * Talks to the online catalogue from a background job queue: logging in with an API key, searching
 * entries, listing an entry's models and downloading models and pictures into files. Each public
 * call copies a Context (the shared Session, the base address and the limits of that moment) into
 * its job, so no job touches the client; results come back through post, which drops them once the
 * destructor marks the session dead. Token requests go through fetchWithToken, file downloads
 * through writeAtomically.
 */
#include "ui/library/Tone3000Client.h"

#include "state/SecurityUtils.h"
#include "state/JsonReader.h"
#include "ui/library/CatalogueChecks.h"
#include "ui/library/CatalogueHttp.h"
#include "ui/library/CatalogueNames.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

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
    // Cleared by the destructor; each posted callback reads it on the message thread before
    // running.
    bool alive = true;
    // Reached only from postStatus, and only while alive is true.
    Tone3000Client& owner;
};

//==============================================================================
namespace
{
using Session = Tone3000Client::Session;
using Job = Tone3000Client::Job;

// What a job needs, copied when it is queued.
struct Context
{
    // Shared ownership keeps the session, with its lock and token, valid for a job that outlives
    // the client.
    std::shared_ptr<Session> session;
    // A snapshot: a later address change does not redirect a queued job, and the generation count
    // keeps such a job's login from storing its token.
    std::optional<catalogue::Origin> base;
    Tone3000Client::Limits limits;
};

// The end of a whole call, which may take several requests.
class Deadline
{
public:
    // The end is an absolute reading of the high-resolution millisecond counter, so remainingMs
    // can be asked again before every request of the call.
    explicit Deadline(int ms) : end(juce::Time::getMillisecondCounterHiRes() + ms) {}
    int remainingMs() const
    {
        // Clamped at zero once the end has passed.
        return (int) std::max(0.0, end - juce::Time::getMillisecondCounterHiRes());
    }

private:
    double end;
};

void post(const std::shared_ptr<Session>& session, std::function<void()> fn)
{
    // The session is captured by value, so reading alive is valid even after the client is gone.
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

// At most maxValues values in a JSON text, counted without parsing it: every
// value but the outermost follows a "{", a "[" or a ",". A few megabytes of
// "{}," would otherwise become millions of objects, and seconds of parsing
// that nothing can interrupt.
bool hasAtMostValues(const juce::MemoryBlock& body, int maxValues, const Job& job)
{
    const auto* text = static_cast<const char*>(body.getData());
    const auto size = body.getSize();
    bool inString = false;
    // The outermost value counts as one. For "[1,2]" the "[" and the "," raise the count to 3: the
    // array and its two numbers. An empty container overcounts ("[]" gives 2), so the count is
    // never below the true number.
    juce::int64 values = 1;
    for (size_t i = 0; i < size; ++i)
    {
        // The exit request is checked when the low 20 bits of i are zero: at the first byte and
        // then every 1048576 bytes.
        if ((i & 0xfffff) == 0 && job.shouldExit())
            return false;
        const char c = text[i];
        if (inString)
        {
            // A backslash skips the next character, so an escaped quote does not end the string;
            // brackets and commas inside strings are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '{' || c == '[' || c == ',') && ++values > maxValues)
            return false;
    }
    return true;
}

// The reply as JSON, or nothing when it is refused (too many values, not
// UTF-8, too deeply nested, too many names) or is not JSON. Its size was
// capped by the request.
std::optional<juce::var> parseReply(const Context& context, const juce::MemoryBlock& body, const Job& job)
{
    juce::var parsed;
    // The cheap count runs first, so a reply with too many values is refused before any of it is
    // built.
    if (!hasAtMostValues(body, context.limits.maxReplyValues, job) || !JsonReader::parse(body, body.getSize(), parsed))
        return {};
    return parsed;
}

// Only visible ASCII goes into a header line.
bool isUsableToken(const juce::String& token)
{
    if (token.isEmpty())
        return false;
    // Space (0x20) and every non-ASCII character are refused as well.
    for (auto p = token.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x21 || *p > 0x7e)
            return false;
    return true;
}

catalogue::Request apiRequest(const Context& context, const juce::String& url, int timeoutMs)
{
    catalogue::Request request;
    request.url = url;
    // The connect timeout depends on the kind of call; the reply deadline and the byte cap come
    // from the limits.
    request.connectTimeoutMs = timeoutMs;
    request.deadlineMs = context.limits.replyDeadlineMs;
    request.maxBytes = context.limits.maxReplyBytes;
    return request;
}

// The request as sent now: its own deadline, but never past the call's.
catalogue::Response fetchBefore(const Deadline& deadline, catalogue::Request request, juce::OutputStream& sink,
                                const Job& job)
{
    // Example: a request allowing 10000 ms with 3000 ms left on the call is sent with a 3000 ms
    // deadline.
    request.deadlineMs = std::min(request.deadlineMs, deadline.remainingMs());
    return catalogue::fetch(request, sink, job);
}

enum class Login
{
    success,
    rejected,
    noConnection,
    interrupted
};

// Needs a base address. Reads the key and the generation together under the lock, posts the key as
// JSON and keeps the returned token only if neither the key nor the address changed while the
// request was out.
Login login(const Context& context, const Job& job, const Deadline& deadline)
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
    const auto response = fetchBefore(deadline, request, reply, job);

    // A dropped, refused, timed-out or cut-off exchange counts as no connection, which
    // authenticate reports as a connection error; an HTTP error status, a bad encoding, an
    // oversized reply or a failed write counts as a rejected key.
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
        case catalogue::Failure::encoding:
        case catalogue::Failure::tooLarge:
        case catalogue::Failure::writeFailed:
            return Login::rejected;
    }

    const auto parsed = parseReply(context, reply.getMemoryBlock(), job);
    // A reply that does not parse, or has no access_token, is a rejection even after a success
    // status.
    if (!parsed || !parsed->hasProperty("access_token"))
        return Login::rejected;

    const auto token = (*parsed)["access_token"].toString();
    if (!isUsableToken(token))
        return Login::rejected;

    const juce::ScopedLock sl(context.session->lock);
    // The generation is compared and the token stored in one locked step, so no key change can
    // come between them.
    if (context.session->generation != generation)
        return Login::rejected; // the key or the catalogue changed meanwhile
    context.session->accessToken = token;
    return Login::success;
}

// A request that carries the token to the catalogue. A 401 from the catalogue
// means the token has lapsed: log in once more and repeat the request once.
catalogue::Response fetchWithToken(const Context& context, const Job& job, const Deadline& deadline,
                                   catalogue::Request request, juce::OutputStream& sink)
{
    request.tokenOrigin = context.base;
    // The token is read fresh for each try, since a login or a key change may have replaced it.
    request.bearerToken = currentToken(*context.session);
    auto response = fetchBefore(deadline, request, sink, job);

    const auto address = catalogue::parseWebAddress(request.url);
    // Only a reply from the base address's own origin can start a login; a 401 from any other host
    // is returned as it is.
    const bool toCatalogue = context.base && address && address->origin == *context.base;

    // One retry at most: a second 401 goes back to the caller. The login shares the call's
    // deadline, so the retry gets only the time left.
    if (toCatalogue && response.failure == catalogue::Failure::httpStatus && response.status == 401
        && login(context, job, deadline) == Login::success)
    {
        request.bearerToken = currentToken(*context.session);
        response = fetchBefore(deadline, request, sink, job);
    }
    return response;
}

// Posts the result of a download into target.
std::function<void(bool)> fileReport(const Context& context, std::function<void(bool, juce::File)> completion,
                                     const juce::File& target)
{
    // The completion gets the target file on the message thread whether or not the download
    // succeeded; without a completion nothing is posted.
    return [session = context.session, completion = std::move(completion), target](bool success) {
        if (completion)
            post(session, [completion, success, target] { completion(success, target); });
    };
}

// rename() that never replaces a file already at `to`.
bool renameWithoutReplacing(const juce::File& from, const juce::File& to)
{
    const auto source = from.getFullPathName();
    const auto target = to.getFullPathName();
    // With RENAME_NOREPLACE the call fails with EEXIST when anything is at the target.
    if (::renameat2(AT_FDCWD, source.toRawUTF8(), AT_FDCWD, target.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return true;
    // Those three errors mean the kernel or the file system lacks the flag; any other failure is
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false; // EEXIST above all
    // A file system without the flag: look, then rename.
    struct stat info {};
    // lstat, so even a dangling link at the target counts as present and is not replaced.
    return ::lstat(target.toRawUTF8(), &info) != 0 && errno == ENOENT
           && std::rename(source.toRawUTF8(), target.toRawUTF8()) == 0;
}

// Writes through a hidden temporary file beside the target and puts it in
// place only when the transfer is complete and the content passes the
// check; anything else leaves no file behind. Without replaceExisting a file
// that appeared at the target meanwhile stays and the write fails.
bool writeAtomically(const juce::File& target, bool replaceExisting,
                     const std::function<catalogue::Response(juce::OutputStream&)>& transfer,
                     const std::function<bool(const juce::File&)>& check)
{
    const auto folder = target.getParentDirectory();
    // createDirectory also succeeds when the folder already exists.
    if (!folder.createDirectory().wasOk())
        return false;

    juce::Random random;
    random.setSeedRandomly();
    juce::File temporary;
    // The leading dot hides the temporary file and a random 64-bit hex part makes its name unique;
    // the loop draws again until no such file exists.
    do
        temporary = folder.getChildFile("." + target.getFileName() + "."
                                        + juce::String::toHexString(random.nextInt64()) + ".part");
    while (temporary.exists());

    bool complete = false;
    {
        // The stream is scoped so the file is closed before the check reads it and before the
        // rename.
        juce::FileOutputStream out(temporary, 16384);
        if (!out.openedOk())
            return false;
        const auto response = transfer(out);
        out.flush();
        // A transfer of zero bytes counts as failed even when the response reports success.
        complete = response.ok() && response.bytes > 0 && out.getStatus().wasOk();
    }

    // The check runs only on a complete transfer.
    complete = complete && check(temporary);
    if (complete)
        complete = replaceExisting
                       ? std::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0
                       : renameWithoutReplacing(temporary, target);
    // Any failure after the stream opened removes the temporary file, so no partial download is
    // left beside the target.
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
    // Only the first picture is kept.
    if (images.isArray() && images.size() > 0)
        tone.imageUrl = images[0].toString();

    tone.gear = entry["gear"].toString();
    const auto& user = entry["user"];
    // creator stays empty when the entry has no user.
    if (entry.hasProperty("user"))
        tone.creator = user["username"].toString();
    // Keeps the part before the first "T", so a timestamp keeps only its day.
    tone.date = entry["created_at"].toString().upToFirstOccurrenceOf("T", false, false);
    tone.downloadsCount = toInt32(entry["downloads_count"]);
    tone.platform = entry["platform"].toString();

    // getArray gives null for a missing or non-array field, so such a field adds nothing.
    if (const auto* makes = entry["makes"].getArray())
        for (const auto& make : *makes)
            if (make.hasProperty("name"))
                tone.makes.add(make["name"].toString());

    tone.description = entry["description"].toString();
    tone.license = entry["license"].toString();
    // user is void when the entry has none, and then has no avatar_url.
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
    // links may be an array or a single string; empty strings and non-strings are skipped.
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
        // addIfNotAlreadyThere keeps an author link the entry already lists from appearing twice.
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
    // With no settings the address comes from the environment variable or the default;
    // reloadFromSettings can later bring in the stored one.
    setBaseAddress(configuredBaseAddress(nullptr));
}

Tone3000Client::~Tone3000Client()
{
    // Nothing posted from now on reaches the client; the queue then stops
    // its jobs within its bound.
    session->alive = false;
}

juce::String Tone3000Client::configuredBaseAddress(const juce::PropertySet* settings)
{
    // Precedence: a non-empty environment variable, then a non-empty stored setting, then the
    // default.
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
    // Any change, to or from an unparsable address (no value) included, drops the token and raises
    // the generation; an unchanged address keeps both.
    if (parsed != session->base)
    {
        // base is written outside the lock since only the message thread reads it; the token and
        // the generation are written under it.
        session->base = parsed;
        const juce::ScopedLock sl(session->lock);
        session->accessToken.clear();
        ++session->generation;
    }
    // True whenever the address parses, changed or not.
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
    // The same key again keeps the current token and returns false.
    if (key == session->apiKey)
        return false;
    session->apiKey = key;
    session->accessToken.clear();
    // Raising the generation makes a login already under way with the old key discard its token.
    ++session->generation;
    return true;
}

void Tone3000Client::reloadFromSettings(const juce::PropertySet& settings)
{
    // The key is set before the address; each drops the token only when it changes.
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
    // Returns what the queue's stopAll reports within jobExitTimeoutMs.
    return jobs.stopAll(jobExitTimeoutMs);
}

void Tone3000Client::addJob(std::function<void(Job&)> work, std::function<void(Job&)> onFailure)
{
    // An exception from work is caught and reported through onFailure unless the job was asked to
    // exit; work that returns normally does its own reporting.
    jobs.add([work = std::move(work), onFailure = std::move(onFailure)](Job& job) {
        try
        {
            work(job);
            return;
        }
        catch (...)
        {
        }
        if (!job.shouldExit())
            onFailure(job);
    });
}

//==============================================================================
void Tone3000Client::authenticate(std::function<void(bool)> completion)
{
    Context context { session, session->base, limits };

    const auto report = [context, completion](const Job& job, bool success, const char* status) {
        postStatus(context, job, status);
        if (completion)
            post(context.session, [completion, success] { completion(success); });
    };

    addJob(
        [context, report](Job& job) {
            const auto result = login(context, job, Deadline(context.limits.callDeadlineMs));
            // An interrupted login or a cancelled job reports nothing and never calls completion.
            if (result == Login::interrupted || job.shouldExit())
                return;

            // No connection and a rejected key both complete with false and differ only in the
            // status text.
            report(job, result == Login::success,
                   result == Login::success        ? "Authentication success!"
                   : result == Login::noConnection ? "Conection error"
                                                   : "Error: invalid API Key.");
        },
        [report](Job& job) { report(job, false, "Conection error"); });
}

void Tone3000Client::searchTones(const juce::String& query, const juce::String& gearFilter, int page,
                                 std::function<void(std::vector<ToneItem>, int)> completion)
{
    Context context { session, session->base, limits };

    const auto report = [context, completion](const Job& job, std::vector<ToneItem> tones, int totalPages,
                                              bool failed) {
        postStatus(context, job, failed ? "Error when searching tones." : "Results ready.");
        if (completion)
            post(context.session, [completion, tones = std::move(tones), totalPages]() mutable {
                completion(std::move(tones), totalPages);
            });
    };

    addJob(
        [context, query, gearFilter, page, report](Job& job) {
            const Deadline deadline(context.limits.callDeadlineMs);
            std::vector<ToneItem> tones;
            int totalPages = 1;
            // Without a base address the search fails at once, with no request sent.
            bool failed = !context.base;

            if (!failed)
            {
                auto url = juce::URL(context.base->toString() + "/api/v1/tones/search")
                               .withParameter("query", query)
                               .withParameter("page", juce::String(page))
                               .withParameter("page_size", "25");
                const auto gear = CatalogueNames::mapGearFilter(gearFilter);
                // A filter that maps to nothing leaves the gear parameter off.
                if (gear.isNotEmpty())
                    url = url.withParameter("gear", gear);

                auto request = apiRequest(context, url.toString(true), context.limits.requestTimeoutMs);
                request.headers.add("Content-Type: application/json");

                std::optional<juce::var> parsed;
                {
                    juce::MemoryOutputStream reply;
                    const auto response = fetchWithToken(context, job, deadline, request, reply);
                    // A failed or cancelled fetch leaves parsed empty, which marks the search
                    // failed.
                    if (response.ok() && !job.shouldExit())
                        parsed = parseReply(context, reply.getMemoryBlock(), job);
                }
                failed = !parsed;

                if (parsed)
                {
                    if (parsed->hasProperty("total_pages"))
                        totalPages = CatalogueNames::clampPageCount((*parsed)["total_pages"], maxSearchPages);
                    if (const auto* data = (*parsed)["data"].getArray())
                    {
                        // More entries than anyone asked for are not kept.
                        failed = data->size() > context.limits.maxSearchEntries;
                        for (int i = 0; !failed && i < data->size(); ++i)
                        {
                            if (job.shouldExit())
                                return;
                            tones.push_back(ToneItem::fromJson(data->getReference(i)));
                        }
                    }
                }
                // A failed search reports no entries and one page, never part of a list.
                if (failed)
                {
                    tones.clear();
                    totalPages = 1;
                }
            }

            if (job.shouldExit())
                return;
            report(job, std::move(tones), totalPages, failed);
        },
        [report](Job& job) { report(job, {}, 1, true); });
}

void Tone3000Client::fetchToneModels(int toneId, std::function<void(std::vector<ModelItem>)> completion)
{
    // Posted before the job is queued, so the status shows while the list is fetched.
    updateStatus("Analyzing pack content...");
    Context context { session, session->base, limits };

    const auto report = [context, completion](const Job& job, std::vector<ModelItem> models, bool failed) {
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
    };

    addJob(
        [context, toneId, report](Job& job) {
            const Deadline deadline(context.limits.callDeadlineMs);
            std::vector<ModelItem> models;
            bool failed = !context.base;
            // The byte cap holds for the whole list, not for each page.
            auto bytesLeft = context.limits.maxReplyBytes;

            // pageCount starts at 1 and takes each reply's total_pages, so the loop asks for pages
            // 1 through that count unless a page ends it early.
            for (int page = 1, pageCount = 1; !failed && page <= pageCount; ++page)
            {
                const auto url = juce::URL(context.base->toString() + "/api/v1/models")
                                     .withParameter("tone_id", juce::String(toneId))
                                     .withParameter("page_size", "100")
                                     .withParameter("page", juce::String(page))
                                     .withParameter("architecture", "2");

                std::optional<juce::var> parsed;
                {
                    auto request = apiRequest(context, url.toString(true), context.limits.requestTimeoutMs);
                    // Example: with a 1000000-byte cap and a first page of 300000 bytes, the
                    // second page may take at most 700000.
                    request.maxBytes = bytesLeft;
                    juce::MemoryOutputStream reply;
                    const auto response = fetchWithToken(context, job, deadline, request, reply);
                    bytesLeft -= response.bytes;
                    if (response.ok() && !job.shouldExit())
                        parsed = parseReply(context, reply.getMemoryBlock(), job);
                }
                if (!parsed || job.shouldExit())
                {
                    failed = true;
                    break;
                }

                if (parsed->hasProperty("total_pages"))
                    pageCount = CatalogueNames::clampPageCount((*parsed)["total_pages"], maxModelPages);

                const auto* data = (*parsed)["data"].getArray();
                // An empty page ends the loop as a success with the models gathered so far.
                if (data == nullptr || data->isEmpty())
                    break; // a page without models ends the list, whatever the count says

                // No entry has more models than this: a list that goes on is
                // not kept whole in memory.
                if ((int) models.size() + data->size() > context.limits.maxModels)
                {
                    // Example: with a limit of 500, 450 models kept and a page of 100, the total
                    // of 550 fails the whole list instead of keeping 500.
                    failed = true;
                    break;
                }
                for (const auto& model : *data)
                {
                    // A cancelled job returns without reporting, so completion is never called.
                    if (job.shouldExit())
                        return;
                    models.push_back(ModelItem::fromJson(model));
                }
            }

            if (job.shouldExit())
                return;
            // A failure reaches completion as an empty list, since report clears it.
            report(job, std::move(models), failed);
        },
        [report](Job& job) { report(job, {}, true); });
}

void Tone3000Client::downloadModel(const ModelItem& model, const juce::File& folder,
                                   std::function<void(bool, juce::File)> completion)
{
    // The file name comes from the model's name, the extension from its URL.
    const auto target = folder.getChildFile(CatalogueNames::modelFileName(model.name)
                                            + CatalogueNames::modelFileExtension(model.modelUrl));
    // The target must sit directly in folder; a model name that leads elsewhere fails here.
    if (target.getParentDirectory() != folder || !target.isAChildOf(folder))
    {
        // No folder, or a name that leaves it: nothing is fetched.
        if (completion)
            post(session, [completion, target] { completion(false, target); });
        return;
    }
    // A model already at the target is replaced.
    downloadModelTo(model, target, true, std::move(completion));
}

void Tone3000Client::downloadModelTo(const ModelItem& model, const juce::File& target, bool replaceExisting,
                                     std::function<void(bool, juce::File)> completion)
{
    Context context { session, session->base, limits };
    const auto report = fileReport(context, std::move(completion), target);

    addJob(
        [context, model, target, replaceExisting, report](Job& job) {
            catalogue::Request request;
            request.url = model.modelUrl;
            request.connectTimeoutMs = context.limits.downloadTimeoutMs;
            request.deadlineMs = context.limits.downloadDeadlineMs;
            request.maxBytes = context.limits.maxModelBytes;

            // One deadline covers the whole download, a login and retry included.
            const Deadline deadline(context.limits.downloadDeadlineMs);
            // The written file is judged against the extension the target's name carries.
            const auto extension = target.getFileExtension();
            const bool success = writeAtomically(
                target, replaceExisting,
                [&](juce::OutputStream& out) { return fetchWithToken(context, job, deadline, request, out); },
                [&](const juce::File& written) {
                    return !job.shouldExit() && CatalogueChecks::isPlayableModel(written, extension);
                });

            // A cancelled download reports nothing; the failed check has already made
            // writeAtomically remove its temporary file.
            if (!job.shouldExit())
                report(success);
        },
        [report](Job&) { report(false); });
}

void Tone3000Client::downloadImage(const juce::String& imageUrl, const juce::File& folder,
                                   std::function<void(bool, juce::File)> completion)
{
    // An empty URL returns at once and never calls completion.
    if (imageUrl.isEmpty())
        return;

    // Always named preview_image in folder, with the extension taken from the URL, replacing an
    // earlier picture.
    const auto target = folder.getChildFile("preview_image" + CatalogueNames::pictureExtension(imageUrl));
    Context context { session, session->base, limits };
    const auto report = fileReport(context, std::move(completion), target);

    addJob(
        [context, imageUrl, target, report](Job& job) {
            catalogue::Request request;
            request.url = imageUrl; // no token: pictures are public
            request.connectTimeoutMs = context.limits.downloadTimeoutMs;
            request.deadlineMs = context.limits.downloadDeadlineMs;
            request.maxBytes = context.limits.maxPictureBytes;

            // Plain catalogue::fetch carries no token, so a 401 here starts no login.
            const bool success = writeAtomically(
                target, true, [&](juce::OutputStream& out) { return catalogue::fetch(request, out, job); },
                [&](const juce::File& written) {
                    return !job.shouldExit() && CatalogueChecks::isShowablePicture(written);
                });

            if (!job.shouldExit())
                report(success);
        },
        [report](Job&) { report(false); });
}
