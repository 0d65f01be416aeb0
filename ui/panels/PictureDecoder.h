#pragma once

// PNG and JPEG pictures from outside the plug-in (the library's folders,
// catalogue downloads) decoded through libpng and libjpeg with error handling
// of our own and a bound on the work: the picture's size, the number of JPEG
// scans and the time taken, plus a flag that stops a decode from another
// thread. A progressive JPEG makes the decoder visit the whole picture once
// per scan, so 100 KB of empty scans would otherwise keep it busy for tens of
// seconds. No JUCE here: the fuzzer builds this file alone.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace PictureDecoder
{
struct Limits
{
    // Larger pictures are not decoded: a few bytes can declare a picture
    // that takes gigabytes once decoded.
    int maxSide = 10000;
    std::int64_t maxPixels = 25 * 1000 * 1000;
    // Encoders write about ten scans; the most elaborate scripts a few dozen.
    int maxScans = 100;
    // Wall-clock time of one decode.
    int maxMillis = 2000;
    // A JPEG larger than twice this both ways is decoded at 1/2, 1/4 or 1/8
    // of its size, as long as it stays at least this large (0: full size).
    int reduceTo = 0;
    // Set from another thread to end a decode early.
    const std::atomic<bool>* stop = nullptr;
};

enum class Outcome
{
    decoded,
    unreadable, // not a PNG or JPEG, damaged, or without pixels
    overLimit,  // too large, too many scans or too slow
    stopped,    // the stop flag was set
};

// Where the pixels go.
class Target
{
public:
    virtual ~Target() = default;
    // The decoded size, once, before any row; false refuses the picture.
    virtual bool begin(int width, int height) = 0;
    // Row y: width pixels of four bytes, blue, green, red and alpha, the
    // colours premultiplied by alpha (JUCE's ARGB pixels on little-endian
    // machines). It stays valid until the decode returns; an interlaced PNG
    // writes each row more than once.
    virtual std::uint8_t* row(int y) = 0;
};

bool isWithinLimits(std::int64_t width, std::int64_t height, const Limits& limits) noexcept;

// Only a result of `decoded` leaves a whole picture in the target.
Outcome decode(const void* data, std::size_t size, const Limits& limits, Target& target);
} // namespace PictureDecoder
