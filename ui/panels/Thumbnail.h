#pragma once

// Pictures of captures for the module tiles and the library browser: where
// the picture of a file is, reading and decoding it within the decoder's
// limits, and doing both off the message thread.

#include <atomic>
#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/panels/PictureDecoder.h"

namespace Thumbnail
{
// Larger files are not read.
constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
// A decoded picture is halved until it fits this size; tiles are far smaller.
constexpr int keptSide = 1024;

// The picture a module tile shows for a capture or impulse response: the
// first file whose name begins with "thumb", else "folder image" (ignoring
// case; ".jpeg", ".jpg" or ".png"), searching the "metadata" folder beside
// the file before the file's own folder. None when there is no such file.
juce::File findPicture(const juce::File& file);

// The picture the library browser shows for a file: for ".png", ".jpg" and
// ".jpeg" in turn, the file's name with that extension as a regular file in
// the "metadata" folder beside it, then beside it; else the first
// "Folder Image" picture in "metadata", then in the file's own folder. None
// when there is no such file.
juce::File findFolderPicture(const juce::File& file);

// A PNG or JPEG picture in memory, within the decoder's limits and reduced to
// keptSide; a null image for anything else, a damaged picture, one over the
// limits, or when `stop` is set while it decodes. `outcome` (optional) tells
// which.
juce::Image decode(const void* data, size_t size, const std::atomic<bool>* stop = nullptr,
                   PictureDecoder::Outcome* outcome = nullptr);
// The same for a file, read only when it is a regular file of at most
// maxFileBytes.
juce::Image decode(const juce::File& picture, const std::atomic<bool>* stop = nullptr,
                   PictureDecoder::Outcome* outcome = nullptr);

// The size a picture is scaled to for an available area of aw x ah
// (either may be negative): the largest size of the picture's aspect that
// fits, or empty.
juce::Rectangle<int> fittedSize(juce::Rectangle<int> picture, int aw, int ah) noexcept;

// The picture scaled to a target size: halved while it is more than twice
// the target in both directions, then rescaled, all in high quality. Null for
// a null picture or an empty target.
juce::Image scaleTo(const juce::Image& picture, juce::Rectangle<int> target);

// The thread that looks up and decodes pictures, one for every view of the
// process (views reach it through Request).
class Loader
{
public:
    Loader();
    // Waits at most 2000 ms for the picture in progress, which its view has
    // stopped by then.
    ~Loader();

    // Waits until every queued look-up has run and posted its result (tests).
    bool waitUntilIdle(int timeoutMs);

private:
    friend class Request;
    juce::ThreadPool pool {1};
};

// The picture one view is waiting for. A new start, cancel() or the end of
// the request (its view closing) stops the one before: a decode in progress
// ends at its next row or scan, and its result is never delivered.
class Request
{
public:
    Request() = default;
    ~Request();

    // `find` runs on the loader's thread and names the picture file (none:
    // no picture). `done` runs on the message thread with the picture, null
    // when there is none, it is damaged or over the limits.
    void start(std::function<juce::File()> find, std::function<void(juce::Image)> done);
    void cancel();
    // True from start() until `done` has run or the request was cancelled.
    bool isPending() const noexcept;

    Loader& getLoader() noexcept { return *loader; }

private:
    struct Job;
    std::shared_ptr<Job> job;
    juce::SharedResourcePointer<Loader> loader;

    JUCE_DECLARE_NON_COPYABLE(Request)
};
} // namespace Thumbnail
