/*
 * Drives NeuralAmpModeler as a slot channel would, through Host, which owns a CaptureSettings, a
 * quality value and the modeler built from both, and feeds mono signals through channel 0 in
 * blocks. A load only stages a capture; the next processBlock installs it, so tests call tick, run
 * or measuredGain before they look at what plays. Gains are read by fitting a sine to the output,
 * and latencies and model change counts show the staging. TempDir and captured support the
 * file-loading tests by making real files and collecting whatever a load prints to stdout and
 * stderr.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/NeuralAmpModeler.h"
#include "nam/activations.h"
#include "juce/capture_host_support.h"
#include "support/alloc_counter.h"
#include "support/hostile_input.h"
#include "support/model_runner.h"

using namespace capturetest;

namespace
{
// Turns decibels into a linear factor: gainOf(6.0) = exp(0.6908) ≈ 1.995, gainOf(-2.0) ≈ 0.794 and
// gainOf(0.0) = 1.
double gainOf(double db) { return std::exp(0.1151292546497 * db); }

// Flush-to-zero and denormals-are-zero, where the processor has them.
unsigned denormalModes()
{
#if defined(__SSE__)
    // The mask keeps only those two mode bits of the control/status register, so status flags that
    // processing may raise do not change the value the DC test compares before and after a run.
    return _mm_getcsr() & 0x8040u;
#else
    // Without SSE both readings are 0, so the comparison in the DC test always holds.
    return 0;
#endif
}

// One capture host with its own settings, as a slot channel has them.
struct Host
{
    // Declared first because the three references below alias its atomics and nam is built from
    // it; members are initialised in declaration order, so moving this field down would bind them
    // to an object not yet constructed.
    CaptureSettings settings;
    std::atomic<bool>& calibrateInput = settings.calibrateInput;
    std::atomic<double>& dbuInput = settings.dbuInput;
    std::atomic<int>& outputMode = settings.outputMode;
    // Handed to nam by address, so it must live as long as nam; the slimmable test writes it
    // before a load because the width is applied during the load itself.
    std::atomic<float> quality {1.0f};
    // Last of the fields, so settings and quality already exist when the modeler takes them in.
    NeuralAmpModeler nam {settings, &quality};

    explicit Host(double sampleRate = 48000.0, int maxBlock = 512)
    {
        // Pins calibration off and output mode 0 whatever CaptureSettings starts with, so a fresh
        // host measures 0 dB through a unit-gain capture, as the unity rows of the gain table
        // expect.
        calibrateInput = false;
        outputMode = 0;
        prepare(sampleRate, maxBlock);
    }

    void prepare(double sampleRate, int maxBlock)
    {
        // Always declares two channels while run feeds one; maxBlock is the block size later tests
        // exceed on purpose to check that long blocks are split.
        nam.prepare(juce::dsp::ProcessSpec {sampleRate, static_cast<juce::uint32>(maxBlock), 2});
    }

    // True when the JSON is accepted; the capture is only staged and plays from the next processed
    // block.
    bool load(const fixtures::NamDocument& doc) { return nam.loadModelFromJSON(doc.dump()); }

    // Runs a mono signal through channel 0 in blocks of the given lengths.
    std::vector<float> run(const std::vector<float>& input, const std::vector<int>& cuts = {512})
    {
        // Processes a copy in place, so the caller keeps the untouched input to compare against.
        std::vector<float> out(input);
        size_t pos = 0;
        for (size_t b = 0; pos < out.size(); ++b)
        {
            // Block sizes cycle through cuts and the last block is clipped to what remains: 3000
            // samples with {1000, 3000} run as 1000 then 2000. cuts must not be empty and each
            // entry must be positive, otherwise pos never advances.
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(cuts[b % cuts.size()]), out.size() - pos));
            float* channels[] = {out.data() + pos};
            // The buffer refers to the slice of out rather than copying it, so processBlock writes
            // straight into the result.
            juce::AudioBuffer<float> buffer(channels, 1, n);
            nam.processBlock(buffer, 0);
            pos += static_cast<size_t>(n);
        }
        return out;
    }

    // Overall gain of the channel measured with a 1 kHz tone.
    double measuredGain()
    {
        // Half a second of 1 kHz at amplitude 0.25.
        const auto input = sine(1000.0, 48000.0, 24000, 0.25);
        const auto output = run(input);
        // Only samples 12000 to 24000 are fitted, leaving the start of the output out; dividing by
        // the input amplitude 0.25 gives the gain, so a fitted 0.125 reads as 0.5. The first block
        // of this run also installs any staged capture.
        return fitSine(output, 12000, output.size(), 1000.0, 48000.0).amplitude / 0.25;
    }

    // One block of silence: the audio thread installs what was staged.
    void tick() { run(std::vector<float>(16, 0.0f)); }
};

// Temporary files inside the test binary's own HOME.
class TempDir
{
public:
    TempDir()
    {
        const auto base = std::filesystem::path(std::getenv("HOME")) / "capture-host";
        std::filesystem::create_directories(base);
        // Tries t0, t1 and so on until create_directory reports a new folder, so two TempDirs
        // alive at once never share one and a folder left from an earlier run is skipped rather
        // than reused.
        for (int i = 0;; ++i)
        {
            path_ = base / ("t" + std::to_string(i));
            if (std::filesystem::create_directory(path_))
                break;
        }
    }
    // Removes the folder with everything in it, including the FIFO and the symbolic link the tests
    // make there.
    ~TempDir() { std::filesystem::remove_all(path_); }

    juce::String write(const std::string& name, const std::string& bytes) const
    {
        const auto file = path_ / name;
        // The stream is a temporary destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned and loaded; empty bytes give an empty file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return juce::String(file.string());
    }
    // Only forms the path and creates nothing, so it serves for missing files and, with an empty
    // name, for the folder itself.
    juce::String pathOf(const std::string& name) const { return juce::String((path_ / name).string()); }

private:
    std::filesystem::path path_;
};

struct Output
{
    std::string out;
    std::string err;
};

template <typename F>
Output captured(F&& f)
{
    // gtest redirects both streams until the matching Get calls, so whatever f prints lands in the
    // result instead of the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}
} // namespace

// ---- without a capture ---------------------------------------------------------------

TEST(CaptureHost, WithoutACaptureTheChannelIsUntouched)
{
    Host host;
    // Calibration, output mode and dBu are set away from the Host defaults: with no capture loaded
    // none of them may touch the audio.
    host.calibrateInput = true;
    host.outputMode = 1;
    host.dbuInput = 24.0;
    const auto left = testsupport::noise(300, 1);
    const auto right = testsupport::noise(300, 2);
    // Two channels with different noise, each compared bit for bit after the block.
    juce::AudioBuffer<float> buffer(2, 300);
    buffer.copyFrom(0, 0, left.data(), 300);
    buffer.copyFrom(1, 0, right.data(), 300);
    host.nam.processBlock(buffer, 1);
    EXPECT_EQ(std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + 300), left);
    EXPECT_EQ(std::vector<float>(buffer.getReadPointer(1), buffer.getReadPointer(1) + 300), right);
    // Nothing plays and nothing is staged, so both latencies stay 0.
    EXPECT_EQ(host.nam.GetLatency(), 0);
    EXPECT_EQ(host.nam.GetStagedLatency(), 0);
}

// ---- calibration -----------------------------------------------------------------------

struct GainCase
{
    const char* name;
    nlohmann::json metadata;
    bool calibrateInput;
    double dbuInput;
    int outputMode;
    // Gain in dB, relative to the input, that the whole chain must show around a unit-gain
    // capture.
    double expectedDb;
};

// gtest prints parameters with this, so a failing row is named by its description.
std::ostream& operator<<(std::ostream& os, const GainCase& c) { return os << c.name; }

class CaptureHostGain : public testing::TestWithParam<GainCase>
{
};

TEST_P(CaptureHostGain, CalibrationAndNormalisation)
{
    const auto c = GetParam();
    Host host;
    host.calibrateInput = c.calibrateInput;
    host.dbuInput = c.dbuInput;
    host.outputMode = c.outputMode;
    auto doc = gainCapture(1.0f);
    doc.metadata = c.metadata;
    ASSERT_TRUE(host.load(doc));
    // The tolerance is 0.2 % of the expected gain, roughly 0.017 dB.
    EXPECT_NEAR(host.measuredGain(), gainOf(c.expectedDb), gainOf(c.expectedDb) * 2e-3);
}

// The rows pin the rules: input calibration adds dbuInput minus input_level_dbu (18 − 12 = +6),
// output mode 1 adds −18 minus loudness (−18 − (−24) = +6), mode 2 adds output_level_dbu minus
// dbuInput (10 − 12 = −2), and the last row sums 6 and 10 − 18. A row lacking the field its
// setting needs expects 0 dB.
INSTANTIATE_TEST_SUITE_P(
    Settings, CaptureHostGain,
    testing::Values(
        GainCase {"input level under calibration", {{"input_level_dbu", 12}}, true, 18.0, 0, 6.0},
        GainCase {"input level without calibration", {{"input_level_dbu", 12}}, false, 18.0, 0, 0.0},
        GainCase {"calibration without input level", {{"loudness", -30}}, true, 18.0, 0, 0.0},
        GainCase {"normalised at -18", {{"loudness", -18}}, false, 12.0, 1, 0.0},
        GainCase {"normalised at -24", {{"loudness", -24}}, false, 12.0, 1, 6.0},
        GainCase {"normalised without loudness", {{"output_level_dbu", 10}}, false, 12.0, 1, 0.0},
        GainCase {"calibrated output", {{"output_level_dbu", 10}}, false, 12.0, 2, -2.0},
        GainCase {"calibrated without output level", {{"loudness", -24}}, false, 12.0, 2, 0.0},
        GainCase {"unity mode ignores the metadata",
                  {{"loudness", -30}, {"input_level_dbu", 3}, {"output_level_dbu", 10}}, false, 12.0, 0, 0.0},
        GainCase {"input and output together", {{"input_level_dbu", 12}, {"output_level_dbu", 10}}, true, 18.0, 2,
                  6.0 - 8.0}));

TEST(CaptureHost, SettingsTakeEffectAtTheNextBlock)
{
    Host host;
    host.calibrateInput = true;
    host.dbuInput = 12.0;
    auto doc = gainCapture(1.0f);
    doc.metadata = {{"input_level_dbu", 12}, {"loudness", -24}};
    ASSERT_TRUE(host.load(doc));
    // dBu 12 matches the capture's input_level_dbu 12, so calibration adds nothing yet.
    EXPECT_NEAR(host.measuredGain(), 1.0, 2e-3);
    host.dbuInput = 18.0;
    // Raising dBu to 18 gives +6 dB with no reload: the settings are read again for the next
    // measured run.
    EXPECT_NEAR(host.measuredGain(), gainOf(6.0), 2e-3 * gainOf(6.0));
    host.outputMode = 1;
    // Mode 1 adds −18 − (−24) = +6 more, +12 in all.
    EXPECT_NEAR(host.measuredGain(), gainOf(12.0), 2e-3 * gainOf(12.0));
    host.calibrateInput = false;
    // With calibration off only the normalisation's +6 dB is left.
    EXPECT_NEAR(host.measuredGain(), gainOf(6.0), 2e-3 * gainOf(6.0));
}

TEST(CaptureHost, BlocksDcAndRestoresTheFloatingPointEnvironment)
{
    Host host;
    ASSERT_TRUE(host.load(gainCapture(1.0f)));
    // Recorded before any processing, so the comparison shows the run left the denormal modes as
    // it found them.
    const auto modes = denormalModes();
    // 96000 samples is two seconds of a constant 0.5 at 48 kHz, processed in 512-sample blocks.
    const auto output = host.run(std::vector<float>(96000, 0.5f));
    EXPECT_EQ(denormalModes(), modes);
    EXPECT_GT(output[10], 0.49f); // passes the start of the step
    // Two seconds after the step it has died away.
    for (size_t i = output.size() - 100; i < output.size(); ++i)
        ASSERT_LT(std::fabs(output[i]), 1.0e-6f) << i;
}

// ---- DC blocker at every host rate ---------------------------------------------------

namespace
{
// A 48 kHz capture of gain 2 at a host rate: the output's mean over the last
// second and the level of a sine fitted there, in dB relative to the input.
struct DcBlockerReading
{
    double mean;
    double levelDb;
};

DcBlockerReading playThroughGainCapture(double hostRate, double hz, double seconds, double dc)
{
    Host host(hostRate, 512);
    // EXPECT rather than ASSERT because gtest's ASSERT macros return from the enclosing function
    // and work only in functions returning void; a failed load is still reported.
    EXPECT_TRUE(host.load(gainCapture(2.0f)));
    const auto length = static_cast<size_t>(seconds * hostRate);
    auto input = sine(hz, hostRate, length, 0.25);
    for (auto& x : input)
        x += static_cast<float>(dc);
    const auto output = host.run(input);

    // The window starts hostRate samples before the end, so seconds must be at least 1 for it to
    // lie inside the run.
    const auto lastSecond = length - static_cast<size_t>(hostRate);
    double sum = 0.0;
    for (size_t i = lastSecond; i < length; ++i)
        sum += output[i];
    const double amplitude = fitSine(output, lastSecond, length, hz, hostRate).amplitude;
    // The window holds hostRate samples, so sum / hostRate is its mean; the level is taken against
    // gain 2 times amplitude 0.25, so an untouched tone reads 0 dB.
    return {sum / hostRate, 20.0 * std::log10(amplitude / (2.0 * 0.25))};
}
} // namespace

class CaptureHostDcBlocker : public testing::TestWithParam<double>
{
};

// The 5 Hz high-pass sits so close to DC that single precision cannot hold
// it at high rates: it drifted instead of blocking.
TEST_P(CaptureHostDcBlocker, BlocksDcAndKeepsItsResponseAtEveryHostRate)
{
    const double rate = GetParam();
    // Static, so it is measured once, on the first rate run, and reused by every rate; each rate
    // is compared with the 48 kHz level rather than with 0 dB.
    static const double referenceDb = playThroughGainCapture(48000.0, 220.0, 5.0, 1.0e-3).levelDb;

    const auto tone = playThroughGainCapture(rate, 220.0, 5.0, 1.0e-3);
    // The capture doubles the 1e-3 offset to 2e-3, so a mean below 1e-4 needs the blocker to cut
    // it at least twentyfold.
    EXPECT_LT(std::fabs(tone.mean), 1.0e-4);
    EXPECT_NEAR(tone.levelDb, referenceDb, 0.05);

    // A 5 Hz tone with no offset, four seconds long so the fitted last second follows three of
    // settling; at the corner it must read about −3 dB.
    const auto corner = playThroughGainCapture(rate, 5.0, 4.0, 0.0);
    EXPECT_NEAR(corner.levelDb, -3.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(HostRates, CaptureHostDcBlocker,
                         testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0),
                         [](const testing::TestParamInfo<double>& rate) {
                             // Test names such as "44100Hz"; the int cast is exact for these
                             // rates.
                             return std::to_string(static_cast<int>(rate.param)) + "Hz";
                         });

// ---- loading ----------------------------------------------------------------------

TEST(CaptureHostFile, CutsAfterTheFirstTopLevelObject)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // The NUL case passes an explicit length of 10, since construction from a char pointer would
    // stop at the first NUL. Braces inside strings, an escaped quote and a string ending in an
    // escaped backslash require the cutter to track string state; an unclosed object and text with
    // no opening brace come back whole.
    const std::vector<Case> cases = {
        {"{\"a\":1}\ntrailing text", "{\"a\":1}"},
        {std::string("{\"a\":1}\0\0\0", 10), "{\"a\":1}"},
        {"{\"a\":1}", "{\"a\":1}"},
        {"{\"a\":{\"b\":{}}}  {\"c\":2}", "{\"a\":{\"b\":{}}}"},
        {"{\"name\":\"x}y{\"}tail", "{\"name\":\"x}y{\"}"},
        {"{\"q\":\"say \\\"}\\\" now\"}tail", "{\"q\":\"say \\\"}\\\" now\"}"},
        // A string whose last character is a backslash.
        {"{\"path\":\"C:\\\\\"}tail", "{\"path\":\"C:\\\\\"}"},
        {"{\"p\":\"a\\\\\\\"}\"}x", "{\"p\":\"a\\\\\\\"}\"}"},
        {"{\"open\":1", "{\"open\":1"},
        {"no object here }", "no object here }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeuralAmpModeler::cutAfterFirstJsonObject(c.text), c.expected) << c.text;
}

TEST(CaptureHostFile, LoadsFilesWithTrailingContent)
{
    TempDir dir;
    auto doc = gainCapture(0.5f);
    // A brace, a quote and a backslash in the name, and a value ending in a backslash, so the
    // dumped text carries escapes the cutter must step over.
    doc.metadata = {{"name", "Brace } and \"quote\" and backslash \\"}, {"modeled_by", "C:\\"}};
    const std::string text = doc.dump();
    // second.nam holds two complete documents back to back; only the first may be read.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"plain.nam", text},
        {"text.nam", text + "\nsaved by a tool\n"},
        {"zeros.nam", text + std::string(64, '\0')},
        {"second.nam", text + text},
    };
    for (const auto& [name, bytes] : files)
    {
        // A fresh host per file, so a capture from the previous file cannot satisfy the gain
        // check.
        Host host;
        Output o = captured([&] { EXPECT_TRUE(host.nam.loadModelFromFile(dir.write(name, bytes))) << name; });
        // Trailing content is dropped quietly: nothing reaches stderr.
        EXPECT_EQ(o.err, "") << name;
        // Gain 0.5 shows the first object is the one that plays.
        EXPECT_NEAR(host.measuredGain(), 0.5, 1e-3) << name;
    }
}

TEST(CaptureHostFile, MissingOrEmptyFilesFailSilently)
{
    TempDir dir;
    Host host;
    // A missing file, a file of zero bytes, and the folder itself, which pathOf gives for an empty
    // name.
    const juce::String paths[] = {dir.pathOf("missing.nam"), dir.write("empty.nam", ""), dir.pathOf("")};
    for (const auto& path : paths)
    {
        Output o = captured([&] { EXPECT_FALSE(host.nam.loadModelFromFile(path)) << path; });
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

// Only regular files up to the cap are read: a FIFO would block the loading
// thread, a device or a huge file would be read on and on.
TEST(CaptureHostFile, FifosDevicesAndHugeFilesAreNotRead)
{
    TempDir dir;
    Host host;
    const auto fifo = dir.pathOf("pipe.nam");
    ASSERT_TRUE(hostile::makeFifo(fifo.toStdString()));
    const auto device = dir.pathOf("zero.nam");
    // A link named like a capture that points at /dev/zero, a device giving zeros without end.
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(juce::File(device), true));
    const auto huge = dir.write("huge.nam", capturetest::gainCapture(0.5f).dump());
    // Grows the file to one byte past the cap; it still starts with a valid capture, so only its
    // size can make the load refuse it.
    ASSERT_EQ(::truncate(huge.toRawUTF8(), (off_t) NeuralAmpModeler::maxModelFileBytes + 1), 0);

    for (const auto& path : {fifo, device, huge})
    {
        SCOPED_TRACE(path);
        // Starts true, so a load that never ran fails the check below as well.
        bool loaded = true;
        // Every path goes through the helper, which is given the FIFO's path and runs the load;
        // the helper must report true for each of the three files.
        EXPECT_TRUE(hostile::returnsWithoutAWriter(fifo.toStdString(),
                                                   [&] { loaded = host.nam.loadModelFromFile(path); }));
        EXPECT_FALSE(loaded);
    }
}

// A broken file never takes away what the channel has: neither the capture
// that plays nor one that was loaded and not yet installed.
TEST(CaptureHostFile, ABrokenFileKeepsThePreviousCapture)
{
    TempDir dir;
    auto old = gainCapture(1.0f);
    // A version the loader rejects, per the expected text below.
    old.version = "0.4.0";
    auto stereo = fixtures::linear(fixtures::LinearShape {4, false, 2, 2}, 3);
    auto shortOfWeights = gainCapture(1.0f);
    // The one-tap capture has a single weight, so popping it leaves none.
    shortOfWeights.weights.pop_back();
    auto unknownKind = gainCapture(1.0f);
    unknownKind.architecture = "Transformer";
    struct Broken
    {
        juce::String path;
        std::string out;
        std::string err;
        juce::String reason; // what the slot's page says
    };
    // Expected stderr texts are prefixes, so detail after them may vary; reason is the text the
    // slot's page shows for each kind of failure.
    const std::vector<Broken> broken = {
        {dir.write("old.nam", old.dump()), "woops\n",
         "Failed to read DSP module\nModel config is an unsupported version 0.4.0.\n",
         "it was saved in a file version this plug-in cannot read"},
        {dir.write("stereo.nam", stereo.dump()), "woops\n",
         "Failed to read DSP module\nOnly captures with one input and one output channel can be played; this one has "
         "2 and 2.\n",
         "it is not a mono capture"},
        {dir.write("syntax.nam", "{\"version\": \"0.7.0\", \"weights\": [1, 2,]}"), "", "Exception: ",
         "the file is damaged or cut short"},
        {dir.write("type.nam", "{\"version\": \"0.7.0\", \"architecture\": \"Linear\", \"config\": "
                                "{\"receptive_field\": \"one\", \"bias\": false}, \"weights\": [1]}"),
         "", "Exception: [json.exception.type_error", "the model file is incomplete or damaged"},
        {dir.write("short.nam", shortOfWeights.dump()), "woops\n", "Failed to read DSP module\n",
         "the model's weights do not match its layers"},
        {dir.write("kind.nam", unknownKind.dump()), "woops\n", "Failed to read DSP module\n",
         "its kind of model is not supported"},
    };

    for (const auto& b : broken)
    {
        Host host;
        // The state a failed load must preserve: 0.5 installed by a block, 0.25 staged behind it.
        ASSERT_TRUE(host.load(gainCapture(0.5f)));
        host.tick(); // 0.5 plays
        ASSERT_TRUE(host.load(gainCapture(0.25f))); // 0.25 waits for the audio thread

        juce::String reason;
        Output o = captured([&] { EXPECT_FALSE(host.nam.loadModelFromFile(b.path, &reason)); });
        EXPECT_EQ(reason, b.reason) << b.path;
        EXPECT_EQ(o.out, b.out) << b.path;
        // Only the prefix is compared, as the expected text is cut there.
        EXPECT_EQ(o.err.substr(0, b.err.size()), b.err) << b.path;
        EXPECT_EQ(o.err.back(), '\n');
        // Still the staged 0.25's latency, 10 as for a 48 kHz capture on a 48 kHz host.
        EXPECT_EQ(host.nam.GetStagedLatency(), 10);
        // Measuring installs what was staged: the failed load left 0.25 in place.
        EXPECT_NEAR(host.measuredGain(), 0.25, 1e-3) << b.path;

        // And with nothing waiting, the playing capture stays.
        captured([&] { EXPECT_FALSE(host.nam.loadModelFromFile(b.path)); });
        EXPECT_NEAR(host.measuredGain(), 0.25, 1e-3) << b.path;
    }
}

// ---- staging ---------------------------------------------------------------------

TEST(CaptureHostStaging, TheLastRequestBeforeABlockWins)
{
    const auto input = testsupport::noise(2000, 4);
    {
        Host host; // two loads: the second plays
        // Two loads without a block between: only the later one is installed by the next block.
        ASSERT_TRUE(host.load(gainCapture(0.5f)));
        ASSERT_TRUE(host.load(gainCapture(0.25f)));
        EXPECT_NEAR(host.measuredGain(), 0.25, 1e-3);
    }
    {
        Host host; // clear, then load: the new capture plays
        ASSERT_TRUE(host.load(gainCapture(0.5f)));
        host.tick();
        // Clearing after a capture plays, then loading: the clear is replaced by the load.
        host.nam.clearModel();
        ASSERT_TRUE(host.load(gainCapture(0.25f)));
        EXPECT_NEAR(host.measuredGain(), 0.25, 1e-3);
    }
    {
        Host host; // load, then clear: nothing plays, installed or not
        ASSERT_TRUE(host.load(gainCapture(0.5f)));
        host.tick();
        ASSERT_TRUE(host.load(gainCapture(0.25f)));
        // Clearing after the load wins over the staged 0.25 as well as the playing 0.5.
        host.nam.clearModel();
        // Output equal to input, sample for sample, means no capture and no delay.
        EXPECT_EQ(host.run(input), input);
        EXPECT_EQ(host.nam.GetLatency(), 0);
    }
}

struct HostLatencyCase
{
    double hostRate;
    std::optional<double> captureRate;
    int latency;
};

std::ostream& operator<<(std::ostream& os, const HostLatencyCase& c)
{
    // A capture without a sample rate prints as −1 Hz.
    return os << c.hostRate << " Hz host, " << (c.captureRate ? *c.captureRate : -1.0) << " Hz capture";
}

class CaptureHostLatency : public testing::TestWithParam<HostLatencyCase>
{
};

TEST_P(CaptureHostLatency, ByHostRateOnceInstalled)
{
    const auto c = GetParam();
    Host host(c.hostRate, 256);
    // Counted before the load, so only installation may move it.
    const auto changes = host.nam.GetModelChangeCount();
    ASSERT_TRUE(host.load(gainCapture(1.0f, c.captureRate)));
    // The staged latency is known at load time, while the channel keeps reporting what plays.
    EXPECT_EQ(host.nam.GetStagedLatency(), c.latency);
    EXPECT_EQ(host.nam.GetLatency(), 0); // not installed yet
    EXPECT_EQ(host.nam.GetModelChangeCount(), changes);
    // One block installs the capture and the change count goes up by exactly one.
    host.tick();
    EXPECT_EQ(host.nam.GetLatency(), c.latency);
    EXPECT_EQ(host.nam.GetModelChangeCount(), changes + 1);
}

// A capture without a rate gets the 48 kHz latencies (33 on a 44100 host, 10 on 48000); equal host
// and capture rates give 10, 6 and 0 at 48000, 44100 and 50000.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureHostLatency,
    testing::Values(HostLatencyCase {48000, 48000.0, 10}, HostLatencyCase {44100, 48000.0, 27 + 6},
                    HostLatencyCase {88200, 48000.0, 39 + 74}, HostLatencyCase {96000, 48000.0, 42 + 86},
                    HostLatencyCase {176400, 48000.0, 65 + 212}, HostLatencyCase {192000, 48000.0, 70 + 236},
                    HostLatencyCase {22050, 48000.0, 21}, HostLatencyCase {32000, 48000.0, 24},
                    HostLatencyCase {44100, 44100.0, 6}, HostLatencyCase {48000, 44100.0, 29 + 10},
                    HostLatencyCase {50000, 50000.0, 0}, HostLatencyCase {44100, std::nullopt, 33},
                    HostLatencyCase {48000, std::nullopt, 10}));

TEST(CaptureHostStaging, LatencyFollowsLoadsAndClears)
{
    Host host(44100.0, 256);
    ASSERT_TRUE(host.load(gainCapture(1.0f, 48000.0)));
    host.tick();
    ASSERT_EQ(host.nam.GetLatency(), 33);
    auto changes = host.nam.GetModelChangeCount();

    ASSERT_TRUE(host.load(gainCapture(1.0f, 44100.0)));
    // A load only stages: the playing latency stays 33 until the next block.
    EXPECT_EQ(host.nam.GetLatency(), 33);
    EXPECT_EQ(host.nam.GetStagedLatency(), 6);
    host.tick();
    EXPECT_EQ(host.nam.GetLatency(), 6);
    EXPECT_EQ(host.nam.GetModelChangeCount(), ++changes);

    // A clear is staged like a load: staged latency 0 at once, playing 6 until a block takes it.
    host.nam.clearModel();
    EXPECT_EQ(host.nam.GetStagedLatency(), 0);
    EXPECT_EQ(host.nam.GetLatency(), 6);
    host.tick();
    EXPECT_EQ(host.nam.GetLatency(), 0);
    // Installing the clear counts as a change too.
    EXPECT_EQ(host.nam.GetModelChangeCount(), ++changes);
    host.tick();
    EXPECT_EQ(host.nam.GetModelChangeCount(), changes); // nothing new
}

TEST(CaptureHostStaging, PrepareResetsThePlayingCaptureAsWellAsTheStagedOne)
{
    Host host(48000.0, 256);
    ASSERT_TRUE(host.load(gainCapture(0.5f)));
    host.tick();
    ASSERT_TRUE(host.load(gainCapture(0.25f)));
    // Preparing at 44100 with 1024-sample blocks while 0.5 plays and 0.25 is staged: both are
    // rebuilt for the new rate, hence 33, the 44100 entry of the latency table.
    host.prepare(44100.0, 1024);
    EXPECT_EQ(host.nam.GetLatency(), 33); // the playing one already runs at 44100
    EXPECT_EQ(host.nam.GetStagedLatency(), 33);

    host.nam.clearModel();
    ASSERT_TRUE(host.load(gainCapture(0.5f)));
    const auto input = testsupport::noise(4096, 8);
    // Blocks of 1024, the new maximum, must run without a throw.
    EXPECT_NO_THROW(host.run(input, {1024}));

    // A load made before the first prepare is reset by it.
    Host early(48000.0, 512);
    ASSERT_TRUE(early.load(gainCapture(1.0f)));
    early.prepare(96000.0, 64);
    // 42 + 86 is the table's latency for a 48 kHz capture on a 96 kHz host.
    EXPECT_EQ(early.nam.GetStagedLatency(), 42 + 86);
    EXPECT_NO_THROW(early.run(input, {64}));
    EXPECT_EQ(early.nam.GetLatency(), 42 + 86);
}

TEST(CaptureHostStaging, BlocksLongerThanPreparedAreProcessedInPieces)
{
    const auto input = testsupport::noise(3000, 6);
    for (double rate : {44100.0, 48000.0})
    {
        Host longBlocks(rate, 256);
        // Both hosts are prepared for 256 samples; only the block sizes they are fed differ.
        Host shortBlocks(rate, 256);
        ASSERT_TRUE(longBlocks.load(filterCapture(48000.0)));
        ASSERT_TRUE(shortBlocks.load(filterCapture(48000.0)));
        std::vector<float> a;
        // Blocks of 1000 and then 2000 (3000 clipped to what remains), both far over 256, must
        // pass without a word on stderr.
        Output o = captured([&] { a = longBlocks.run(input, {1000, 3000}); });
        EXPECT_EQ(o.err, "");
        // Within 1e-5 of the 100-sample run at both rates, one differing from the capture's 48 kHz
        // and one matching it.
        EXPECT_LT(maxAbsDifference(a, shortBlocks.run(input, {100})), 1e-5) << rate;
    }
}

TEST(CaptureHostStaging, AudioThreadNeitherAllocatesNorFrees)
{
    Host host(44100.0, 512);
    ASSERT_TRUE(host.load(filterCapture(48000.0)));
    // The first capture is installed before any counting starts.
    host.tick();
    const auto input = testsupport::noise(4000, 12);
    std::vector<float> samples(input);
    size_t pos = 0;
    size_t allocated = 0, freed = 0;
    auto block = [&](int n) {
        float* channels[] = {samples.data() + pos};
        juce::AudioBuffer<float> buffer(channels, 1, n);
        // Scoped to this one processBlock call, so loads made on the test thread between blocks
        // are not counted.
        testsupport::AllocationCounter counter;
        host.nam.processBlock(buffer, 0);
        allocated += counter.count();
        freed += counter.releases();
        pos += static_cast<size_t>(n);
    };

    // A replacement, a removal and a new capture, each taken by the next
    // block; blocks of every size in between.
    ASSERT_TRUE(host.load(filterCapture(48000.0, 99)));
    // All block sizes add up to 512 + 1 + 7 + 300 + 64 + 2000 + 1116 = 4000, the input length, so
    // each block writes inside samples.
    for (int n : {512, 1, 7, 300})
        block(n);
    {
        // The replaced capture is alive until the message thread lets it go.
        testsupport::AllocationCounter counter;
        host.nam.releaseRetiredModels();
        // Releases happen here, on the test thread, so the replaced capture was handed off by the
        // audio thread rather than freed inside a block.
        EXPECT_GT(counter.releases(), 0u);
    }
    host.nam.clearModel();
    block(64);
    EXPECT_EQ(host.nam.GetLatency(), 0);
    ASSERT_TRUE(host.load(filterCapture(48000.0, 5)));
    // 2000 is longer than the prepared 512, so the split path is counted too.
    for (int n : {2000, 1116})
        block(n);
    EXPECT_GT(host.nam.GetLatency(), 0);
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(freed, 0u);
}

// ---- slimmable captures ----------------------------------------------------------------

namespace
{
// Written by the recording model; −1 means SetSlimmableSize was not called.
std::atomic<double> lastSlimmableSize {-1.0};

class RecordingSlimmable : public nam::DSP, public nam::SlimmableModel
{
public:
    RecordingSlimmable() : nam::DSP(1, 1, 48000.0) {}
    // Records each width it is given so the test can read it back.
    void SetSlimmableSize(double size) override { lastSlimmableSize = size; }
};

class RecordingConfig : public nam::ModelConfig
{
public:
    // Ignores the weights and rate and always builds the recorder.
    std::unique_ptr<nam::DSP> create(std::vector<float>, double) override
    {
        return std::make_unique<RecordingSlimmable>();
    }
};

fixtures::NamDocument slimmableCapture()
{
    auto& registry = nam::ConfigParserRegistry::instance();
    // The registry lives for the whole process, so the parser is registered only once however
    // often this runs.
    if (!registry.has("KorvaneTestSlimmable"))
        registry.registerParser("KorvaneTestSlimmable", [](const nlohmann::json&, double) {
            return std::unique_ptr<nam::ModelConfig>(new RecordingConfig());
        });
    fixtures::NamDocument doc;
    doc.architecture = "KorvaneTestSlimmable";
    doc.weights = {0.0f};
    return doc;
}
} // namespace

TEST(CaptureHost, SlimmableWidthFollowsQuality)
{
    const auto doc = slimmableCapture();
    for (float quality : {1.0f, 0.0f, 0.75f, 0.5f})
    {
        Host host;
        host.quality = quality;
        // Reset before each load so a value from the previous round cannot pass.
        lastSlimmableSize = -1.0;
        ASSERT_TRUE(host.load(doc));
        // A quality above 0.5 gives width 1.0, anything else 0.0, so 0.5 itself gives 0.0 and 0.75
        // gives 1.0.
        EXPECT_EQ(lastSlimmableSize.load(), quality > 0.5f ? 1.0 : 0.0) << quality;
    }
    CaptureSettings settings;
    // A modeler without a quality value loads at width 0.0.
    NeuralAmpModeler noQuality(settings, nullptr);
    lastSlimmableSize = -1.0;
    ASSERT_TRUE(noQuality.loadModelFromJSON(doc.dump()));
    EXPECT_EQ(lastSlimmableSize.load(), 0.0);
}

TEST(CaptureHost, ConstructionSwitchesToFastTanh)
{
    // Cleared first, so only the host's construction can have set it again.
    nam::activations::Activation::using_fast_tanh = false;
    Host host;
    EXPECT_TRUE(nam::activations::Activation::using_fast_tanh.load());
}
