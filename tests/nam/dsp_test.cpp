// The model interface, the input-history base class and the Linear model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "fixtures/linear_fixture.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/linear.h"
#include "support/alloc_counter.h"
#include "support/model_runner.h"

namespace
{
// A pass-through model that counts what prewarm and Reset make it do.
class CountingModel : public nam::DSP
{
public:
    // The count given here is what PrewarmSamples reports, so the test decides how much prewarm is
    // asked for.
    CountingModel(int in, int out, int prewarmSamples) : nam::DSP(in, out, 48000.0), prewarm_(prewarmSamples) {}
    int PrewarmSamples() override { return prewarm_; }
    // Records the number of calls, the total frames and the last block length, then lets the base
    // class copy input to output.
    void process(float** input, float** output, int num_frames) override
    {
        ++calls;
        frames += num_frames;
        lastBlock = num_frames;
        nam::DSP::process(input, output, num_frames);
    }
    int calls = 0;
    long frames = 0;
    int lastBlock = 0;

private:
    int prewarm_;
};

// Exposes the history of a Buffer.
class ProbeBuffer : public nam::Buffer
{
public:
    ProbeBuffer(int in, int receptive_field) : nam::Buffer(in, 1, receptive_field, 48000.0) {}
    // Updating the history before processing and advancing it afterwards is the order a Buffer
    // subclass keeps. The probe does nothing more, so history and offset show only the base
    // class's work.
    void process(float** input, float** output, int num_frames) override
    {
        _update_buffers_(input, num_frames);
        nam::DSP::process(input, output, num_frames);
        _advance_input_buffer_(num_frames);
    }
    // Returns channel c's whole storage, including the unused slots past the offset.
    const std::vector<float>& history(int c = 0) const { return input_buffers_[static_cast<size_t>(c)]; }
    long offset() const { return static_cast<long>(input_buffer_offset_); }
};

// The input is taken by value so that a non-const pointer to it can be passed. The output is
// resized to match.
void processMono(nam::DSP& model, std::vector<float> in, std::vector<float>& out)
{
    out.assign(in.size(), 0.0f);
    float* i = in.data();
    float* o = out.data();
    model.process(&i, &o, static_cast<int>(in.size()));
}

// Direct FIR of a Linear document's weights, in double.
std::vector<float> referenceLinear(const fixtures::NamDocument& doc, const std::vector<float>& x)
{
    // Weight j multiplies the input from j frames back, so weights[0] is the newest tap. With a
    // bias, its weight sits at index taps.
    const int taps = doc.config.at("receptive_field").get<int>();
    const bool bias = doc.config.at("bias").get<bool>();
    std::vector<float> y(x.size());
    for (size_t t = 0; t < x.size(); ++t)
    {
        double sum = bias ? doc.weights[static_cast<size_t>(taps)] : 0.0;
        // The condition j <= t treats input before the first frame as zero, matching a fresh
        // model's history.
        for (int j = 0; j < taps && static_cast<size_t>(j) <= t; ++j)
            sum += static_cast<double>(doc.weights[static_cast<size_t>(j)]) * x[t - static_cast<size_t>(j)];
        y[t] = static_cast<float>(sum);
    }
    return y;
}
} // namespace

// ---- nam::DSP --------------------------------------------------------------

TEST(Dsp, RefusesChannelCountsBelowOne)
{
    // A zero or negative count on either side must throw. ADD_FAILURE flags any pair that
    // constructs.
    for (auto [in, out] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-2, 1}})
    {
        try
        {
            nam::DSP model(in, out, 48000.0);
            ADD_FAILURE() << in << " -> " << out << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Channel counts must be positive");
        }
    }
}

TEST(Dsp, LoudnessAndLevels)
{
    // The expected rate of -1 is stored as given, as the last check below confirms.
    nam::DSP model(1, 1, -1.0);
    EXPECT_FALSE(model.HasLoudness());
    try
    {
        model.GetLoudness();
        ADD_FAILURE() << "no loudness, but no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
    }
    model.SetLoudness(-20.5);
    EXPECT_TRUE(model.HasLoudness());
    EXPECT_EQ(model.GetLoudness(), -20.5);

    EXPECT_FALSE(model.HasInputLevel());
    model.SetInputLevel(12.3);
    EXPECT_TRUE(model.HasInputLevel());
    // The input level is kept in single precision, so 12.3 comes back as 12.3f widened to double,
    // which differs from the double 12.3.
    EXPECT_EQ(model.GetInputLevel(), static_cast<double>(12.3f)); // single precision
    EXPECT_NE(model.GetInputLevel(), 12.3);
    // 6.5 is exact in float, so either kind of storage gives equality here.
    model.SetOutputLevel(6.5);
    EXPECT_TRUE(model.HasOutputLevel());
    EXPECT_EQ(model.GetOutputLevel(), 6.5);
    EXPECT_EQ(model.GetExpectedSampleRate(), -1.0);
}

TEST(Dsp, BaseProcessCopiesCommonChannelsAndSilencesTheRest)
{
    float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    // The outputs start at 9 so that a channel left unwritten cannot pass as silenced.
    float x[3] = {9, 9, 9}, y[3] = {9, 9, 9};
    {
        // One input feeding two outputs: the first output copies the input and the second is
        // zeroed.
        nam::DSP model(1, 2, 48000.0);
        float* in[] = {a};
        float* out[] = {x, y};
        model.process(in, out, 3);
        EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{1, 2, 3}));
        EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{0, 0, 0}));
    }
    {
        // Two inputs feeding one output: only the first input reaches it.
        nam::DSP model(2, 1, 48000.0);
        float* in[] = {a, b};
        float* out[] = {x};
        model.process(in, out, 3);
        EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{1, 2, 3}));
    }
}

TEST(Dsp, PrewarmRunsWholeBlocksOfSilence)
{
    // Without a block size set first, prewarm uses 4096 and runs whole blocks: 24000 samples take
    // ceil(24000 / 4096) = 6 blocks, or 24576 frames.
    CountingModel model(1, 1, 24000);
    model.prewarm();
    EXPECT_EQ(model.GetMaxBufferSize(), 4096);
    EXPECT_EQ(model.calls, 6);
    EXPECT_EQ(model.frames, 24576);

    // A prewarm of zero still sets the block size but makes no process call.
    CountingModel quiet(1, 1, 0);
    quiet.prewarm();
    EXPECT_EQ(quiet.GetMaxBufferSize(), 4096);
    EXPECT_EQ(quiet.calls, 0);

    // A model asking for an absurd prewarm runs one second at the highest
    // rate at most.
    CountingModel endless(1, 1, std::numeric_limits<int>::max());
    endless.prewarm();
    // The prewarm is capped at 768000 samples. 768000 / 4096 = 187.5, so 188 whole blocks run.
    EXPECT_EQ(endless.frames, 188 * 4096); // 768000 rounded up to whole blocks
}

TEST(Dsp, ResetRecordsRateAndBlockSizeThenPrewarms)
{
    CountingModel model(1, 1, 1000);
    EXPECT_FALSE(model.HasExternalSampleRate());
    // Reset stores 44100 as the external rate and 256 as the block size, then prewarms in blocks
    // of that size: 1000 samples take 4 blocks.
    model.Reset(44100.0, 256);
    EXPECT_TRUE(model.HasExternalSampleRate());
    EXPECT_EQ(model.GetExternalSampleRate(), 44100.0);
    EXPECT_EQ(model.GetMaxBufferSize(), 256);
    EXPECT_EQ(model.lastBlock, 256);
    EXPECT_EQ(model.calls, 4); // 1000 rounded up to whole blocks of 256
}

// ---- nam::Buffer -----------------------------------------------------------

TEST(Buffer, GrowsToAPowerOfTwoAndAppendsAtTheOffset)
{
    // A receptive field of 3 starts the offset at 3, so the first frame has three zeros of history
    // behind it.
    ProbeBuffer buffer(1, 3);
    EXPECT_EQ(buffer.history().size(), 96u);
    EXPECT_EQ(buffer.offset(), 3);

    std::vector<float> out;
    processMono(buffer, {1, 2, 3, 4}, out);
    ASSERT_EQ(buffer.history().size(), 256u); // 3 + 32 x 4 = 131 rounds up to 256
    EXPECT_EQ(std::vector<float>(buffer.history().begin(), buffer.history().begin() + 8),
              (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 0}));
    // 3 + the 4 appended frames = 7.
    EXPECT_EQ(buffer.offset(), 7);
}

TEST(Buffer, RewindKeepsTheNewestReceptiveField)
{
    ProbeBuffer buffer(1, 3);
    std::vector<float> out;
    float next = 1;
    // 256 samples of history: the 64th block of 4 no longer fits.
    for (int block = 0; block < 63; ++block)
    {
        processMono(buffer, {next, next + 1, next + 2, next + 3}, out);
        next += 4;
    }
    // After 63 blocks the offset is 255, one short of the 256-slot storage, so the next 4 frames
    // would end at 259.
    EXPECT_EQ(buffer.offset(), 3 + 63 * 4);
    // This block does not fit, so the last 3 samples move to the front and the block is written
    // after them, leaving the offset at 7.
    processMono(buffer, {next, next + 1, next + 2, next + 3}, out);
    // The three samples before the block, then the block at the receptive field.
    EXPECT_EQ(std::vector<float>(buffer.history().begin(), buffer.history().begin() + 7),
              (std::vector<float>{next - 3, next - 2, next - 1, next, next + 1, next + 2, next + 3}));
    EXPECT_EQ(buffer.offset(), 7);
}

TEST(Buffer, RefusesAReceptiveFieldBeyondTheLimit)
{
    // Both one past the limit and a negative receptive field must throw.
    EXPECT_THROW(ProbeBuffer(1, nam::limits::max_receptive_field + 1), std::runtime_error);
    EXPECT_THROW(ProbeBuffer(1, -1), std::runtime_error);
}

// ---- nam::Linear -------------------------------------------------------------

TEST(Linear, ImpulseResponseIsTheTapsPlusBias)
{
    // The three taps come first and the bias weight 1.0 comes last.
    nam::Linear model(1, 1, 3, true, {0.5f, 0.25f, 0.125f, 1.0f}, 48000.0);
    std::vector<float> out;
    processMono(model, {1, 0, 0, 0}, out);
    // For an impulse at frame 0, each output is tap j plus the bias. Frame 3 is past the taps, so
    // only the bias of 1 remains.
    EXPECT_EQ(out, (std::vector<float>{1.5f, 1.25f, 1.125f, 1.0f}));
}

TEST(Linear, RefusesAWeightCountThatDoesNotFit)
{
    // 3 taps need 3 weights without a bias and 4 with one, so the counts 4, 3 and 5 each miss by
    // one.
    for (auto [taps, bias, count] : {std::tuple{3, false, 4}, std::tuple{3, true, 3}, std::tuple{3, true, 5}})
    {
        try
        {
            nam::Linear model(1, 1, taps, bias, std::vector<float>(static_cast<size_t>(count), 0.1f), 48000.0);
            ADD_FAILURE() << count << " weights accepted for " << taps << " taps";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Params vector does not match expected size based on architecture parameters");
        }
    }
}

TEST(Linear, FiltersEveryChannelWithTheSameTaps)
{
    const std::vector<float> w = {0.5f, -0.25f, 2.0f};
    float a[3] = {1, 0, 0}, b[3] = {0, 2, 0};
    float x[3], y[3];
    float* in[] = {a, b};
    float* out[] = {x, y};

    nam::Linear stereo(2, 2, 3, false, w, 48000.0);
    // The second channel's impulse of 2 at frame 1 gives 2 x 0.5 = 1 at frame 1 and 2 x -0.25 =
    // -0.5 at frame 2.
    stereo.process(in, out, 3);
    EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{0.5f, -0.25f, 2.0f}));
    EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{0.0f, 1.0f, -0.5f}));

    nam::Linear monoToStereo(1, 2, 3, false, w, 48000.0);
    // With one input, the second output is silenced even though b is still in the input array.
    monoToStereo.process(in, out, 3);
    EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{0.5f, -0.25f, 2.0f}));
    EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(Linear, OutputDoesNotDependOnBlockCutting)
{
    const auto doc = fixtures::linear({37, true, 1, 1}, 7);
    const auto input = testsupport::noise(12000, 3);
    const auto expected = referenceLinear(doc, input);

    for (const auto& cuts : std::vector<std::vector<int>>{
             {1}, {7}, {64}, {4096}, testsupport::random_cuts(input.size(), 300, 11), {5000, 1, 3}})
    {
        // Each cutting gets a freshly loaded model, so no history carries over from the previous
        // run.
        auto model = nam::get_dsp_from_string(doc.dump());
        const auto output = testsupport::run_in_blocks(*model, input, cuts);
        for (size_t t = 0; t < input.size(); ++t)
            ASSERT_NEAR(output[t], expected[t], 1e-5) << "frame " << t << ", first block " << cuts[0];
    }
}

TEST(Linear, ResetKeepsTheHistory)
{
    const auto doc = fixtures::linear({16, false, 1, 1}, 5);
    const auto input = testsupport::noise(600, 9);

    auto straight = nam::get_dsp_from_string(doc.dump());
    const auto expected = testsupport::run_in_blocks(*straight, input, {64});

    auto interrupted = nam::get_dsp_from_string(doc.dump());
    const std::vector<float> first(input.begin(), input.begin() + 300), second(input.begin() + 300, input.end());
    auto out = testsupport::run_in_blocks(*interrupted, first, {64});
    // A Reset in the middle must leave the history as it was: the spliced output has to equal the
    // uninterrupted run exactly.
    interrupted->Reset(48000.0, 64);
    const auto rest = testsupport::run_in_blocks(*interrupted, second, {64});
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, expected);
}

TEST(Linear, ProcessAfterResetAllocatesNothing)
{
    const auto doc = fixtures::linear({64, true, 1, 2}, 1);
    std::unique_ptr<nam::DSP> models[] = {
        nam::get_dsp_from_string(doc.dump()),
        // Built directly, Reset is the only preparation it gets.
        std::make_unique<nam::Linear>(1, 2, 64, true, doc.weights, 48000.0),
    };
    std::vector<float> in(512, 0.25f), left(512), right(512);
    float* inputs[] = {in.data()};
    float* outputs[] = {left.data(), right.data()};

    for (auto& model : models)
    {
        // Reset comes before the counter starts, so each model is measured only on processing.
        model->Reset(48000.0, 512);
        testsupport::AllocationCounter allocations;
        // Enough blocks to pass through several rewinds, in every block length.
        for (int i = 0; i < 2000; ++i)
            model->process(inputs, outputs, 1 + (i * 37) % 512);
        EXPECT_EQ(allocations.count(), 0u);
    }
}
