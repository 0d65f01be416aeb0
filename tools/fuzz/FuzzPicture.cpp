// Fuzz target: the picture decoder (PNG and JPEG) with the limits the tiles
// and the browser use. The target checks the decoder's side of the contract:
// one begin() of a size within the limits before any row, rows inside it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/panels/PictureDecoder.h"

namespace
{
struct Rows : PictureDecoder::Target
{
    explicit Rows(const PictureDecoder::Limits& l) : limits(l) {}

    bool begin(int w, int h) override
    {
        if (started || ! PictureDecoder::isWithinLimits(w, h, limits))
            std::abort();
        started = true;
        width = w;
        height = h;
        // One row for all: the pixels are of no interest, and the buffer's
        // exact size lets the sanitizer see a row written past its end.
        row_.assign((size_t) w * 4, 0);
        return true;
    }

    std::uint8_t* row(int y) override
    {
        if (! started || y < 0 || y >= height)
            std::abort();
        return row_.data();
    }

    const PictureDecoder::Limits& limits;
    bool started = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> row_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PictureDecoder::Limits limits;
    limits.reduceTo = 1024; // as Thumbnail::keptSide
    Rows rows(limits);
    PictureDecoder::decode(data, size, limits, rows);
    return 0;
}
