// Model file loading: versions, the architecture registry, metadata and the
// errors of malformed files.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/linear_fixture.h"
#include "nam/get_dsp.h"
#include "nam/linear.h"
#include "support/decimal_comma_locale.h"
#include "support/model_runner.h"
#include "support/test_helpers.h"

using nlohmann::json;

using testsupport::messageOf;

namespace
{
// A small valid Linear document to break in one place at a time.
json linearDocument()
{
    // Two taps plus a bias give three weights. The expected impulse responses below imply that the
    // current sample gets 0.5, the previous sample gets 0.25, and 0.125 is added to every output.
    // So the response to 1,0,0 is 0.625, 0.375, 0.125.
    return json::parse(R"({"version": "0.7.0", "architecture": "Linear",
        "config": {"receptive_field": 2, "bias": true}, "weights": [0.5, 0.25, 0.125], "sample_rate": 48000})");
}

// Builds a unit impulse of the given length and returns the model's output for it. The length must
// be at least 1, because the first sample is set.
std::vector<float> impulseResponse(nam::DSP& model, int length)
{
    std::vector<float> impulse(static_cast<size_t>(length), 0.0f);
    impulse[0] = 1.0f;
    // The list {length} is what testsupport::run_in_blocks receives along with the impulse.
    return testsupport::run_in_blocks(model, impulse, {length});
}

// A parser that records what the loader hands it and builds a pass-through.
struct ProbeParser
{
    // This is shared by every TestProbe load in the process, so a test must read it right after
    // the load it wants to check.
    static inline double lastSampleRate = 0.0;
    // Records the rate the loader passes in. It returns a config whose builder ignores both config
    // and weights, so any weights array is accepted. The builder constructs a plain nam::DSP from
    // 1, 1 and the rate; the tests below show that the model then reports that rate as its
    // expected one.
    static std::unique_ptr<nam::ModelConfig> parse(const json& config, double sampleRate)
    {
        lastSampleRate = sampleRate;
        return std::make_unique<nam::factory::FactoryConfig>(
            [](const json&, std::vector<float>&, double rate) { return std::make_unique<nam::DSP>(1, 1, rate); },
            config, sampleRate);
    }
};
// A namespace-scope object, so the registration happens at static initialisation, before any test
// runs.
nam::ConfigParserHelper registerProbe("TestProbe", ProbeParser::parse);

// An architecture whose config holds a whole nested model document.
nam::ConfigParserHelper registerNested("TestNested", [](const json& config, double sampleRate) {
    // The inner document is loaded eagerly through the full get_dsp path, including its own
    // version check. The shared_ptr lets the builder lambda be copied while the built model is
    // still owned once.
    auto inner = std::make_shared<std::unique_ptr<nam::DSP>>(nam::get_dsp(config.at("inner")));
    // The builder ignores the outer weights and rate and moves the inner model out. The wrapper
    // adds nothing to the signal.
    return std::make_unique<nam::factory::FactoryConfig>(
        [inner](const json&, std::vector<float>&, double) { return std::move(*inner); }, config, sampleRate);
});
} // namespace

// ---- versions ----------------------------------------------------------------

TEST(Version, SupportLevels)
{
    // Level 2 loads silently, 1 loads with a warning, and 0 is refused, as the next test shows.
    // Only exact three-part numeric versions count: leading zeros pass, but a prefix, suffix,
    // sign, surrounding space or a missing or extra part gives 0. This is stricter than
    // ParseVersion below.
    const std::pair<const char*, int> table[] = {
        {"0.5.0", 2},   {"0.5.4", 2},   {"0.6.3", 2},      {"0.6.99", 2},   {"0.7.0", 2},  {"00.07.00", 2},
        {"0.7.1", 1},   {"0.7.12", 1},  {"0.4.9", 0},      {"0.0.0", 0},    {"0.8.0", 0},  {"1.0.0", 0},
        {"1.7.0", 0},   {"0.7", 0},     {"0.7.0.1", 0},    {"v0.7.0", 0},   {"0.7.0-beta", 0},
        {"0.7.0 ", 0},  {" 0.7.0", 0},  {"", 0},           {"0..7", 0},     {"+0.7.0", 0},
    };
    // Quoting the version in the failure text makes the whitespace cases readable.
    for (const auto& [version, level] : table)
        EXPECT_EQ(nam::is_version_supported(version), level) << '"' << version << '"';
}

TEST(Version, VerifyThrowsOrWarns)
{
    // A level-0 version throws, with the version in the message.
    EXPECT_EQ(messageOf([] { nam::verify_config_version("0.8.0"); }), "Model config is an unsupported version 0.8.0.");

    // Stderr is captured until GetCapturedStderr, so both calls below are checked together.
    testing::internal::CaptureStderr();
    nam::verify_config_version("0.7.1");
    // 0.6.0 is fully supported and writes nothing, so exactly one warning line is expected.
    nam::verify_config_version("0.6.0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n");
}

TEST(Version, ParseVersion)
{
    // ParseVersion tolerates leading space, a plus sign and text after the patch number, and
    // yields 1, 2, 3 here.
    const auto v = nam::ParseVersion(" 1.+2.3abc\nrest");
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 3);

    // A minus sign is rejected with its own message rather than as an invalid string.
    EXPECT_EQ(messageOf([] { nam::ParseVersion("1.-2.3"); }), "Negative version component: 1.-2.3");
    EXPECT_EQ(messageOf([] { nam::ParseVersion("a.b.c"); }), "Invalid version string: a.b.c");
    EXPECT_EQ(messageOf([] { nam::ParseVersion("0.7"); }), "Invalid version string: 0.7");
    EXPECT_THROW(nam::ParseVersion("a.b.c"), std::invalid_argument);
    // 99999999999 exceeds the int maximum of 2147483647, so the failure is std::out_of_range, not
    // invalid_argument.
    EXPECT_THROW(nam::ParseVersion("0.99999999999.0"), std::out_of_range);
    EXPECT_EQ(messageOf([] { nam::ParseVersion("0.99999999999.0"); }),
              "Version string out of range: 0.99999999999.0");
}

TEST(Version, AVeryLongVersionFailsWithoutCrashing)
{
    // A million-digit component must fail by throwing or by level 0, not by crashing.
    const std::string digits(1000000, '7');
    // In the three-part form the oversized number escapes as out_of_range instead of being turned
    // into level 0.
    EXPECT_THROW(nam::is_version_supported(digits + ".0.0"), std::out_of_range);
    // Without dots, the string is simply unsupported.
    EXPECT_EQ(nam::is_version_supported(digits), 0);
}

TEST(Version, RegisteredCheckersCanRaiseTheLevel)
{
    struct Accept097 : nam::IVersionSupportChecker
    {
        // Vouches only for the exact string 0.9.7 and stays silent on everything else.
        int support(const std::string& version) const override { return version == "0.9.7" ? 2 : 0; }
    };
    auto doc = linearDocument();
    doc["version"] = "0.9.7";
    // Before the checker is registered, 0.9.7 counts as too new and loading fails.
    EXPECT_THROW(nam::get_dsp(doc), std::runtime_error);

    // Nothing in this test removes the checker, so later tests in the same process run with it
    // registered.
    nam::register_version_support_checker(std::make_shared<Accept097>());
    EXPECT_NE(nam::get_dsp(doc), nullptr);
    EXPECT_EQ(nam::is_version_supported("0.8.0"), 0); // nothing else changes

    // A null checker is refused with its own message.
    EXPECT_EQ(messageOf([] { nam::register_version_support_checker(nullptr); }),
              "version support checker cannot be null");
}

TEST(Version, PartialSupportWarnsTwicePerLoad)
{
    auto doc = linearDocument();
    doc["version"] = "0.7.1";
    testing::internal::CaptureStderr();
    // A partially supported load emits the warning once per version check. The expected output of
    // two identical lines shows that the loader checks twice in one get_dsp call.
    EXPECT_NE(nam::get_dsp(doc), nullptr);
    const std::string line = "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
}

// ---- loading -----------------------------------------------------------------

TEST(Loader, BuildsALinearModelWithItsMetadata)
{
    auto doc = linearDocument();
    // Integer and fractional values are both read as doubles. gear_type is extra metadata that
    // must not disturb loading.
    doc["metadata"] = {{"loudness", -18.3}, {"input_level_dbu", 12}, {"output_level_dbu", 6.5}, {"gear_type", "amp"}};
    auto model = nam::get_dsp_from_string(doc.dump());
    EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
    EXPECT_EQ(model->GetLoudness(), -18.3);
    EXPECT_EQ(model->GetInputLevel(), 12.0);
    EXPECT_EQ(model->GetOutputLevel(), 6.5);
    // The loader leaves the model prewarmed, with a 4096-sample maximum buffer.
    EXPECT_EQ(model->GetMaxBufferSize(), 4096); // prewarmed
    EXPECT_EQ(impulseResponse(*model, 3), (std::vector<float>{0.625f, 0.375f, 0.125f}));
}

// The JSON reader takes "0.5" whatever the host's locale: a capture's
// weights and levels read the same under a decimal-comma locale.
TEST(Loader, NumbersReadTheSameInEveryLocale)
{
    // The weights use signed and exponent forms (-2.5e-1, 1.25E-1), and the rate is written as a
    // decimal, so each is a spot where a comma-decimal reader would misparse.
    const std::string text = R"({"version": "0.7.0", "architecture": "Linear",
        "config": {"receptive_field": 2, "bias": true}, "weights": [0.5, -2.5e-1, 1.25E-1], "sample_rate": 44100.0,
        "metadata": {"loudness": -18.3, "input_level_dbu": 12.25, "output_level_dbu": 6.5}})";
    // Collects every value the text's numbers feed. The exact equality is deliberate: the same
    // text must give the same bits.
    struct Reading
    {
        double rate, loudness, input, output;
        std::vector<float> response;
        bool operator==(const Reading& o) const
        {
            return rate == o.rate && loudness == o.loudness && input == o.input && output == o.output
                   && response == o.response;
        }
    };
    // Each call parses afresh, so the second call parses under whichever locale is then active.
    auto read = [&] {
        auto model = nam::get_dsp_from_string(text);
        return Reading {model->GetExpectedSampleRate(), model->GetLoudness(), model->GetInputLevel(),
                        model->GetOutputLevel(), impulseResponse(*model, 3)};
    };

    const auto plain = read();
    // The response is 0.5+0.125, then -0.25+0.125 = -0.125, then the bias 0.125 alone.
    EXPECT_EQ(plain, (Reading {44100.0, -18.3, 12.25, 6.5, {0.625f, -0.125f, 0.125f}}));
    testsupport::DecimalCommaLocale comma;
    // ASSERT stops the test if no decimal-comma locale is available, so the comparison never
    // passes merely because the locale is still plain.
    ASSERT_TRUE(comma.isActive()) << comma.missingMessage;
    EXPECT_EQ(read(), plain);
}

TEST(Loader, MetadataPresenceRules)
{
    auto doc = linearDocument();
    // Only loudness is given; absent keys report as not present rather than failing.
    doc["metadata"] = {{"loudness", -18.3}};
    auto model = nam::get_dsp(doc);
    EXPECT_TRUE(model->HasLoudness());
    EXPECT_FALSE(model->HasInputLevel());
    EXPECT_FALSE(model->HasOutputLevel());

    // An explicit null counts as absent.
    doc["metadata"] = {{"loudness", nullptr}};
    EXPECT_FALSE(nam::get_dsp(doc)->HasLoudness());
    // Metadata that is not an object is ignored entirely. A wrongly typed loudness inside an
    // object, however, is an error, as the malformed table shows.
    doc["metadata"] = json::array({1, 2});
    EXPECT_FALSE(nam::get_dsp(doc)->HasLoudness());
}

TEST(Loader, SampleRateIsHandedToTheParserAndTheModel)
{
    // There is no sample_rate key here, and 0.5.0 is fully supported.
    json doc = {{"version", "0.5.0"}, {"architecture", "TestProbe"}, {"config", json::object()}, {"weights", json::array()}};
    auto model = nam::get_dsp(doc);
    // A missing rate reaches both the parser and the model as -1, meaning unknown.
    EXPECT_EQ(ProbeParser::lastSampleRate, -1.0);
    EXPECT_EQ(model->GetExpectedSampleRate(), -1.0);

    // An integer JSON value is accepted as a rate.
    doc["sample_rate"] = 48000;
    EXPECT_EQ(nam::get_dsp(doc)->GetExpectedSampleRate(), 48000.0);
    EXPECT_EQ(ProbeParser::lastSampleRate, 48000.0);

    // The ends of the accepted range, and -1 written out ("unknown").
    for (const double rate : {1000.0, 8000.0, 768000.0, -1.0})
    {
        // 1000 and 768000 are the inclusive bounds, 8000 lies between them, and -1 may be written
        // out explicitly.
        doc["sample_rate"] = rate;
        EXPECT_EQ(nam::get_dsp(doc)->GetExpectedSampleRate(), rate);
    }
}

TEST(Loader, WeightsConvertNumbersAndBooleans)
{
    auto doc = linearDocument();
    // true is read as 1.0 alongside the integer and the float.
    doc["weights"] = json::parse("[1, 0.5, true]");
    EXPECT_EQ(nam::GetWeights(doc), (std::vector<float>{1.0f, 0.5f, 1.0f}));
    auto model = nam::get_dsp(doc);
    // The taps are 1 and 0.5 with bias 1, giving 1+1 = 2, 0.5+1 = 1.5, and then 1.
    EXPECT_EQ(impulseResponse(*model, 3), (std::vector<float>{2.0f, 1.5f, 1.0f}));
}

TEST(Loader, DataKeepsWhatWasReadWhenTheBuildFails)
{
    auto doc = linearDocument();
    // An unknown architecture fails only after every top-level field has been read.
    doc["architecture"] = "Foo";
    doc["metadata"] = {{"loudness", -3}};
    nam::dspData data;
    // The dspData overload fills data before building, so its fields stay usable after the throw.
    EXPECT_THROW(nam::get_dsp(doc, data), std::runtime_error);
    EXPECT_EQ(data.version, "0.7.0");
    EXPECT_EQ(data.architecture, "Foo");
    EXPECT_EQ(data.config, doc["config"]);
    EXPECT_EQ(data.metadata, doc["metadata"]);
    EXPECT_EQ(data.weights, (std::vector<float>{0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(data.expected_sample_rate, 48000.0);
}

TEST(Loader, FilesFromDisk)
{
    // The directory comes from the KORVANE_TEST_DATA macro, and all three files are read from it.
    const std::string dir = KORVANE_TEST_DATA;
    // A byte-order mark before the document is accepted.
    auto model = nam::get_dsp_from_string(testsupport::read_file(dir + "/bom.nam"));
    EXPECT_EQ(model->GetExpectedSampleRate(), 44100.0);

    // The runtime parses strictly; cutting trailing text is the caller's job.
    EXPECT_THROW(nam::get_dsp_from_string(testsupport::read_file(dir + "/trailing_text.nam")),
                 nlohmann::json::parse_error);
    // A file that parses but declares 0.4.0 fails at the version check with the same message as a
    // document built in memory.
    EXPECT_EQ(messageOf([&] { nam::get_dsp_from_string(testsupport::read_file(dir + "/old_version.nam")); }),
              "Model config is an unsupported version 0.4.0.");
}

TEST(Loader, NestedModelsLoadButNotWithoutEnd)
{
    // Wraps the plain Linear document depth times. Each level is a TestNested whose config.inner
    // holds the previous level.
    const auto nest = [](int depth) {
        json doc = linearDocument();
        for (int i = 0; i < depth; ++i)
            doc = {{"version", "0.7.0"}, {"architecture", "TestNested"}, {"config", {{"inner", doc}}},
                   {"weights", json::array()}};
        return doc;
    };
    // Three wrappers mean four nested get_dsp calls. The response equals the plain Linear one
    // because each wrapper passes the inner model through unchanged.
    auto model = nam::get_dsp(nest(3));
    EXPECT_EQ(impulseResponse(*model, 3), (std::vector<float>{0.625f, 0.375f, 0.125f}));
    // At 200 levels the loader stops at its 32-level limit; only that part of the message is
    // matched.
    EXPECT_NE(messageOf([&] { nam::get_dsp(nest(200)); }).find("nests models more than 32 levels deep"),
              std::string::npos);
}

// ---- registry ----------------------------------------------------------------

TEST(Registry, SecondParserUnderANameIsRefusedAndTheFirstStays)
{
    // Never called, because both registrations below are refused before it is stored.
    const auto dummy = [](const json&, double) -> std::unique_ptr<nam::ModelConfig> { return nullptr; };
    EXPECT_EQ(messageOf([&] { nam::ConfigParserRegistry::instance().registerParser("Linear", dummy); }),
              "Config parser already registered for: Linear");
    // Constructing a ConfigParserHelper registers as well and throws the same way.
    EXPECT_EQ(messageOf([&] { nam::ConfigParserHelper("Linear", dummy); }),
              "Config parser already registered for: Linear");
    // The refused attempts left the original Linear parser working.
    EXPECT_NE(nam::get_dsp(linearDocument()), nullptr);
}

TEST(Registry, AParserThatReturnsNothingIsAnError)
{
    // Registers under a new name, which succeeds; the null only surfaces when a document is
    // loaded.
    nam::ConfigParserRegistry::instance().registerParser(
        "TestEmpty", [](const json&, double) -> std::unique_ptr<nam::ModelConfig> { return nullptr; });
    auto doc = linearDocument();
    doc["architecture"] = "TestEmpty";
    // A parser that returns no config becomes a runtime error naming the architecture.
    EXPECT_EQ(messageOf([&] { nam::get_dsp(doc); }), "Config parser for architecture TestEmpty returned no config");
}

TEST(Registry, ParseModelConfigJson)
{
    // Goes through the registry directly, without a full document, and builds with create from
    // weights and a rate.
    auto config = nam::parse_model_config_json("Linear", {{"receptive_field", 2}, {"bias", true}}, 44100.0);
    auto model = config->create({0.5f, 0.25f, 0.125f}, 44100.0);
    EXPECT_EQ(model->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ(messageOf([] { nam::parse_model_config_json("Foo", json::object(), 48000.0); }),
              "No config parser registered for architecture: Foo");
}

TEST(Registry, LinearConfigDefaultsToOneChannelEachWay)
{
    // With no channel keys, both counts come out as 1.
    const auto config = nam::linear::parse_config_json({{"receptive_field", 8}, {"bias", false}});
    EXPECT_EQ(config.receptive_field, 8);
    EXPECT_FALSE(config.bias);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);
}

// ---- malformed files ---------------------------------------------------------

namespace
{
enum class Kind
{
    Parse,      // nlohmann::json::parse_error
    Type,       // nlohmann::json::type_error
    Key,        // nlohmann::json::out_of_range (missing key)
    Runtime,    // std::runtime_error of the runtime
    OutOfRange, // std::out_of_range of version parsing
};

struct Malformed
{
    // Identifies the case in failure messages.
    const char* name;
    std::function<void(json&)> damage; // applied to linearDocument()
    Kind kind;
    const char* message;               // substring of what()
    const char* rawText = nullptr;     // used instead of the damaged document
};

// Maps a caught exception to its Kind by dynamic type. Any exception matching none of the tests is
// reported as Parse.
Kind kindOf(const std::exception& e)
{
    if (dynamic_cast<const json::parse_error*>(&e))
        return Kind::Parse;
    if (dynamic_cast<const json::type_error*>(&e))
        return Kind::Type;
    if (dynamic_cast<const json::out_of_range*>(&e))
        return Kind::Key;
    if (dynamic_cast<const std::out_of_range*>(&e))
        return Kind::OutOfRange;
    if (dynamic_cast<const std::runtime_error*>(&e))
        return Kind::Runtime;
    return Kind::Parse;
}

// The no-op damage, paired with rawText, where the document is bypassed.
void none(json&) {}
// Returns a damage step that overwrites one top-level key. The value is captured by copy, so each
// table entry owns its data.
auto set(const char* key, json value)
{
    return [key, value](json& doc) { doc[key] = value; };
}
auto erase(const char* key)
{
    return [key](json& doc) { doc.erase(key); };
}
// Like set, but the key is written inside config.
auto setConfig(const char* key, json value)
{
    return [key, value](json& doc) { doc["config"][key] = value; };
}
auto eraseConfig(const char* key)
{
    return [key](json& doc) { doc["config"].erase(key); };
}
} // namespace

TEST(Loader, MalformedFilesFailWithTheirMessage)
{
    // Each row expects a kind and a substring of what(). An empty substring, as in the
    // not-an-object row, matches any message, so that row checks only the kind.
    const Malformed table[] = {
        {"not JSON", none, Kind::Parse, "parse error", "this is not json"},
        {"comment", none, Kind::Parse, "parse error", "// model\n{}"},
        {"two documents", none, Kind::Parse, "parse error", "{} {}"},
        {"not an object", none, Kind::Type, "", "[1, 2]"},
        {"no version", erase("version"), Kind::Key, "'version'"},
        {"version a number", set("version", 7), Kind::Type, "type must be string, but is number"},
        {"version too new", set("version", "0.8.0"), Kind::Runtime, "Model config is an unsupported version 0.8.0."},
        {"version not three numbers", set("version", "0.7"), Kind::Runtime,
         "Model config is an unsupported version 0.7."},
        {"version beyond int", set("version", "0.99999999999.0"), Kind::OutOfRange,
         "Version string out of range: 0.99999999999.0"},
        {"no architecture", erase("architecture"), Kind::Key, "'architecture'"},
        {"no config", erase("config"), Kind::Key, "'config'"},
        {"no weights", erase("weights"), Kind::Runtime, "Corrupted model file is missing weights."},
        {"weights an object", set("weights", json::object()), Kind::Type, "type must be array, but is object"},
        {"weight a string", set("weights", json::array({0.5, "x", 1})), Kind::Type,
         "type must be number, but is string"},
        {"weight null", set("weights", json::array({0.5, nullptr, 1})), Kind::Type,
         "type must be number, but is null"},
        {"weight beyond float", set("weights", json::array({0.5, 1e39, 1})), Kind::Runtime,
         "weight 1 is out of range"},
        {"architecture a number", set("architecture", 3), Kind::Type, "type must be string, but is number"},
        {"sample rate null", set("sample_rate", nullptr), Kind::Type, "type must be number, but is null"},
        {"sample rate a string", set("sample_rate", "48k"), Kind::Type, "type must be number, but is string"},
        {"sample rate far too high", set("sample_rate", 1e10), Kind::Runtime,
         "\"sample_rate\" must be between 1000 and 768000 Hz (or -1 when unknown), but is 10000000000.0"},
        {"sample rate just too high", set("sample_rate", 768001), Kind::Runtime, "\"sample_rate\" must be between"},
        {"sample rate too low", set("sample_rate", 999.5), Kind::Runtime, "\"sample_rate\" must be between"},
        {"sample rate zero", set("sample_rate", 0), Kind::Runtime, "\"sample_rate\" must be between"},
        {"sample rate negative", set("sample_rate", -48000), Kind::Runtime, "\"sample_rate\" must be between"},
        {"loudness a string", set("metadata", {{"loudness", "loud"}}), Kind::Type,
         "type must be number, but is string"},
        {"unknown architecture", set("architecture", "Foo"), Kind::Runtime,
         "No config parser registered for architecture: Foo"},
        {"architecture in lower case", set("architecture", "linear"), Kind::Runtime,
         "No config parser registered for architecture: linear"},
        {"config an array", set("config", json::array()), Kind::Type, "cannot use at() with array"},
        {"no receptive_field", eraseConfig("receptive_field"), Kind::Key, "'receptive_field'"},
        {"no bias", eraseConfig("bias"), Kind::Key, "'bias'"},
        {"receptive_field a string", setConfig("receptive_field", "2"), Kind::Type, "receptive_field"},
        {"receptive_field huge", setConfig("receptive_field", 60000000), Kind::Runtime,
         "\"receptive_field\" must be between 1 and 131072, but is 60000000"},
        {"receptive_field beyond int64", setConfig("receptive_field", 1e300), Kind::Runtime,
         "\"receptive_field\" must be between 1 and 131072"},
        {"receptive_field zero", setConfig("receptive_field", 0), Kind::Runtime, "\"receptive_field\" must be between"},
        {"receptive_field negative", setConfig("receptive_field", -5), Kind::Runtime,
         "\"receptive_field\" must be between"},
        {"receptive_field fractional", setConfig("receptive_field", 2.5), Kind::Runtime,
         "\"receptive_field\" must be an integer, but is 2.5"},
        {"bias a number", setConfig("bias", 1), Kind::Type, "type must be boolean, but is number"},
        {"in_channels zero", setConfig("in_channels", 0), Kind::Runtime, "Channel counts must be positive"},
        {"out_channels negative", setConfig("out_channels", -1), Kind::Runtime, "Channel counts must be positive"},
        {"in_channels fractional", setConfig("in_channels", 1.5), Kind::Runtime,
         "\"in_channels\" must be an integer, but is 1.5"},
        {"out_channels huge", setConfig("out_channels", 100000), Kind::Runtime,
         "\"out_channels\" must be between 1 and 1024"},
        {"history too long",
         [](json& doc) {
             // Both values sit at their own upper limits (131072 and 1000), but their product of
             // 131,072,000 is refused. The 131072 weights are supplied so that this check, not the
             // weight count, is what fails.
             doc["config"] = {{"receptive_field", 131072}, {"bias", false}, {"in_channels", 1000}};
             doc["weights"] = std::vector<float>(131072, 0.0f);
         },
         Kind::Runtime, "\"in_channels\" x \"receptive_field\" must not exceed"},
        {"too few weights", set("weights", json::array({0.5, 0.25})), Kind::Runtime,
         "Params vector does not match expected size based on architecture parameters"},
        {"too many weights", set("weights", json::array({0.5, 0.25, 0.1, 0.1})), Kind::Runtime,
         "Params vector does not match expected size based on architecture parameters"},
    };

    // Every row starts from a fresh linearDocument, so damage never carries over between rows.
    for (const auto& c : table)
    {
        std::string text;
        if (c.rawText)
            text = c.rawText;
        else
        {
            json doc = linearDocument();
            c.damage(doc);
            text = doc.dump();
        }
        try
        {
            // Loading from text means JSON syntax errors surface in the same path as the semantic
            // ones.
            nam::get_dsp_from_string(text);
            // Reached only when nothing was thrown, and it records the row as a failure.
            ADD_FAILURE() << c.name << ": loaded";
        }
        catch (const std::exception& e)
        {
            // The kind and the message are checked separately, so one mismatch still reports the
            // other.
            EXPECT_EQ(kindOf(e), c.kind) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}
