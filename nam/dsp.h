#pragma once
// The model interface every loaded capture implements, the optional width
// interface, the parsed-configuration interface and the input-history base
// class shared by the models that look back a fixed number of samples.

#include <cstdint>
#include <memory>
#include <vector>

namespace nam
{
// Bounds on sizes read from model files. Everything a file can size is checked
// against these before memory is allocated, so a corrupt or hostile file fails
// with a message instead of asking for gigabytes.
namespace limits
{
// Channel counts of any layer or model (inputs, outputs, hidden widths).
constexpr int max_channels = 1024;
// Longest look-back of one history: receptive fields, dilation x (kernel - 1).
constexpr int max_receptive_field = 1 << 17;
constexpr int max_kernel_size = 1024;
constexpr int max_dilation = max_receptive_field;
// Values one layer may allocate for its weight matrices or its history
// (64 MB of floats); grouped layers keep full matrices, so this bounds
// in x out x kernel, not the weight count.
constexpr long max_layer_values = 1L << 24;
// Sample rates a model file may declare (besides -1, "unknown"): the rates
// audio is recorded at. The LSTM prewarms half a second of them.
constexpr double min_sample_rate = 1000.0;
constexpr double max_sample_rate = 768000.0;
// The most samples of silence a prewarm runs: one second at the highest
// rate, more than any valid model asks for, so that a model built from
// damaged sizes cannot stall its load.
constexpr int max_prewarm_samples = 768000;
} // namespace limits

class DSP
{
public:
    DSP(int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    // Runs the model on silence until its state has settled.
    virtual void prewarm();
    // input: in-channel pointers, output: out-channel pointers, each to at
    // least num_frames samples. The base passes audio through.
    virtual void process(float** input, float** output, int num_frames);
    // Records the host rate, applies the block size and prewarms.
    virtual void Reset(double sampleRate, int maxBufferSize);
    virtual int PrewarmSamples() { return 0; }
    virtual void SetMaxBufferSize(int maxBufferSize);

    void SetLoudness(double loudness);
    double GetLoudness() const;
    bool HasLoudness() const { return has_loudness_; }

    void SetInputLevel(double level);
    void SetOutputLevel(double level);
    double GetInputLevel() const { return input_level_; }
    double GetOutputLevel() const { return output_level_; }
    bool HasInputLevel() const { return has_input_level_; }
    bool HasOutputLevel() const { return has_output_level_; }

    // -1.0 when the model file gave none.
    double GetExpectedSampleRate() const { return expected_sample_rate_; }
    bool HasExternalSampleRate() const { return has_external_sample_rate_; }
    double GetExternalSampleRate() const { return external_sample_rate_; }
    int GetMaxBufferSize() const { return max_buffer_size_; }
    int NumInputChannels() const { return in_channels_; }
    int NumOutputChannels() const { return out_channels_; }

protected:
    bool has_loudness_ = false;
    double loudness_ = 0.0;
    double expected_sample_rate_;
    bool has_external_sample_rate_ = false;
    double external_sample_rate_ = -1.0;
    int max_buffer_size_ = 0;
    int in_channels_;
    int out_channels_;
    bool has_input_level_ = false;
    float input_level_ = 0.0f;
    bool has_output_level_ = false;
    float output_level_ = 0.0f;
};

// Second interface of models whose width can change after loading. Found by
// dynamic_cast from DSP.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    // 0.0 asks for the narrowest network, 1.0 for the full width.
    virtual void SetSlimmableSize(double size) = 0;
};

// One architecture's parsed "config", able to build the model from the
// file's flat weight list.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) = 0;
};

// A DSP that keeps a history of its input per input channel. The newest
// sample of the history sits just before the input buffer offset; at least
// receptive_field samples precede the offset between blocks.
class Buffer : public DSP
{
public:
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    // Also sizes the histories for blocks of up to maxBufferSize frames, so
    // that process() after Reset() never has to grow them. Subclasses that
    // override it call this one.
    void SetMaxBufferSize(int maxBufferSize) override;

    int GetReceptiveField() const { return receptive_field_; }

protected:
    // Makes room for num_frames and appends them at the offset; the offset is
    // not advanced (see _advance_input_buffer_).
    virtual void _update_buffers_(float** input, int num_frames);
    // Moves the newest receptive_field samples to the front.
    virtual void _rewind_buffers_();

    void _set_receptive_field(int receptive_field);
    void _set_receptive_field(int receptive_field, int input_buffer_size);
    void _reset_input_buffer();
    // Called last by a subclass's process(), after it has read the block.
    void _advance_input_buffer_(int num_frames);

    int receptive_field_ = 0;
    std::int64_t input_buffer_offset_ = 0;
    std::vector<std::vector<float>> input_buffers_;
    std::vector<std::vector<float>> output_buffers_;

private:
    void grow_histories_(std::int64_t num_frames);
};
} // namespace nam
