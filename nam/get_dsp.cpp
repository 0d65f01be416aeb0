/*
 * Turns a model document into a running model. The version is checked against every registered
 * support checker, then weights, sample rate and metadata are read into dspData. The
 * architecture's config parser is found in a mutex-guarded registry, and the ModelConfig it
 * returns builds the model. Loudness and levels from the metadata are applied before the model is
 * prewarmed. The document overload fills the caller's dspData and builds from a copy, so the
 * caller keeps the weights. Built-in parsers are registered once per process before a data load
 * looks them up, and a per-thread depth counter bounds nested loads.
 */
#include "nam/get_dsp.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <limits>
#include <tuple>
#include <stdexcept>
#include <utility>

#include "nam/config_checks.h"
#include "nam/container.h"
#include "nam/convnet.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/model.h"

namespace nam
{
namespace
{
// The architectures this runtime ships, in registration order. Referencing
// each parser here keeps its object file, and its static registration, in
// every link against the static library. Add new architectures here too.
const std::vector<std::pair<std::string, ConfigParser>>& builtin_architectures()
{
    // A function-local static, built on first call and shared by every later call.
    static const std::vector<std::pair<std::string, ConfigParser>> list = {
        {"WaveNet", wavenet::create_config},
        {"LSTM", lstm::create_config},
        {"ConvNet", convnet::create_config},
        {"SlimmableContainer", container::create_config},
        {"Linear", linear::create_config},
    };
    return list;
}

void ensure_architectures_registered()
{
    static std::once_flag once;
    // call_once makes concurrent first loads register the list once. The has() check skips names a
    // static ConfigParserHelper already registered, since registerParser throws on a duplicate.
    std::call_once(once, [] {
        auto& registry = ConfigParserRegistry::instance();
        for (const auto& [name, parser] : builtin_architectures())
            if (!registry.has(name))
                registry.registerParser(name, parser);
    });
}

// Nested models (a container's members, a condition network) load through
// get_dsp again; a file nesting them without end must not exhaust the stack.
constexpr int kMaxModelNesting = 32;
// Per thread, so loads running on different threads do not count against each other's depth.
thread_local int model_nesting = 0;

struct NestingGuard
{
    NestingGuard()
    {
        // On the 33rd nested level the constructor throws before incrementing. No destructor runs
        // for it, so the count stays balanced.
        if (model_nesting >= kMaxModelNesting)
            throw std::runtime_error("Model file nests models more than " + std::to_string(kMaxModelNesting)
                                     + " levels deep");
        ++model_nesting;
    }
    ~NestingGuard() { --model_nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

std::optional<double> read_metadata_number(const nlohmann::json& metadata, const char* key)
{
    // Metadata that is missing, null or not an object, and a missing or null key, all read as
    // absent. A present key holding a non-number throws.
    if (!metadata.is_object())
        return std::nullopt;
    const auto it = metadata.find(key);
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw_type_error(*it, "number", key);
    return it->get<double>();
}

// Three runs of decimal digits separated by single dots, nothing else.
// Checked by hand: a regular-expression engine recurses per character and a
// very long version text would exhaust the stack.
bool is_plain_version(const std::string& text)
{
    int runs = 0;
    size_t i = 0;
    while (true)
    {
        const size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == start)
            return false;
        ++runs;
        if (i == text.size())
            return runs == 3;
        if (text[i] != '.' || runs == 3)
            return false;
        ++i;
    }
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int support(const std::string& version) const override
    {
        if (!is_plain_version(version))
            return 0;
        // With earliest 0.5.0 and latest 0.7.0: "0.4.9" gives 0, "0.8.0" gives 0, "0.6.3" gives 2,
        // "0.7.0" gives 2 and "0.7.2" gives 1.
        const Version v = ParseVersion(version);
        const Version earliest = ParseVersion(EARLIEST_SUPPORTED_NAM_FILE_VERSION);
        const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);

        // Tuples compare lexicographically, major first, so 0.4.9 is below 0.5.0.
        const auto key = [](const Version& x) { return std::make_tuple(x.major, x.minor, x.patch); };
        if (key(v) < key(earliest))
            return 0;
        if (v.major > latest.major || v.minor > latest.minor)
            return 0;
        if (v.major != latest.major || v.minor != latest.minor)
            return 2;
        return v.patch > latest.patch ? 1 : 2;
    }
};

struct VersionCheckers
{
    std::mutex mutex;
    // The core checker is always in the list. Registered ones are appended after it, and since the
    // highest level wins they can only raise a version's support.
    std::vector<std::shared_ptr<const IVersionSupportChecker>> list{std::make_shared<CoreVersionSupportChecker>()};
};

VersionCheckers& version_support_registry()
{
    static VersionCheckers checkers;
    return checkers;
}

int parse_component(const std::string& part, const std::string& whole)
{
    try
    {
        // std::stoi accepts leading whitespace and stops at the first non-digit, so "3abc" parses
        // as 3. Its exceptions are rethrown with the whole version text.
        return std::stoi(part);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument("Invalid version string: " + whole);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + whole);
    }
}
} // namespace

const char* const LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";
const char* const EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";

// ---- versions ---------------------------------------------------------------

Version ParseVersion(const std::string& versionText)
{
    // "0.7.0" splits into "0", "7" and "0". With no second dot the patch text is empty, and
    // parse_component throws for it.
    const size_t first = versionText.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : versionText.find('.', first + 1);

    const std::string major = versionText.substr(0, first);
    const std::string minor = first == std::string::npos ? std::string()
                                                         : versionText.substr(first + 1, second - first - 1);
    std::string rest = second == std::string::npos ? std::string() : versionText.substr(second + 1);
    // Anything after a carriage return or line feed is dropped from the patch text.
    rest = rest.substr(0, rest.find_first_of("\r\n"));

    Version v;
    v.major = parse_component(major, versionText);
    v.minor = parse_component(minor, versionText);
    v.patch = parse_component(rest, versionText);
    // std::stoi accepts a sign, so "-1" parses; negative components are rejected here.
    if (v.major < 0 || v.minor < 0 || v.patch < 0)
        throw std::invalid_argument("Negative version component: " + versionText);
    return v;
}

int is_version_supported(std::string version)
{
    auto& checkers = version_support_registry();
    // The lock is held while each checker runs. A checker that calls
    // register_version_support_checker from support() would deadlock on this mutex.
    std::lock_guard<std::mutex> lock(checkers.mutex);
    int level = 0;
    for (const auto& checker : checkers.list)
        level = std::max(level, checker->support(version));
    return level;
}

void verify_config_version(std::string version)
{
    const int level = is_version_supported(version);
    // For level 0 the version text appears in the message.
    if (level == 0)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
    if (level == 1)
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                  << std::endl;
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
    // A null checker is rejected before the lock is taken.
    if (!checker)
        throw std::invalid_argument("version support checker cannot be null");
    auto& checkers = version_support_registry();
    std::lock_guard<std::mutex> lock(checkers.mutex);
    checkers.list.push_back(std::move(checker));
}

// ---- registry ---------------------------------------------------------------

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::registerParser(const std::string& name, ConfigParser parser)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The first parser registered under a name stays; a second registration throws and leaves the
    // map unchanged.
    if (parsers_.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers_.emplace(name, std::move(parser));
}

bool ConfigParserRegistry::has(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return parsers_.count(name) != 0;
}

ConfigParser ConfigParserRegistry::find(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = parsers_.find(name);
    // Returns a copy, so the parser runs after the lock is released and may itself load nested
    // models through the registry.
    return it == parsers_.end() ? ConfigParser() : it->second;
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParser parser)
{
    ConfigParserRegistry::instance().registerParser(name, std::move(parser));
}

namespace factory
{
FactoryConfig::FactoryConfig(Factory factory, nlohmann::json config, double sampleRate)
    : factory_(std::move(factory)), config_(std::move(config)), sample_rate_(sampleRate)
{
}

// The sampleRate argument is ignored; the rate given at construction goes to the factory.
std::unique_ptr<DSP> FactoryConfig::create(std::vector<float> weights, double /*sampleRate*/)
{
    return factory_(config_, weights, sample_rate_);
}
} // namespace factory

// ---- loading ----------------------------------------------------------------

std::vector<float> GetWeights(const nlohmann::json& document)
{
    if (!document.is_object() || !document.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    const auto& list = document.at("weights");
    if (!list.is_array())
        throw_type_error(list, "array", "weights");

    std::vector<float> weights;
    weights.reserve(list.size());
    for (const auto& element : list)
    {
        // Numbers and booleans; a value beyond float range would turn into
        // infinity and make the model put out noise or NaN.
        const double value = element.is_boolean() ? (element.get<bool>() ? 1.0 : 0.0) : element.get<double>();
        // A finite double such as 1e39 that exceeds float's range is also rejected; the message
        // names its index.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            throw std::runtime_error("Corrupted model file: weight " + std::to_string(weights.size())
                                     + " is out of range");
        weights.push_back(static_cast<float>(value));
    }
    return weights;
}

double get_sample_rate_from_nam_file(const nlohmann::json& document)
{
    if (document.is_object() && document.contains("sample_rate"))
    {
        return checked_sample_rate(document.at("sample_rate"));
    }
    // -1.0 stands for a file that gives no sample rate, matching dspData's default.
    return -1.0;
}

std::unique_ptr<DSP> get_dsp_from_string(const std::string& text)
{
    const nlohmann::json document = nlohmann::json::parse(text);
    dspData data;
    return get_dsp(document, data);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document)
{
    dspData data;
    return get_dsp(document, data);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data)
{
    // Held for the whole load, including nested loads that a parser or create() starts through
    // get_dsp.
    NestingGuard nesting;

    // at() throws for a missing key, and get<std::string>() throws when the value is not a string.
    const std::string version = document.at("version").get<std::string>();
    verify_config_version(version);
    const nlohmann::json architecture = document.at("architecture");
    nlohmann::json config = document.at("config");
    std::vector<float> weights = GetWeights(document);

    data.version = version;
    data.architecture = architecture.get<std::string>();
    data.config = std::move(config);
    const auto metadata = document.find("metadata");
    // A file without metadata stores null, which read_metadata_number treats as having no values.
    data.metadata = metadata != document.end() ? *metadata : nlohmann::json();
    data.weights = std::move(weights);
    data.expected_sample_rate = get_sample_rate_from_nam_file(document);

    // get_dsp(dspData&) moves the weights out of what it gets, so passing a copy leaves the
    // caller's data intact.
    dspData copy = data;
    return get_dsp(copy);
}

std::unique_ptr<DSP> get_dsp(dspData& data)
{
    // Registration must come before the registry lookup below, or a built-in architecture could be
    // missing from it.
    ensure_architectures_registered();
    verify_config_version(data.version);

    ModelMetadata metadata;
    metadata.version = data.version;
    metadata.sample_rate = data.expected_sample_rate;
    metadata.loudness = read_metadata_number(data.metadata, "loudness");
    metadata.input_level = read_metadata_number(data.metadata, "input_level_dbu");
    metadata.output_level = read_metadata_number(data.metadata, "output_level_dbu");

    const ConfigParser parser = ConfigParserRegistry::instance().find(data.architecture);
    if (!parser)
        throw std::runtime_error("No config parser registered for architecture: " + data.architecture);
    // The parser receives the file's sample rate, -1.0 when the file gave none.
    std::unique_ptr<ModelConfig> config = parser(data.config, data.expected_sample_rate);
    if (!config)
        throw std::runtime_error("Config parser for architecture " + data.architecture + " returned no config");
    return create_dsp(std::move(config), std::move(data.weights), metadata);
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
    if (!config)
        throw std::invalid_argument("create_dsp needs a config");
    // The model is built at the file's sample rate, not the host's. Metadata is applied next and
    // the prewarm comes last, so it runs on the finished model.
    std::unique_ptr<DSP> model = config->create(std::move(weights), metadata.sample_rate);
    if (!model)
        throw std::runtime_error("Model config built no model");
    if (metadata.loudness)
        model->SetLoudness(*metadata.loudness);
    if (metadata.input_level)
        model->SetInputLevel(*metadata.input_level);
    if (metadata.output_level)
        model->SetOutputLevel(*metadata.output_level);
    model->prewarm();
    return model;
}

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const nlohmann::json& config,
                                                     double sampleRate)
{
    // Unlike get_dsp(dspData&), this does not register the built-in list first, so it finds only
    // parsers already registered statically or by an earlier load.
    const ConfigParser parser = ConfigParserRegistry::instance().find(architecture);
    if (!parser)
        throw std::runtime_error("No config parser registered for architecture: " + architecture);
    return parser(config, sampleRate);
}
} // namespace nam
