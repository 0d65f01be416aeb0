#include "nam/container.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "nam/get_dsp.h"

namespace nam
{
namespace container
{
namespace
{
std::string format_rate(double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}
} // namespace

// ---- configuration --------------------------------------------------------------

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double sampleRate)
{
    // Non-const access: a null config becomes an object, any other
    // non-object fails with the JSON library's type error.
    const nlohmann::json list = config_["submodels"];
    if (!list.is_array() || list.empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> submodels;
    submodels.reserve(list.size());
    for (const auto& element : list)
    {
        Submodel entry;
        entry.max_value = element.at("max_value").get<double>();
        entry.model = get_dsp(element.at("model"));
        submodels.push_back(std::move(entry));
    }
    return std::make_unique<ContainerModel>(std::move(submodels), sampleRate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sampleRate*/)
{
    return std::make_unique<ContainerConfig>(config);
}

// ---- model --------------------------------------------------------------------------

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate), submodels_(std::move(submodels))
{
    if (submodels_.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    for (std::size_t i = 0; i + 1 < submodels_.size(); ++i)
        if (submodels_[i].max_value >= submodels_[i + 1].max_value)
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels_.back().max_value < 1.0)
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    for (std::size_t i = 0; i < submodels_.size(); ++i)
        if (!submodels_[i].model)
            throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has no model");
    for (const auto& submodel : submodels_)
    {
        const double rate = submodel.model->GetExpectedSampleRate();
        if (expected_sample_rate != -1.0 && rate != -1.0 && rate != expected_sample_rate)
            throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected "
                                     + format_rate(expected_sample_rate) + ", got " + format_rate(rate) + ")");
    }
    // The container passes one channel through whichever sub-model is
    // active; a sub-model with more would be handed pointers that do not
    // exist.
    for (std::size_t i = 0; i < submodels_.size(); ++i)
    {
        const DSP& model = *submodels_[i].model;
        if (model.NumInputChannels() != 1 || model.NumOutputChannels() != 1)
            throw std::runtime_error("ContainerModel: every submodel must have 1 input and 1 output channel, but "
                                     "submodel " + std::to_string(i) + " has "
                                     + std::to_string(model.NumInputChannels()) + " and "
                                     + std::to_string(model.NumOutputChannels()));
    }
    active_index_.store(submodels_.size() - 1);
}

ContainerModel::~ContainerModel()
{
    for (auto& submodel : submodels_)
        submodel.model.reset();
}

std::uint64_t ContainerModel::begin_use_()
{
    // Publish the mark, then confirm the index did not move meanwhile: a
    // switch stores the new index before it looks at the mark, so either
    // this thread sees the new index or the switch sees the mark.
    std::uint64_t index = active_index_.load();
    while (true)
    {
        in_use_.store(index);
        const std::uint64_t again = active_index_.load();
        if (again == index)
            return index;
        index = again;
    }
}

void ContainerModel::prewarm()
{
    const std::uint64_t index = begin_use_();
    submodels_[static_cast<std::size_t>(index)].model->prewarm();
    end_use_();
}

void ContainerModel::process(float** input, float** output, int num_frames)
{
    const std::uint64_t index = begin_use_();
    submodels_[static_cast<std::size_t>(index)].model->process(input, output, num_frames);
    end_use_();
}

void ContainerModel::Reset(double sampleRate, int maxBufferSize)
{
    std::lock_guard<std::mutex> lock(mutex_);
    has_external_sample_rate_ = true;
    external_sample_rate_ = sampleRate;
    SetMaxBufferSize(maxBufferSize);
    submodels_[static_cast<std::size_t>(active_index_.load())].model->Reset(sampleRate, maxBufferSize);
}

std::size_t ContainerModel::select_(double size) const
{
    // Max values are exclusive upper bounds; NaN and sizes beyond the last
    // choose the last.
    for (std::size_t i = 0; i < submodels_.size(); ++i)
        if (submodels_[i].max_value > size)
            return i;
    return submodels_.size() - 1;
}

void ContainerModel::SetSlimmableSize(double size)
{
    const std::size_t k = select_(size);
    if (k == active_index_.load())
        return;

    std::lock_guard<std::mutex> lock(mutex_);
    if (k == active_index_.load())
        return;
    // Sub-model k may still be finishing a block it was given before it was
    // switched away from; resetting it under the audio thread would corrupt
    // that block. Blocks are short, and only this thread waits.
    while (in_use_.load() == k)
        std::this_thread::yield();

    const double rate = has_external_sample_rate_ ? external_sample_rate_ : expected_sample_rate_;
    submodels_[k].model->Reset(rate, max_buffer_size_);
    active_index_.store(k);
}

static ConfigParserHelper _register_SlimmableContainer("SlimmableContainer", create_config);
} // namespace container
} // namespace nam
