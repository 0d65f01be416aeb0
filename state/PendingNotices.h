#pragma once

// Notices for the user that wait for an editor on screen: a settings or
// library database file set aside, a settings file that could not be read.
// Hosts build editors they never show (Ardour builds one only to ask whether
// there is one) and destroy them, so a notice is not forgotten when an editor
// reads it: it stays pending until an editor has shown it on screen, or the
// user dismissed it, and the next editor shown does not show it again.
//
// One board per process, like the settings it mostly speaks of: every
// processor holds it through a juce::SharedResourcePointer<PendingNotices>,
// and anything else can post to it the same way. Any thread may post; the
// editor reads and marks on the message thread.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <vector>

class PendingNotices
{
public:
    struct Notice
    {
        std::uint64_t id = 0;
        juce::String key;   // a notice posted again under the same key replaces the pending one
        juce::String title; // the box's title when the notice comes first
        juce::String text;
    };

    // Adds a notice, or replaces the pending one of the same key (with a new
    // id, so an editor that showed the old text still shows the new one).
    void post(const juce::String& key, const juce::String& title, const juce::String& text);

    // What waits to be shown, in the order it was first posted.
    std::vector<Notice> pending() const;

    // Grows with every post: an editor reads the notices again only when it
    // changed.
    std::uint64_t revision() const;

    // These were on screen (or dismissed): they are no longer pending. A
    // notice posted again under the same key since stays.
    void markSeen(const std::vector<std::uint64_t>& ids);

private:
    mutable std::mutex lock;
    std::vector<Notice> notices;
    std::uint64_t lastId = 0;
};
