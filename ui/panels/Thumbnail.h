#pragma once

// Pictures of captures for the module tiles: where the picture of a file is,
// reading it within safe limits, and decoding it off the message thread.

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Thumbnail
{
// Larger files are not read.
constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
// Larger pictures are not decoded: a few bytes of PNG or JPEG can declare a
// picture that takes gigabytes once decoded.
constexpr int maxSide = 10000;
constexpr juce::int64 maxPixels = 25 * 1000 * 1000;
// A decoded picture is halved until it fits this size; tiles are far smaller.
constexpr int keptSide = 1024;

bool isWithinLimits(juce::int64 width, juce::int64 height) noexcept;

// The picture shown for a capture or impulse response: the first file whose
// name begins with "thumb", else "folder image" (ignoring case; ".jpeg",
// ".jpg" or ".png"), searching the "metadata" folder beside the file before
// the file's own folder. None when there is no such file.
juce::File findPicture(const juce::File& file);

// A PNG or JPEG picture in memory, within the limits above and reduced to
// keptSide; a null image for anything else, a damaged file or one without
// pixels. Decoded here through libpng and libjpeg with error handling of our
// own: JUCE's loaders, as built against the system's libraries, crash on a
// damaged file.
juce::Image decode(const void* data, size_t size);
// The same for a file; files over maxFileBytes are not read.
juce::Image decode(const juce::File& picture);

// The size a picture is scaled to for an available area of aw x ah
// (either may be negative): the largest size of the picture's aspect that
// fits, or empty.
juce::Rectangle<int> fittedSize(juce::Rectangle<int> picture, int aw, int ah) noexcept;

// The picture scaled to a target size: halved while it is more than twice
// the target in both directions, then rescaled, all in high quality. Null for
// a null picture or an empty target.
juce::Image scaleTo(const juce::Image& picture, juce::Rectangle<int> target);

// Looks up and decodes pictures on one background thread shared by every
// tile of the process, then calls back on the message thread.
class Loader
{
public:
    Loader();
    ~Loader();

    // `done` gets the decoded picture (null when there is none) on the
    // message thread; it must check that its receiver still exists.
    void load(const juce::File& file, std::function<void(juce::Image)> done);

    // Waits until every queued look-up has run and posted its result (tests).
    bool waitUntilIdle(int timeoutMs);

private:
    juce::ThreadPool pool {1};
};
} // namespace Thumbnail
