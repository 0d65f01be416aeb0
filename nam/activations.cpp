/*
 * Turns activation names and JSON configs into activation objects and applies them in place to
 * float buffers and Eigen blocks. A lazily built table, guarded by one mutex, maps names to shared
 * activations. Kinds without parameters share static singletons, while kinds with parameters are
 * made fresh for each request. The fast-tanh and lookup-table switches replace table entries and
 * keep the replaced entry so that it can be put back. Callers keep whatever object they received,
 * because the table hands out shared_ptr copies and swapping an entry does not touch objects
 * already returned.
 */
#include "nam/activations.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "nam/config_checks.h"

namespace nam
{
namespace activations
{
// Mirrors whether the Tanh entry is switched to fast tanh; it is only written under the table
// mutex, and being atomic lets other code read it without that lock.
std::atomic<bool> Activation::using_fast_tanh{false};

namespace
{
// The deleter does nothing, so the last shared owner releasing the pointer leaves the static
// object alive.
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& singleton)
{
    // Shared users never destroy a singleton.
    return std::shared_ptr<Activation>(&singleton, [](Activation*) {});
}

// The name table and the saved entries of the switches. Built on first use so
// that no other unit's static initialisation can see it half made; every
// access holds the mutex, since capture hosts switch fast tanh from whatever
// thread creates them while other threads build models.
struct Table
{
    // Taken by every read and write of the members below.
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Activation>> activations;
    // Holds what Tanh pointed to before enable_fast_tanh, which may be the exact tanh or a lookup
    // table; it is empty while fast tanh is off.
    std::shared_ptr<Activation> tanh_bak; // entry replaced by fast tanh
    // Entries replaced by lookup tables, kept apart from tanh_bak so that
    // the two switches can be undone in either order.
    std::shared_ptr<Activation> tanh_lut_bak;
    std::shared_ptr<Activation> sigmoid_bak;
    std::shared_ptr<Activation> silu_bak;

    // Function-local statics are built once and live until program exit, so the entries that point
    // at them never dangle.
    Table()
    {
        static ActivationTanh _TANH;
        static ActivationHardTanh _HARD_TANH;
        static ActivationFastTanh _FAST_TANH;
        static ActivationReLU _RELU;
        static ActivationLeakyReLU _LEAKY_RELU(0.01f);
        static ActivationPReLU _PRELU(std::vector<float>{0.01f});
        static ActivationSigmoid _SIGMOID;
        static ActivationSwish _SWISH;
        static ActivationHardSwish _HARD_SWISH;
        static ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
        static ActivationSoftsign _SOFTSIGN;

        // Keys are the JSON spellings; the "LeakyHardTanh" alias accepted by type_from_name has no
        // entry here, so get_activation by that name returns null.
        activations["Tanh"] = make_singleton_ptr(_TANH);
        activations["Hardtanh"] = make_singleton_ptr(_HARD_TANH);
        activations["Fasttanh"] = make_singleton_ptr(_FAST_TANH);
        activations["ReLU"] = make_singleton_ptr(_RELU);
        activations["LeakyReLU"] = make_singleton_ptr(_LEAKY_RELU);
        activations["Sigmoid"] = make_singleton_ptr(_SIGMOID);
        activations["SiLU"] = make_singleton_ptr(_SWISH);
        activations["Hardswish"] = make_singleton_ptr(_HARD_SWISH);
        activations["LeakyHardtanh"] = make_singleton_ptr(_LEAKY_HARD_TANH);
        activations["PReLU"] = make_singleton_ptr(_PRELU);
        activations["Softsign"] = make_singleton_ptr(_SOFTSIGN);
    }

    // Gives a null pointer for any name without a lookup-table switch; disable_lut relies on this
    // to reject other names.
    std::shared_ptr<Activation>* lut_backup(const std::string& name)
    {
        if (name == "Tanh")
            return &tanh_lut_bak;
        if (name == "Sigmoid")
            return &sigmoid_bak;
        if (name == "SiLU")
            return &silu_bak;
        return nullptr;
    }
};

// A function-local static is initialised exactly once even when several threads call this at the
// same time.
Table& table()
{
    static Table t;
    return t;
}

// Make sure the table exists before main, so that the first model load does
// not pay for it and the singletons outlive every static user.
[[maybe_unused]] const bool table_ready = (table(), true);

// Accepts both capitalisations of LeakyHardtanh; any other unknown name throws std::runtime_error.
ActivationType type_from_name(const std::string& name)
{
    static const std::unordered_map<std::string, ActivationType> names = {
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    const auto it = names.find(name);
    if (it == names.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return it->second;
}

// at() would throw for a missing key, but the constructor inserts every name used here and the
// switches only overwrite entries. The copy is taken under the lock, so the caller gets the entry
// current at that moment.
std::shared_ptr<Activation> entry(const char* name)
{
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.activations.at(name);
}
} // namespace

// ---- configuration ----------------------------------------------------------

ActivationConfig ActivationConfig::simple(ActivationType type)
{
    // All optional parameters stay empty, so get_activation falls back to its defaults or shared
    // entries.
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig ActivationConfig::from_json(const nlohmann::json& json)
{
    // A bare string carries no parameters.
    if (json.is_string())
        return simple(type_from_name(json.get<std::string>()));
    if (!json.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");

    // at() throws if "type" is missing.
    const auto& typeName = json.at("type");
    if (!typeName.is_string())
        throw_type_error(typeName, "string", "type");
    ActivationConfig config = simple(type_from_name(typeName.get<std::string>()));

    switch (config.type)
    {
    case ActivationType::PReLU:
        // When both keys are present, the single "negative_slope" takes precedence and
        // "negative_slopes" is not read.
        if (json.contains("negative_slope"))
            config.negative_slope = checked_float(json.at("negative_slope"), "negative_slope");
        else if (json.contains("negative_slopes"))
        {
            const auto& list = json.at("negative_slopes");
            if (!list.is_array())
                throw_type_error(list, "array", "negative_slopes");
            if (list.empty())
                throw std::runtime_error("PReLU \"negative_slopes\" must not be empty");
            std::vector<float> slopes;
            for (const auto& slope : list)
                slopes.push_back(checked_float(slope, "negative_slopes"));
            config.negative_slopes = std::move(slopes);
        }
        break;
    case ActivationType::LeakyReLU:
        // The slope is always set here, default included, so configs read from JSON get a fresh
        // LeakyReLU and never the shared one.
        config.negative_slope = read_float(json, "negative_slope", 0.01f);
        break;
    case ActivationType::LeakyHardtanh:
        config.min_val = read_float(json, "min_val", -1.0f);
        config.max_val = read_float(json, "max_val", 1.0f);
        config.min_slope = read_float(json, "min_slope", 0.01f);
        config.max_slope = read_float(json, "max_slope", 0.01f);
        break;
    // Other kinds ignore any extra keys.
    default:
        break;
    }
    return config;
}

// ---- factory and switches -----------------------------------------------------

std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    // Parameterless kinds are looked up in the table, so they follow the fast-tanh and
    // lookup-table switches; kinds with parameters are built per call and do not.
    switch (config.type)
    {
    case ActivationType::Tanh:
        return entry("Tanh");
    case ActivationType::Hardtanh:
        return entry("Hardtanh");
    case ActivationType::Fasttanh:
        return entry("Fasttanh");
    case ActivationType::ReLU:
        return entry("ReLU");
    case ActivationType::Sigmoid:
        return entry("Sigmoid");
    case ActivationType::SiLU:
        return entry("SiLU");
    case ActivationType::Hardswish:
        return entry("Hardswish");
    case ActivationType::Softsign:
        return entry("Softsign");
    case ActivationType::LeakyReLU:
        // Only configs with no slope, such as those from simple(), reach the shared 0.01
        // singleton.
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return entry("LeakyReLU");
    case ActivationType::PReLU:
        // Order of choice: a non-empty slope list first, then the single slope, then a single
        // default of 0.01.
        if (config.negative_slopes && !config.negative_slopes->empty())
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        if (config.negative_slope)
            return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
        return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
        return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                         config.min_slope.value_or(0.01f),
                                                         config.max_slope.value_or(0.01f));
    }
    // Reached only for a type value outside the enumerators listed above.
    return nullptr;
}

// Unlike type_from_name, an unknown name yields null rather than an exception.
std::shared_ptr<Activation> Activation::get_activation(std::string name)
{
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.activations.find(name);
    return it == t.activations.end() ? nullptr : it->second;
}

void Activation::enable_fast_tanh()
{
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    using_fast_tanh = true;
    // operator[] finds entries the constructor already inserted.
    auto& tanhEntry = t.activations["Tanh"];
    const auto& fast = t.activations["Fasttanh"];
    // Without this check, a second enable would save the fast entry itself as the backup, and the
    // exact tanh could no longer be restored.
    if (tanhEntry != fast)
    {
        // Example: after enable_lut("Tanh"), the lookup table is saved here. Disabling fast tanh
        // then restores the lookup table, and disable_lut restores the exact tanh afterwards.
        t.tanh_bak = tanhEntry;
        tanhEntry = fast;
    }
}

void Activation::disable_fast_tanh()
{
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    using_fast_tanh = false;
    auto& tanhEntry = t.activations["Tanh"];
    // Restores only when Tanh still points at the fast entry and a backup exists; if a lookup
    // table replaced it in the meantime, the entry is left as it is.
    if (tanhEntry == t.activations["Fasttanh"] && t.tanh_bak)
    {
        tanhEntry = t.tanh_bak;
        t.tanh_bak.reset();
    }
}

void Activation::enable_lut(std::string function_name, float min_x, float max_x, size_t size)
{
    float (*function)(float) = nullptr;
    // A captureless lambda converts to the plain function pointer that the table constructor
    // takes.
    if (function_name == "Tanh")
        function = [](float x) { return std::tanh(x); };
    else if (function_name == "Sigmoid")
        function = sigmoid;
    else if (function_name == "SiLU")
        function = swish;
    else
        throw std::runtime_error("Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");

    // Built before the lock is taken, so filling a table of up to 2^24 entries does not block
    // other threads using the table.
    auto lut = std::make_shared<FastLUTActivation>(min_x, max_x, size, function);

    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto* backup = t.lut_backup(function_name);
    auto& current = t.activations[function_name];
    // A second table replaces the first but keeps the original to restore.
    if (!*backup)
        *backup = current;
    current = std::move(lut);
}

void Activation::disable_lut(std::string function_name)
{
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto* backup = t.lut_backup(function_name);
    if (backup == nullptr)
        throw std::runtime_error("Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    // Without a saved backup, no lookup table is active, and the call changes nothing.
    if (*backup)
    {
        t.activations[function_name] = *backup;
        backup->reset();
    }
}

// ---- application --------------------------------------------------------------

void Activation::apply(Eigen::Block<Eigen::MatrixXf, -1, -1, false> block)
{
    if (block.size() == 0)
        return;
    // One column, or columns packed with no gap between them, form one contiguous run that a
    // single call can cover.
    if (block.cols() == 1 || block.outerStride() == block.rows())
    {
        apply(block.data(), static_cast<long>(block.size()));
        return;
    }
    // Otherwise each column is contiguous only within itself, so it is processed on its own.
    for (Eigen::Index j = 0; j < block.cols(); ++j)
        apply(block.col(j).data(), static_cast<long>(block.rows()));
}

// Inner-panel blocks span whole columns, so their data is always one contiguous run.
void Activation::apply(Eigen::Block<Eigen::MatrixXf, -1, -1, true> block)
{
    if (block.size() == 0)
        return;
    apply(block.data(), static_cast<long>(block.size()));
}

void ActivationTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = std::tanh(data[i]);
}

void ActivationHardTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        // Clamps to [-1, 1].
        data[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
}

void ActivationFastTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = fast_tanh(data[i]);
}

void ActivationReLU::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : negative_slope_ * data[i];
}

ActivationPReLU::ActivationPReLU(std::vector<float> negative_slopes) : negative_slopes_(std::move(negative_slopes))
{
    if (negative_slopes_.empty())
        throw std::invalid_argument("PReLU needs at least one negative slope");
}

void ActivationPReLU::apply(float* data, long size)
{
    const long n = static_cast<long>(negative_slopes_.size());
    // The slope cycles with the flat index. For column-major data whose row count equals the
    // number of slopes, i % n is the row: with 3 slopes, element 4 is row 1 and uses slope 1.
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : negative_slopes_[static_cast<size_t>(i % n)] * data[i];
}

void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
    const Eigen::Index n = static_cast<Eigen::Index>(negative_slopes_.size());
    for (Eigen::Index j = 0; j < matrix.cols(); ++j)
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            const float x = matrix(r, j);
            // Each row, one channel, uses its own slope, cycling when there are fewer slopes than
            // rows.
            matrix(r, j) = x > 0.0f ? x : negative_slopes_[static_cast<size_t>(r % n)] * x;
        }
}

void ActivationSigmoid::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = sigmoid(data[i]);
}

void ActivationSwish::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = swish(data[i]);
}

void ActivationHardSwish::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        float c = x + 3.0f;
        c = c < 0.0f ? 0.0f : (c > 6.0f ? 6.0f : c);
        // Computes x * clamp(x + 3, 0, 6) / 6, with the constant being 1/6 in float. Example: x =
        // -1 gives c = 2 and a result of -1/3.
        data[i] = x * c * 0.166666672f;
    }
}

void ActivationLeakyHardTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        // Inside [min_val_, max_val_] the value is unchanged; outside, the line continues from the
        // bound with that side's slope. Example: min -1, slope 0.01, x = -3 gives -2 * 0.01 - 1 =
        // -1.02.
        if (x < min_val_)
            data[i] = (x - min_val_) * min_slope_ + min_val_;
        else if (x > max_val_)
            data[i] = (x - max_val_) * max_slope_ + max_val_;
    }
}

void ActivationSoftsign::apply(float* data, long size)
{
    // The result always lies strictly between -1 and 1.
    for (long i = 0; i < size; ++i)
        data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}

FastLUTActivation::FastLUTActivation(float min_x, float max_x, size_t size, float (*function)(float))
    : min_x_(min_x), max_x_(max_x), size_(size)
{
    // At least two points are needed for a nonzero step.
    if (size < 2 || size > (size_t{1} << 24))
        throw std::runtime_error("LUT size must be between 2 and 16777216, but is " + std::to_string(size));
    if (!std::isfinite(min_x) || !std::isfinite(max_x) || !(min_x < max_x))
        throw std::runtime_error("LUT range must be finite with min_x below max_x");
    // The table holds samples at both ends of the range. Example: min -4, max 4, size 9 gives a
    // step of 1 and samples at -4, -3, …, 4.
    step_ = (max_x - min_x) / static_cast<float>(size - 1);
    inv_step_ = 1.0f / step_;
    table_.resize(size);
    for (size_t j = 0; j < size; ++j)
        table_[j] = function(static_cast<float>(j) * step_ + min_x);
}

float FastLUTActivation::lookup(float x) const
{
    // Inputs outside the range take the value at the nearest end.
    x = x < min_x_ ? min_x_ : std::min(x, max_x_);
    const float r = (x - min_x_) * inv_step_;
    // Written so that NaN (no comparison holds) takes the last entry.
    if (r < static_cast<float>(size_ - 1))
    {
        const size_t i = static_cast<size_t>(r);
        if (i < size_ - 1)
            return table_[i] + (r - static_cast<float>(i)) * (table_[i + 1] - table_[i]);
    }
    // x = max_x gives r = size - 1, which fails the test above and lands here on the last sample.
    return table_.back();
}

void FastLUTActivation::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = lookup(data[i]);
}
} // namespace activations
} // namespace nam
