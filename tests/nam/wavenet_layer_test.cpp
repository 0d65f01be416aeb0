// The WaveNet layer's building blocks with hand-computed values: gating,
// blending, FiLM, and the layer's residual and head paths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nam/activations.h"
#include "nam/wavenet_layer.h"

using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;

namespace
{
// Builds a shared activation object from a simple config of the given type through the library
// factory, so the same object can be handed to a gating or blending activation.
std::shared_ptr<Activation> act(ActivationType type)
{
    return Activation::get_activation(ActivationConfig::simple(type));
}

// Scalar logistic used as the hand-computed expectation; for x = 0 it gives 1 / (1 + 1) = 0.5.
float sigmoid(float x)
{
    return 1.0f / (std::exp(-x) + 1.0f);
}

// Baseline layer settings that the tests then override field by field: one condition channel, a
// pointwise kernel (size 1, dilation 1), tanh primary, sigmoid secondary, layer1x1 on with one
// group, and head1x1 off.
nam::wavenet::LayerParams layer_params(int channels, int bottleneck, nam::wavenet::GatingMode mode)
{
    nam::wavenet::LayerParams p{};
    p.condition_size = 1;
    p.channels = channels;
    p.bottleneck = bottleneck;
    p.kernel_size = 1;
    p.dilation = 1;
    p.activation = ActivationConfig::simple(ActivationType::Tanh);
    p.gating_mode = mode;
    p.groups_input = 1;
    p.groups_input_mixin = 1;
    p.layer1x1 = {true, 1};
    p.head1x1 = {false, channels, 1};
    p.secondary_activation = ActivationConfig::simple(ActivationType::Sigmoid);
    return p;
}
} // namespace

TEST(WaveNetGating, GatedMultipliesPrimaryOfTopBySecondaryOfBottom)
{
    // With 2 channels the block needs 2 * 2 = 4 rows: the expectation below reads the top two rows
    // as primary input and the bottom two as the gate.
    nam::gating_activations::GatingActivation gating(act(ActivationType::Tanh), act(ActivationType::Sigmoid), 2);
    // The buffer must be sized for the frame count (the 3 columns) before apply is called.
    gating.SetMaxBufferSize(3);
    Eigen::MatrixXf block(4, 3);
    block.col(0) << 0.5f, -1.0f, 0.0f, 2.0f;
    block.col(1) << 1.0f, 2.0f, -3.0f, 0.25f;
    // An all-zero frame gives tanh(0) * sigmoid(0) = 0 * 0.5 = 0.
    block.col(2) << 0.0f, 0.0f, 0.0f, 0.0f;
    // Copies the input before apply overwrites the block in place.
    const Eigen::MatrixXf in = block;
    gating.apply(block);
    // Only the top rows are checked, because the gated result lands there.
    for (int j = 0; j < 3; ++j)
        for (int r = 0; r < 2; ++r)
            EXPECT_FLOAT_EQ(block(r, j), std::tanh(in(r, j)) * sigmoid(in(r + 2, j))) << r << "," << j;
}

TEST(WaveNetGating, BlendedMixesTopWithItsActivation)
{
    // ReLU of a negative bottom is 0: the top passes un-activated; Hardtanh
    // of a bottom above 1 is 1: the top is fully activated.
    nam::gating_activations::BlendingActivation none(act(ActivationType::Tanh), act(ActivationType::ReLU), 2);
    // Hardtanh clamps the bottom values 3.0 and 1.5 to 1.
    nam::gating_activations::BlendingActivation full(act(ActivationType::Tanh), act(ActivationType::Hardtanh), 2);
    none.SetMaxBufferSize(1);
    full.SetMaxBufferSize(1);
    Eigen::MatrixXf a(4, 1), b(4, 1);
    a << 0.7f, -2.0f, -1.0f, -5.0f;
    b << 0.7f, -2.0f, 3.0f, 1.5f;
    // Each call writes its result into the top two rows of its own block; the bottom rows act only
    // as blend weights.
    none.apply(a);
    full.apply(b);
    // ReLU(-1) and ReLU(-5) are 0, so the top values come back exactly and exact float equality
    // holds.
    EXPECT_FLOAT_EQ(a(0, 0), 0.7f);
    EXPECT_FLOAT_EQ(a(1, 0), -2.0f);
    EXPECT_FLOAT_EQ(b(0, 0), std::tanh(0.7f));
    EXPECT_FLOAT_EQ(b(1, 0), std::tanh(-2.0f));
}

TEST(WaveNetGating, PReLUWithSlopesNotDividingTheWidthKeepsOneSlopePerRow)
{
    // Three rows, two slopes: frame by frame, row r uses slope r mod 2.
    ActivationConfig prelu = ActivationConfig::simple(ActivationType::PReLU);
    // Two slopes over a width of three, so the slope index wraps instead of lining up with rows.
    prelu.negative_slopes = std::vector<float>{0.1f, 0.5f};
    nam::gating_activations::GatingActivation gating(Activation::get_activation(prelu), act(ActivationType::Hardtanh),
                                                     3);
    gating.SetMaxBufferSize(2);
    // Six rows hold 2 * 3: the top three are -1 and go through PReLU, the bottom three are 1, so
    // the Hardtanh gate is 1 and passes the PReLU value unchanged.
    Eigen::MatrixXf block = Eigen::MatrixXf::Constant(6, 2, -1.0f);
    block.bottomRows(3).setConstant(1.0f);
    gating.apply(block);
    for (int j = 0; j < 2; ++j)
    {
        // Row 0 uses slope 0: -1 * 0.1 = -0.1.
        EXPECT_FLOAT_EQ(block(0, j), -0.1f);
        // Row 1 uses slope 1: -1 * 0.5 = -0.5.
        EXPECT_FLOAT_EQ(block(1, j), -0.5f);
        // Row 2 wraps to slope 2 mod 2 = 0, giving -0.1 again.
        EXPECT_FLOAT_EQ(block(2, j), -0.1f);
    }
}

TEST(WaveNetFiLM, ScaleAndShiftComeFromTheCondition)
{
    // Zero weights, bias 1 for the scale: the input passes unchanged; a
    // shift bias of 0.5 adds 0.5.
    for (const bool shift : {false, true})
    {
        nam::FiLM film(1, 2, shift, 1);
        // The leading entries are the condition weights, all zero; the trailing entries are
        // biases. With shift off there is half as many of each.
        std::vector<float> weights = shift ? std::vector<float>{0, 0, 0, 0, 1, 1, 0.5f, 0.5f}
                                           : std::vector<float>{0, 0, 1, 1};
        auto it = weights.begin();
        film.set_weights_(it);
        // set_weights_ advances the iterator by the number of weights it consumes, so reaching
        // end() shows the count matches the vector.
        EXPECT_EQ(it, weights.end());
        film.SetMaxBufferSize(2);
        Eigen::MatrixXf input(2, 2);
        // The comma initializer fills row by row: rows {1, -2} and {3, 0.25}.
        input << 1.0f, -2.0f, 3.0f, 0.25f;
        // The condition value 7 has no effect, because every condition weight is zero.
        const Eigen::MatrixXf condition = Eigen::MatrixXf::Constant(1, 2, 7.0f);
        // Process writes to an internal output read through GetOutput and leaves input as it was;
        // Process_ writes the result back into input.
        film.Process(input, condition, 2);
        // Scale 1 and shift 0.5 are exact in float for these inputs, so exact matrix equality is
        // expected.
        const Eigen::MatrixXf expected = input.array() + (shift ? 0.5f : 0.0f);
        EXPECT_EQ(film.GetOutput(), expected);
        film.Process_(input, condition, 2);
        EXPECT_EQ(input, expected);
    }
}

TEST(WaveNetLayer, WithoutLayer1x1TheResidualIsTheInput)
{
    auto p = layer_params(2, 2, nam::wavenet::GatingMode::NONE);
    p.layer1x1.active = false;
    nam::wavenet::detail::Layer layer(p);
    // Every weight is 0.25, and the count comes from the layer itself, so the layout need not be
    // known.
    std::vector<float> weights(static_cast<std::size_t>(layer.get_num_weights()), 0.25f);
    auto it = weights.begin();
    layer.set_weights_(it);
    layer.SetMaxBufferSize(4);
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random(2, 4);
    const Eigen::MatrixXf condition = Eigen::MatrixXf::Random(1, 4);
    layer.Process(input, condition, 4);
    // With layer1x1 off, the residual is the layer input exactly, not approximately.
    EXPECT_EQ(layer.GetResidualOutput(), input);

    // The head contribution is tanh(conv + mixin): conv weights 0.25, bias
    // 0.25, mixin 0.25.
    Eigen::MatrixXf head = Eigen::MatrixXf::Zero(2, 4);
    // head starts at zero, so after the call it holds only this layer's contribution.
    layer.AddHeadContribution(head, 4);
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < 2; ++r)
        {
            // Both head rows get the same z, because all weights are equal and head1x1 is off;
            // EXPECT_NEAR allows for a different summation order.
            const float z = (0.25f * input(0, t) + 0.25f * input(1, t)) + 0.25f + 0.25f * condition(0, t);
            EXPECT_NEAR(head(r, t), std::tanh(z), 1e-6f);
        }
}

TEST(WaveNetLayer, LookBackOfKernel3Dilation4Is8Frames)
{
    auto p = layer_params(1, 1, nam::wavenet::GatingMode::NONE);
    // A kernel of 3 with dilation 4 reaches (3 - 1) * 4 = 8 frames back.
    p.kernel_size = 3;
    p.dilation = 4;
    // Hardtanh keeps the values used here, all within [-1, 1], linear, so the output equals the
    // conv sum.
    p.activation = ActivationConfig::simple(ActivationType::Hardtanh);
    nam::wavenet::detail::Layer layer(p);
    // conv taps, oldest first: 0.125, 0.25, 0.5, bias 0; mixin 0; layer1x1 1,
    // bias 0.
    std::vector<float> weights = {0.125f, 0.25f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f};
    // Stops before set_weights_ if the layout count differs, so it cannot read past the vector.
    ASSERT_EQ(layer.get_num_weights(), static_cast<std::int64_t>(weights.size()));
    auto it = weights.begin();
    layer.set_weights_(it);
    layer.SetMaxBufferSize(12);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero(1, 12);
    impulse(0, 0) = 1.0f;
    // A zero condition removes the mixin, and history before frame 0 is zero.
    layer.Process(impulse, Eigen::MatrixXf::Zero(1, 12), 12);
    Eigen::MatrixXf expected = impulse;
    // The newest tap (0.5) sees the impulse at frame 0, the middle tap (0.25) at frame 4, and the
    // oldest (0.125) at frame 8; layer1x1 weight 1 adds these onto the input, and frame 8 still
    // fits in the 12 frames.
    expected(0, 0) += 0.5f;
    expected(0, 4) += 0.25f;
    expected(0, 8) += 0.125f;
    EXPECT_EQ(layer.GetResidualOutput(), expected);
}
