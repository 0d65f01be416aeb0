// The vector kernels on each instruction set: products of every tile shape
// and block length against plain sums, the element-wise functions against
// the activation objects, nothing written outside a block, and the AVX2
// and AVX-512 kernels giving identical values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nam/activations.h"
#include "nam/kernels.h"
#include "nam/simd.h"
#include "nam/instruction_sets.h"
#include "support/model_runner.h"

using nam::kernels::Act;
using nam::kernels::ActParams;
using nam::simd::Isa;

namespace
{
// This sentinel fills the space around every block, so any kernel write outside the rows x frames
// region changes it.
constexpr float kGuard = -12345.0f;

// Falls back to the portable table when no table exists for isa.
const nam::kernels::Table& table_for(Isa isa)
{
    return nam::simd::table_or_portable(isa);
}

// Planar rows with a guard band after each row's frames and a guard row.
struct Rows
{
    int rows, frames;
    std::ptrdiff_t stride;
    std::vector<float> data;

    // The stride is frames + 7 + seed % 5, so the padding ranges from 7 to 11 floats with the seed
    // and kernels cannot assume the stride equals the frame count. One extra guard row follows the
    // last row, and the values are uniform within plus or minus amplitude.
    Rows(int r, int f, std::uint32_t seed, float amplitude = 1.0f)
        : rows(r), frames(f), stride(f + 7 + static_cast<int>(seed % 5)),
          data(static_cast<std::size_t>((r + 1) * stride), kGuard)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> d(-amplitude, amplitude);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < f; ++j)
                at(i, j) = d(gen);
    }
    float& at(int r, int f) { return data[static_cast<std::size_t>(r * stride + f)]; }
    float at(int r, int f) const { return data[static_cast<std::size_t>(r * stride + f)]; }
    float* ptr() { return data.data(); }

    // Everything outside the rows x frames block still holds the guard.
    bool guards_intact() const
    {
        // Checks every slot from frames up to the stride in each row, and every slot of the extra
        // row where r == rows.
        for (int r = 0; r <= rows; ++r)
            for (std::ptrdiff_t j = (r < rows ? frames : 0); j < stride; ++j)
                if (data[static_cast<std::size_t>(r * stride + j)] != kGuard)
                    return false;
        return true;
    }
};

// Builds the activation object for the kind and applies it to a single value. None returns x
// unchanged, and the kinds that take parameters receive the ones in a.
float scalar_activation(const ActParams& a, float x)
{
    std::shared_ptr<nam::activations::Activation> object;
    switch (a.kind)
    {
    case Act::None:
        return x;
    case Act::ReLU:
        object = std::make_shared<nam::activations::ActivationReLU>();
        break;
    case Act::LeakyReLU:
        object = std::make_shared<nam::activations::ActivationLeakyReLU>(a.slope);
        break;
    case Act::Hardtanh:
        object = std::make_shared<nam::activations::ActivationHardTanh>();
        break;
    case Act::LeakyHardtanh:
        object = std::make_shared<nam::activations::ActivationLeakyHardTanh>(a.min_val, a.max_val, a.min_slope,
                                                                             a.max_slope);
        break;
    case Act::Tanh:
        object = std::make_shared<nam::activations::ActivationTanh>();
        break;
    case Act::FastTanh:
        object = std::make_shared<nam::activations::ActivationFastTanh>();
        break;
    case Act::Sigmoid:
        object = std::make_shared<nam::activations::ActivationSigmoid>();
        break;
    case Act::SiLU:
        object = std::make_shared<nam::activations::ActivationSwish>();
        break;
    case Act::HardSwish:
        object = std::make_shared<nam::activations::ActivationHardSwish>();
        break;
    case Act::Softsign:
        object = std::make_shared<nam::activations::ActivationSoftsign>();
        break;
    }
    object->apply(&x, 1);
    return x;
}

std::string act_name(Act kind)
{
    // The array is indexed by enum value, so its order must follow Act's declaration.
    const char* names[] = {"None",   "ReLU",     "LeakyReLU", "Hardtanh", "LeakyHardtanh", "Tanh",
                           "FastTanh", "Sigmoid", "SiLU",      "HardSwish", "Softsign"};
    return names[static_cast<int>(kind)];
}

// Distance in representable floats.
std::int64_t ulps(float a, float b)
{
    // Maps float bits to integers ordered like the floats. Non-negative values keep their bits,
    // and negative ones become INT32_MIN minus their bits, so key(-x) = -key(x). Both +0.0 and
    // -0.0 map to 0, and the difference counts the representable floats between a and b.
    auto key = [](float x) {
        std::int32_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - i
                     : static_cast<std::int64_t>(i);
    };
    // The subtraction is done in 64 bits, so keys at opposite ends cannot overflow.
    const std::int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

class KernelsTest : public ::testing::TestWithParam<Isa>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp leaves the test body unrun on machines without this instruction set.
        if (!testsupport::machine_runs(GetParam()))
            GTEST_SKIP() << testsupport::isa_label(GetParam()) << " is not available on this machine";
    }
    const nam::kernels::Table& k() const { return table_for(GetParam()); }
};

struct ProductShape
{
    // rows output rows, depth inputs summed into each, frames samples per row.
    int rows, depth, frames;
};

// Every tile height the tables use (1 to 12 rows, and products of several
// tiles), short and long blocks, full vectors and tails.
std::vector<ProductShape> product_shapes()
{
    std::vector<ProductShape> shapes;
    // depth = (rows x 7 + frames) % 23 + 1 spreads depths from 1 to 23. For example, 5 rows and 9
    // frames give 44 % 23 + 1 = 22.
    for (const int rows : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 24, 32, 33})
        for (const int frames : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 48, 64, 65, 100})
            shapes.push_back({rows, (rows * 7 + frames) % 23 + 1, frames});
    // Deeper and wider products, beyond the 23-input limit of the grid above.
    shapes.push_back({16, 49, 64});
    shapes.push_back({8, 121, 128});
    shapes.push_back({40, 300, 70});
    return shapes;
}

struct ProductOptions
{
    // bias adds a per-row bias; init starts from a given block; in_place makes that block y
    // itself; head also adds the result into a separate block.
    bool bias, init, in_place, head;
    ActParams act;
    int second_rows = 0; // a second product of the result, of this many rows
};

std::vector<ProductOptions> product_options()
{
    ActParams none, leaky, tanh, fast;
    leaky.kind = Act::LeakyReLU;
    leaky.slope = 0.1f;
    tanh.kind = Act::Tanh;
    fast.kind = Act::FastTanh;
    // A slope above 1 makes the leaky branch steeper than the identity.
    ActParams steep = leaky;
    steep.slope = 1.5f;
    // in_place appears only together with init, since it only chooses where the starting values
    // come from.
    return {{false, false, false, false, none},   {true, false, false, false, none},
            {true, true, false, false, none},     {false, true, true, false, none},
            {true, false, false, true, leaky},    {true, true, false, true, tanh},
            {true, false, false, false, fast},    {true, false, false, false, steep},
            {true, false, false, true, leaky, 5}, {true, true, false, false, fast, 13}};
}

// Runs one product on `k` and returns y (and y2 after it, when there is a
// second product); checks the guards.
std::vector<float> run_product(const nam::kernels::Table& k, const ProductShape& s, const ProductOptions& o,
                               std::uint32_t seed, std::vector<float>* head_out = nullptr)
{
    // The sources: three runs of rows of their own, as taps and a condition.
    const int first = s.depth / 2, second = s.depth - first;
    // Taps from a start at column 3 of rows that are frames + 4 long, so reading frames values
    // stays inside each row. A depth of 1 gives first = 0, leaving b as the only source.
    Rows a(first, s.frames + 4, seed + 1), b(second, s.frames, seed + 2);
    std::vector<const float*> x;
    for (int r = 0; r < first; ++r)
        x.push_back(&a.at(r, 3)); // starting mid-row, as a delayed tap does
    for (int r = 0; r < second; ++r)
        x.push_back(&b.at(r, 0));

    // The weights are row-major. pack_product reads them through the lambda, using the table's
    // panel_rows, so each table gets its own layout.
    const std::vector<float> w = testsupport::noise(static_cast<std::size_t>(s.rows * s.depth), seed + 3, 0.5f);
    std::vector<float> packed(nam::kernels::packed_size(s.rows, s.depth));
    nam::kernels::pack_product(packed.data(), s.rows, s.depth, k.panel_rows,
                               [&](int r, int j) { return w[static_cast<std::size_t>(r * s.depth + j)]; });
    const std::vector<float> bias = testsupport::noise(static_cast<std::size_t>(s.rows), seed + 4, 0.5f);

    // y, init and head each hold different noise, so a kernel that ignores init, or overwrites
    // head instead of adding to it, is caught.
    Rows y(s.rows, s.frames, seed + 5);
    Rows init(s.rows, s.frames, seed + 6);
    Rows head(s.rows, s.frames, seed + 7);
    nam::kernels::Product p;
    p.y = y.ptr();
    p.y_stride = y.stride;
    p.rows = s.rows;
    p.frames = s.frames;
    p.weights = packed.data();
    p.x = x.data();
    p.depth = s.depth;
    p.bias = o.bias ? bias.data() : nullptr;
    if (o.init)
    {
        // In place, init points at y, so the product starts from y's old contents.
        p.init = o.in_place ? y.ptr() : init.ptr();
        p.init_stride = o.in_place ? y.stride : init.stride;
    }
    p.act = o.act;
    if (o.head)
    {
        p.head = head.ptr();
        p.head_stride = head.stride;
    }
    // The second product: y2 = init2 + bias2 + W2 y.
    const int rows2 = o.second_rows;
    // With rows2 = 0 the vectors are empty and the Rows get one row so that they can be built.
    // Nothing is then assigned to p, and y2 must keep its guards.
    const std::vector<float> w2 = testsupport::noise(static_cast<std::size_t>(rows2 * s.rows), seed + 8, 0.5f);
    std::vector<float> packed2(nam::kernels::packed_size(rows2, s.rows));
    const std::vector<float> bias2 = testsupport::noise(static_cast<std::size_t>(rows2), seed + 9, 0.5f);
    Rows y2(std::max(rows2, 1), s.frames, seed + 10), init2(std::max(rows2, 1), s.frames, seed + 11);
    if (rows2 > 0)
    {
        nam::kernels::pack_product(packed2.data(), rows2, s.rows, k.panel_rows,
                                   [&](int r, int j) { return w2[static_cast<std::size_t>(r * s.rows + j)]; });
        p.y2 = y2.ptr();
        p.y2_stride = y2.stride;
        p.rows2 = rows2;
        p.weights2 = packed2.data();
        p.bias2 = bias2.data();
        p.init2 = init2.ptr();
        p.init2_stride = init2.stride;
    }

    // Copies taken before the product, since y and head are overwritten and the expected values
    // need the old contents.
    const Rows y_before = y;
    const Rows head_before = head;
    k.product(p);
    EXPECT_TRUE(y.guards_intact()) << "written outside the block";
    EXPECT_TRUE(head.guards_intact()) << "head written outside the block";
    EXPECT_TRUE(y2.guards_intact()) << "second product written outside the block";

    // Plain sums in double, the activation in single precision.
    for (int r = 0; r < s.rows; ++r)
        for (int f = 0; f < s.frames; ++f)
        {
            // magnitude sums the absolute value of every term, so the tolerance of 4e-6 x (1 +
            // magnitude) scales with the size of the terms even when they cancel.
            double sum = 0.0, magnitude = 0.0;
            if (o.init)
                sum = o.in_place ? y_before.at(r, f) : init.at(r, f);
            if (o.bias)
                sum += bias[static_cast<std::size_t>(r)];
            magnitude = std::fabs(sum);
            for (int j = 0; j < s.depth; ++j)
            {
                const double term = static_cast<double>(w[static_cast<std::size_t>(r * s.depth + j)]) * x[j][f];
                sum += term;
                magnitude += std::fabs(term);
            }
            // The activation is applied to the sum rounded to float, as the kernel sees it.
            const float expected = scalar_activation(o.act, static_cast<float>(sum));
            const double tolerance = 4e-6 * (1.0 + magnitude);
            EXPECT_NEAR(y.at(r, f), expected, tolerance) << "row " << r << " frame " << f;
            if (o.head)
                EXPECT_NEAR(head.at(r, f), head_before.at(r, f) + expected, tolerance + 1e-6)
                    << "head row " << r << " frame " << f;
        }
    // The second product from the stored first result, which it sees
    // exactly as stored.
    for (int r = 0; r < rows2; ++r)
        for (int f = 0; f < s.frames; ++f)
        {
            // Built from y as the kernel stored it after the activation, not from the double sums
            // above.
            double sum = static_cast<double>(init2.at(r, f)) + bias2[static_cast<std::size_t>(r)];
            double magnitude = std::fabs(sum);
            for (int j = 0; j < s.rows; ++j)
            {
                const double term = static_cast<double>(w2[static_cast<std::size_t>(r * s.rows + j)]) * y.at(j, f);
                sum += term;
                magnitude += std::fabs(term);
            }
            EXPECT_NEAR(y2.at(r, f), sum, 4e-6 * (1.0 + magnitude)) << "second product row " << r << " frame " << f;
        }
    if (head_out != nullptr)
        *head_out = head.data;
    // The result includes the guard slots, so comparing two results also compares what each kernel
    // left around the block.
    std::vector<float> result = y.data;
    if (rows2 > 0)
        result.insert(result.end(), y2.data.begin(), y2.data.end());
    return result;
}
} // namespace

TEST_P(KernelsTest, ProductsMatchPlainSumsForEveryShapeAndBlockLength)
{
    // The seed advances with each case, so every shape and option pair draws different data.
    std::uint32_t seed = 1;
    for (const auto& s : product_shapes())
        for (const auto& o : product_options())
        {
            SCOPED_TRACE(std::to_string(s.rows) + " rows, depth " + std::to_string(s.depth) + ", "
                         + std::to_string(s.frames) + " frames, " + act_name(o.act.kind));
            run_product(k(), s, o, seed++);
            // Stops at the first failing case so that one fault does not report thousands of
            // frames.
            if (HasFailure())
                return;
        }
}

TEST_P(KernelsTest, DepthwiseMatchesPlainSums)
{
    for (const int rows : {1, 3, 8, 16})
        for (const int frames : {1, 5, 16, 17, 64, 70})
            for (const int taps : {1, 3})
            {
                // x has frames + 10 columns, leaving room for taps that reach back before column
                // 10.
                Rows x(rows, frames + 10, static_cast<std::uint32_t>(rows * 100 + frames));
                std::vector<nam::kernels::Rows> sources;
                for (int t = 0; t < taps; ++t)
                    sources.push_back({&x.at(0, 10 - 4 * t), x.stride, rows});
                // The weights are tap-major: w[t x rows + r] belongs to tap t and row r.
                const auto w = testsupport::noise(static_cast<std::size_t>(taps * rows), 5, 0.7f);
                const auto bias = testsupport::noise(static_cast<std::size_t>(rows), 6, 0.7f);
                Rows y(rows, frames, 7), init(rows, frames, 8);
                nam::kernels::Depthwise d;
                d.y = y.ptr();
                d.y_stride = y.stride;
                d.rows = rows;
                d.frames = frames;
                d.weights = w.data();
                d.sources = sources.data();
                d.taps = taps;
                d.bias = bias.data();
                d.init = init.ptr();
                d.init_stride = init.stride;
                k().depthwise(d);
                EXPECT_TRUE(y.guards_intact());
                for (int r = 0; r < rows; ++r)
                    for (int f = 0; f < frames; ++f)
                    {
                        double sum = static_cast<double>(init.at(r, f)) + bias[static_cast<std::size_t>(r)];
                        for (int t = 0; t < taps; ++t)
                            sum += static_cast<double>(w[static_cast<std::size_t>(t * rows + r)])
                                   * sources[static_cast<std::size_t>(t)].data[r * x.stride + f];
                        EXPECT_NEAR(y.at(r, f), sum, 1e-5) << rows << " rows, frame " << f;
                    }
            }
}

TEST_P(KernelsTest, ActivationsMatchTheActivationObjects)
{
    std::vector<float> xs;
    // A fine grid from -20 to 20 in steps of 0.005, then a coarse one from -111 to 111 in steps of
    // 0.37.
    for (int i = -4000; i <= 4000; ++i)
        xs.push_back(static_cast<float>(i) * 0.005f);
    for (int i = -300; i <= 300; ++i)
        xs.push_back(static_cast<float>(i) * 0.37f);
    const float inf = std::numeric_limits<float>::infinity();
    // The special values are signed zeros, tiny and subnormal values, 87 to 89 (around where e^x
    // leaves the float range), huge values, both infinities and NaN.
    for (const float special : {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-40f, -1e-40f, 0.625f, -0.625f, 9.0f, -9.0f, 87.0f,
                                -87.0f, 88.5f, -88.5f, 89.0f, -89.0f, 1e30f, -1e30f, inf, -inf,
                                std::numeric_limits<float>::quiet_NaN()})
        xs.push_back(special);

    struct Case
    {
        ActParams a;
        bool exact;           // the same operations as the scalar function
        std::int64_t ulps = 0; // otherwise within this many floats of it
    };
    std::vector<Case> cases;
    for (const Act kind : {Act::ReLU, Act::LeakyReLU, Act::Hardtanh, Act::LeakyHardtanh, Act::Tanh, Act::FastTanh,
                           Act::Sigmoid, Act::SiLU, Act::HardSwish, Act::Softsign})
    {
        ActParams a;
        a.kind = kind;
        // Every case gets all the parameters; kinds that take none ignore them.
        a.slope = 0.2f;
        a.min_val = -0.5f;
        a.max_val = 2.0f;
        a.min_slope = 0.1f;
        a.max_slope = 0.3f;
        // tanh and e^x by polynomials of their own: the sigmoid and SiLU
        // carry the error of e^x through a division (and a product).
        if (kind == Act::Tanh)
            cases.push_back({a, false, 4});
        else if (kind == Act::Sigmoid || kind == Act::SiLU)
            cases.push_back({a, false, 8});
        else
            cases.push_back({a, true});
    }

    // Three rows of an odd length, so that tails are covered.
    const int rows = 3;
    // Rounds up to whole frames and pads the last row with 0.25 so that all three rows are full.
    const int frames = static_cast<int>((xs.size() + rows - 1) / rows);
    xs.resize(static_cast<std::size_t>(rows * frames), 0.25f);
    for (const auto& c : cases)
    {
        Rows data(rows, frames, 1);
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
                data.at(r, f) = xs[static_cast<std::size_t>(r * frames + f)];
        // Writes over the noise in place; each row's padding keeps the guard, which the next check
        // relies on.
        k().activate(c.a, data.ptr(), data.stride, rows, frames);
        EXPECT_TRUE(data.guards_intact()) << act_name(c.a.kind);
        std::int64_t worst = 0;
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
            {
                const float x = xs[static_cast<std::size_t>(r * frames + f)];
                const float expected = scalar_activation(c.a, x);
                const float actual = data.at(r, f);
                // When the scalar function gives NaN, the kernel must also give NaN, since NaN
                // compares unequal to itself.
                if (std::isnan(expected))
                {
                    EXPECT_TRUE(std::isnan(actual)) << act_name(c.a.kind) << "(" << x << ")";
                    continue;
                }
                if (c.exact)
                {
                    EXPECT_EQ(actual, expected) << act_name(c.a.kind) << "(" << x << ")";
                    continue;
                }
                // Values near the float limits may differ in subnormals.
                if (std::fabs(expected) < 1e-30f && std::fabs(actual) < 1e-30f)
                    continue;
                // The largest distance is kept for the report, not for the check.
                worst = std::max(worst, ulps(actual, expected));
                EXPECT_LE(ulps(actual, expected), c.ulps) << act_name(c.a.kind) << "(" << x << ") = " << actual
                                                     << ", expected " << expected;
            }
        if (!c.exact)
            RecordProperty(act_name(c.a.kind) + "_worst_ulps", static_cast<int>(worst));
    }
}

TEST_P(KernelsTest, ElementwiseKernelsComputeTheirFormulas)
{
    for (const int frames : {1, 7, 8, 16, 23, 64})
    {
        const int rows = 3;
        Rows top(rows, frames, 1), bottom(rows, frames, 2), raw(rows, frames, 3), head(rows, frames, 4);
        const Rows top0 = top, head0 = head;

        // multiply sets top to top x bottom and adds the same product into head.
        k().multiply(top.ptr(), top.stride, bottom.ptr(), bottom.stride, rows, frames, head.ptr(), head.stride);
        EXPECT_TRUE(top.guards_intact() && head.guards_intact());
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
            {
                const float v = top0.at(r, f) * bottom.at(r, f);
                EXPECT_EQ(top.at(r, f), v);
                EXPECT_EQ(head.at(r, f), head0.at(r, f) + v);
            }

        Rows blended = top0;
        // blend with a null head gives (1 - a) x raw + a x top, with the weight a taken from
        // bottom.
        k().blend(blended.ptr(), blended.stride, raw.ptr(), raw.stride, bottom.ptr(), bottom.stride, rows, frames,
                  nullptr, 0);
        EXPECT_TRUE(blended.guards_intact());
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
            {
                const float a = bottom.at(r, f);
                EXPECT_EQ(blended.at(r, f), (1.0f - a) * raw.at(r, f) + a * top0.at(r, f));
            }

        Rows modulated(rows, frames, 9);
        // modulate writes top0 x bottom + raw into its own output, leaving all three sources
        // unchanged.
        k().modulate(modulated.ptr(), modulated.stride, top0.data.data(), top0.stride, bottom.ptr(), bottom.stride,
                     raw.ptr(), raw.stride, rows, frames);
        EXPECT_TRUE(modulated.guards_intact());
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
                EXPECT_EQ(modulated.at(r, f), top0.at(r, f) * bottom.at(r, f) + raw.at(r, f));

        Rows sum = top0;
        // add accumulates raw into sum in place.
        k().add(sum.ptr(), sum.stride, raw.ptr(), raw.stride, rows, frames);
        EXPECT_TRUE(sum.guards_intact());
        for (int r = 0; r < rows; ++r)
            for (int f = 0; f < frames; ++f)
                EXPECT_EQ(sum.at(r, f), top0.at(r, f) + raw.at(r, f));
    }
}

// One instance per instruction set, named by its label. Sets the machine lacks skip in SetUp.
INSTANTIATE_TEST_SUITE_P(InstructionSets, KernelsTest, ::testing::ValuesIn(testsupport::all_instruction_sets()),
                         [](const ::testing::TestParamInfo<Isa>& info) { return testsupport::isa_label(info.param); });

TEST(Kernels, Avx2AndAvx512ProductsAgreeBitForBit)
{
    if (!testsupport::machine_runs(Isa::Avx512))
        GTEST_SKIP() << "AVX-512 is not available on this machine";
    const auto& avx2 = *nam::simd::table(Isa::Avx2);
    const auto& avx512 = *nam::simd::table(Isa::Avx512);
    // Both tables get the same seed, so they see identical data; the seed advances only after both
    // runs.
    std::uint32_t seed = 100;
    for (const auto& s : product_shapes())
        for (const auto& o : product_options())
        {
            std::vector<float> head2, head512;
            const auto y2 = run_product(avx2, s, o, seed, &head2);
            const auto y512 = run_product(avx512, s, o, seed, &head512);
            ++seed;
            // The whole storage is compared, including the guards, so the two results must match
            // in every bit.
            ASSERT_EQ(y2, y512) << s.rows << " rows, depth " << s.depth << ", " << s.frames << " frames";
            ASSERT_EQ(head2, head512);
        }
}

TEST(Kernels, DetectionNeverOffersWhatTheMachineLacks)
{
    const Isa detected = nam::simd::detected();
    if (detected != Isa::Portable)
        EXPECT_NE(nam::simd::table(detected), nullptr) << nam::simd::name(detected);
    if (detected != Isa::Avx512)
        EXPECT_EQ(nam::simd::table(Isa::Avx512), nullptr);
    {
        const nam::simd::ScopedLimit limit(Isa::Avx2);
        // The limit caps the active set at the lower of the detected set and AVX2. std::min relies
        // on the order Portable < Avx2 < Avx512.
        EXPECT_EQ(static_cast<int>(nam::simd::active()), static_cast<int>(std::min(detected, Isa::Avx2)));
    }
    // Once the limit goes out of scope, the active set returns to the detected one.
    EXPECT_EQ(nam::simd::active(), detected);
}
