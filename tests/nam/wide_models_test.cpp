// Every architecture processes without touching the heap at every width the
// loader accepts, at short and long blocks: the matrix products of wide
// layers must not fall back to heap buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/a2_fixture.h"
#include "fixtures/container_fixture.h"
#include "fixtures/convnet_fixture.h"
#include "fixtures/linear_fixture.h"
#include "fixtures/lstm_fixture.h"
#include "fixtures/wavenet_fixture.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/instruction_sets.h"
#include "nam/products.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"

using nlohmann::json;

namespace
{
// One gated layer with a pointwise output and a pointwise head convolution:
// the widest products a WaveNet layer has (2W x W taps, W x W).
fixtures::NamDocument wavenet(int width)
{
    fixtures::WaveNetArraySpec a = fixtures::simple_array(width, {1});
    a.kernel_sizes = {2};
    a.gating_modes = {"gated"};
    a.head1x1_active = true;
    a.head1x1_out_channels = 8;
    fixtures::WaveNetShape shape;
    shape.arrays = {a};
    shape.weight_scale = 0.05f;
    return fixtures::wavenet(shape, 3);
}

fixtures::NamDocument slimmable_wavenet(int width)
{
    fixtures::NamDocument doc = wavenet(width);
    doc.config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                            {"kwargs", {{"allowed_channels", {width / 2, width}}}}};
    return doc;
}

fixtures::NamDocument convnet(int width)
{
    fixtures::ConvNetShape shape;
    shape.channels = width;
    shape.dilations = {1, 2};
    shape.batchnorm = true;
    return fixtures::convnet(shape, 4);
}

fixtures::NamDocument lstm(int width)
{
    fixtures::LSTMShape shape;
    shape.hidden_size = width;
    fixtures::NamDocument doc = fixtures::lstm(shape, 5);
    doc.sample_rate.reset(); // prewarms one sample instead of half a second
    return doc;
}

fixtures::NamDocument linear(int width)
{
    fixtures::LinearShape shape;
    shape.in_channels = width;
    shape.out_channels = width;
    return fixtures::linear(shape, 6);
}

fixtures::NamDocument container(int width)
{
    return fixtures::container({{0.5, convnet(width / 2)}, {1.0, convnet(width)}});
}

struct Architecture
{
    std::string name;
    std::function<fixtures::NamDocument(int)> document;
    std::vector<int> widths;
    // Widths whose long blocks are left out, with the reason.
    std::vector<int> short_blocks_only = {};
};

// Under the sanitizers the products run some thirty times slower, and the
// counter sees operator new only, not Eigen's malloc: the widths at the limit
// are left to the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::vector<int> up_to_the_limit()
{
    if (kSanitized)
        return {16, 128};
    return {16, 128, nam::limits::max_channels};
}

std::vector<Architecture> architectures()
{
    return {
        {"WaveNet", wavenet, up_to_the_limit()},
        {"slimmable WaveNet", slimmable_wavenet, up_to_the_limit()},
        {"ConvNet", convnet, up_to_the_limit()},
        // One matrix-vector product per sample, which needs no heap at any
        // width; at the limit a single block of 4096 frames takes seconds
        // (the loader's prewarm alone runs one), so the table stops at 128.
        {"LSTM", lstm, {16, 128}},
        // No products. Its histories hold 32 samples per frame of the block
        // per channel: 128 channels at blocks of 4096 would take 128 MB.
        {"Linear", linear, {16, 128}, {128}},
        {"SlimmableContainer", container, {16, 128}},
        {"A2 fast WaveNet", [](int width) { return fixtures::a2_wavenet(width, 7); }, {3, 8}},
    };
}
} // namespace

// On each instruction set: the vector kernels keep their tiles in
// registers, the plain path cuts its products (products.h).
class WideModelsTest : public ::testing::TestWithParam<nam::simd::Isa>
{
};

TEST_P(WideModelsTest, ProcessNeitherAllocatesNorFreesAtAnyWidthOrBlockSize)
{
    KORVANE_USE_ISA(GetParam());
    for (const auto& arch : architectures())
        for (const int width : arch.widths)
        {
            const auto doc = arch.document(width).to_json();
            std::unique_ptr<nam::DSP> model = nam::get_dsp(doc);
            auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
            for (const int block : {64, 4096})
            {
                const bool skip = block > 64 && std::find(arch.short_blocks_only.begin(), arch.short_blocks_only.end(),
                                                          width) != arch.short_blocks_only.end();
                if (skip)
                    continue;
                const std::string label = arch.name + " " + std::to_string(width) + " wide, blocks of "
                                          + std::to_string(block);
                model->Reset(48000.0, block);
                // A width change staged now is taken over by the first block.
                if (slimmable != nullptr)
                    slimmable->SetSlimmableSize(block == 64 ? 0.0 : 1.0);

                const auto in = testsupport::noise(static_cast<std::size_t>(block), 9, 0.5f);
                std::vector<std::vector<float>> inputs(static_cast<std::size_t>(model->NumInputChannels()), in);
                std::vector<std::vector<float>> outputs(static_cast<std::size_t>(model->NumOutputChannels()),
                                                        std::vector<float>(in.size()));
                std::vector<float*> ip, op;
                for (auto& v : inputs)
                    ip.push_back(v.data());
                for (auto& v : outputs)
                    op.push_back(v.data());

                std::size_t allocations = 0, releases = 0;
                {
                    testsupport::AllocationCounter counter;
                    for (const int n : {block, 1, 17})
                        model->process(ip.data(), op.data(), n);
                    allocations = counter.count();
                    releases = counter.releases();
                }
                EXPECT_EQ(allocations, 0u) << label;
                EXPECT_EQ(releases, 0u) << label;
                for (const float y : outputs[0])
                    ASSERT_TRUE(std::isfinite(y)) << label;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, WideModelsTest, ::testing::ValuesIn(testsupport::all_instruction_sets()),
                         [](const ::testing::TestParamInfo<nam::simd::Isa>& info) {
                             return testsupport::isa_label(info.param);
                         });

TEST(WideModels, CutProductsEqualWholeProductsWithoutAllocating)
{
    struct Shape
    {
        Eigen::Index rows, depth, cols;
    };
    // Whole; cut along every dimension (with uneven last tiles); a
    // matrix-vector product; an outer product over a very long block.
    const Shape shapes[] = {{16, 16, 512},    {128, 128, 4096}, {300, 200, 700},
                            {2048, 1024, 64}, {1, 1024, 4096},  {64, 1, 40000}};
    for (const auto& s : shapes)
    {
        const std::string label = std::to_string(s.rows) + " x " + std::to_string(s.depth) + " x "
                                  + std::to_string(s.cols);
        const Eigen::MatrixXf lhs = Eigen::MatrixXf::Random(s.rows, s.depth);
        // The right side and the destination are column ranges of larger
        // matrices, as the layers pass them.
        const Eigen::MatrixXf rhsWhole = Eigen::MatrixXf::Random(s.depth, s.cols + 3);
        const auto rhs = rhsWhole.middleCols(2, s.cols);
        Eigen::MatrixXf assigned = Eigen::MatrixXf::Constant(s.rows, s.cols + 1, 7.0f);
        Eigen::MatrixXf added = Eigen::MatrixXf::Constant(s.rows, s.cols + 1, 0.25f);
        std::size_t allocations = 0;
        {
            testsupport::AllocationCounter counter;
            nam::products::assign(assigned.leftCols(s.cols), lhs, rhs);
            nam::products::add(added.leftCols(s.cols), lhs, rhs);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u) << label;
        const Eigen::MatrixXf expected = (lhs.cast<double>() * rhs.cast<double>()).cast<float>();
        const float scale = static_cast<float>(s.depth);
        EXPECT_LT((assigned.leftCols(s.cols) - expected).cwiseAbs().maxCoeff(), 1e-5f * scale) << label;
        EXPECT_LT(((added.leftCols(s.cols).array() - 0.25f).matrix() - expected).cwiseAbs().maxCoeff(),
                  1e-5f * scale)
            << label;
        EXPECT_EQ(assigned.col(s.cols), Eigen::VectorXf::Constant(s.rows, 7.0f)) << label << ": past the range";
    }
}
