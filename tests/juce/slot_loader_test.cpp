// Loading captures and impulse responses into slot channels: dispatch by
// extension, failures that keep what plays, impulse-response channels,
// normalisation, length factor and latency.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/ImpulseResponseFile.h"
#include "juce/slot_test_support.h"
#include "support/hostile_input.h"

using namespace slottest;

namespace
{
// prepare() builds the engines from the impulse responses loaded so far, so
// the next block already plays them (the running plug-in cross-fades instead).
void settle(Rig& rig)
{
    rig.prepare();
    rig.warmUp();
}

std::vector<float> impulseResponseOf(Rig& rig, int channel, int length = 8192)
{
    // Both input channels are silent except one unit impulse at sample 0 of `channel`, so output
    // sample k of that channel is the response at k, shifted by any engine latency; the default
    // 8192 samples leaves room for the 4096-sample latency of mode 1.
    std::vector<std::vector<float>> in {std::vector<float>((size_t) length), std::vector<float>((size_t) length)};
    in[(size_t) channel][0] = 1.0f;
    return rig.run(in)[(size_t) channel];
}

// Rewrites 4 bytes of a file at the given offset after the first `tag`.
void patchAfter(const juce::File& file, const char* tag, int offset, juce::uint32 value)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    // The bytes are scanned as raw data, and the first 4-byte window that equals `tag` wins, so a
    // tag that also appears earlier in the file would be patched there instead.
    auto* bytes = static_cast<char*>(data.getData());
    const auto size = data.getSize();
    for (size_t i = 0; i + 4 <= size; ++i)
        if (std::memcmp(bytes + i, tag, 4) == 0)
        {
            // The value is written least significant byte first whatever the host's byte order, as
            // WAV header fields are stored; patchAfter(f, "fmt ", 12, 1) sets the sample rate
            // field of a WAV fmt chunk to 1.
            const juce::uint32 le = juce::ByteOrder::swapIfBigEndian(value);
            std::memcpy(bytes + i + (size_t) offset, &le, 4);
            ASSERT_TRUE(file.replaceWithData(data.getData(), size));
            return;
        }
    // Reached only when no window matched; like the ASSERTs above, FAIL returns from this helper
    // alone and the calling test goes on.
    FAIL() << "no " << tag << " chunk";
}

// Overwrites bytes at `offset` after the first `tag`, or inserts them there.
void editAfter(const juce::File& file, const char* tag, int offset, const std::string& bytes, bool insert = false)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    // Copied into a std::string so find can search binary data that holds NUL bytes.
    std::string text(static_cast<const char*>(data.getData()), data.getSize());
    const auto at = text.find(tag);
    ASSERT_NE(at, std::string::npos) << "no " << tag;
    // Inserting shifts every later byte back, and sizes declared earlier in the file keep their
    // old values.
    if (insert)
        text.insert(at + (size_t) offset, bytes);
    else
        text.replace(at + (size_t) offset, bytes.size(), bytes);
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
}

// Cuts the file `offset` bytes after the start of the first `tag`.
void cutAfter(const juce::File& file, const char* tag, int offset)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    const std::string text(static_cast<const char*>(data.getData()), data.getSize());
    const auto at = text.find(tag);
    ASSERT_NE(at, std::string::npos) << "no " << tag;
    // Keeps only the bytes before tag start plus offset: cutAfter(f, "data", 6) leaves the tag and
    // the first 2 of its 4 size bytes.
    ASSERT_TRUE(file.replaceWithData(data.getData(), at + (size_t) offset));
}

void writeAiff(const juce::File& file, const std::vector<float>& samples)
{
    // Deleted first because a JUCE file output stream opened on an existing file writes at its
    // end.
    file.deleteFile();
    juce::AiffAudioFormat aiff;
    auto stream = file.createOutputStream();
    ASSERT_TRUE(stream != nullptr);
    // Mono 16-bit AIFF at the test rate, with no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    ASSERT_TRUE(writer != nullptr);
    // The writer owns the stream once it is created, so the unique_ptr lets go only after the
    // writer is known to exist; the writer's destructor at the end of the scope finishes the file.
    stream.release();
    juce::AudioBuffer<float> buffer(1, (int) samples.size());
    buffer.copyFrom(0, 0, samples.data(), (int) samples.size());
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
}

std::string bigEndian32(juce::uint32 v)
{
    // Most significant byte first, as AIFF headers store numbers: 0x7ffffff0 gives 7f ff ff f0.
    return {(char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v};
}

std::string littleEndian32(juce::uint32 v)
{
    // Least significant byte first, as WAV headers store numbers.
    return {(char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24)};
}
} // namespace

//==============================================================================
TEST(SlotLoadFile, DispatchesByExtensionInAnyCase)
{
    TempFolder folder;
    Rig rig;
    // Upper-case ".NAM" and ".WAV" show that the extension is matched without regard to case.
    const auto capture = writeGainCapture(folder["Amp.NAM"], 0.5f);
    const auto ir = folder["Cab.WAV"];
    writeWav(ir, {{1.0f, 0.3f}});
    const auto aiff = folder["cab2.aiff"];
    {
        juce::AiffAudioFormat format;
        juce::AudioBuffer<float> buffer(1, 3);
        buffer.clear();
        buffer.setSample(0, 0, 0.9f);
        auto stream = aiff.createOutputStream();
        // A 24-bit mono AIFF of three samples, the first 0.9, written inline.
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), rate, 1, 24, {}, 0));
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 3));
    }
    const auto text = folder["notes.txt"];
    writeText(text, "hello");

    rig.slot.loadFile(0, capture.getFullPathName(), false);
    EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentCapture);
    EXPECT_EQ(rig.slot.getLoadedPath(0), capture.getFullPathName());

    rig.slot.loadFile(0, ir.getFullPathName(), false);
    EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentImpulseResponse);
    EXPECT_EQ(rig.slot.getLoadedPath(0), ir.getFullPathName());

    // Loaded on channel 1, so channel 0 keeps the WAV impulse response the loop below checks
    // against.
    rig.slot.loadFile(1, aiff.getFullPathName(), false);
    EXPECT_EQ(rig.slot.getContentType(1), NamDsp::contentImpulseResponse);

    // Other extensions, missing files and relative paths change nothing.
    for (const auto& path : {text.getFullPathName(), folder["missing.nam"].getFullPathName(), juce::String("amp.nam")})
    {
        rig.slot.loadFile(0, path, false);
        EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentImpulseResponse) << path;
        EXPECT_EQ(rig.slot.getLoadedPath(0), ir.getFullPathName()) << path;
    }

    // A blank path empties the channel and keeps the last path.
    rig.slot.loadFile(0, "  ", false);
    EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentNone);
    EXPECT_EQ(rig.slot.getLoadedPath(0), ir.getFullPathName());
    pumpMessages();
}

TEST(SlotLoadFile, BrokenCaptureKeepsWhatPlaysAndTheKnobs)
{
    TempFolder folder;
    Rig rig(false, false);
    const auto good = writeGainCapture(folder["good.nam"], 0.5f);
    const auto broken = folder["broken.nam"];
    writeText(broken, "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": {");

    // pumpMessages lets work queued for the message thread by the load run before the channel is
    // checked or played.
    rig.slot.loadFile(0, good.getFullPathName(), true);
    pumpMessages();
    // The knob is set before the broken load so the test can see that the refused file leaves it
    // at 6.
    rig.setChannel("_inputLevel", 0, 6.0f);
    rig.warmUp();
    const auto x = noise(2048, 11);
    // Output of the good capture with the raised input level, the reference for the run after the
    // refusal.
    const auto before = rig.run({x, x})[0];

    rig.slot.loadFile(0, broken.getFullPathName(), true);
    pumpMessages();
    EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentCapture);
    EXPECT_EQ(rig.slot.getLoadedPath(0), good.getFullPathName());
    // A refused file also keeps the channel's configuration source.
    EXPECT_EQ(rig.slot.getConfigSource(0), "DEFAULT_NAM");
    EXPECT_FLOAT_EQ(rig.get("nam0_inputLevel_ch0"), 6.0f);

    rig.prepare(); // back to the state of the first run
    rig.warmUp();
    const auto after = rig.run({x, x})[0];
    // The refusal left the same model and knobs in place, so the output matches the first run to
    // within 1e-6.
    EXPECT_LT(maxDifference(before, after), 1e-6);
    // The output still differs from the dry input by more than 0.02, so the capture is really
    // processing and the match above is not two bypassed runs.
    EXPECT_GT(maxDifference(after, x), 0.02);
}

TEST(SlotLoadFile, ClearChannelEmptiesItAndForgetsThePath)
{
    TempFolder folder;
    Rig rig;
    const auto capture = writeGainCapture(folder["a.nam"], 0.5f);
    rig.slot.loadFile(1, capture.getFullPathName(), false);
    // Unlike a blank path given to loadFile, which keeps the last path, clearChannel also forgets
    // it.
    rig.slot.clearChannel(1);
    EXPECT_EQ(rig.slot.getContentType(1), NamDsp::contentNone);
    EXPECT_TRUE(rig.slot.getLoadedPath(1).isEmpty());
    EXPECT_EQ(rig.slot.getConfigSource(1), "DEFAULT_NAM"); // the configuration stays
}

//==============================================================================
TEST(SlotImpulseResponse, IsNormalisedAndPlaysAtTheLatencyOfItsEngine)
{
    TempFolder folder;
    const auto ir = folder["cab.wav"];
    writeWav(ir, {{0.5f, 0.0f, -0.25f}});
    // Energy normalised to 0.125 / sqrt(sum of squares).
    const float scale = 0.125f / std::sqrt(0.5f * 0.5f + 0.25f * 0.25f);

    for (int mode : {0, 1})
    {
        Rig rig(true, true); // linked: no fold, no pan
        rig.setSlot("_mode", (float) mode);
        rig.slot.loadFile(0, ir.getFullPathName(), false);
        settle(rig);
        // Mode 0 plays with no latency and mode 1 with 4096 samples at the rig's default block
        // size.
        const int latency = mode == 0 ? 0 : 4096;
        EXPECT_EQ(rig.slot.getImpulseResponseLatency(mode), latency);
        EXPECT_EQ(rig.slot.getContentLatency(0), latency);
        EXPECT_EQ(rig.slot.getReportedLatency(0), latency);

        const auto y = impulseResponseOf(rig, 0);
        // The file's middle sample is 0, so only two output samples are nonzero: one at the
        // latency and one two samples later.
        std::vector<float> expected(y.size(), 0.0f);
        expected[(size_t) latency] = 0.5f * scale;
        expected[(size_t) latency + 2] = -0.25f * scale;
        EXPECT_LT(maxDifference(y, expected), 1e-5) << "mode " << mode;
    }
}

// Formats impulse responses come in play alike: WAV as JUCE writes it,
// with metadata chunks, AIFF.
TEST(SlotImpulseResponse, WavWithMetadataAndAiffPlayAlike)
{
    TempFolder folder;
    const std::vector<float> samples {0.5f, 0.0f, -0.25f, 0.125f};
    const auto plain = folder["plain.wav"];
    writeWav(plain, {samples});
    const auto labelled = folder["labelled.wav"];
    writeWav(labelled, {samples});
    // Inserted with no space after the "WAVE" tag, the chunk sits in front of "fmt "; the explicit
    // length of 22 keeps the embedded NUL bytes in the string.
    editAfter(labelled, "WAVE", 4, std::string("LIST\x0e\x00\x00\x00" "adtllabl\x02\x00\x00\x00" "ab", 22), true);
    const auto aiff = folder["cab.aiff"];
    writeAiff(aiff, samples);

    std::vector<float> reference;
    for (const auto& file : {plain, labelled, aiff})
    {
        SCOPED_TRACE(file.getFileName());
        Rig rig(true, true);
        ASSERT_TRUE(rig.slot.loadIRFromFile(0, file, false));
        settle(rig);
        const auto y = impulseResponseOf(rig, 0);
        // The first file's output becomes the reference; the tolerance of 1e-4 leaves room for the
        // AIFF's 16-bit samples.
        if (reference.empty())
            reference = y;
        EXPECT_LT(maxDifference(y, reference), 1e-4);
    }
}

TEST(SlotImpulseResponse, EfficientLatencyFollowsLongBlocks)
{
    Rig rig;
    // In the two cases shown, the mode-1 latency equals the prepared block size, while mode 0
    // stays at 0.
    rig.prepare(rate, 8192);
    EXPECT_EQ(rig.slot.getImpulseResponseLatency(1), 8192);
    rig.prepare(rate, 4096);
    EXPECT_EQ(rig.slot.getImpulseResponseLatency(1), 4096);
    EXPECT_EQ(rig.slot.getImpulseResponseLatency(0), 0);
}

TEST(SlotImpulseResponse, DryPathIsDelayedByTheEngineLatency)
{
    TempFolder folder;
    const auto ir = folder["cab.wav"];
    writeWav(ir, {{1.0f, 0.5f, 0.25f}});
    const auto x = noise(12000, 12);
    for (int mode : {0, 1})
    {
        Rig rig(false, false);
        rig.setSlot("_mode", (float) mode);
        // With the mix at 0 only the dry path is heard, and it must equal the input delayed by
        // exactly the engine latency, with no gain change, so dry and wet stay in step.
        rig.setChannel("_mix", 0, 0.0f);
        rig.slot.loadFile(0, ir.getFullPathName(), false);
        settle(rig);
        const auto out = rig.run({x, x})[0];
        EXPECT_EQ(maxDifference(out, delayed(x, mode == 0 ? 0 : 4096)), 0.0) << "mode " << mode;
    }
}

TEST(SlotImpulseResponse, ReachesTheAudioThreadWhileItRuns)
{
    TempFolder folder;
    const auto ir = folder["cab.wav"];
    writeWav(ir, {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f}});
    Rig rig(true, true); // linked: no fold, no pan
    // The rig runs audio before the load, so the new engine has to reach a running audio thread
    // rather than be built by prepare.
    rig.warmUp();
    rig.slot.loadFile(0, ir.getFullPathName(), false);

    // The engine is built in the background and cross-faded in.
    bool arrived = false;
    // At most 4000 tries with 5 ms pauses, about 20 seconds, before the test gives up.
    for (int i = 0; i < 4000 && !arrived; ++i)
    {
        // A silent 4096-sample block lets the cross-fade move on between probes.
        rig.run({std::vector<float>(4096), std::vector<float>(4096)});
        // A single tap of 0.5 normalises to 0.125 / sqrt(0.25) × 0.5 = 0.125; it is checked at
        // sample 0 because the rig's default mode plays with no latency.
        arrived = std::abs(impulseResponseOf(rig, 0, 512)[0] - 0.125f) < 1e-5f;
        if (!arrived)
            juce::Thread::sleep(5);
    }
    EXPECT_TRUE(arrived);
}

struct StereoCase
{
    bool linked;
    int channel;
    int fileChannels;
    // Second tap heard on each slot channel (0: the channel keeps its old one).
    float tap0, tap1;
};

std::ostream& operator<<(std::ostream& os, const StereoCase& c)
{
    // gtest prints parameters through this operator, so each failure names the case, as in
    // "unlinked ch1 2-channel file".
    return os << (c.linked ? "linked" : "unlinked") << " ch" << c.channel << " " << c.fileChannels << "-channel file";
}

class SlotImpulseResponseChannels : public testing::TestWithParam<StereoCase>
{
};

// Each file channel has its own second tap: left +0.5, right -0.5. The slot's
// channels start with an impulse response whose second tap is 0.25.
TEST_P(SlotImpulseResponseChannels, FeedTheSlotChannelsAsLinkedAndChannelSay)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto before = folder["before.wav"];
    writeWav(before, {{1.0f, 0.25f}});
    const auto file = folder["new.wav"];
    if (c.fileChannels == 1)
        writeWav(file, {{1.0f, 0.5f}});
    else
        writeWav(file, {{1.0f, 0.5f}, {1.0f, -0.5f}});

    Rig rig(true, c.linked);
    // Unlinked loads so that both channels hold the old response and play it.
    rig.setSlot("_channelLink", 0.0f);
    rig.slot.loadFile(0, before.getFullPathName(), false);
    rig.slot.loadFile(1, before.getFullPathName(), false);
    // The link setting under test is switched on only after both channels hold the old response.
    rig.setSlot("_channelLink", c.linked ? 1.0f : 0.0f);

    EXPECT_TRUE(rig.slot.loadIRFromFile(c.channel, file, false));
    settle(rig);
    // Dividing the second output sample by the first cancels the normalisation scale, so a file of
    // {1, 0.5} reads as 0.5 and the old response as 0.25.
    const float tapOf0 = impulseResponseOf(rig, 0)[1] / impulseResponseOf(rig, 0)[0];
    const float tapOf1 = impulseResponseOf(rig, 1)[1] / impulseResponseOf(rig, 1)[0];
    EXPECT_NEAR(tapOf0, c.tap0, 1e-4);
    EXPECT_NEAR(tapOf1, c.tap1, 1e-4);
}

// Linked, a stereo file gives its left channel to slot channel 0 and its right to channel 1,
// whichever channel was asked for; unlinked, only the asked channel changes and takes the file
// channel of the same side; a mono file feeds both slot channels when linked.
INSTANTIATE_TEST_SUITE_P(Table, SlotImpulseResponseChannels,
                         testing::Values(StereoCase {true, 0, 2, 0.5f, -0.5f}, StereoCase {true, 1, 2, 0.5f, -0.5f},
                                         StereoCase {false, 1, 2, 0.25f, -0.5f},
                                         StereoCase {false, 0, 2, 0.5f, 0.25f},
                                         StereoCase {true, 0, 1, 0.5f, 0.5f},
                                         StereoCase {false, 1, 1, 0.25f, 0.5f}));

//==============================================================================
struct LengthCase
{
    // Length in samples before stretching.
    int n;
    // Length setting in percent: 100 keeps the length and 200 doubles it.
    float factor;
    int expected;
};

class SlotLengthFactor : public testing::TestWithParam<LengthCase>
{
};

TEST_P(SlotLengthFactor, ScalesTheLength)
{
    const auto c = GetParam();
    EXPECT_EQ(NamDsp::stretchedLength(c.n, c.factor), c.expected);
}

// Zero, negative and NaN factors all give 10 for 1000 samples, the same as 1000 × 1 %, while 3
// samples at 5 % give 0, which the refused-file table relies on.
INSTANTIATE_TEST_SUITE_P(Table, SlotLengthFactor,
                         testing::Values(LengthCase {1000, 100.0f, 1000}, LengthCase {1000, 50.0f, 500},
                                         LengthCase {1000, 200.0f, 2000}, LengthCase {1000, 0.0f, 10},
                                         LengthCase {1000, -20.0f, 10}, LengthCase {3, 5.0f, 0},
                                         LengthCase {1000, NAN, 10}));

TEST(SlotLengthFactor, StretchInterpolatesLinearlyEndToEnd)
{
    juce::AudioBuffer<float> in(1, 5);
    for (int i = 0; i < 5; ++i)
        in.setSample(0, i, (float) (i * i));
    // End to end, output sample i reads input position i × 4 / 8 = i / 2, so sample 3 falls
    // halfway between 1 and 4 and gives 2.5.
    const auto longer = NamDsp::stretch(in, 9);
    const float expectedLonger[] = {0.0f, 0.5f, 1.0f, 2.5f, 4.0f, 6.5f, 9.0f, 12.5f, 16.0f};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(longer.getSample(0, i), expectedLonger[i]) << i;
    // Three output samples read input positions 0, 2 and 4: the values 0, 4 and 16.
    const auto shorter = NamDsp::stretch(in, 3);
    EXPECT_FLOAT_EQ(shorter.getSample(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(shorter.getSample(0, 1), 4.0f);
    EXPECT_FLOAT_EQ(shorter.getSample(0, 2), 16.0f);
    // A target of one sample leaves no second point to interpolate towards, and stretch throws.
    EXPECT_THROW(NamDsp::stretch(in, 1), std::invalid_argument);
}

TEST(SlotLengthFactor, DoubleLengthPlaysTheStretchedResponse)
{
    TempFolder folder;
    const auto ir = folder["cab.wav"];
    writeWav(ir, {{1.0f, 0.8f, 0.6f, 0.4f, 0.2f}});
    Rig rig(true, true); // linked: no fold, no pan
    // Stretched to 10 samples, output sample i reads input position 4i/9, where the input falls by
    // 0.2 per sample, so sample 9 gives 1 - 0.8 = 0.2.
    rig.setChannel("_lengthFactor", 0, 200.0f); // 5 -> 10 samples from 1 down to 0.2
    rig.slot.loadFile(0, ir.getFullPathName(), false);
    settle(rig);
    const auto y = impulseResponseOf(rig, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(y[(size_t) i] / y[0], 1.0f - 0.2f * (4.0f * (float) i / 9.0f), 1e-4) << i;
    // Nothing plays after the tenth sample of the stretched response.
    EXPECT_NEAR(y[10], 0.0f, 1e-6);
}

//==============================================================================
struct RefusedCase
{
    const char* name;
    // Writes the file that must be refused; it runs after the good file is written, in the same
    // folder.
    std::function<void(const juce::File&)> write;
    // Length setting in percent applied before the bad load, for cases refused only at a short
    // length.
    float lengthFactor;
    // Lets the AIFF cases use ".aiff" or ".aif", so both extensions take the AIFF path.
    const char* extension = ".wav";
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

class SlotImpulseResponseRefused : public testing::TestWithParam<RefusedCase>
{
};

// The channel keeps playing its previous impulse response.
TEST_P(SlotImpulseResponseRefused, WithoutTouchingWhatPlays)
{
    const auto c = GetParam();
    TempFolder folder;
    const auto good = folder["good.wav"];
    writeWav(good, {{1.0f, 0.5f}});
    // Named through the folder itself so each case can choose its extension.
    const auto bad = folder.folder.getChildFile(juce::String("bad") + c.extension);
    c.write(bad);

    Rig rig(true, true); // linked: no fold, no pan
    rig.slot.loadFile(0, good.getFullPathName(), false);
    settle(rig);
    const auto before = impulseResponseOf(rig, 0);

    // Because after must match before, even in the 5 % case, a changed length setting alone leaves
    // the response already playing as it was.
    rig.setChannel("_lengthFactor", 0, c.lengthFactor);
    bool loaded = true;
    // Both load paths, loadIRFromFile and loadFile, run inside hostile::returnsWithoutAWriter,
    // which has to report true for the bad file.
    EXPECT_TRUE(hostile::returnsWithoutAWriter(bad.getFullPathName().toStdString(), [&] {
        loaded = rig.slot.loadIRFromFile(0, bad, false);
        rig.slot.loadFile(0, bad.getFullPathName(), false);
    }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(rig.slot.getContentType(0), NamDsp::contentImpulseResponse);
    EXPECT_EQ(rig.slot.getLoadedPath(0), good.getFullPathName());
    settle(rig);
    const auto after = impulseResponseOf(rig, 0);
    EXPECT_LT(maxDifference(before, after), 1e-6);
    // A refused file with NaN or infinite samples must not leave any non-finite value in the
    // output.
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return std::isfinite(v); }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotImpulseResponseRefused,
    testing::Values(
        RefusedCase {"one_sample", [](const juce::File& f) { writeWav(f, {{0.7f}}); }, 100.0f},
        RefusedCase {"three_samples_at_5_percent", [](const juce::File& f) { writeWav(f, {{1.0f, 0.5f, 0.2f}}); },
                     5.0f},
        RefusedCase {"empty", [](const juce::File& f) { writeWav(f, {{}}); }, 100.0f},
        RefusedCase {"not_a_number",
                     [](const juce::File& f) {
                         // writeWav's last argument is true here, so the file can carry the NaN
                         // sample that an integer format could not hold.
                         writeWav(f, {{1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f}}, rate, true);
                     },
                     100.0f},
        RefusedCase {"infinite",
                     [](const juce::File& f) {
                         writeWav(f, {{1.0f, std::numeric_limits<float>::infinity()}}, rate, true);
                     },
                     100.0f},
        RefusedCase {"header_claims_1_hz",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Offset 12 after "fmt " is the sample rate field of the WAV fmt chunk.
                         patchAfter(f, "fmt ", 12, 1u);
                     },
                     100.0f},
        RefusedCase {"not_audio", [](const juce::File& f) { writeText(f, "RIFF but not really"); }, 100.0f},
        RefusedCase {"fifo", [](const juce::File& f) { ASSERT_TRUE(hostile::makeFifo(f.getFullPathName().toStdString())); },
                     100.0f},
        // Damaged headers: JUCE's readers allocated, read or looped as the
        // sizes in them said.
        RefusedCase {"metadata_chunk_declaring_4_GB",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Offset 4 from the start of "WAVE" is right after that tag, so the
                         // declared chunk comes before "fmt ".
                         editAfter(f, "WAVE", 4, "smpl" + littleEndian32(0xfffffff0u), true);
                     },
                     100.0f},
        RefusedCase {"label_list_running_past_the_end",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         editAfter(f, "WAVE", 4, std::string("LIST\xf0\xff\xff\x7f" "adtlnote", 16), true);
                     },
                     100.0f},
        RefusedCase {"65535_channels",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Offset 10 after "fmt " is the channel count field.
                         editAfter(f, "fmt ", 10, "\xff\xff");
                     },
                     100.0f},
        RefusedCase {"12_bit_samples",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Offset 22 after "fmt " is the bits-per-sample field.
                         editAfter(f, "fmt ", 22, std::string("\x0c\x00", 2));
                     },
                     100.0f},
        RefusedCase {"mp3_in_a_wav",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Offset 8 after "fmt " is the format tag field.
                         editAfter(f, "fmt ", 8, std::string("\x55\x00", 2));
                     },
                     100.0f},
        // Cut before a whole frame: nothing to play (24-bit mono).
        RefusedCase {"cut_inside_the_data_chunk_header",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Keeps "data" and only 2 of its 4 size bytes.
                         cutAfter(f, "data", 6);
                     },
                     100.0f},
        RefusedCase {"cut_before_the_first_whole_frame",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // Keeps the 8-byte data chunk header and 2 sample bytes, less than one
                         // 3-byte frame.
                         cutAfter(f, "data", 8 + 2);
                     },
                     100.0f},
        RefusedCase {"aiff_rate_exponent_out_of_range",
                     [](const juce::File& f) {
                         writeAiff(f, std::vector<float>(64, 0.1f));
                         // Offset 16 after "COMM" is the start of the 80-bit sample rate, whose
                         // first two bytes hold its sign and exponent.
                         editAfter(f, "COMM", 16, std::string("\x7f\xff", 2));
                     },
                     100.0f, ".aiff"},
        RefusedCase {"aiff_sample_offset_past_the_chunk",
                     [](const juce::File& f) {
                         writeAiff(f, std::vector<float>(64, 0.1f));
                         // Offset 8 after "SSND" is the offset field, which says where the sample
                         // data starts within the chunk.
                         editAfter(f, "SSND", 8, bigEndian32(0x7ffffff0u));
                     },
                     100.0f, ".aif"},
        RefusedCase {"aiff_cut_inside_the_sample_offset",
                     [](const juce::File& f) {
                         writeAiff(f, std::vector<float>(64, 0.1f));
                         // Ends two bytes into the 4-byte offset field.
                         cutAfter(f, "SSND", 8 + 2);
                     },
                     100.0f, ".aiff"},
        RefusedCase {"file_over_the_cap",
                     [](const juce::File& f) {
                         writeWav(f, {std::vector<float>(64, 0.1f)});
                         // truncate lengthens the file with zero bytes to one byte over the cap,
                         // so its size alone decides the refusal.
                         ASSERT_EQ(::truncate(f.getFullPathName().toRawUTF8(),
                                              (off_t) NamDsp::maxImpulseResponseFileBytes + 1),
                                   0);
                     },
                     100.0f}));

//==============================================================================
// Files cut short (a copy or download that stopped early, a writer that
// streams and never went back to its sizes) play the whole frames they hold.
namespace
{
struct SampleType
{
    const char* name;
    // Bits per sample; always a multiple of 8 here, so bytes = bits / 8 in appendSample.
    int bits;
    // When true, samples are stored as 32-bit IEEE floats.
    bool floatingPoint;
};

enum class Cut
{
    atAFrame,       // the file ends between two frames
    midFrame,       // between the left and the right sample of a frame
    // The file ends one byte short of its last frame, so 479 whole frames remain.
    lastByteMissing,
    streamed        // sizes of 0xFFFFFFFF, half a frame at the end
};

// AIFF (else WAV), the sample type, where the file ends.
using CutCase = std::tuple<bool, SampleType, Cut>;

std::string cutCaseName(const testing::TestParamInfo<CutCase>& info)
{
    // Indexed by the Cut value, so the order here must follow the enum's; names come out as
    // "wav_16_bit_mid_frame".
    static const char* const cuts[] = {"at_a_frame", "mid_frame", "last_byte_missing", "streamed"};
    return std::string(std::get<0>(info.param) ? "aiff_" : "wav_") + std::get<1>(info.param).name + "_"
           + cuts[(int) std::get<2>(info.param)];
}

// Multiples of 1/128, none zero: every sample type holds them exactly, and
// the engine's trim of silent ends leaves them alone.
float cutTestSample(int frame, int channel)
{
    // k stays in -100..99, so every sample has magnitude below 1; frame 1 on channel 0 gives 37 -
    // 100 = -63, thus -63/128.
    int k = (frame * 37 + channel * 59) % 200 - 100;
    // A k of 0 is moved to 1, so no sample is zero and no end of the response is silent.
    return (float) (k == 0 ? 1 : k) / 128.0f;
}

void appendSample(std::string& out, float value, const SampleType& type, bool bigEndian)
{
    juce::uint32 word;
    if (type.floatingPoint)
        std::memcpy(&word, &value, 4);
    else
        word = (juce::uint32) (juce::int64) std::lround(value * std::ldexp(1.0, type.bits - 1));
    // Only WAV stores 8-bit samples offset by 128; 8-bit AIFF samples stay signed.
    if (type.bits == 8 && !bigEndian)
        word += 128; // 8-bit WAV samples are unsigned
    const int bytes = type.bits / 8;
    for (int i = 0; i < bytes; ++i)
        out += (char) (word >> (8 * (bigEndian ? bytes - 1 - i : i)));
}

// A stereo 48 kHz file of `frames` frames whose container and data sizes say
// `declared` frames; the offset of the sample data is returned in dataStart.
std::string stereoFile(bool aiff, const SampleType& type, int frames, juce::uint32 declared, size_t& dataStart)
{
    // Two channels, so a 24-bit frame takes 6 bytes.
    const juce::uint32 frameBytes = 2u * (juce::uint32) type.bits / 8u;
    const bool streaming = declared == 0xffffffffu;
    // Streamed files declare 0xFFFFFFFF as every size; otherwise a size is the declared frames'
    // bytes plus `extra`, the header bytes that follow that size field.
    const auto dataSize = [&](juce::uint32 extra) { return streaming ? declared : declared * frameBytes + extra; };
    std::string out;
    if (aiff)
    {
        // Float samples need an AIFC container with a compression type, which makes the COMM body
        // 24 bytes instead of 18.
        const bool compressed = type.floatingPoint;
        // The FORM size counts the form type, the COMM chunk with its 8-byte header, the 8-byte
        // SSND header and the 8 bytes of offset and block size before the samples.
        out = "FORM" + bigEndian32(dataSize(4 + 8 + (compressed ? 24 : 18) + 8 + 8)) + (compressed ? "AIFC" : "AIFF");
        // COMM holds 2 channels and the declared frame count, so a streamed file declares
        // 0xFFFFFFFF frames as well.
        out += "COMM" + bigEndian32(compressed ? 24 : 18) + std::string("\x00\x02", 2) + bigEndian32(declared);
        out += std::string("\x00", 1) + (char) type.bits;
        out += std::string("\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", 10); // 48000 as an 80-bit float
        if (compressed)
            out += std::string("fl32\x00\x00", 6);
        // The SSND size covers its offset and block size fields, both 0, plus the sample data.
        out += "SSND" + bigEndian32(dataSize(8)) + bigEndian32(0) + bigEndian32(0);
    }
    else
    {
        // The RIFF size counts "WAVE", the fmt chunk's 8-byte header and 16-byte body, and the
        // data chunk's 8-byte header.
        out = "RIFF" + littleEndian32(dataSize(4 + 8 + 16 + 8)) + "WAVE";
        // Format tag 3 marks float samples and 1 integer PCM.
        out += "fmt " + littleEndian32(16) + std::string(type.floatingPoint ? "\x03\x00" : "\x01\x00", 2);
        // Two channels at 48000 Hz, with a byte rate of 48000 frames times the frame size.
        out += std::string("\x02\x00", 2) + littleEndian32(48000) + littleEndian32(48000 * frameBytes);
        // Block align is the frame size, followed by the bits per sample.
        out += (char) frameBytes + std::string("\x00", 1) + (char) type.bits + std::string("\x00", 1);
        out += "data" + littleEndian32(dataSize(0));
    }
    // The samples start right after the last header written.
    dataStart = out.size();
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            appendSample(out, cutTestSample(f, c), type, aiff);
    return out;
}

class SlotImpulseResponseCut : public testing::TestWithParam<CutCase>
{
};
} // namespace

TEST_P(SlotImpulseResponseCut, PlaysTheWholeFramesPresent)
{
    const auto [aiff, type, cut] = GetParam();
    // All 480 frames are written; the cases below then cut the bytes.
    constexpr int whole = 480;
    const int frameBytes = 2 * type.bits / 8;
    size_t dataStart = 0;
    const auto declared = cut == Cut::streamed ? 0xffffffffu : (juce::uint32) whole;
    std::string bytes = stereoFile(aiff, type, whole, declared, dataStart);
    int present = 0;
    switch (cut)
    {
        case Cut::atAFrame:
            present = 300;
            // Truncated exactly at a frame boundary, leaving 300 whole frames.
            bytes.resize(dataStart + (size_t) (present * frameBytes));
            break;
        case Cut::midFrame:
            present = 473;
            // 473 whole frames plus half a frame, which for these stereo files is just the left
            // sample of the next frame.
            bytes.resize(dataStart + (size_t) (present * frameBytes + frameBytes / 2));
            break;
        case Cut::lastByteMissing:
            present = whole - 1;
            bytes.pop_back();
            break;
        case Cut::streamed:
            present = whole;
            // All 480 frames are present, followed by half a frame of filler bytes that the
            // declared sizes cannot rule out.
            bytes.append((size_t) frameBytes / 2, '\x11');
            break;
    }

    TempFolder folder;
    const auto file = folder[aiff ? "cut.aiff" : "cut.wav"];
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    // The reader hands on exactly the frames in the file: no silence and no
    // stray bytes after them.
    juce::String refusal;
    // Opened straight from the stream, with the AIFF flag taken from the case; on failure the
    // reason is left in `refusal`.
    const auto reader = ImpulseResponseFile::open(file.createInputStream(), aiff, refusal);
    ASSERT_NE(reader, nullptr) << refusal;
    // The reported length counts whole frames only, so a partial frame at the end is dropped.
    ASSERT_EQ(reader->lengthInSamples, present);
    juce::AudioBuffer<float> samples(2, present);
    // Reads `present` frames from the file's start into both channels of the buffer.
    ASSERT_TRUE(reader->read(&samples, 0, present, 0, true, true));
    std::vector<std::vector<float>> expected(2, std::vector<float>((size_t) present));
    for (int ch = 0; ch < 2; ++ch)
        for (int f = 0; f < present; ++f)
        {
            expected[(size_t) ch][(size_t) f] = cutTestSample(f, ch);
            // Exact equality works because every test sample is a multiple of 1/128, which each
            // sample type stores without rounding.
            ASSERT_EQ(samples.getSample(ch, f), cutTestSample(f, ch)) << "channel " << ch << " frame " << f;
        }

    // The slot plays them as it plays a whole file of those frames.
    const auto reference = folder["reference.wav"];
    // The reference holds the same frames in a complete float file, so any difference in playback
    // comes from the cut.
    writeWav(reference, expected, rate, true);
    const auto play = [](const juce::File& ir) {
        // Linked, as the processor loads it: the left channel feeds channel 0,
        // the right channel 1.
        Rig rig(true, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            rig.slot.loadFile(ch, ir.getFullPathName(), false);
            EXPECT_EQ(rig.slot.getContentType(ch), NamDsp::contentImpulseResponse);
            EXPECT_EQ(rig.slot.getLoadedPath(ch), ir.getFullPathName());
        }
        settle(rig);
        return std::vector<std::vector<float>> {impulseResponseOf(rig, 0), impulseResponseOf(rig, 1)};
    };
    const auto played = play(file);
    const auto wanted = play(reference);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LT(maxDifference(played[(size_t) ch], wanted[(size_t) ch]), 1e-6) << "channel " << ch;
        // The last whole frame still plays, with a magnitude above 1e-4; cutTestSample never
        // yields zero, so this tap cannot vanish in the file itself.
        EXPECT_GT(std::abs(played[(size_t) ch][(size_t) present - 1]), 1e-4) << "channel " << ch;
    }
}

// Two containers, five sample types and four cuts make 40 cases, each named by cutCaseName.
INSTANTIATE_TEST_SUITE_P(Table, SlotImpulseResponseCut,
                         testing::Combine(testing::Bool(),
                                          testing::Values(SampleType {"8_bit", 8, false},
                                                          SampleType {"16_bit", 16, false},
                                                          SampleType {"24_bit", 24, false},
                                                          SampleType {"32_bit", 32, false},
                                                          SampleType {"float", 32, true}),
                                          testing::Values(Cut::atAFrame, Cut::midFrame, Cut::lastByteMissing,
                                                          Cut::streamed)),
                         cutCaseName);


//==============================================================================
// What the slot's page says of a refused file: a few plain words, for
// captures and impulse responses alike. A file that loads, one that is
// missing and one of another kind leave nothing to say.
TEST(SlotLoadFailure, SaysWhyInPlainWords)
{
    TempFolder folder;
    auto wavWith = [](const char* tag, int offset, std::string bytes) {
        // Captured by value, so each returned writer keeps its own tag, offset and bytes after
        // wavWith returns.
        return [=](const juce::File& f) {
            writeWav(f, {std::vector<float>(64, 0.1f)});
            editAfter(f, tag, offset, bytes);
        };
    };
    struct Case
    {
        const char* name;
        std::function<void(const juce::File&)> write;
        const char* reason;
        float lengthFactor = 100.0f;
    };
    const Case cases[] = {
        {"short.nam",
         [](const juce::File& f) {
             auto doc = capturetest::gainCapture(0.5f);
             // One extra weight beyond what the layers take.
             doc.weights.push_back(0.25f);
             doc.save(f.getFullPathName().toStdString());
         },
         "the model's weights do not match its layers"},
        {"text.nam", [](const juce::File& f) { writeText(f, "{\"version\": \"0.7.0\", \"weights\": [1,"); },
         "the file is damaged or cut short"},
        {"text.wav", [](const juce::File& f) { writeText(f, "RIFF but not really"); }, "it is not a WAV file"},
        {"text.aiff", [](const juce::File& f) { writeText(f, "FORM but not really"); }, "it is not an AIFF file"},
        {"mp3.wav", wavWith("fmt ", 8, std::string("\x55\x00", 2)), "its sample format is not supported"},
        {"many.wav", wavWith("fmt ", 10, "\xff\xff"), "its channel count (65535) is not supported"},
        {"slow.wav", wavWith("fmt ", 12, std::string("\x01\x00\x00\x00", 4)),
         "its sample rate (1 Hz) is not supported"},
        {"empty.wav", [](const juce::File& f) { writeWav(f, {{}}); }, "the file holds no audio"},
        {"nan.wav",
         [](const juce::File& f) { writeWav(f, {{1.0f, std::numeric_limits<float>::quiet_NaN()}}, rate, true); },
         "the audio data is damaged"},
        {"tiny.wav", [](const juce::File& f) { writeWav(f, {{1.0f, 0.5f, 0.2f}}); },
         "it would be too short at this Length setting", 5.0f},
        {"good.nam", [](const juce::File& f) { writeGainCapture(f, 0.5f); }, ""},
        {"good.wav", [](const juce::File& f) { writeWav(f, {{1.0f, 0.5f}}); }, ""},
        {"notes.txt", [](const juce::File& f) { writeText(f, "hello"); }, ""},
        {"gone.nam", [](const juce::File&) {}, ""},
    };

    const auto refused = folder["refused.wav"];
    // Text in a .wav file is always refused, so each case starts from a failure that the next load
    // has to clear.
    writeText(refused, "not audio");

    Rig rig(true, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder[c.name];
        c.write(file);
        // Set before the case's load, so only "tiny.wav" at 5 % is refused for its length.
        rig.setChannel("_lengthFactor", 0, c.lengthFactor);
        // A refusal earlier does not linger past the next file.
        rig.slot.loadFile(0, refused.getFullPathName(), false);
        ASSERT_NE(rig.slot.getLoadFailure(0), "");
        rig.slot.loadFile(0, file.getFullPathName(), false);
        EXPECT_EQ(rig.slot.getLoadFailure(0), c.reason);
        // Even with the rig linked, a failure on channel 0 shows on channel 0 only.
        EXPECT_EQ(rig.slot.getLoadFailure(1), "");
    }
    rig.slot.loadFile(0, refused.getFullPathName(), false);
    // An empty path also clears the failure text.
    rig.slot.loadFile(0, "", false);
    EXPECT_EQ(rig.slot.getLoadFailure(0), "");
    pumpMessages();
}

//==============================================================================
TEST(SlotLatency, CaptureAddsItsLatencyParameterAndBypassInForceCounts)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["a.nam"], 0.5f);
    Rig rig(true, false);
    rig.slot.loadFile(0, capture.getFullPathName(), false);
    rig.slot.loadFile(1, capture.getFullPathName(), false);
    rig.setChannel("_latency", 0, 100.0f);
    rig.setChannel("_latency", 1, 7.0f);
    // The extra latency added for the rate, counted on each channel that is not bypassed.
    const int host = NeuralAmpModeler::extraLatencyForRate(rate);
    // Reported before the audio thread has installed the model.
    EXPECT_EQ(rig.slot.getReportedLatency(0), 100 + host);
    EXPECT_EQ(rig.slot.getReportedLatency(1), 7 + host);

    rig.setChannel("_bypass", 1, 1.0f);
    // A bypassed channel reports no latency at all, not even the extra one.
    EXPECT_EQ(rig.slot.getReportedLatency(1), 0);
    // Linked: channel 1 follows channel 0's bypass.
    rig.setSlot("_channelLink", 1.0f);
    // Channel 0 is not bypassed, so linked channel 1 counts again, with its own latency setting of
    // 7.
    EXPECT_EQ(rig.slot.getReportedLatency(1), 7 + host);
    rig.setChannel("_bypass", 0, 1.0f);
    EXPECT_EQ(rig.slot.getReportedLatency(0), 0);
    // Channel 0's bypass now silences the latency of both channels.
    EXPECT_EQ(rig.slot.getReportedLatency(1), 0);
}

//==============================================================================
// Loads and empties keep coming from another thread while audio runs.
TEST(SlotConcurrency, LoadsWhileAudioRunsStayFinite)
{
    TempFolder folder;
    const auto capture = writeGainCapture(folder["a.nam"], 0.5f);
    const auto ir = folder["cab.wav"];
    writeWav(ir, {noise(3000, 13)});
    const auto stereoIr = folder["stereo.wav"];
    writeWav(stereoIr, {noise(500, 14), noise(500, 15)});

    Rig rig(true, false);
    rig.setChannel("_mix", 0, 50.0f);
    std::atomic<bool> stop {false};
    std::atomic<bool> finite {true};
    // The audio thread keeps processing random blocks until stop is set, recording in `finite` any
    // sample that is NaN or infinite.
    std::thread audio([&] {
        std::vector<float> left(blockSize), right(blockSize);
        juce::Random random(16);
        while (!stop.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                left[(size_t) i] = random.nextFloat() - 0.5f;
                right[(size_t) i] = random.nextFloat() - 0.5f;
            }
            float* channels[2] = {left.data(), right.data()};
            // The buffer refers to left and right without copying them, so process works in place.
            juce::AudioBuffer<float> buffer(channels, 2, blockSize);
            rig.slot.process(buffer, rate);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        finite = false;
        }
    });

    // The empty path empties the channel while audio runs.
    const juce::String paths[] = {capture.getFullPathName(), ir.getFullPathName(), stereoIr.getFullPathName(), ""};
    for (int i = 0; i < 60; ++i)
    {
        rig.setSlot("_channelLink", (i % 3) == 0 ? 1.0f : 0.0f);
        rig.setSlot("_mode", (float) (i % 2));
        // Even i give channel 0 paths 0 and 2, the capture and the stereo response; odd i give
        // channel 1 the mono response and the empty path.
        rig.slot.loadFile(i % 2, paths[i % 4], true);
        if (i % 7 == 0)
            rig.slot.setBypassed(i % 2, (i % 14) == 0);
        juce::Thread::sleep(2);
    }
    stop = true;
    // Joined before `finite` is read, so every processed block has been checked.
    audio.join();
    pumpMessages();
    EXPECT_TRUE(finite.load());
}
