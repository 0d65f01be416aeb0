/*
 * Implements the readers declared alongside it. Each reader finds its member: required ones
 * through at(), optional ones through find(), where absent or null gives the default. It then
 * passes the member to a checked_* function, which tests the JSON type first, then integrality,
 * finiteness and range, and only then converts. Wrong JSON types surface as the library's own
 * type_error 302, while bad values become std::runtime_error messages that quote the key and a
 * shortened dump of the value.
 */
#include "nam/config_checks.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "nam/dsp.h"

namespace nam
{
namespace
{
// Cuts the dump to 40 characters plus "..." so that a long array or string quoted in an error
// message stays short.
std::string describe(const nlohmann::json& value)
{
    std::string text = value.dump();
    if (text.size() > 40)
        text = text.substr(0, 40) + "...";
    return text;
}
} // namespace

void throw_type_error(const nlohmann::json& value, const std::string& expected, const std::string& key)
{
    // Id 302 is the one the library itself raises for a mismatched get(), so callers that catch
    // type_error see one kind of error either way.
    throw nlohmann::json::type_error::create(
        302, "type must be " + expected + ", but is " + value.type_name() + " (\"" + key + "\")", &value);
}

int checked_int(const nlohmann::json& value, const std::string& key, int min, int max)
{
    if (!value.is_number())
        throw_type_error(value, "number", key);

    bool integral = true;
    long double v = 0;
    // Signed and unsigned integers are read in their own 64-bit types and widened to long double,
    // which holds every 64-bit value exactly, so a huge unsigned value is compared without
    // wrapping.
    if (value.is_number_unsigned())
        v = static_cast<long double>(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        v = static_cast<long double>(value.get<std::int64_t>());
    else
    {
        // A floating number counts as an integer only if it is finite and whole: 3.0 passes as 3,
        // while 3.5, NaN and infinity fail.
        const double d = value.get<double>();
        integral = std::isfinite(d) && std::floor(d) == d;
        v = d;
    }
    if (!integral)
        throw std::runtime_error("\"" + key + "\" must be an integer, but is " + describe(value));
    // The range test is done on the long double, so the int cast below is reached only within
    // [min, max]; e.g. 1e12 with max 65536 throws here.
    if (v < min || v > max)
        throw std::runtime_error("\"" + key + "\" must be between " + std::to_string(min) + " and "
                                 + std::to_string(max) + ", but is " + describe(value));
    return static_cast<int>(v);
}

int read_int(const nlohmann::json& config, const std::string& key, int min, int max)
{
    return checked_int(config.at(key), key, min, max);
}

// find() on a non-object returns end() and would quietly yield the default, so a non-object is
// refused explicitly; the required overload gets that from at().
int read_int(const nlohmann::json& config, const std::string& key, int min, int max, int default_value)
{
    if (!config.is_object())
        throw_type_error(config, "object", key);
    const auto it = config.find(key);
    if (it == config.end() || it->is_null())
        return default_value;
    return checked_int(*it, key, min, max);
}

int checked_channel_count(const nlohmann::json& value, const std::string& key)
{
    // Tested ahead of checked_int so that 0, negative values and fractions below 1 such as 0.5 all
    // get the channel-count message instead of the integer or range one.
    if (value.is_number() && value.get<double>() < 1.0)
        throw std::runtime_error("Channel counts must be positive");
    return checked_int(value, key, 1, limits::max_channels);
}

int read_channel_count(const nlohmann::json& config, const std::string& key)
{
    return checked_channel_count(config.at(key), key);
}

int read_channel_count(const nlohmann::json& config, const std::string& key, int default_value)
{
    if (!config.is_object())
        throw_type_error(config, "object", key);
    const auto it = config.find(key);
    if (it == config.end() || it->is_null())
        return default_value;
    return checked_channel_count(*it, key);
}

double checked_sample_rate(const nlohmann::json& value)
{
    if (!value.is_number())
        throw_type_error(value, "number", "sample_rate");
    const double rate = value.get<double>();
    // Only exactly -1 bypasses the range; any other negative rate fails below.
    if (rate == -1.0)
        return rate;
    // Written as a negated conjunction so that NaN, for which both comparisons are false, also
    // fails.
    if (!(rate >= limits::min_sample_rate && rate <= limits::max_sample_rate))
        throw std::runtime_error("\"sample_rate\" must be between " + std::to_string(static_cast<int>(limits::min_sample_rate))
                                 + " and " + std::to_string(static_cast<int>(limits::max_sample_rate))
                                 + " Hz (or -1 when unknown), but is " + describe(value));
    return rate;
}

bool read_bool(const nlohmann::json& config, const std::string& key)
{
    const auto& value = config.at(key);
    if (!value.is_boolean())
        throw_type_error(value, "boolean", key);
    return value.get<bool>();
}

float checked_float(const nlohmann::json& value, const std::string& key)
{
    if (!value.is_number())
        throw_type_error(value, "number", key);
    const double d = value.get<double>();
    // A magnitude beyond float's largest would narrow to infinity, so it is refused like NaN and
    // infinity; e.g. 1e39 fails, while a value that only loses precision passes.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        throw std::runtime_error("\"" + key + "\" is out of range: " + describe(value));
    return static_cast<float>(d);
}

float read_float(const nlohmann::json& object, const std::string& key, float default_value)
{
    if (!object.is_object())
        throw_type_error(object, "object", key);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return default_value;
    return checked_float(*it, key);
}

void check_weight_count(std::uint64_t expected, std::size_t actual, const std::string& message)
{
    // The size is widened rather than the expected count narrowed, so a huge expected count cannot
    // wrap to equal a short list where size_t is 32 bits.
    if (expected != static_cast<std::uint64_t>(actual))
        throw std::runtime_error(message);
}
} // namespace nam
