// The picture decoder's bound on work (scans, time, the stop flag), the PNG
// formats it reads, reading only regular files, and the requests views make
// of the shared picture loader.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <png.h>

#include "fixtures/picture_fixtures.h"
#include "juce/slot_test_support.h"
#include "support/hostile_input.h"
#include "ui/panels/Thumbnail.h"

using PictureDecoder::Outcome;

namespace
{
// The pixels of one decode, as JUCE keeps them (premultiplied ARGB).
struct Pixels : PictureDecoder::Target
{
    // Zero-fills w*h*4 bytes. The size_t casts come before the multiplication, so large sizes do
    // not overflow int. Any size is accepted.
    bool begin(int w, int h) override
    {
        width = w;
        height = h;
        bytes.assign((size_t) w * (size_t) h * 4, 0);
        return true;
    }

    // Rows are width*4 bytes apart, so begin must have run first.
    std::uint8_t* row(int y) override { return bytes.data() + (size_t) y * (size_t) width * 4; }

    // Reads bytes 0..3 as blue, green, red and alpha, and packs them as 0xAARRGGBB. For example,
    // bytes {0x80, 0x80, 0x80, 0xff} give 0xff808080.
    juce::uint32 at(int x, int y) const
    {
        const auto* p = bytes.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
        return (juce::uint32) p[3] << 24 | (juce::uint32) p[2] << 16 | (juce::uint32) p[1] << 8 | p[0];
    }

    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

// A caller that passes no Pixels still gets an outcome; the pixels are decoded into a local and
// discarded.
Outcome decode(const void* data, size_t size, const PictureDecoder::Limits& limits = {}, Pixels* into = nullptr)
{
    Pixels pixels;
    return PictureDecoder::decode(data, size, limits, into != nullptr ? *into : pixels);
}

Outcome decode(const std::vector<std::uint8_t>& bytes, const PictureDecoder::Limits& limits = {},
               Pixels* into = nullptr)
{
    return decode(bytes.data(), bytes.size(), limits, into);
}

// An opaque orange picture of w×h from JUCE's own encoder; the write is expected to succeed.
juce::MemoryBlock encodeWithJuce(juce::ImageFileFormat&& format, int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    return out.getMemoryBlock();
}

// A PNG written by libpng in any of its formats: `samples` gives the samples
// of one pixel (grey, grey and alpha, RGB, RGBA, or a palette index), each
// within the bit depth.
struct PngFormat
{
    int colourType;
    int depth;
    bool interlaced;
    // Palette entries, written as PLTE only when there are any.
    std::vector<png_color> palette;
    // Alpha per palette entry, written as tRNS only when there are any.
    std::vector<png_byte> paletteAlpha;
};

PngFormat pngFormat(int colourType, int depth, bool interlaced = false, std::vector<png_color> palette = {},
                    std::vector<png_byte> paletteAlpha = {})
{
    return {colourType, depth, interlaced, std::move(palette), std::move(paletteAlpha)};
}

juce::MemoryBlock writePng(const PngFormat& format, int w, int h,
                           const std::function<std::vector<int>(int x, int y)>& samples)
{
    std::vector<std::vector<png_byte>> rows((size_t) h);
    for (int y = 0; y < h; ++y)
    {
        auto& row = rows[(size_t) y];
        // Each row restarts at bit 0, so every row begins on a fresh byte as PNG rows do.
        int bit = 0;
        for (int x = 0; x < w; ++x)
            for (const int s : samples(x, y))
            {
                // Sixteen-bit samples go high byte first, in PNG's big-endian order.
                if (format.depth == 16)
                {
                    row.push_back((png_byte) (s >> 8));
                    row.push_back((png_byte) s);
                }
                else if (format.depth == 8)
                    row.push_back((png_byte) s);
                else
                {
                    // Depths below 8 pack several samples per byte, first in the highest bits. At
                    // depth 1, samples 0,1,0,1,0,1,0,1 make 0x55: the sample at bit 1 shifts by
                    // 8-1-1=6.
                    if (bit % 8 == 0)
                        row.push_back(0);
                    row.back() |= (png_byte) (s << (8 - format.depth - bit % 8));
                    bit += format.depth;
                }
            }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());

    juce::MemoryOutputStream out;
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    // libpng's output is appended to `out` through its I/O pointer instead of going to a file.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<juce::MemoryOutputStream*>(png_get_io_ptr(p))->write(data, n);
        },
        nullptr);
    png_set_IHDR(png, info, (png_uint_32) w, (png_uint_32) h, format.depth, format.colourType,
                 format.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (! format.palette.empty())
        png_set_PLTE(png, info, format.palette.data(), (int) format.palette.size());
    if (! format.paletteAlpha.empty())
        png_set_tRNS(png, info, format.paletteAlpha.data(), (int) format.paletteAlpha.size(), nullptr);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.getMemoryBlock();
}

// Pixels holds premultiplied values, so expected colours are converted the same way before
// comparing with at().
juce::uint32 premultiplied(juce::Colour colour)
{
    return colour.getPixelARGB().getNativeARGB();
}
} // namespace

TEST(PictureDecoder, ScansBeyondTheLimitEndTheDecode)
{
    // Files of empty scans: within the limit a plain grey picture.
    struct Case
    {
        const char* name;
        int width, height, scans;
        Outcome expected;
    };
    // The cases bracket maxScans: exactly the limit decodes and one more is refused. The last case
    // is a small file that asks for a large area and many scans.
    const Case cases[] = {
        {"three scans", 64, 48, 3, Outcome::decoded},
        {"as many scans as allowed", 64, 48, PictureDecoder::Limits().maxScans, Outcome::decoded},
        {"one scan more", 64, 48, PictureDecoder::Limits().maxScans + 1, Outcome::overLimit},
        {"100 KB of empty scans over 10,000 x 2,500 pixels", 10000, 2500, 10000, Outcome::overLimit},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto jpeg = fixtures::progressiveJpegOfEmptyScans(c.width, c.height, c.scans);
        Pixels pixels;
        EXPECT_EQ((int) decode(jpeg, {}, &pixels), (int) c.expected);
        if (c.expected == Outcome::decoded)
        {
            EXPECT_EQ(pixels.width, c.width);
            // The centre of the fixture's plain grey picture, opaque.
            EXPECT_EQ(pixels.at(c.width / 2, c.height / 2), 0xff808080u);
        }
    }
    // The tiles' own decode gives no picture for it.
    const auto hostile = fixtures::progressiveJpegOfEmptyScans(10000, 2500, 10000);
    // Starts at decoded, so the check below proves Thumbnail::decode wrote the outcome back.
    auto outcome = Outcome::decoded;
    EXPECT_FALSE(Thumbnail::decode(hostile.data(), hostile.size(), nullptr, &outcome).isValid());
    EXPECT_EQ((int) outcome, (int) Outcome::overLimit);
}

TEST(PictureDecoder, TheTimeLimitAndTheStopFlagEndADecode)
{
    const auto png = encodeWithJuce(juce::PNGImageFormat(), 40, 30);
    const auto jpeg = encodeWithJuce(juce::JPEGImageFormat(), 40, 30);
    const auto progressive = fixtures::progressiveJpegOfEmptyScans(64, 48, 3);
    for (const auto* picture : {&png, &jpeg})
    {
        EXPECT_EQ((int) decode(picture->getData(), picture->getSize()), (int) Outcome::decoded);

        PictureDecoder::Limits outOfTime;
        // A negative time budget is spent before the first step, so even a 40×30 picture is
        // refused as overLimit.
        outOfTime.maxMillis = -1;
        EXPECT_EQ((int) decode(picture->getData(), picture->getSize(), outOfTime), (int) Outcome::overLimit);

        // The flag is set before decoding begins, so the outcome must be stopped rather than
        // decoded.
        const std::atomic<bool> stop {true};
        PictureDecoder::Limits stopped;
        stopped.stop = &stop;
        EXPECT_EQ((int) decode(picture->getData(), picture->getSize(), stopped), (int) Outcome::stopped);
        EXPECT_FALSE(Thumbnail::decode(picture->getData(), picture->getSize(), &stop).isValid());
    }
    const std::atomic<bool> stop {true};
    PictureDecoder::Limits stopped;
    stopped.stop = &stop;
    // The progressive path has its own stop check, tested apart from the baseline JPEG above.
    EXPECT_EQ((int) decode(progressive, stopped), (int) Outcome::stopped);
}

TEST(PictureDecoder, ReadsEveryPngFormat)
{
    struct Case
    {
        const char* name;
        PngFormat format;
        std::function<std::vector<int>(int, int)> samples;
        std::function<juce::Colour(int, int)> expected;
    };
    // `red` has alpha 0x80 and `green` is opaque, matching the palette case's entries {255,0,0}
    // and {0,255,0} with tRNS alphas 0x80 and 0xff.
    const auto red = juce::Colour(0x80ff0000), green = juce::Colours::lime;
    // The 16-bit case expects the high byte of each sample: 0x8080 gives 0x80, and at y=2, 0x2222
    // gives 0x22.
    const Case cases[] = {
        {"grey, 1 bit", pngFormat(PNG_COLOR_TYPE_GRAY, 1), [](int x, int) { return std::vector<int> {x % 2}; },
         [](int x, int) { return x % 2 == 1 ? juce::Colours::white : juce::Colours::black; }},
        {"palette with transparency",
         pngFormat(PNG_COLOR_TYPE_PALETTE, 4, false, {{255, 0, 0}, {0, 255, 0}}, {0x80, 0xff}),
         [](int x, int y) { return std::vector<int> {(x + y) % 2}; },
         [=](int x, int y) { return (x + y) % 2 == 0 ? red : green; }},
        {"grey and alpha", pngFormat(PNG_COLOR_TYPE_GRAY_ALPHA, 8), [](int x, int) { return std::vector<int> {200, x * 20}; },
         [](int x, int) { return juce::Colour((juce::uint8) 200, (juce::uint8) 200, (juce::uint8) 200, (juce::uint8) (x * 20)); }},
        {"colour, 16 bits", pngFormat(PNG_COLOR_TYPE_RGB, 16),
         [](int, int y) { return std::vector<int> {0xffff, 0x8080, y * 0x1111}; },
         [](int, int y) { return juce::Colour((juce::uint8) 0xff, (juce::uint8) 0x80, (juce::uint8) (y * 0x11)); }},
        {"colour and alpha, interlaced", pngFormat(PNG_COLOR_TYPE_RGB_ALPHA, 8, true),
         [](int x, int y) { return std::vector<int> {x * 19, y * 23, (x + y) * 7, 255 - x}; },
         [](int x, int y) {
             return juce::Colour((juce::uint8) (x * 19), (juce::uint8) (y * 23), (juce::uint8) ((x + y) * 7),
                                 (juce::uint8) (255 - x));
         }},
    };
    // At 13×11, packed 1-bit and 4-bit rows end partway through a byte, and the Adam7 passes are
    // not multiples of 8.
    const int w = 13, h = 11;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto data = writePng(c.format, w, h, c.samples);
        Pixels pixels;
        ASSERT_EQ((int) decode(data.getData(), data.getSize(), {}, &pixels), (int) Outcome::decoded);
        ASSERT_EQ(pixels.width, w);
        ASSERT_EQ(pixels.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(pixels.at(x, y), premultiplied(c.expected(x, y))) << x << ", " << y;
    }
}

TEST(Thumbnail, PicturesAreReadOnlyFromRegularFiles)
{
    slottest::TempFolder folder;
    // A FIFO in place of the thumbnail: findPicture still finds it by name, but decoding must not
    // block on it waiting for a writer.
    const auto fifo = folder["pack/metadata/thumb.png"];
    fifo.getParentDirectory().createDirectory();
    ASSERT_TRUE(hostile::makeFifo(fifo.getFullPathName().toStdString()));
    EXPECT_EQ(Thumbnail::findPicture(folder["pack/amp.nam"]), fifo);
    juce::Image image;
    EXPECT_TRUE(hostile::returnsWithoutAWriter(fifo.getFullPathName().toStdString(),
                                               [&] { image = Thumbnail::decode(fifo); }));
    EXPECT_FALSE(image.isValid());
}

TEST(Thumbnail, OnlyTheLatestRequestOfAViewIsDelivered)
{
    juce::StringArray delivered;
    juce::WaitableEvent gate;
    // `held` blocks the loader until the gate opens, so the next start replaces this request while
    // its work is still running.
    const auto held = [&gate] {
        gate.wait(20000);
        return juce::File();
    };
    const auto none = [] { return juce::File(); };
    const auto note = [&delivered](const char* name) {
        return [&delivered, name](juce::Image) { delivered.add(name); };
    };

    Thumbnail::Request request;
    request.start(held, note("replaced"));
    request.start(none, note("latest"));
    // Stopped by its view going, and stopped by hand.
    auto gone = std::make_unique<Thumbnail::Request>();
    gone->start(none, note("view gone"));
    // Destroying a request, as a view that goes does, must drop its delivery as cancel() does.
    gone.reset();
    Thumbnail::Request cancelled;
    cancelled.start(none, note("cancelled"));
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());
    EXPECT_TRUE(request.isPending());

    gate.signal();
    // Deliveries arrive on the message thread, so the loader has to go idle and messages must be
    // pumped before checking what was delivered.
    ASSERT_TRUE(request.getLoader().waitUntilIdle(20000));
    slottest::pumpMessages();
    EXPECT_FALSE(request.isPending());
    EXPECT_EQ(delivered, juce::StringArray("latest"));
}
