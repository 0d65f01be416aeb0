#pragma once
// Storage for the models that run on the kernels of kernels.h: aligned
// planar buffers, input histories and packed weights. Everything is sized
// outside processing; processing only moves positions and copies frames.

#include <cstddef>
#include <cstring>
#include <functional>

#include "nam/kernels.h"

namespace nam
{
namespace planar
{
// Zeroed floats on a 64-byte boundary.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    AlignedFloats(AlignedFloats&& other) noexcept;
    AlignedFloats& operator=(AlignedFloats&& other) noexcept;
    ~AlignedFloats();

    // Every call clears the contents; memory is only replaced when the
    // count changes.
    void assign(std::size_t count);

    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release();

    float* data_ = nullptr;
    std::size_t size_ = 0;
};

// A planar block of rows x frames with its own row stride.
class Block
{
public:
    // Clears it; rows of max_frames (rounded up to whole cache lines).
    void reset(int rows, int max_frames);
    float* row(int r) { return data_.data() + static_cast<std::ptrdiff_t>(r) * stride_; }
    const float* row(int r) const { return data_.data() + static_cast<std::ptrdiff_t>(r) * stride_; }
    float* data() { return data_.data(); }
    const float* data() const { return data_.data(); }
    std::ptrdiff_t stride() const { return stride_; }
    int rows() const { return rows_; }
    kernels::Rows view() const { return {data_.data(), stride_, rows_}; }
    kernels::Rows view(int first, int count) const { return {row(first), stride_, count}; }
    // Zeroes the first n frames of every row.
    void clear(int n);

private:
    AlignedFloats data_;
    std::ptrdiff_t stride_ = 0;
    int rows_ = 0;
};

// The input history of a layer: for each row, a circular history of size R
// (a power of two, at least the look-back plus the largest block) followed
// by a mirror of its first M frames (M the largest block), so that any run
// of up to M frames starting inside the history reads without wrapping.
//
// Per block: write the block's n frames at block() (contiguous, possibly
// running into the mirror), settle(n), read runs with at(lookback), then
// advance(n).
class Ring
{
public:
    // Clears the history; the write position starts at the look-back.
    void reset(int rows, int lookback, int max_block);

    float* block() { return data_.data() + pos_; }
    const float* block() const { return data_.data() + pos_; }
    // Row 0 of the current block delayed by `lookback` frames.
    const float* at(int lookback) const { return data_.data() + ((pos_ - lookback) & mask_); }
    kernels::Rows rows_at(int lookback) const { return {at(lookback), stride_, rows_}; }
    kernels::Rows block_rows() const { return {block(), stride_, rows_}; }
    std::ptrdiff_t stride() const { return stride_; }
    int rows() const { return rows_; }
    int size() const { return size_; }
    int position() const { return pos_; }

    // After n frames were written at block(): brings frames written past
    // the end of the history to its front and refreshes the mirror of the
    // frames written below M.
    void settle(int n);
    void advance(int n) { pos_ = (pos_ + n) & mask_; }

private:
    AlignedFloats data_;
    std::ptrdiff_t stride_ = 0;
    int rows_ = 0;
    int size_ = 0;
    int mask_ = 0;
    int mirror_ = 0;
    int pos_ = 0;
};

// Weights of one product, packed for a kernel table.
class PackedProduct
{
public:
    // weight(o, k) for o < rows, k < depth.
    void pack(const kernels::Table& table, int rows, int depth, const std::function<float(int, int)>& weight);
    const float* data() const { return data_.data(); }
    int rows() const { return rows_; }
    int depth() const { return depth_; }

private:
    AlignedFloats data_;
    int rows_ = 0;
    int depth_ = 0;
};

// Appends the `count` rows of a planar run (row r at first + r * stride)
// to a product's row list; returns the position after them.
inline const float** append_rows(const float** out, const float* first, std::ptrdiff_t stride, int count)
{
    for (int r = 0; r < count; ++r)
        *out++ = first + r * stride;
    return out;
}

inline const float** append_rows(const float** out, const kernels::Rows& rows)
{
    return append_rows(out, rows.data, rows.stride, rows.count);
}

// The smallest power of two from `at_least` on (1 for anything below 1).
int power_of_two_from(long at_least);
} // namespace planar
} // namespace nam
