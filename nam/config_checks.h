#pragma once
// Checked reading of sizes and parameters from a model file's "config".
// Every size a file gives is bounded here before anything is allocated, and
// each failure names the key it comes from.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nam
{
// Throws the JSON library's type error (302), naming the key, because `value`
// is not of the `expected` JSON type.
[[noreturn]] void throw_type_error(const nlohmann::json& value, const std::string& expected, const std::string& key);

// `value` as an int in [min, max]. A number that is not integral or is out of
// range throws std::runtime_error naming `key`; a non-number throws the JSON
// library's type error.
int checked_int(const nlohmann::json& value, const std::string& key, int min, int max);

// The required member `key` of `config` (missing: the library's
// out_of_range error naming the key), as checked_int.
int read_int(const nlohmann::json& config, const std::string& key, int min, int max);
// The same for an optional member; absent or null gives default_value.
int read_int(const nlohmann::json& config, const std::string& key, int min, int max, int default_value);

// A model's input or output channel count ("in_channels", "out_channels"):
// below 1 throws std::runtime_error "Channel counts must be positive", as the
// model itself would; above the runtime's limit, the range message.
int checked_channel_count(const nlohmann::json& value, const std::string& key);
// The required member `key` of `config` as checked_channel_count.
int read_channel_count(const nlohmann::json& config, const std::string& key);
// The same for an optional member; absent or null gives default_value.
int read_channel_count(const nlohmann::json& config, const std::string& key, int default_value);

// A model file's "sample_rate": -1 (unknown) or a rate in Hz between
// limits::min_sample_rate and limits::max_sample_rate; anything else throws
// std::runtime_error naming the key. A non-number throws the JSON library's
// type error.
double checked_sample_rate(const nlohmann::json& value);

// The required boolean member `key`.
bool read_bool(const nlohmann::json& config, const std::string& key);

// A finite number that fits a float. A non-number throws the library's type
// error; a number beyond float range throws std::runtime_error naming `key`.
float checked_float(const nlohmann::json& value, const std::string& key);
// The optional member `key` of `object` as checked_float; absent or null gives
// default_value.
float read_float(const nlohmann::json& object, const std::string& key, float default_value);

// Throws std::runtime_error(message) unless the weight list holds exactly
// `expected` values. Compute `expected` from checked sizes in 64-bit
// arithmetic and call this before building layers, so that a list that is
// too short is never read past its end.
void check_weight_count(std::uint64_t expected, std::size_t actual, const std::string& message);
} // namespace nam
