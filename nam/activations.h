#pragma once
// Element-wise activation functions, their configuration in model files and
// the process-wide fast-tanh and lookup-table switches.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace nam
{
namespace activations
{
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    static ActivationConfig simple(ActivationType type);
    // A JSON string (the type name) or an object with "type" and parameters.
    static ActivationConfig from_json(const nlohmann::json& config);
};

// The scalar functions the Sigmoid and SiLU kinds, the lookup tables and the
// LSTM gates share.
inline float sigmoid(float x) { return 1.0f / (std::exp(-x) + 1.0f); }
inline float swish(float x) { return sigmoid(x) * x; }

inline float fast_tanh(float x)
{
    const float ax = std::fabs(x);
    const float x2 = x * x;
    const float n = x * ((0.821226656f * ax + 0.893229842f) * x2 + (2.45550752f * ax + 2.45550752f));
    const float d = std::fabs(x * 0.814642727f * ax + x) * (x2 + 2.44506645f) + 2.44506645f;
    return n / d;
}

class Activation
{
public:
    Activation() = default;
    virtual ~Activation() = default;
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

    virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), static_cast<long>(matrix.size())); }
    // Blocks are applied column by column unless their values are one
    // contiguous run.
    virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, false> block);
    virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, true> block);
    // In place over `size` contiguous values.
    virtual void apply(float* data, long size) = 0;

    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);
    // The current table entry of `name`, or an empty pointer.
    static std::shared_ptr<Activation> get_activation(std::string name);

    // Safe to call from several threads at once. Models built afterwards get
    // the fast approximation wherever their configuration says "Tanh".
    static void enable_fast_tanh();
    static void disable_fast_tanh();
    // Table sizes from 2 to 2^24 with min_x < max_x, both finite.
    static void enable_lut(std::string function_name, float min_x, float max_x, size_t size);
    static void disable_lut(std::string function_name);

    static std::atomic<bool> using_fast_tanh;
};

class ActivationTanh : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationHardTanh : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationFastTanh : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationReLU : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU(float negative_slope) : negative_slope_(negative_slope) {}
    void apply(float* data, long size) override;
    using Activation::apply;
    float negative_slope() const { return negative_slope_; }

private:
    float negative_slope_;
};

class ActivationPReLU : public Activation
{
public:
    // At least one slope.
    explicit ActivationPReLU(std::vector<float> negative_slopes);
    // Value j uses slope j mod (number of slopes).
    void apply(float* data, long size) override;
    // Row r uses slope r mod (number of slopes), in every column.
    void apply(Eigen::MatrixXf& matrix) override;
    using Activation::apply;
    const std::vector<float>& negative_slopes() const { return negative_slopes_; }

private:
    std::vector<float> negative_slopes_;
};

class ActivationSigmoid : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationSwish : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationHardSwish : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh(float min_val, float max_val, float min_slope, float max_slope)
        : min_val_(min_val), max_val_(max_val), min_slope_(min_slope), max_slope_(max_slope)
    {
    }
    void apply(float* data, long size) override;
    using Activation::apply;
    float min_val() const { return min_val_; }
    float max_val() const { return max_val_; }
    float min_slope() const { return min_slope_; }
    float max_slope() const { return max_slope_; }

private:
    float min_val_, max_val_, min_slope_, max_slope_;
};

class ActivationSoftsign : public Activation
{
public:
    void apply(float* data, long size) override;
    using Activation::apply;
};

// A function sampled into a table, interpolated linearly; inputs are clamped
// to [min_x, max_x] and NaN gives the last entry.
class FastLUTActivation : public Activation
{
public:
    FastLUTActivation(float min_x, float max_x, size_t size, float (*function)(float));
    void apply(float* data, long size) override;
    using Activation::apply;
    float lookup(float x) const;

private:
    float min_x_, max_x_, step_, inv_step_;
    size_t size_;
    std::vector<float> table_;
};
} // namespace activations
} // namespace nam
