// Activation functions, their configuration and the fast-tanh and lookup-table
// switches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "support/test_helpers.h"

using namespace nam::activations;
using nlohmann::json;

using testsupport::messageOf;

namespace
{
// Runs the activation in place over a one-element buffer and hands back the changed value, so a
// table row can check a single scalar result.
float applyOne(Activation& activation, float x)
{
    activation.apply(&x, 1);
    return x;
}

// Accepts either a bare name string or an object with a "type" key. Tests compare the returned
// pointers to tell a shared instance from a freshly built one.
std::shared_ptr<Activation> make(const json& config)
{
    return Activation::get_activation(ActivationConfig::from_json(config));
}

// The process-wide switches are restored whatever a test did.
class Switches : public testing::Test
{
protected:
    // Disabling a lookup table that is not enabled loses nothing, as LookupTableKeepsItsOwnBackup
    // checks. So every switch can be undone here whatever state a test stopped in. The tables are
    // undone before fast tanh, so each disable finds the backup it saved.
    void TearDown() override
    {
        Activation::disable_lut("Tanh");
        Activation::disable_lut("Sigmoid");
        Activation::disable_lut("SiLU");
        Activation::disable_fast_tanh();
    }
};
} // namespace

TEST(Activations, Values)
{
    // The config is a bare name for the default parameters, or an object that carries parameters.
    struct Case
    {
        json config;
        float x;
        float expected;
    };
    // Worked rows: Hardswish(1) = 1*(1+3)/6 = 0.6667. LeakyHardtanh(3) = 1 + (3-1)*0.01 = 1.02,
    // and with max_val 2 it is 2 + (3-2)*0.01 = 2.01. Softsign(-3) = -3/(1+3) = -0.75. SiLU(1) =
    // 1*sigmoid(1) = 0.7310586. PReLU without slopes acts like LeakyReLU at slope 0.01.
    const Case table[] = {
        {"Tanh", 0.5f, std::tanh(0.5f)},
        {"Hardtanh", -2.0f, -1.0f},
        {"Hardtanh", 2.0f, 1.0f},
        {"Hardtanh", 0.3f, 0.3f},
        {"Fasttanh", 0.0f, 0.0f},
        {"Fasttanh", 1.0f, 0.7618435f},
        {"Fasttanh", -1.0f, -0.7618435f},
        {"Fasttanh", 10.0f, 1.00033f},
        {"ReLU", -1.0f, 0.0f},
        {"ReLU", 2.0f, 2.0f},
        {"LeakyReLU", -1.0f, -0.01f},
        {"LeakyReLU", 3.0f, 3.0f},
        {"Sigmoid", 0.0f, 0.5f},
        {"Sigmoid", 2.0f, 0.8807971f},
        {"SiLU", 1.0f, 0.7310586f},
        {"Hardswish", -3.0f, 0.0f},
        {"Hardswish", 3.0f, 3.0f},
        {"Hardswish", 1.0f, 0.6666667f},
        {"Hardswish", 5.0f, 5.0f},
        {"Softsign", 1.0f, 0.5f},
        {"Softsign", -3.0f, -0.75f},
        {"LeakyHardtanh", 3.0f, 1.02f},
        {"LeakyHardtanh", -3.0f, -1.02f},
        {"LeakyHardtanh", 0.5f, 0.5f},
        {{{"type", "LeakyHardtanh"}, {"max_val", 2}}, 3.0f, 2.01f},
        {{{"type", "LeakyHardtanh"}, {"max_val", 2}}, -3.0f, -1.02f},
        {{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, -2.0f, -0.4f},
        {"PReLU", -1.0f, -0.01f},
    };
    // The tolerance is absolute. The config dump and the input are streamed, so a failing row
    // names itself.
    for (const auto& c : table)
        EXPECT_NEAR(applyOne(*make(c.config), c.x), c.expected, 2e-6) << c.config.dump() << " at " << c.x;

    // The fast approximation overshoots 1 for large inputs (1.00033 at 10), so its output is not
    // bounded to [-1, 1].
    EXPECT_GT(applyOne(*make("Fasttanh"), 10.0f), 1.0f);
    // -0 is not above 0: ReLU gives +0.
    EXPECT_FALSE(std::signbit(applyOne(*make("ReLU"), -0.0f)));
}

TEST(Activations, NaNInputs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "LeakyReLU", "PReLU", "Sigmoid", "SiLU", "Hardswish",
                             "LeakyHardtanh", "Softsign"})
        EXPECT_TRUE(std::isnan(applyOne(*make(name), nan))) << name;
    // ReLU alone does not propagate NaN. NaN fails the "above 0" comparison, as -0 does, so the
    // result is 0.
    EXPECT_EQ(applyOne(*make("ReLU"), nan), 0.0f);
}

TEST(Activations, ConfigNames)
{
    // Both capitalisations map to the same type. Other names are case-sensitive, since "tanh" is
    // rejected below.
    EXPECT_EQ(ActivationConfig::from_json("LeakyHardTanh").type, ActivationType::LeakyHardtanh);
    EXPECT_EQ(ActivationConfig::from_json("LeakyHardtanh").type, ActivationType::LeakyHardtanh);
    // Keys other than "type" are ignored.
    EXPECT_EQ(ActivationConfig::from_json({{"type", "SiLU"}, {"ignored", 1}}).type, ActivationType::SiLU);

    EXPECT_EQ(messageOf([] { ActivationConfig::from_json("tanh"); }), "Unknown activation type: tanh");
    EXPECT_EQ(messageOf([] { ActivationConfig::from_json({{"type", "Foo"}}); }), "Unknown activation type: Foo");
    EXPECT_EQ(messageOf([] { ActivationConfig::from_json(5); }),
              "Invalid activation config: expected string or object");
    // Only a substring is checked: the message must mention the missing 'type' key.
    EXPECT_NE(messageOf([] { ActivationConfig::from_json(json::object()); }).find("'type'"), std::string::npos);
    EXPECT_NE(messageOf([] { ActivationConfig::from_json({{"type", "PReLU"}, {"negative_slopes", json::array()}}); })
                  .find("must not be empty"),
              std::string::npos);
    // A slope of the wrong JSON type is not rewrapped. The JSON library's own type_error reaches
    // the caller.
    EXPECT_THROW(ActivationConfig::from_json({{"type", "LeakyReLU"}, {"negative_slope", "x"}}), json::type_error);
}

TEST(Activations, SharedSingletonsAndNewObjects)
{
    // A bare-name config returns the same object as a lookup by name.
    EXPECT_EQ(make("LeakyReLU"), Activation::get_activation("LeakyReLU"));
    const auto leaky = make({{"type", "LeakyReLU"}});
    // Any object config for a parameterised type builds a new instance, even without parameters,
    // and it still gets the default slope.
    EXPECT_NE(leaky, Activation::get_activation("LeakyReLU"));
    EXPECT_NEAR(applyOne(*leaky, -1.0f), -0.01f, 1e-9);

    // Sigmoid has no parameters, so both config forms give the shared instance.
    EXPECT_EQ(make("Sigmoid"), make({{"type", "Sigmoid"}}));
    // Lookup by an unknown name or an out-of-range type yields nullptr rather than throwing,
    // unlike from_json.
    EXPECT_EQ(Activation::get_activation("Nope"), nullptr);
    EXPECT_EQ(Activation::get_activation(ActivationConfig::simple(static_cast<ActivationType>(42))), nullptr);
}

TEST(Activations, PReLUSlopes)
{
    // When both a scalar slope and a list are given, the scalar wins and the result holds one
    // slope.
    auto single = std::dynamic_pointer_cast<ActivationPReLU>(
        make({{"type", "PReLU"}, {"negative_slope", 0.2}, {"negative_slopes", {0.1, 0.3}}}));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->negative_slopes(), std::vector<float>{0.2f});

    auto perValue = make({{"type", "PReLU"}, {"negative_slopes", {0.1, 0.3}}});
    std::vector<float> flat = {-1, -1, -1};
    // The flat form cycles the slopes by index: positions 0, 1, 2 use 0.1, 0.3, 0.1.
    perValue->apply(flat.data(), 3);
    EXPECT_EQ(flat, (std::vector<float>{-0.1f, -0.3f, -0.1f}));

    // The matrix form takes the slope by row, so each channel has its own.
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(2, 3, -1.0f);
    perValue->apply(m);
    EXPECT_TRUE(m.row(0).isApproxToConstant(-0.1f));
    EXPECT_TRUE(m.row(1).isApproxToConstant(-0.3f));
}

TEST(Activations, BlocksTouchOnlyTheirOwnValues)
{
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(4, 3, -1.0f);
    // In this column-major 4x3 matrix, each column's two top values are followed by two rows that
    // must stay untouched.
    make("ReLU")->apply(m.topRows(2)); // not one contiguous run
    EXPECT_TRUE(m.topRows(2).isZero());
    EXPECT_TRUE(m.bottomRows(2).isApproxToConstant(-1.0f));

    Eigen::MatrixXf n = Eigen::MatrixXf::Constant(4, 3, -1.0f);
    // A single column inside a wider matrix; both neighbours must keep -1.
    make("ReLU")->apply(n.middleCols(1, 1));
    EXPECT_TRUE(n.col(1).isZero());
    EXPECT_TRUE(n.col(0).isApproxToConstant(-1.0f));
    EXPECT_TRUE(n.col(2).isApproxToConstant(-1.0f));
}

TEST_F(Switches, FastTanhReplacesTanhForModelsBuiltAfterwards)
{
    const auto exact = make("Tanh");
    const auto fast = make("Fasttanh");
    // This relies on the fixture having switched fast tanh off after any earlier test.
    EXPECT_FALSE(Activation::using_fast_tanh);
    Activation::enable_fast_tanh();
    // A second enable must not save the fast instance over the exact backup. Otherwise the disable
    // below could not restore exact.
    Activation::enable_fast_tanh();
    EXPECT_TRUE(Activation::using_fast_tanh);
    EXPECT_EQ(make("Tanh"), fast);
    // tanh(1) = 0.7615942 exactly, while the fast form gives 0.7618435, so this tells them apart.
    EXPECT_NEAR(applyOne(*exact, 1.0f), 0.7615942f, 1e-6); // earlier holders keep theirs
    Activation::disable_fast_tanh();
    EXPECT_FALSE(Activation::using_fast_tanh);
    EXPECT_EQ(make("Tanh"), exact);
}

TEST_F(Switches, FastTanhFromManyThreadsAtOnce)
{
    const auto exact = make("Tanh");
    std::vector<std::thread> threads;
    // Eight threads each enable the switch and look up Tanh 200 times at once. Afterwards one
    // disable must still restore the exact object, so concurrent enables kept the original backup.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 200; ++j)
            {
                Activation::enable_fast_tanh();
                Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(make("Tanh"), make("Fasttanh"));
    Activation::disable_fast_tanh();
    EXPECT_EQ(make("Tanh"), exact);
}

TEST_F(Switches, LookupTableKeepsItsOwnBackup)
{
    const auto exact = make("Tanh");
    // Fast tanh, then a table over it, undone in the same order...
    Activation::enable_fast_tanh();
    Activation::enable_lut("Tanh", -4.0f, 4.0f, 1025);
    // Disabling the table brings back what was active when it was enabled: fast tanh, not exact
    // tanh.
    Activation::disable_lut("Tanh");
    EXPECT_EQ(make("Tanh"), make("Fasttanh"));
    Activation::disable_fast_tanh();
    EXPECT_EQ(make("Tanh"), exact);

    // ...and in the other order.
    Activation::enable_lut("Tanh", -4.0f, 4.0f, 1025);
    Activation::enable_fast_tanh();
    // Fast tanh saved the table as its backup, so undoing it restores the table.
    Activation::disable_fast_tanh();
    EXPECT_NE(make("Tanh"), exact); // the table again
    Activation::disable_lut("Tanh");
    EXPECT_EQ(make("Tanh"), exact);

    // A second table, or undoing one that is not there, loses nothing.
    Activation::enable_lut("Tanh", -4.0f, 4.0f, 1025);
    Activation::enable_lut("Tanh", -2.0f, 2.0f, 65);
    // The second enable replaces the table but keeps the first backup. Removing it returns exact
    // tanh, and a repeated disable changes nothing.
    Activation::disable_lut("Tanh");
    EXPECT_EQ(make("Tanh"), exact);
    Activation::disable_lut("Tanh");
    EXPECT_EQ(make("Tanh"), exact);
}

TEST_F(Switches, LookupTableInterpolatesAndClamps)
{
    Activation::enable_lut("Tanh", -4.0f, 4.0f, 1025);
    auto lut = make("Tanh");
    // 1025 points over [-4, 4] give 1024 intervals of 0.0078125. Point k sits at -4 + k*step, so
    // 512 is at 0 and 513 is at 0.0078125.
    const float step = 8.0f / 1024.0f;
    const float t512 = std::tanh(512 * step - 4.0f), t513 = std::tanh(513 * step - 4.0f);
    // Position in grid units: (0.0039 + 4) / 0.0078125 = 512.4992. The value lies between points
    // 512 and 513 at fraction 0.4992.
    const float r = (0.0039f + 4.0f) * (1.0f / step);
    // Linear interpolation between the two neighbouring table values, checked to 1e-7.
    EXPECT_NEAR(applyOne(*lut, 0.0039f), t512 + (r - 512.0f) * (t513 - t512), 1e-7);
    EXPECT_NEAR(applyOne(*lut, 0.0039f), std::tanh(0.0039f), 1e-5);
    // Inputs outside the range give the endpoint values exactly.
    EXPECT_EQ(applyOne(*lut, 10.0f), std::tanh(4.0f));
    EXPECT_EQ(applyOne(*lut, -10.0f), std::tanh(-4.0f));
    // NaN comes out as the upper endpoint value.
    EXPECT_EQ(applyOne(*lut, std::numeric_limits<float>::quiet_NaN()), std::tanh(4.0f));

    // 4097 points over [-8, 8] give a step of 16/4096 = 0.00390625.
    Activation::enable_lut("Sigmoid", -8.0f, 8.0f, 4097);
    EXPECT_NEAR(applyOne(*make("Sigmoid"), 0.3f), sigmoid(0.3f), 1e-5);
    Activation::enable_lut("SiLU", -8.0f, 8.0f, 4097);
    EXPECT_NEAR(applyOne(*make("SiLU"), 0.3f), swish(0.3f), 1e-5);
}

TEST_F(Switches, LookupTableRefusals)
{
    const auto exact = make("Tanh");
    // Only the three named types can take a table, and disabling follows the same rule.
    EXPECT_EQ(messageOf([] { Activation::enable_lut("ReLU", -1, 1, 16); }),
              "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
    EXPECT_EQ(messageOf([] { Activation::disable_lut("ReLU"); }),
              "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    // Fewer than two points, or a minimum above the maximum, throws. Tanh is still exact
    // afterwards, so a refused enable changes nothing.
    EXPECT_THROW(Activation::enable_lut("Tanh", -1, 1, 1), std::runtime_error);
    EXPECT_THROW(Activation::enable_lut("Tanh", 1, -1, 16), std::runtime_error);
    EXPECT_EQ(make("Tanh"), exact);
}
