/*
 * Implements the base model's pass-through processing, its settings (host rate, block size,
 * loudness, input and output levels) and prewarming, plus the per-channel input history of Buffer.
 * Reset records the host rate, applies the block size through the virtual SetMaxBufferSize so a
 * subclass can size its own state, and then prewarms by running process on zeroed blocks. A Buffer
 * subclass's process calls _update_buffers_, which grows the histories, rewinds them when the
 * block would pass their end, and writes the block at input_buffer_offset_. The subclass then
 * reads the block and calls _advance_input_buffer_.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nam
{
DSP::DSP(int in_channels, int out_channels, double expected_sample_rate)
    : expected_sample_rate_(expected_sample_rate), in_channels_(in_channels), out_channels_(out_channels)
{
    if (in_channels < 1 || out_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm()
{
    // A model never given a block size prewarms in 4096-frame blocks; the virtual call also lets
    // Buffer size its histories for them.
    if (max_buffer_size_ == 0)
        SetMaxBufferSize(4096);
    // The cap keeps a model with damaged sizes from turning the prewarm into a long stall.
    const int samples = std::min(PrewarmSamples(), limits::max_prewarm_samples);
    if (samples <= 0)
        return;

    // Guards against a zero length, which would keep the loop below from ever advancing.
    const int length = std::max(max_buffer_size_, 1);
    std::vector<std::vector<float>> inputs(static_cast<size_t>(in_channels_), std::vector<float>(length, 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<size_t>(out_channels_), std::vector<float>(length, 0.0f));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& v : inputs)
        inputPointers.push_back(v.data());
    for (auto& v : outputs)
        outputPointers.push_back(v.data());

    // Runs whole blocks only, so the total can exceed samples by up to length - 1: with samples
    // 1000 and length 4096, one 4096-frame block runs.
    for (long done = 0; done < samples; done += length)
        process(inputPointers.data(), outputPointers.data(), length);
}

void DSP::process(float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    // Channels pair up by index. With 1 input and 2 outputs, output 0 copies input 0 and output 1
    // is zero-filled; inputs beyond the output count are ignored.
    const int common = std::min(in_channels_, out_channels_);
    for (int c = 0; c < common; ++c)
        std::copy(input[c], input[c] + num_frames, output[c]);
    for (int c = common; c < out_channels_; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
}

void DSP::Reset(double sampleRate, int maxBufferSize)
{
    // The block size is applied before the prewarm, so the prewarm runs with buffers sized for the
    // host's blocks.
    has_external_sample_rate_ = true;
    external_sample_rate_ = sampleRate;
    SetMaxBufferSize(maxBufferSize);
    prewarm();
}

void DSP::SetMaxBufferSize(int maxBufferSize)
{
    // Zero is accepted; prewarm then treats the size as unset and switches to 4096.
    if (maxBufferSize < 0)
        throw std::invalid_argument("maxBufferSize must not be negative, but is " + std::to_string(maxBufferSize));
    max_buffer_size_ = maxBufferSize;
}

void DSP::SetLoudness(double loudness)
{
    loudness_ = loudness;
    has_loudness_ = true;
}

double DSP::GetLoudness() const
{
    if (!has_loudness_)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness_;
}

void DSP::SetInputLevel(double level)
{
    has_input_level_ = true;
    // Levels are stored as float, so the double getters return the value rounded to float
    // precision.
    input_level_ = static_cast<float>(level);
}

void DSP::SetOutputLevel(double level)
{
    has_output_level_ = true;
    output_level_ = static_cast<float>(level);
}

// ---------------------------------------------------------------------------

Buffer::Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate)
{
    _set_receptive_field(receptive_field);
}

void Buffer::_set_receptive_field(int receptive_field)
{
    if (receptive_field < 0 || receptive_field > limits::max_receptive_field)
        throw std::runtime_error("receptive_field (" + std::to_string(receptive_field) + ") must be between 0 and "
                                 + std::to_string(limits::max_receptive_field));
    // The default history holds 32 blocks of the receptive field's length; a receptive field of
    // 100 gives 3200 samples per channel.
    _set_receptive_field(receptive_field, 32 * receptive_field);
}

void Buffer::_set_receptive_field(int receptive_field, int input_buffer_size)
{
    if (receptive_field < 0 || input_buffer_size < 0)
        throw std::runtime_error("Receptive field and input buffer size must not be negative");
    receptive_field_ = receptive_field;
    input_buffers_.resize(static_cast<size_t>(in_channels_));
    for (auto& history : input_buffers_)
        history.assign(static_cast<size_t>(input_buffer_size), 0.0f);
    // Output buffers get one vector per output channel here but stay empty until _update_buffers_
    // sizes them to a block.
    output_buffers_.resize(static_cast<size_t>(out_channels_));
    // Starting the offset at receptive_field leaves that many zeroed samples before the first
    // block, so its look-back reads silence.
    _reset_input_buffer();
}

void Buffer::_reset_input_buffer()
{
    input_buffer_offset_ = receptive_field_;
}

void Buffer::_advance_input_buffer_(int num_frames)
{
    input_buffer_offset_ += num_frames;
}

void Buffer::SetMaxBufferSize(int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    // Growing the histories here means a later block no larger than maxBufferSize never forces a
    // reallocation during process.
    grow_histories_(maxBufferSize);
    for (auto& out : output_buffers_)
        out.reserve(static_cast<size_t>(maxBufferSize));
}

void Buffer::grow_histories_(std::int64_t num_frames)
{
    // For example, receptive field 100 and 512 frames give a minimum of 100 + 16384 = 16484. The
    // doubling below then makes a 32768-sample history, unless the current history is already at
    // least 16484 long.
    const std::int64_t minimum = receptive_field_ + 32 * num_frames;
    for (auto& history : input_buffers_)
    {
        if (static_cast<std::int64_t>(history.size()) >= minimum)
            continue;
        std::int64_t length = 2;
        while (length < minimum)
            length *= 2;
        // What the history held is given up: growth only happens when the
        // block length increases, which the callers treat as a new stream.
        history.assign(static_cast<size_t>(length), 0.0f);
    }
}

void Buffer::_update_buffers_(float** input, int num_frames)
{
    // A negative frame count is treated as an empty block.
    if (num_frames < 0)
        num_frames = 0;
    grow_histories_(num_frames);

    // Because the history holds at least receptive_field + 32 * num_frames samples, the offset is
    // receptive_field after the rewind and the block always fits.
    if (!input_buffers_.empty()
        && input_buffer_offset_ + num_frames > static_cast<std::int64_t>(input_buffers_[0].size()))
        _rewind_buffers_();

    // One input pointer is read per history, num_frames samples each, written from the current
    // offset onward.
    for (size_t c = 0; c < input_buffers_.size(); ++c)
        std::copy(input[c], input[c] + num_frames, input_buffers_[c].begin() + input_buffer_offset_);

    // Each output buffer is refilled with zeros at the block's length on every call.
    for (auto& out : output_buffers_)
        out.assign(static_cast<size_t>(num_frames), 0.0f);
}

void Buffer::_rewind_buffers_()
{
    const std::int64_t r = receptive_field_;
    if (r > 0)
    {
        // Moves the receptive_field samples just before the offset to the front. memmove is used
        // because source and destination overlap whenever the offset is less than twice the
        // receptive field.
        const std::int64_t start = input_buffer_offset_ - r;
        for (auto& history : input_buffers_)
            std::memmove(history.data(), history.data() + start, static_cast<size_t>(r) * sizeof(float));
    }
    // With a receptive field of 0 nothing is kept and the next block is written from index 0.
    input_buffer_offset_ = r;
}
} // namespace nam
