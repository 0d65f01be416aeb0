// Convolution layers and their ring buffer.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "nam/conv1d.h"
#include "nam/ring_buffer.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"
#include "support/test_helpers.h"

using testsupport::messageOf;

namespace
{
// Gives 0, 1, …, n-1, so each weight's value is its position in the stream and layout checks can
// name positions directly.
std::vector<float> iota(size_t n)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

// Holds set_size_'s arguments, so one table row drives both the layer and referenceConv.
struct ConvShape
{
    int in, out, kernel, dilation, groups;
    bool bias;
};

// Direct evaluation of y_o(t) = bias_o + sum_k sum_i W_k(o, i) x_i(t - d (K - 1 - k)), in double.
Eigen::MatrixXf referenceConv(const nam::Conv1D& conv, const ConvShape& s, const Eigen::MatrixXf& x)
{
    Eigen::MatrixXf y(s.out, x.cols());
    for (Eigen::Index t = 0; t < x.cols(); ++t)
        for (int o = 0; o < s.out; ++o)
        {
            // An empty bias vector stands for a layer built without bias.
            double sum = conv.get_bias().size() ? conv.get_bias()(o) : 0.0;
            for (int k = 0; k < s.kernel; ++k)
            {
                // Tap k reads d * (K - 1 - k) frames back, so the last tap meets the current
                // frame. With K = 3 and d = 2, taps 0, 1 and 2 read t-4, t-2 and t.
                const Eigen::Index src = t - static_cast<Eigen::Index>(s.dilation) * (s.kernel - 1 - k);
                // Frames before the signal count as zero, matching a freshly sized layer whose
                // history starts silent.
                if (src < 0)
                    continue;
                // A depthwise layer keeps one weight per channel and tap, so output o sees only
                // input o.
                if (conv.is_depthwise())
                    sum += static_cast<double>(conv.get_depthwise_weight(k)(o)) * x(o, src);
                else
                    for (int i = 0; i < s.in; ++i)
                        sum += static_cast<double>(conv.get_weight(k)(o, i)) * x(i, src);
            }
            // Summed in double and rounded once, so the test's tolerance covers only the layer's
            // own float error.
            y(o, t) = static_cast<float>(sum);
        }
    return y;
}

// Streams x through conv in blocks cycling through cuts.
Eigen::MatrixXf streamConv(nam::Conv1D& conv, const Eigen::MatrixXf& x, const std::vector<int>& cuts)
{
    Eigen::MatrixXf y(conv.GetOutput().rows(), x.cols());
    Eigen::Index pos = 0;
    for (size_t b = 0; pos < x.cols(); ++b)
    {
        // Block sizes cycle through cuts, and the last block is clipped to what remains; cuts
        // {4096} over 3000 columns gives one block of 3000.
        const int n = static_cast<int>(std::min<Eigen::Index>(cuts[b % cuts.size()], x.cols() - pos));
        conv.Process(x.middleCols(pos, n), n);
        // Only the first n columns of the output belong to this block.
        y.middleCols(pos, n) = conv.GetOutput().leftCols(n);
        pos += n;
    }
    return y;
}

std::vector<std::vector<int>> cuttings(size_t total)
{
    // Four fixed block sizes, from one frame up to a large block, plus two random cuttings.
    return {{1}, {7}, {64}, {4096}, testsupport::random_cuts(total, 4096, 5), testsupport::random_cuts(total, 13, 6)};
}
} // namespace

// ---- shapes and errors ---------------------------------------------------------

TEST(Conv1D, ShapeErrors)
{
    struct Case
    {
        int in, out, kernel, dilation, groups;
        const char* message;
    };
    // Each row must be rejected with a message that begins with the given text; find() returning 0
    // checks the prefix.
    const Case table[] = {
        {3, 4, 2, 1, 2, "in_channels (3) must be divisible by numGroups (2)"},
        {4, 6, 2, 1, 4, "out_channels (6) must be divisible by numGroups (4)"},
        {3, 5, 2, 1, 2, "in_channels (3) must be divisible by numGroups (2)"},
        {4, 4, 2, 1, 0, "numGroups (0) must be at least 1"},
        {4, 4, 2, 1, -2, "numGroups (-2) must be at least 1"},
        {-1, 4, 2, 1, 1, "Channel counts must not be negative"},
        {4, 4, -1, 1, 1, "kernel_size (-1) must be between 0 and 1024"},
        {4, 4, 2, 0, 1, "dilation (0) must be between 1"},
        {4, 4, 3, 100000, 1, "dilation (100000) x (kernel_size (3) - 1) must not exceed 131072"},
        {1024, 1024, 64, 1, 512, "in_channels x out_channels x kernel_size (67108864) must not exceed 16777216"},
        {1024, 1024, 3, 65536, 1024, "in_channels x 2 x dilation x (kernel_size - 1) (268435456) must not exceed"},
    };
    for (const auto& c : table)
    {
        nam::Conv1D conv;
        // A valid 2 -> 2, K = 3 shape with bias is set first, so a rejected call can be seen to
        // change nothing.
        conv.set_size_(2, 2, 3, true, 1, 1);
        EXPECT_EQ(messageOf([&] { conv.set_size_(c.in, c.out, c.kernel, true, c.dilation, c.groups); }).find(c.message),
                  0u)
            << c.message;
        // 2 * 2 * 3 weights plus 2 biases; a failed set_size_ must not resize the layer.
        EXPECT_EQ(conv.get_num_weights(), 14); // left as it was

        // Only rows whose error is about channels or groups pass this filter. Conv1x1 takes no
        // kernel or dilation, and its constructor must give the same messages for these rows.
        if (c.dilation == 1 && c.kernel >= 0 && c.kernel < 4) // the checks a pointwise layer shares
            EXPECT_EQ(messageOf([&] { nam::Conv1x1(c.in, c.out, true, c.groups); }).find(c.message), 0u)
                << "Conv1x1: " << c.message;
    }
}

TEST(Conv1D, ShapesAndWeightCounts)
{
    nam::Conv1D depthwise;
    depthwise.set_size_(4, 4, 3, true, 1, 4);
    EXPECT_TRUE(depthwise.is_depthwise());
    EXPECT_EQ(depthwise.get_in_channels(), 4);
    EXPECT_EQ(depthwise.get_out_channels(), 4);
    EXPECT_EQ(depthwise.get_kernel_size(), 3);
    // 4 channels * 3 taps plus 4 biases.
    EXPECT_EQ(depthwise.get_num_weights(), 16);

    nam::Conv1D grouped;
    grouped.set_size_(4, 8, 3, false, 1, 4);
    EXPECT_FALSE(grouped.is_depthwise());
    // 8 outputs each see 4 / 4 = 1 input over 3 taps, with no bias: 24.
    EXPECT_EQ(grouped.get_num_weights(), 24);
}

// ---- weight order --------------------------------------------------------------

TEST(Conv1D, WeightOrder)
{
    auto w = iota(10);
    auto it = w.begin();
    nam::Conv1D conv;
    // set_size_and_weights_ takes dilation before bias, which is the reverse of set_size_. Here K
    // = 2, dilation 1, with bias, one group: 2 * 2 * 2 + 2 = 10 weights.
    conv.set_size_and_weights_(2, 2, 2, 1, true, 1, it);
    EXPECT_EQ(it, w.end());
    Eigen::MatrixXf tap0(2, 2), tap1(2, 2);
    // The stream runs by output, then input, then tap, so with K = 2 the even values land in tap 0
    // and the odd ones in tap 1; biases 8 and 9 come last.
    tap0 << 0, 2, 4, 6;
    tap1 << 1, 3, 5, 7;
    EXPECT_EQ(conv.get_weight(0), tap0);
    EXPECT_EQ(conv.get_weight(1), tap1);
    EXPECT_EQ(conv.get_bias(), Eigen::Vector2f(8, 9));

    auto g = std::vector<float>{5, 7, 99};
    auto git = g.begin();
    nam::Conv1D grouped;
    // Two channels in two groups with K = 1 need one weight each, so the trailing 99 must stay
    // unread.
    grouped.set_size_and_weights_(2, 2, 1, 1, false, 2, git); // depthwise with K = 1
    EXPECT_EQ(git - g.begin(), 2);
    EXPECT_EQ(grouped.get_depthwise_weight(0), Eigen::Vector2f(5, 7)); // (0,0) and (1,1)

    auto h = iota(40);
    auto hit = h.begin();
    nam::Conv1D twoGroups;
    // With 2 groups each output reads 2 inputs, so 8 weights form a block-diagonal matrix; the
    // rest of the 40-value stream is not read.
    twoGroups.set_size_and_weights_(4, 4, 1, 1, false, 2, hit);
    EXPECT_EQ(hit - h.begin(), twoGroups.get_num_weights());
    Eigen::MatrixXf expected(4, 4);
    expected << 0, 1, 0, 0, 2, 3, 0, 0, 0, 0, 4, 5, 0, 0, 6, 7;
    EXPECT_EQ(twoGroups.get_weight(0), expected);

    auto d = iota(6);
    auto dit = d.begin();
    nam::Conv1D depthwise;
    // A depthwise stream holds each channel's taps together: channel 0 takes 0, 1, 2 and channel 1
    // takes 3, 4, 5, so tap k is (k, 3 + k).
    depthwise.set_size_and_weights_(2, 2, 3, 1, false, 2, dit);
    EXPECT_EQ(dit, d.end());
    EXPECT_EQ(depthwise.get_depthwise_weight(0), Eigen::Vector2f(0, 3));
    EXPECT_EQ(depthwise.get_depthwise_weight(1), Eigen::Vector2f(1, 4));
    EXPECT_EQ(depthwise.get_depthwise_weight(2), Eigen::Vector2f(2, 5));
}

TEST(Conv1D, GroupedWithOneInputPerGroup)
{
    auto w = std::vector<float>{1, 2, 3, 4, 99};
    auto it = w.begin();
    nam::Conv1D conv;
    // Two groups of one input and two outputs: outputs 0 and 1 read input 0 with weights 1 and 2,
    // and outputs 2 and 3 read input 1 with weights 3 and 4.
    conv.set_size_and_weights_(2, 4, 1, 1, false, 2, it);
    EXPECT_EQ(it - w.begin(), 4);
    Eigen::MatrixXf expected(4, 2);
    expected << 1, 0, 2, 0, 0, 3, 0, 4;
    EXPECT_EQ(conv.get_weight(0), expected);
}

// ---- streaming -----------------------------------------------------------------

TEST(Conv1D, ImpulseThroughDilationForAnyCutting)
{
    std::vector<float> w = {2.0f, 3.0f, 5.0f}; // a, b, c
    const Eigen::Index length = 10000;
    Eigen::MatrixXf x = Eigen::MatrixXf::Zero(1, length);
    x(0, 0) = 1.0f;
    x(0, 6000) = 1.0f;
    Eigen::MatrixXf expected = Eigen::MatrixXf::Zero(1, length);
    // With K = 3 and dilation 2, an impulse at t gives c at t, b at t + 2 and a at t + 4. The
    // second impulse, deep into the stream, checks that history survives many block boundaries.
    for (Eigen::Index t : {0, 6000})
    {
        expected(0, t) = 5.0f;     // c
        expected(0, t + 2) = 3.0f; // b
        expected(0, t + 4) = 2.0f; // a
    }
    for (const auto& cuts : cuttings(length))
    {
        auto it = w.begin();
        nam::Conv1D conv;
        conv.set_size_and_weights_(1, 1, 3, 2, false, 1, it);
        // The layer is prepared for exactly the largest block in the cutting.
        conv.SetMaxBufferSize(*std::max_element(cuts.begin(), cuts.end()));
        EXPECT_EQ(streamConv(conv, x, cuts), expected) << "first block " << cuts[0];
    }
}

TEST(Conv1D, StreamsLikeTheDirectSumInEveryMode)
{
    const ConvShape shapes[] = {
        {3, 2, 3, 4, 1, true},  // normal
        {4, 6, 2, 3, 2, true},  // grouped
        {4, 4, 3, 2, 4, false}, // depthwise
        {2, 3, 1, 1, 1, true},  // pointwise
    };
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const auto& s : shapes)
    {
        // Built only to learn how many weights this shape takes.
        nam::Conv1D probe;
        probe.set_size_(s.in, s.out, s.kernel, s.bias, s.dilation, s.groups);
        std::vector<float> w(static_cast<size_t>(probe.get_num_weights()));
        for (auto& v : w)
            v = value(rng);
        // The fixed seed makes the weights and signal the same on every run.
        const Eigen::MatrixXf x = Eigen::MatrixXf::NullaryExpr(s.in, 3000, [&] { return value(rng); });

        for (const auto& cuts : cuttings(3000))
        {
            auto it = w.begin();
            nam::Conv1D conv;
            // A fresh layer for each cutting, so every stream starts from silent history.
            conv.set_size_and_weights_(s.in, s.out, s.kernel, s.dilation, s.bias, s.groups, it);
            ASSERT_EQ(it, w.end());
            conv.SetMaxBufferSize(*std::max_element(cuts.begin(), cuts.end()));
            const Eigen::MatrixXf y = streamConv(conv, x, cuts);
            EXPECT_LT((y - referenceConv(conv, s, x)).cwiseAbs().maxCoeff(), 1e-5)
                << s.in << "->" << s.out << " groups " << s.groups << ", first block " << cuts[0];
        }
    }
}

TEST(Conv1D, SilenceAfterSetMaxBufferSizeGivesTheBias)
{
    // 2 outputs * 3 inputs * 2 taps plus 2 biases = 14.
    std::vector<float> w = iota(2 * 3 * 2 + 2);
    auto it = w.begin();
    nam::Conv1D conv;
    conv.set_size_and_weights_(3, 2, 2, 5, true, 1, it);
    conv.SetMaxBufferSize(16);
    const Eigen::MatrixXf loud = Eigen::MatrixXf::Constant(3, 16, 3.0f);
    conv.Process(loud, 16);
    // A second SetMaxBufferSize must clear the history. With dilation 5, the loud block would
    // otherwise reach the first 5 frames of the silent block, and those frames would not equal the
    // bias.
    conv.SetMaxBufferSize(16);
    conv.Process(Eigen::MatrixXf::Zero(3, 16), 16);
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(conv.GetOutput().col(t), conv.get_bias());
}

TEST(Conv1D, StatelessFormMatchesStreaming)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> w(3 * 2 * 3 + 2);
    for (auto& v : w)
        v = value(rng);
    auto it = w.begin();
    nam::Conv1D conv;
    conv.set_size_and_weights_(3, 2, 3, 2, true, 1, it);
    conv.SetMaxBufferSize(32);

    const Eigen::MatrixXf x = Eigen::MatrixXf::NullaryExpr(3, 32, [&] { return value(rng); });
    // The layer is fresh, so streaming sees zero history, the same as the padding below.
    const Eigen::MatrixXf streamed = streamConv(conv, x, {32});
    // Four zero columns of history before the signal.
    Eigen::MatrixXf padded = Eigen::MatrixXf::Zero(3, 36);
    padded.rightCols(32) = x;
    Eigen::MatrixXf out = Eigen::MatrixXf::Constant(2, 40, 7.0f);
    // K = 3 with dilation 2 needs 2 * (3 - 1) = 4 frames of history. Input starting at column 4
    // has exactly that, and the 32 results go to output columns 8 to 39.
    conv.process_(padded, out, 4, 32, 8);
    EXPECT_LT((out.middleCols(8, 32) - streamed).cwiseAbs().maxCoeff(), 1e-6);
    // Output columns before the requested start are left untouched.
    EXPECT_TRUE(out.leftCols(8).isApproxToConstant(7.0f));
    EXPECT_THROW(conv.process_(padded, out, 3, 32, 8), std::invalid_argument); // no room for the history
}

TEST(Conv1D, RefusesBlocksItWasNotPreparedFor)
{
    nam::Conv1D conv;
    conv.set_size_(2, 2, 3, true, 1, 1);
    // Process before SetMaxBufferSize must throw.
    EXPECT_THROW(conv.Process(Eigen::MatrixXf::Zero(2, 8), 8), std::invalid_argument); // never sized
    conv.SetMaxBufferSize(8);
    // One frame more than prepared for is refused, and so is a wrong channel count.
    EXPECT_THROW(conv.Process(Eigen::MatrixXf::Zero(2, 9), 9), std::invalid_argument);
    EXPECT_THROW(conv.Process(Eigen::MatrixXf::Zero(3, 8), 8), std::invalid_argument);
    // A block that fits exactly is accepted.
    conv.Process(Eigen::MatrixXf::Zero(2, 8), 8);
}

TEST(Conv1D, ProcessAllocatesNothing)
{
    std::vector<float> w(8 * 8 * 3 + 8, 0.01f);
    auto it = w.begin();
    nam::Conv1D conv;
    // Dilation 16 with K = 3 means 32 frames of history are carried between calls.
    conv.set_size_and_weights_(8, 8, 3, 16, true, 1, it);
    conv.SetMaxBufferSize(256);
    nam::Conv1x1 mix(8, 8, true, 1);
    mix.SetMaxBufferSize(256);
    const Eigen::MatrixXf x = Eigen::MatrixXf::Ones(8, 256);

    // Counts allocations from here on; construction and sizing above are not counted.
    testsupport::AllocationCounter allocations;
    for (int i = 0; i < 500; ++i)
    {
        // 53 and 256 share no factor, so n runs through every size from 1 to 256 over the first
        // 256 calls.
        const int n = 1 + (i * 53) % 256;
        conv.Process(x, n);
        // Feeds the pointwise layer a view of the convolution's output, so chaining layers is
        // covered too.
        mix.process_(conv.GetOutput().leftCols(n), n);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

// ---- ring buffer ---------------------------------------------------------------

TEST(RingBuffer, WritesAdvancesAndRewinds)
{
    nam::RingBuffer ring;
    ring.SetMaxLookback(4);
    ring.Reset(1, 8);
    EXPECT_EQ(ring.GetStorage().cols(), 16);
    // Writing starts after 4 columns, leaving room for the history that reads may reach back into.
    EXPECT_EQ(ring.GetWritePosition(), 4);

    Eigen::MatrixXf first(1, 8), second(1, 8);
    first << 1, 2, 3, 4, 5, 6, 7, 8;
    second << 9, 10, 11, 12, 13, 14, 15, 16;
    ring.Write(first, 8);
    EXPECT_EQ(ring.Read(8, 0), first);
    ring.Advance(8);
    EXPECT_EQ(ring.GetWritePosition(), 12);
    // Position 12 plus 4 frames still ends within 16 columns; 5 frames would not.
    EXPECT_FALSE(ring.NeedsRewind(4));
    EXPECT_TRUE(ring.NeedsRewind(5));

    // Eight more frames from column 12 would pass 16 columns, so Write rewinds first: the last 4
    // frames (values 5 to 8) move to the front and writing resumes at column 4.
    ring.Write(second, 8); // rewinds first
    EXPECT_EQ(ring.GetWritePosition(), 4);
    Eigen::MatrixXf front(1, 12);
    front << 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;
    EXPECT_EQ(ring.GetStorage().leftCols(12), front);
    Eigen::MatrixXf delayed(1, 8);
    delayed << 7, 8, 9, 10, 11, 12, 13, 14;
    // Reads 8 frames starting 2 before the write position, so columns 2 to 9 give values 7 to 14.
    EXPECT_EQ(ring.Read(8, 2), delayed);
}

TEST(RingBuffer, NoLookbackRewindsToTheStart)
{
    nam::RingBuffer ring;
    ring.SetMaxLookback(0);
    ring.Reset(2, 4);
    Eigen::MatrixXf block = Eigen::MatrixXf::Ones(2, 4);
    ring.Write(block, 4);
    ring.Advance(4);
    ring.Rewind();
    EXPECT_EQ(ring.GetWritePosition(), 0);
    // With no lookback, rewinding only resets the position and leaves the storage as it was.
    EXPECT_EQ(ring.GetStorage(), block); // nothing copied
}

TEST(RingBuffer, RefusesWritesAndReadsOutsideTheStorage)
{
    nam::RingBuffer ring;
    ring.SetMaxLookback(2);
    ring.Reset(1, 4);
    // The block is longer than the 4 frames prepared for.
    EXPECT_THROW(ring.Write(Eigen::MatrixXf::Zero(1, 5), 5), std::invalid_argument);
    // The channel count differs from the one given to Reset.
    EXPECT_THROW(ring.Write(Eigen::MatrixXf::Zero(2, 4), 4), std::invalid_argument);
    // Reaching back 3 frames exceeds the lookback of 2.
    EXPECT_THROW(ring.Read(4, 3), std::out_of_range);
}

// ---- Conv1x1 -------------------------------------------------------------------

TEST(Conv1x1, WeightOrder)
{
    auto w = iota(20);
    auto it = w.begin();
    nam::Conv1x1 grouped(4, 4, true, 2);
    // 4 -> 4 in 2 groups takes 8 weights plus 4 biases, in the same block-diagonal order as Conv1D
    // with K = 1.
    grouped.set_weights_(it);
    EXPECT_EQ(it - w.begin(), 12);
    EXPECT_EQ(grouped.get_num_weights(), 12);
    Eigen::MatrixXf expected(4, 4);
    expected << 0, 1, 0, 0, 2, 3, 0, 0, 0, 0, 4, 5, 0, 0, 6, 7;
    EXPECT_EQ(grouped.get_weight(), expected);
    EXPECT_EQ(grouped.get_bias(), Eigen::Vector4f(8, 9, 10, 11));

    it = w.begin();
    nam::Conv1x1 depthwise(3, 3, true, 3);
    // A depthwise 1x1 layer reads one weight per channel, then the biases.
    depthwise.set_weights_(it);
    EXPECT_TRUE(depthwise.is_depthwise());
    EXPECT_EQ(it - w.begin(), 6);
    EXPECT_EQ(depthwise.get_depthwise_weight(), Eigen::Vector3f(0, 1, 2));
    EXPECT_EQ(depthwise.get_bias(), Eigen::Vector3f(3, 4, 5));

    it = w.begin();
    nam::Conv1x1 plain(2, 3, false, 1);
    // Without groups the weight rows follow the stream one output at a time.
    plain.set_weights_(it);
    EXPECT_EQ(it - w.begin(), 6); // no bias, although the stream goes on
    Eigen::MatrixXf rows(3, 2);
    rows << 0, 1, 2, 3, 4, 5;
    EXPECT_EQ(plain.get_weight(), rows);
}

TEST(Conv1x1, ProcessesAColumnRangeOfALargerMatrix)
{
    auto w = iota(2 * 3 + 3);
    auto it = w.begin();
    nam::Conv1x1 conv(2, 3, true, 1);
    conv.set_weights_(it);
    conv.SetMaxBufferSize(8);

    Eigen::MatrixXf big = Eigen::MatrixXf::Random(2, 20);
    // process_ accepts a column view of a larger matrix and writes its result into the first 8
    // columns of GetOutput.
    conv.process_(big.middleCols(5, 8), 8);
    const Eigen::MatrixXf direct = conv.get_weight() * big.middleCols(5, 8) + conv.get_bias().replicate(1, 8);
    EXPECT_LT((conv.GetOutput().leftCols(8) - direct).cwiseAbs().maxCoeff(), 1e-5);

    // The lower-case process returns a matrix sized to the block rather than the layer's prepared
    // buffer.
    const Eigen::MatrixXf fresh = conv.process(Eigen::MatrixXf(big.leftCols(4)), 4);
    EXPECT_EQ(fresh.cols(), 4);
    EXPECT_LT((fresh - (conv.get_weight() * big.leftCols(4) + conv.get_bias().replicate(1, 4))).cwiseAbs().maxCoeff(),
              1e-5);
    // Nine columns exceed the prepared size of 8.
    EXPECT_THROW(conv.process_(big.leftCols(9), 9), std::invalid_argument);
}
