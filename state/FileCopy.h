#pragma once

// Copies files the user's library or an export takes in: only regular files
// are read (a FIFO or device in a file's place never blocks the caller), the
// copy is written beside the target under a temporary name and put in place
// only when complete, so a link at the target is replaced rather than written
// through and a cut-off copy leaves nothing.

#include <cstddef>
#include <functional>

#include <juce_core/juce_core.h>

namespace FileCopy
{
// Copies a regular file. With replace false the copy fails when `to` exists
// (checked atomically where the file system allows). Copying a file onto
// itself fails. shouldStop, when given, is asked between chunks; a stopped
// copy fails and leaves nothing.
bool copyRegularFile(const juce::File& from, const juce::File& to, bool replace,
                     const std::function<bool()>& shouldStop = {});

// Puts a finished temporary file at `to`; without replace, never over a file
// that is there.
bool moveIntoPlace(const juce::File& temporary, const juce::File& to, bool replace);

// Replaces `to` with the bytes: written beside it under a temporary name,
// synced to the disk and renamed over it, so a crash at any moment leaves
// either the old file or the new one, whole.
bool replaceWithData(const juce::File& to, const void* data, std::size_t size);
} // namespace FileCopy
