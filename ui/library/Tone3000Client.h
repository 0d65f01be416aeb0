#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "ui/library/CatalogueJobs.h"

#include <functional>
#include <memory>
#include <vector>

// One entry of a catalogue search.
struct ToneItem
{
    int id = 0;
    juce::String title;
    int a2ModelsCount = 0;
    juce::String imageUrl;
    juce::String gear;
    juce::String creator;
    juce::String date;
    int downloadsCount = 0;
    juce::String platform;
    juce::StringArray makes;
    juce::String description;
    juce::String license;
    juce::String avatarUrl;
    int favoritesCount = 0;
    juce::StringArray tags;
    juce::StringArray links;

    static ToneItem fromJson(const juce::var& entry);
};

// One downloadable model file of an entry.
struct ModelItem
{
    int id = 0;
    juce::String name;
    juce::String modelUrl;
    juce::String size;

    static ModelItem fromJson(const juce::var& model);
};

// Client of the TONE3000 catalogue, one per library browser panel. Every
// operation is called on the message thread and returns at once; the request
// runs on the client's pool of two threads, and its result and status texts
// come back through closures posted to the message thread. Nothing is
// delivered once the client is destroyed, nor for jobs that were cancelled.
//
// The access token travels only to the catalogue's own host (https, or http
// for a loopback test catalogue). A reply outside 2xx, a body that breaks off
// or exceeds its size limit, a compressed reply nobody asked for, and a
// request past its time limit all count as failures; a downloaded file
// appears under its name only when complete and when it is what it claims to
// be (a model that plays, a picture that decodes).
//
// Nothing the client does waits long on the message thread: cancelling and
// destroying wait at most jobExitTimeoutMs for running jobs, and a job that
// is still running then ends by itself without touching the client.
class Tone3000Client
{
public:
    struct Limits
    {
        int loginTimeoutMs = 6000;     // connection, and longest stall of a reply
        int requestTimeoutMs = 10000;  // searches and model lists
        int downloadTimeoutMs = 10000; // models and pictures
        int replyDeadlineMs = 60000;   // one search, login or model page
        int callDeadlineMs = 60000;    // a whole search or model list, logins included
        int downloadDeadlineMs = 600000;
        juce::int64 maxReplyBytes = 16 * 1024 * 1024; // one reply; a whole model list
        // JSON values of one reply (the catalogue's pages have a few thousand).
        int maxReplyValues = 100000;
        juce::int64 maxModelBytes = 256 * 1024 * 1024;
        juce::int64 maxPictureBytes = 32 * 1024 * 1024;
        // Entries of one search reply (the catalogue sends 25) and models of
        // one entry over all its pages; a reply past them is a failure.
        int maxSearchEntries = 1000;
        int maxModels = 5000;
    };

    static constexpr const char* defaultBaseAddress = "https://www.tone3000.com";
    // Replaces the base address: the environment variable wins over the
    // setting. Only https, or http to a loopback host, is accepted.
    static constexpr const char* baseAddressEnvironmentVariable = "KORVANE_TONE3000_URL";
    static constexpr const char* baseAddressSettingKey = "t3k_baseUrl";

    // A reply's "total_pages" is kept below these.
    static constexpr int maxSearchPages = 1000;
    static constexpr int maxModelPages = 50;
    // Longest wait for running jobs when the client goes or is cancelled.
    static constexpr int jobExitTimeoutMs = catalogue::JobQueue::defaultExitTimeoutMs;

    Tone3000Client();
    ~Tone3000Client();

    //==========================================================================
    // Configuration (message thread)

    // The base address the settings and the environment ask for.
    static juce::String configuredBaseAddress(const juce::PropertySet* settings);

    // Returns false, and leaves the client unable to reach any catalogue,
    // for an address that is not https (or http to a loopback host) with
    // nothing after the host. A different address empties the token.
    bool setBaseAddress(const juce::String& baseAddress);
    juce::String getBaseAddress() const;

    void setLimits(const Limits& newLimits);
    const Limits& getLimits() const noexcept { return limits; }

    // Stores a new API key and empties the token; an unchanged key keeps it.
    // Returns true when the key changed.
    bool setApiKey(const juce::String& key);

    // Reads the API key (unscrambled) and the base address from the settings,
    // as after every settings notice.
    void reloadFromSettings(const juce::PropertySet& settings);

    bool hasAccessToken() const;

    //==========================================================================
    // Requests (message thread). An empty completion is not called.

    void authenticate(std::function<void(bool success)> completion);

    void searchTones(const juce::String& query, const juce::String& gearFilter, int page,
                     std::function<void(std::vector<ToneItem> tones, int totalPages)> completion);

    // Every model of the entry over all pages; empty after any failure.
    void fetchToneModels(int toneId, std::function<void(std::vector<ModelItem> models)> completion);

    // Writes the model into folder under its sanitised name; the file is the
    // one written (or that would have been).
    void downloadModel(const ModelItem& model, const juce::File& folder,
                       std::function<void(bool success, juce::File file)> completion);

    // Writes the model as target. A file already there is replaced only with
    // replaceExisting; otherwise the download fails and the file stays.
    void downloadModelTo(const ModelItem& model, const juce::File& target, bool replaceExisting,
                         std::function<void(bool success, juce::File file)> completion);

    // Writes the picture as folder / "preview_image" plus its extension. An
    // empty address does nothing at all.
    void downloadImage(const juce::String& imageUrl, const juce::File& folder,
                       std::function<void(bool success, juce::File file)> completion);

    // Posts the text to onStatusUpdate on the message thread (any thread).
    void updateStatus(const juce::String& text);

    // Drops queued jobs and interrupts running ones, waiting at most
    // jobExitTimeoutMs. True when every running job has ended; one that has
    // not delivers nothing.
    bool cancelAllJobs();

    // No request queued or running: every result and status text of the
    // requests made so far has been posted.
    bool isIdle() const { return jobs.isIdle(); }

    std::function<void(const juce::String&)> onStatusUpdate;

    struct Session;
    using Job = catalogue::JobQueue::Job;

private:
    // onFailure reports a job that ended in an exception (memory running out
    // while a reply is read, above all) as the request's failure.
    void addJob(std::function<void(Job&)> work, std::function<void(Job&)> onFailure);

    std::shared_ptr<Session> session;
    Limits limits;
    catalogue::JobQueue jobs { 2, "Tone3000Job" };

    JUCE_DECLARE_NON_COPYABLE(Tone3000Client)
};
