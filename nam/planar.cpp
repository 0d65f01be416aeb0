/*
 * Implements the storage declared in planar.h. AlignedFloats owns one zeroed, 64-byte-aligned
 * float array, and Block, Ring and PackedProduct each hold one and resize it through assign. Block
 * and Ring give every row the same padded stride from line_stride. Ring keeps a power-of-two
 * circular history per row, followed by a mirror of its front. settle keeps front and mirror in
 * step after each write, so a run of up to one block never wraps.
 */
#include "nam/planar.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace nam
{
namespace planar
{
// ---- AlignedFloats ----------------------------------------------------------------

AlignedFloats::AlignedFloats(AlignedFloats&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

AlignedFloats& AlignedFloats::operator=(AlignedFloats&& other) noexcept
{
    if (this != &other)
    {
        release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

AlignedFloats::~AlignedFloats()
{
    release();
}

void AlignedFloats::assign(std::size_t count)
{
    if (count != size_)
    {
        release();
        if (count > 0)
            data_ = static_cast<float*>(::operator new(count * sizeof(float), std::align_val_t{64}));
        size_ = count;
    }
    // Zeroing also runs when the count is unchanged, so every reset or pack starts from zeros.
    if (size_ > 0)
        std::memset(data_, 0, size_ * sizeof(float));
}

void AlignedFloats::release()
{
    if (data_ != nullptr)
        ::operator delete(data_, std::align_val_t{64});
    data_ = nullptr;
    size_ = 0;
}

// ---- Block --------------------------------------------------------------------------

namespace
{
// Rows start on cache lines, an odd number of lines apart: consecutive rows
// then fall into different cache sets, where a stride of a power of two
// would put them all into the same few.
std::ptrdiff_t line_stride(long frames)
{
    // A line is 16 floats (64 bytes). 100 frames give 7 lines, a stride of 112; 128 frames give 8
    // lines, raised to 9, a stride of 144.
    long lines = (std::max(frames, 1L) + 15) / 16;
    if (lines % 2 == 0)
        ++lines;
    return static_cast<std::ptrdiff_t>(lines * 16);
}

void check_sizes(int rows, long frames)
{
    if (rows < 0 || frames < 0)
        throw std::invalid_argument("planar buffers need non-negative sizes");
}
} // namespace

void Block::reset(int rows, int max_frames)
{
    check_sizes(rows, max_frames);
    rows_ = rows;
    stride_ = line_stride(max_frames);
    data_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride_));
}

void Block::clear(int n)
{
    for (int r = 0; r < rows_; ++r)
        std::memset(row(r), 0, static_cast<std::size_t>(n) * sizeof(float));
}

// ---- Ring ---------------------------------------------------------------------------

int power_of_two_from(long at_least)
{
    long size = 1;
    while (size < at_least)
        size *= 2;
    return static_cast<int>(size);
}

void Ring::reset(int rows, int lookback, int max_block)
{
    check_sizes(rows, static_cast<long>(lookback) + max_block);
    rows_ = rows;
    // With look-back 300 and max_block 64: 364 rounds to size 512, mask 511, mirror 64; stride
    // from 576 frames is 36 lines, raised to 37, so 592.
    size_ = power_of_two_from(static_cast<long>(lookback) + std::max(max_block, 1));
    mask_ = size_ - 1;
    mirror_ = std::max(max_block, 1);
    stride_ = line_stride(static_cast<long>(size_) + mirror_);
    data_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride_));
    // Starting at the look-back makes the first block's at(lookback) land on zeroed frames at 0.
    pos_ = lookback & mask_;
}

void Ring::settle(int n)
{
    const int end = pos_ + n;
    const int mirrored_end = std::min(std::min(end, size_), mirror_);
    for (int r = 0; r < rows_; ++r)
    {
        float* row = data_.data() + static_cast<std::ptrdiff_t>(r) * stride_;
        // With size 512, pos 480 and n 64: end is 544, so frames 512..543 are copied to 0..31.
        // They already sit in the mirror.
        if (end > size_)
            std::memcpy(row, row + size_, static_cast<std::size_t>(end - size_) * sizeof(float));
        // The next block starts at pos 32 with n 64, so mirrored_end is 64. Frames 32..63 are
        // copied to 544..575.
        if (pos_ < mirrored_end)
            std::memcpy(row + size_ + pos_, row + pos_, static_cast<std::size_t>(mirrored_end - pos_) * sizeof(float));
    }
}

// ---- PackedProduct -----------------------------------------------------------------------

void PackedProduct::pack(const kernels::Table& table, int rows, int depth,
                         const std::function<float(int, int)>& weight)
{
    rows_ = rows;
    depth_ = depth;
    data_.assign(kernels::packed_size(rows, depth));
    kernels::pack_product(data_.data(), rows, depth, table.panel_rows, weight);
}
} // namespace planar
} // namespace nam
