#include "ui/panels/PictureDecoder.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace PictureDecoder
{
namespace
{
// The budget of one decode. Whatever ends the work early records why.
struct Run
{
    explicit Run(const Limits& l)
        : limits(l), deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(l.maxMillis))
    {
    }

    bool mustEnd()
    {
        if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed))
            endedBy = Outcome::stopped;
        else if (std::chrono::steady_clock::now() > deadline)
            endedBy = Outcome::overLimit;
        else
            return false;
        return true;
    }

    const Limits& limits;
    const std::chrono::steady_clock::time_point deadline;
    Outcome endedBy = Outcome::unreadable;
};

//==============================================================================
// JPEG. libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to decodeJpeg. The progress monitor, called between
// rows of every scan, jumps the same way once the budget is spent. Only C
// frames of the library lie in between.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

struct JpegProgress
{
    jpeg_progress_mgr manager;
    Run* run;
};

[[noreturn]] void jpegFatal(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}
void jpegQuietLevel(j_common_ptr, int) {}

void jpegProgress(j_common_ptr info)
{
    auto& run = *reinterpret_cast<JpegProgress*>(info->progress)->run;
    const auto scans = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
    if (scans > run.limits.maxScans)
        run.endedBy = Outcome::overLimit;
    else if (! run.mustEnd())
        return;
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

Outcome readJpeg(jpeg_decompress_struct& info, const std::uint8_t* data, std::size_t size, Run& run,
                 Target& target)
{
    jpeg_mem_src(&info, data, (unsigned long) size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return Outcome::unreadable;
    if (info.image_width == 0 || info.image_height == 0)
        return Outcome::unreadable;
    if (! isWithinLimits(info.image_width, info.image_height, run.limits))
        return Outcome::overLimit;

    // Scaling in the decoder is far less work than decoding the whole
    // picture and halving it afterwards.
    const auto reduceTo = (JDIMENSION) run.limits.reduceTo;
    info.scale_num = 1;
    info.scale_denom = 1;
    while (reduceTo > 0 && info.scale_denom < 8 && info.image_width / (info.scale_denom * 2) >= reduceTo
           && info.image_height / (info.scale_denom * 2) >= reduceTo)
        info.scale_denom *= 2;
    info.out_color_space = JCS_EXT_BGRA;

    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 || info.output_components != 4
        || ! target.begin((int) info.output_width, (int) info.output_height))
        return Outcome::unreadable;
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = target.row((int) info.output_scanline);
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return Outcome::unreadable;
    }
    // Not finished: whatever follows the last row is of no interest.
    return Outcome::decoded;
}

Outcome decodeJpeg(const std::uint8_t* data, std::size_t size, Run& run, Target& target)
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    JpegProgress progress {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFatal;
    errors.manager.output_message = jpegQuiet;
    errors.manager.emit_message = jpegQuietLevel;
    progress.manager.progress_monitor = jpegProgress;
    progress.run = &run;

    if (setjmp(errors.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        return run.endedBy;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress.manager;
    const auto outcome = readJpeg(info, data, size, run, target);
    jpeg_destroy_decompress(&info);
    return outcome;
}

//==============================================================================
// PNG, through libpng's full interface: the simplified one can neither stop
// a decode nor skip the chunks we do not show.
struct PngSource
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto& source = *static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source.size - source.position)
        png_error(png, "cut off");
    std::memcpy(out, source.data + source.position, length);
    source.position += length;
}

[[noreturn]] void pngFatal(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngQuiet(png_structp, png_const_charp) {}

void premultiply(std::uint8_t* p, int width)
{
    for (int x = 0; x < width; ++x, p += 4)
    {
        const unsigned alpha = p[3];
        if (alpha == 0xff)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = (std::uint8_t) ((p[c] * alpha + 0x7f) >> 8);
    }
}

Outcome readPng(png_structp png, png_infop info, Run& run, Target& target)
{
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (! isWithinLimits(width, height, run.limits))
        return Outcome::overLimit;

    // Everything to 8-bit blue, green, red, alpha.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (png_size_t) width * 4 || ! target.begin((int) width, (int) height))
        return Outcome::unreadable;

    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < (int) height; ++y)
        {
            if (run.mustEnd())
                return run.endedBy;
            png_read_row(png, target.row(y), nullptr);
        }
    for (int y = 0; y < (int) height; ++y)
        premultiply(target.row(y), (int) width);
    return Outcome::decoded;
}

Outcome decodePng(const std::uint8_t* data, std::size_t size, Run& run, Target& target)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFatal, pngQuiet);
    if (png == nullptr)
        return Outcome::unreadable;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Outcome::unreadable;
    }
    PngSource source {data, size, 0};

    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return Outcome::unreadable;
    }
    png_set_read_fn(png, &source, pngRead);
    png_set_user_limits(png, (png_uint_32) run.limits.maxSide, (png_uint_32) run.limits.maxSide);
    // Only the chunks that make the pixels are read (a negative count: every
    // chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread); compressed
    // text and colour profiles would otherwise be inflated and kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    const auto outcome = readPng(png, info, run, target);
    png_destroy_read_struct(&png, &info, nullptr);
    return outcome;
}

// The size a PNG declares in its first chunk, read before libpng is asked:
// a picture over the limits is told from a damaged one.
bool pngDeclaresTooMuch(const std::uint8_t* d, std::size_t size, const Limits& limits)
{
    if (size < 24 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    const auto word = [d](int at) {
        return (std::int64_t) d[at] << 24 | (std::int64_t) d[at + 1] << 16 | (std::int64_t) d[at + 2] << 8
               | (std::int64_t) d[at + 3];
    };
    const auto width = word(16), height = word(20);
    return width > 0 && height > 0 && ! isWithinLimits(width, height, limits);
}
} // namespace

bool isWithinLimits(std::int64_t width, std::int64_t height, const Limits& limits) noexcept
{
    return width > 0 && height > 0 && width <= limits.maxSide && height <= limits.maxSide
           && width * height <= limits.maxPixels;
}

Outcome decode(const void* data, std::size_t size, const Limits& limits, Target& target)
{
    static constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    const auto* d = static_cast<const std::uint8_t*>(data);
    if (d == nullptr || size < sizeof(pngSignature))
        return Outcome::unreadable;

    Run run(limits);
    if (std::memcmp(d, pngSignature, sizeof(pngSignature)) == 0)
        return pngDeclaresTooMuch(d, size, limits) ? Outcome::overLimit : decodePng(d, size, run, target);
    if (d[0] == 0xff && d[1] == 0xd8)
        return decodeJpeg(d, size, run, target);
    return Outcome::unreadable;
}
} // namespace PictureDecoder
