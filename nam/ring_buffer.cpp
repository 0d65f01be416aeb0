/*
 * Keeps a channels x time history in one matrix. Reset sizes it from the max lookback set before
 * it. Write copies a block at the write position, Read returns views some delay behind it, and the
 * caller's Advance moves the position on. When a block would run past the last column, Rewind
 * copies the newest max-lookback columns to the front, so every delay stays readable. Example:
 * lookback 4 and block 8 give 16 columns and position 4; after one block the position is 12, and
 * the next block would reach 20, so columns 8 to 11 move to 0 to 3 and the position returns to 4.
 */
#include "nam/ring_buffer.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace nam
{
void RingBuffer::SetMaxLookback(long max_lookback)
{
    if (max_lookback < 0)
        throw std::invalid_argument("RingBuffer lookback must not be negative");
    max_lookback_ = max_lookback;
}

void RingBuffer::Reset(int channels, int maxBufferSize)
{
    if (channels < 0 || maxBufferSize < 0)
        throw std::invalid_argument("RingBuffer channels and buffer size must not be negative");
    max_buffer_size_ = maxBufferSize;
    const Eigen::Index columns = static_cast<Eigen::Index>(2 * max_lookback_ + maxBufferSize);
    // Eigen only reallocates when the element count changes.
    storage_.resize(channels, columns);
    // This also clears an allocation the resize reused, so delays that reach before the first
    // write read zeros.
    storage_.setZero();
    write_pos_ = max_lookback_;
}

void RingBuffer::Write(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames)
{
    // Past the reset size the block would not fit even after a rewind.
    if (num_frames < 0 || num_frames > max_buffer_size_ || input.cols() < num_frames
        || input.rows() != storage_.rows())
        throw std::invalid_argument("RingBuffer::Write: block of " + std::to_string(num_frames) + " frames and "
                                    + std::to_string(input.rows()) + " channels does not fit a buffer of "
                                    + std::to_string(max_buffer_size_) + " frames and "
                                    + std::to_string(storage_.rows()) + " channels");
    if (NeedsRewind(num_frames))
        Rewind();
    storage_.middleCols(static_cast<Eigen::Index>(write_pos_), num_frames) = input.leftCols(num_frames);
}

Eigen::Block<Eigen::MatrixXf, -1, -1, true> RingBuffer::Read(int num_frames, long lookback)
{
    // Lookback 0 starts at the block just written, since Write does not move the position.
    const std::int64_t start = write_pos_ - lookback;
    if (num_frames < 0 || lookback < 0 || start < 0 || start + num_frames > storage_.cols())
        throw std::out_of_range("RingBuffer::Read outside the history");
    return storage_.middleCols(static_cast<Eigen::Index>(start), num_frames);
}

void RingBuffer::Rewind()
{
    if (max_lookback_ == 0)
    {
        write_pos_ = 0;
        return;
    }
    const std::int64_t start = write_pos_ - max_lookback_;
    // Throws when the position lies closer to the front than the lookback, as after a larger
    // SetMaxLookback with no Reset after it.
    if (start < 0)
        throw std::logic_error("RingBuffer::Rewind before the max lookback was written");
    // Columns are contiguous; memmove keeps overlapping ranges intact, as a
    // front-to-back copy would.
    const Eigen::Index rows = storage_.rows();
    std::memmove(storage_.data(), storage_.data() + start * rows,
                 static_cast<size_t>(max_lookback_ * rows) * sizeof(float));
    write_pos_ = max_lookback_;
}
} // namespace nam
