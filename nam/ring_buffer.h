#pragma once
// The input history of one convolution layer: channels x time, written block
// by block, read at fixed delays, rewound to the front when it fills up.

#include <cstdint>

#include <Eigen/Dense>

namespace nam
{
class RingBuffer
{
public:
    // The owner sets the largest delay any reader will ask for before Reset.
    void SetMaxLookback(long max_lookback);
    long GetMaxLookback() const { return static_cast<long>(max_lookback_); }

    // Storage channels x (2 * max lookback + maxBufferSize), all zero; the
    // write position starts at the max lookback.
    void Reset(int channels, int maxBufferSize);

    // Stores the first num_frames columns of input at the write position,
    // rewinding first when they would not fit. num_frames must not exceed the
    // size given to Reset. Does not move the write position.
    void Write(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames);

    // All channels, num_frames columns, starting lookback columns before the
    // write position. A view, valid until the next Write, Rewind or Reset.
    Eigen::Block<Eigen::MatrixXf, -1, -1, true> Read(int num_frames, long lookback);

    void Advance(int num_frames) { write_pos_ += num_frames; }
    bool NeedsRewind(int num_frames) const { return write_pos_ + num_frames > storage_.cols(); }
    // Moves the newest max-lookback columns to the front.
    void Rewind();

    long GetWritePosition() const { return static_cast<long>(write_pos_); }
    int GetMaxBufferSize() const { return max_buffer_size_; }
    int GetChannels() const { return static_cast<int>(storage_.rows()); }
    const Eigen::MatrixXf& GetStorage() const { return storage_; }

private:
    Eigen::MatrixXf storage_;
    std::int64_t write_pos_ = 0;
    std::int64_t max_lookback_ = 0;
    int max_buffer_size_ = 0;
};
} // namespace nam
