#include "ui/panels/Thumbnail.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace Thumbnail
{
namespace
{
bool isPictureName(const juce::File& f, const juce::String& prefix)
{
    return f.getFileName().startsWithIgnoreCase(prefix)
           && (f.hasFileExtension(".jpeg") || f.hasFileExtension(".jpg") || f.hasFileExtension(".png"));
}

juce::File firstPicture(const juce::File& folder, const juce::String& prefix)
{
    if (!folder.isDirectory())
        return {};
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (isPictureName(entry.getFile(), prefix))
            return entry.getFile();
    return {};
}

// libjpeg reports a fatal error by calling error_exit, which must not return:
// jump back to the decoder. Only C frames of the library lie in between.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFatal(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}
void jpegQuietLevel(j_common_ptr, int) {}

// Decodes into `rgb` (three bytes a pixel). Everything that outlives a jump
// is reached through pointers or was set before setjmp.
bool decodeJpegInto(const unsigned char* data, unsigned long size, std::vector<juce::uint8>* rgb, int* width,
                    int* height)
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFatal;
    errors.manager.output_message = jpegQuiet;
    errors.manager.emit_message = jpegQuietLevel;

    if (setjmp(errors.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }

    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK
        || !isWithinLimits((juce::int64) info.image_width, (juce::int64) info.image_height))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }

    // Let the decoder scale a large picture down: far less work than
    // decoding it whole and halving it afterwards.
    info.scale_num = 1;
    info.scale_denom = 1;
    while (info.scale_denom < 8 && info.image_width / (info.scale_denom * 2) >= (JDIMENSION) keptSide
           && info.image_height / (info.scale_denom * 2) >= (JDIMENSION) keptSide)
        info.scale_denom *= 2;
    info.out_color_space = JCS_RGB;

    jpeg_start_decompress(&info);
    const auto w = (size_t) info.output_width;
    const auto h = (size_t) info.output_height;
    if (w == 0 || h == 0 || info.output_components != 3)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    rgb->assign(w * h * 3, 0);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = rgb->data() + (size_t) info.output_scanline * w * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *width = (int) w;
    *height = (int) h;
    return true;
}

juce::Image decodeJpeg(const void* data, size_t size)
{
    std::vector<juce::uint8> rgb;
    int w = 0, h = 0;
    if (size > (size_t) maxFileBytes
        || !decodeJpegInto(static_cast<const unsigned char*>(data), (unsigned long) size, &rgb, &w, &h))
        return {};

    juce::Image image(juce::Image::RGB, w, h, false);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* source = rgb.data() + (size_t) y * (size_t) w * 3;
        for (int x = 0; x < w; ++x, source += 3)
            pixels.setPixelColour(x, y, juce::Colour(source[0], source[1], source[2]));
    }
    return image;
}

juce::Image decodePng(const void* data, size_t size)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    // libpng's simplified reader handles its errors itself and reports failure.
    if (!png_image_begin_read_from_memory(&png, data, size))
        return {};
    if (!isWithinLimits(png.width, png.height))
    {
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_BGRA; // the byte order of JUCE's ARGB pixels here

    juce::Image image(juce::Image::ARGB, (int) png.width, (int) png.height, false);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
        if (pixels.pixelStride != 4
            || !png_image_finish_read(&png, nullptr, pixels.data, (png_int_32) pixels.lineStride, nullptr))
        {
            png_image_free(&png);
            return {};
        }
        // JUCE keeps its pixels premultiplied.
        for (int y = 0; y < pixels.height; ++y)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
            for (int x = 0; x < pixels.width; ++x)
                p[x].premultiply();
        }
    }
    png_image_free(&png);
    return image;
}
} // namespace

juce::File findPicture(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto metadata = folder.getChildFile("metadata");
    for (const char* prefix : {"thumb", "folder image"})
        for (const auto& place : {metadata, folder})
            if (auto hit = firstPicture(place, prefix); hit != juce::File())
                return hit;
    return {};
}

bool isWithinLimits(juce::int64 width, juce::int64 height) noexcept
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
}

juce::Image decode(const void* data, size_t size)
{
    static constexpr juce::uint8 pngSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    const auto* d = static_cast<const juce::uint8*>(data);
    if (d == nullptr || size < 8 || size > (size_t) maxFileBytes)
        return {};

    juce::Image image;
    if (std::memcmp(d, pngSignature, sizeof(pngSignature)) == 0)
        image = decodePng(data, size);
    else if (d[0] == 0xff && d[1] == 0xd8)
        image = decodeJpeg(data, size);

    if (!image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return {};
    while (image.getWidth() > keptSide || image.getHeight() > keptSide)
        image = image.rescaled(juce::jmax(1, image.getWidth() / 2), juce::jmax(1, image.getHeight() / 2),
                               juce::Graphics::highResamplingQuality);
    return image;
}

juce::Image decode(const juce::File& picture)
{
    const auto bytes = picture.getSize();
    if (bytes <= 0 || bytes > maxFileBytes)
        return {};
    juce::MemoryBlock data;
    if (!picture.loadFileAsData(data) || (juce::int64) data.getSize() != bytes)
        return {};
    return decode(data.getData(), data.getSize());
}

juce::Rectangle<int> fittedSize(juce::Rectangle<int> picture, int aw, int ah) noexcept
{
    if (aw <= 0 || picture.getWidth() <= 0 || picture.getHeight() <= 0)
        return {};
    const float available = (float) juce::jmax(0, ah);
    const float aspect = (float) picture.getWidth() / (float) picture.getHeight();
    if ((float) aw / aspect > available)
        return {(int) (aspect * available), (int) available};
    return {aw, (int) ((float) aw / aspect)};
}

juce::Image scaleTo(const juce::Image& picture, juce::Rectangle<int> target)
{
    if (!picture.isValid() || target.getWidth() <= 0 || target.getHeight() <= 0)
        return {};
    auto copy = picture;
    while (copy.getWidth() > target.getWidth() * 2 && copy.getHeight() > target.getHeight() * 2)
        copy = copy.rescaled(copy.getWidth() / 2, copy.getHeight() / 2, juce::Graphics::highResamplingQuality);
    return copy.rescaled(target.getWidth(), target.getHeight(), juce::Graphics::highResamplingQuality);
}

//==============================================================================
Loader::Loader() = default;

Loader::~Loader()
{
    pool.removeAllJobs(true, 2000);
}

void Loader::load(const juce::File& file, std::function<void(juce::Image)> done)
{
    pool.addJob([file, done = std::move(done)]() mutable {
        const auto picture = findPicture(file);
        auto image = picture == juce::File() ? juce::Image() : decode(picture);
        juce::MessageManager::callAsync([done = std::move(done), image]() mutable { done(image); });
    });
}

bool Loader::waitUntilIdle(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (pool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}
} // namespace Thumbnail
