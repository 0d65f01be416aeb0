#pragma once
// The WaveNet network compiled for the vector kernels (kernels.h): the same
// computation as the layer arrays, on planar buffers, with every layer's
// taps and input mixin in one product, its activation, gating and head sum
// in that product's epilogue or in one pass, and each layer writing its
// output straight into the next layer's input history. The layer objects
// keep the weights; the plan packs them once and owns every buffer.

#include <memory>
#include <vector>

#include "nam/activations.h"
#include "nam/dsp.h"
#include "nam/kernels.h"
#include "nam/planar.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
class LayerArray;
class Head;

class Plan
{
public:
    // Packs the weights of `arrays` (and of the post-stack head, if any)
    // for `table`. condition_rows: the rows of the condition the layers get.
    Plan(const kernels::Table& table, const std::vector<LayerArray>& arrays, const Head* head, int in_channels,
         int condition_rows);
    ~Plan();
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // Sizes every buffer for blocks of up to maxBufferSize frames and clears
    // every history.
    void SetMaxBufferSize(int maxBufferSize);

    // One block of at most the prepared size. The condition model, when
    // given, turns the input into the condition. Allocates nothing.
    void process(float** input, float** output, int num_frames, float head_scale, DSP* condition_dsp);

    struct Activation;
    struct Conv;
    struct FiLMStep;
    struct LayerStep;
    struct ArrayStep;
    struct HeadStep;

private:
    void run_array_(std::size_t index, const kernels::Rows& input, const kernels::Rows& condition, int n);
    void run_layer_(ArrayStep& array, std::size_t index, const kernels::Rows& condition, float* destination,
                    std::ptrdiff_t destination_stride, int n);
    void run_head_(float head_scale, int n);

    // A pointwise convolution of a product's result, added to `init`.
    struct Second
    {
        const Conv* conv;
        float* y;
        std::ptrdiff_t y_stride;
        const float* init;
        std::ptrdiff_t init_stride;
    };

    // y (rows of c) = init + c(sources) [+ activation + head sum where the
    // kernels fuse them] [then `second` of it]; sources[t] are the rows tap
    // t reads.
    void run_conv_(const Conv& c, const kernels::Rows* sources, const kernels::Rows* extra, float* y,
                   std::ptrdiff_t y_stride, int n, const float* init = nullptr, std::ptrdiff_t init_stride = 0,
                   const kernels::ActParams* act = nullptr, float* head = nullptr, std::ptrdiff_t head_stride = 0,
                   const Second* second = nullptr);
    // Modulates x into y (which may be x) by a FiLM of the condition.
    void run_film_(const FiLMStep& f, const kernels::Rows& condition, float* y, std::ptrdiff_t y_stride,
                   const float* x, std::ptrdiff_t x_stride, int n);
    void activate_(const Activation& a, float* data, std::ptrdiff_t stride, int rows, int n, bool flat_order);

    const kernels::Table& k_;
    int in_channels_;
    int condition_rows_;
    int out_channels_ = 0;
    int max_frames_ = 0;
    std::vector<std::unique_ptr<ArrayStep>> arrays_;
    std::unique_ptr<HeadStep> head_;

    planar::Block input_;
    planar::Block condition_;
    std::vector<float*> input_rows_;
    std::vector<float*> condition_out_rows_;
    planar::Block output_;
    // Scratch shared by the layers, sized for the widest.
    planar::Block pre_activation_;
    planar::Block raw_;
    planar::Block film_out_;
    planar::Block film_params_;
    planar::Block mixin_out_;
    planar::Block product_out_;
    std::vector<const float*> rows_;
    std::vector<kernels::Rows> taps_;
};
} // namespace detail
} // namespace wavenet
} // namespace nam
