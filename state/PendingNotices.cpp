/*
 * Keeps a mutex-guarded list of notices and a counter. post gives each notice the next id and
 * replaces one of the same key in place, keeping its position. markSeen removes by id, so a notice
 * posted again after an editor read it carries a new id and survives.
 */
#include "state/PendingNotices.h"

#include <algorithm>

void PendingNotices::post(const juce::String& key, const juce::String& title, const juce::String& text)
{
    const std::lock_guard<std::mutex> guard(lock);
    // Incremented before use, so ids start at 1 and revision changes on every post.
    Notice notice { ++lastId, key, title, text };
    const auto same = std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.key == key; });
    if (same != notices.end())
        *same = std::move(notice);
    else
        notices.push_back(std::move(notice));
}

std::vector<PendingNotices::Notice> PendingNotices::pending() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return notices;
}

std::uint64_t PendingNotices::revision() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return lastId;
}

void PendingNotices::markSeen(const std::vector<std::uint64_t>& ids)
{
    const std::lock_guard<std::mutex> guard(lock);
    notices.erase(std::remove_if(notices.begin(), notices.end(),
                                 [&](const Notice& n) {
                                     return std::find(ids.begin(), ids.end(), n.id) != ids.end();
                                 }),
                  notices.end());
}
