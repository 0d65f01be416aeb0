#pragma once
// Model file loading: version check, architecture registry and metadata.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam
{
// Everything read from one model file.
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; // null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

// What create_dsp applies to a newly built model.
struct ModelMetadata
{
    std::string version;
    double sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
};

// Builds a model from text, a parsed document or filled-in data. Every
// failure is an exception; nothing is half-returned.
std::unique_ptr<DSP> get_dsp_from_string(const std::string& text);
std::unique_ptr<DSP> get_dsp(const nlohmann::json& document);
// On return `data` holds what was read, also when the build fails after it.
std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data);
// Moves the weights out of `data`.
std::unique_ptr<DSP> get_dsp(dspData& data);
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const nlohmann::json& config,
                                                     double sampleRate);
std::vector<float> GetWeights(const nlohmann::json& document);
double get_sample_rate_from_nam_file(const nlohmann::json& document);

// ---- versions ---------------------------------------------------------------

extern const char* const LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION;
extern const char* const EARLIEST_SUPPORTED_NAM_FILE_VERSION;

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Support levels: 0 unsupported, 1 partially supported, 2 fully supported.
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual int support(const std::string& version) const = 0;
};

Version ParseVersion(const std::string& versionText);
// The highest level any registered checker gives.
int is_version_supported(std::string version);
// Throws for level 0, warns on stderr for level 1.
void verify_config_version(std::string version);
void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker);

// ---- architecture registry --------------------------------------------------

using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sampleRate)>;

// Architecture name (exact, case-sensitive) to config parser.
//
// Each architecture's .cpp registers its parser with a static
// ConfigParserHelper, and is also listed among the built-in architectures in
// get_dsp.cpp. The list is what makes a static-library link keep the
// architecture's object file (and so its static registration); the loader
// also registers the listed parsers itself before the first load, in case
// static initialisation of that unit has not run.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    // Throws when `name` is already registered; the first parser stays.
    void registerParser(const std::string& name, ConfigParser parser);
    bool has(const std::string& name) const;
    // A copy of the parser, or an empty function.
    ConfigParser find(const std::string& name) const;

private:
    ConfigParserRegistry() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ConfigParser> parsers_;
};

// Registers one parser at static initialisation.
class ConfigParserHelper
{
public:
    ConfigParserHelper(const std::string& name, ConfigParser parser);
};

namespace factory
{
// Adapts an architecture that builds its model straight from the config
// JSON and the weights.
class FactoryConfig : public ModelConfig
{
public:
    using Factory = std::function<std::unique_ptr<DSP>(const nlohmann::json& config, std::vector<float>& weights,
                                                       double sampleRate)>;
    FactoryConfig(Factory factory, nlohmann::json config, double sampleRate);
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;

private:
    Factory factory_;
    nlohmann::json config_;
    double sample_rate_;
};
} // namespace factory
} // namespace nam
