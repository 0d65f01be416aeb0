// The tuner page: notes and cents at two reference pitches, the smoothed
// deviation, the cents bar, the texts and the layout.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "juce/processor_support.h"
#include "juce/ui_test_support.h"
#include "ui/panels/TunerComponent.h"

// Each row gives the note and cents expected for a frequency at a reference pitch. At 432 Hz every
// exactly tuned case reads about 31.77 cents sharp, because 1200·log2(440/432) ≈ 31.77. At 440,
// 82.41 Hz is 0.065 cents above the 82.407 Hz of E2.
TEST(TunerScale, NotesAndCentsAtTwoReferences)
{
    struct Case
    {
        float frequency, reference;
        const char* note;
        float cents;
    };
    // The two 25 Hz rows show one frequency naming G0 at a 440 reference and F#0 at 465. The 4500
    // Hz row shows notes are still named above C8.
    const Case cases[] = {
        {82.41f, 440.0f, "E2", 0.065f},   {110.0f, 440.0f, "A2", 0.0f},   {440.0f, 440.0f, "A4", 0.0f},
        {1318.5f, 440.0f, "E6", -0.013f}, {82.41f, 432.0f, "E2", 31.832f}, {110.0f, 432.0f, "A2", 31.767f},
        {440.0f, 432.0f, "A4", 31.767f},  {1318.5f, 432.0f, "E6", 31.753f}, {432.0f, 432.0f, "A4", 0.0f},
        {261.63f, 440.0f, "C4", 0.029f},  {27.5f, 440.0f, "A0", 0.0f},     {4186.0f, 440.0f, "C8", -0.004f},
        {466.16f, 440.0f, "A#4", -0.014f}, {25.0f, 465.0f, "F#0", 39.323f}, {25.0f, 440.0f, "G0", 34.996f},
        {4500.0f, 440.0f, "C#8", 25.219f},
    };
    for (const auto& c : cases)
    {
        // The rows share one assertion site, so the trace labels any failure with its frequency
        // and reference.
        SCOPED_TRACE(juce::String(c.frequency) + " Hz at " + juce::String(c.reference));
        const auto reading = TunerScale::read(c.frequency, c.reference);
        // An invalid reading ends the whole test here, since ASSERT returns from the test body,
        // and later rows are then not checked.
        ASSERT_TRUE(reading.valid);
        EXPECT_EQ(TunerScale::noteName(c.frequency, c.reference), c.note);
        EXPECT_NEAR(reading.cents, c.cents, 0.01f);
    }
}

TEST(TunerScale, NoPitchGivesADash)
{
    // Zero, negative, NaN and infinite frequencies each must give both the dash and an invalid
    // reading.
    const float none[] = {0.0f, -1.0f, std::nanf(""), INFINITY};
    for (float f : none)
    {
        EXPECT_EQ(TunerScale::noteName(f, 440.0f), "-") << f;
        EXPECT_FALSE(TunerScale::read(f, 440.0f).valid) << f;
    }
    // A zero reference also gives the dash, even for a real frequency.
    EXPECT_EQ(TunerScale::noteName(440.0f, 0.0f), "-");
    // Far below the tuner's range the octave still reads sensibly.
    EXPECT_EQ(TunerScale::noteName(1.0f, 440.0f), "C-4");
}

TEST(TunerScale, SmoothingStartsOverWhenTheNoteChanges)
{
    // The first update sets the value directly: 1200·log2(445/440) ≈ 19.56 cents.
    TunerScale::CentsSmoother s;
    // The first note sets the value at once.
    s.update(445.0f, 440.0f); // A4 +19.56 cents
    EXPECT_NEAR(s.getCents(), 19.56f, 0.01f);
    // The same note blends 0.2 old and 0.8 new.
    s.update(440.0f, 440.0f);
    // Same note again: 0.2·19.56 + 0.8·0 ≈ 3.91, which pins the blend weights.
    EXPECT_NEAR(s.getCents(), 0.2f * 19.56f, 0.01f);
    // A new note does not drag the old deviation along.
    s.update(329.0f, 440.0f); // E4 -4.3 cents
    // The expected value is the fresh E4 deviation alone, with no 0.2 share of the A4 value left
    // over. 329.6276 Hz is E4 at a 440 reference.
    EXPECT_NEAR(s.getCents(), 1200.0f * std::log2(329.0f / 329.6276f), 0.01f);
    // No pitch: the value decays by 0.9 per tick.
    const float before = s.getCents();
    s.update(0.0f, 440.0f);
    // A no-pitch tick multiplies by exactly 0.9, hence the exact float comparison rather than a
    // tolerance.
    EXPECT_FLOAT_EQ(s.getCents(), 0.9f * before);
    // Back on the same note: blended again.
    const float decayed = s.getCents();
    s.update(330.0f, 440.0f);
    // The tick without pitch kept E4 as the current note, so 330 Hz blends with the decayed value
    // instead of restarting.
    EXPECT_NEAR(s.getCents(), 0.2f * decayed + 0.8f * 1200.0f * std::log2(330.0f / 329.6276f), 0.01f);
}

TEST(TunerScale, TenCentsDecayBelowOneCentAfter22Ticks)
{
    TunerScale::CentsSmoother s;
    // 440·2^(10/1200) is A4 exactly ten cents sharp.
    s.update(440.0f * std::pow(2.0f, 10.0f / 1200.0f), 440.0f);
    // After 21 empty ticks, 10·0.9^21 ≈ 1.09 is still above one cent. The 22nd tick gives
    // 10·0.9^22 ≈ 0.98.
    for (int i = 0; i < 21; ++i)
        s.update(0.0f, 440.0f);
    EXPECT_GT(s.getCents(), 1.0f);
    s.update(0.0f, 440.0f);
    EXPECT_LT(s.getCents(), 1.0f);
}

TEST(TunerScale, OneSegmentLightsAcrossTheRange)
{
    // Shown value -> lit segment of the page's bar (-1: none).
    struct Case
    {
        float shown;
        int segment;
    };
    // The rows imply 5-cent steps, from index 0 at -50 to index 20 at +50, with index 10 at 0. A
    // segment lights when the value is under 2.5 cents from it, so the midpoints -47.5, -7.5, 7.5
    // and 22.5 light none. The centre also takes all of -5..+5: 4 and 5 light 10, while 5.5 lights
    // 11. Past the end, 52 still lights 20 and 53 lights none.
    const Case cases[] = {
        {-50.0f, 0}, {-48.0f, 0}, {-47.5f, -1}, {-46.0f, 1},  {-45.0f, 1},  {-30.0f, 4},  {-12.0f, 8},
        {-7.5f, -1}, {-6.0f, 9},  {-5.0f, 10},  {-4.0f, 10},  {0.0f, 10},   {4.0f, 10},   {5.0f, 10},
        {5.5f, 11},  {7.5f, -1},  {12.0f, 12},  {20.0f, 14},  {22.4f, 14},  {22.5f, -1},  {33.0f, 17},
        {49.0f, 20}, {50.0f, 20}, {52.0f, 20},  {53.0f, -1},
    };
    for (const auto& c : cases)
    {
        // lit keeps the last lit index and count catches a second lit segment.
        int lit = -1;
        int count = 0;
        for (int j = 0; j < TunerScale::pageSegments; ++j)
            if (TunerScale::isSegmentLit(TunerScale::segmentCents(j, TunerScale::pageSegments), c.shown))
            {
                lit = j;
                ++count;
            }
        EXPECT_EQ(lit, c.segment) << c.shown;
        EXPECT_LE(count, 1) << c.shown;
    }

    // Every whole value from -50 to +50 lights exactly one segment, the nearest.
    for (int v = -50; v <= 50; ++v)
    {
        int count = 0;
        for (int j = 0; j < TunerScale::pageSegments; ++j)
        {
            const float c = TunerScale::segmentCents(j, TunerScale::pageSegments);
            if (TunerScale::isSegmentLit(c, (float) v))
            {
                ++count;
                // The nearest centre is 0 for |v| ≤ 5, because the centre segment claims that
                // band. Otherwise it is the segment within 2.5 of v; for example, 33 lights the
                // +35 segment, 2 cents away.
                EXPECT_LT(std::abs(c - (std::abs(v) <= 5 ? 0.0f : (float) v)), 2.5f) << v;
            }
        }
        // Whole values never land on an x.5 midpoint, so each must light exactly one segment.
        EXPECT_EQ(count, 1) << v;
    }

    // The tile's bar: 11 segments for -25 .. +25.
    EXPECT_FLOAT_EQ(TunerScale::segmentCents(0, TunerScale::tileSegments), -25.0f);
    EXPECT_FLOAT_EQ(TunerScale::segmentCents(10, TunerScale::tileSegments), 25.0f);
}

TEST(TunerScale, SegmentColoursAndPlaces)
{
    struct Case
    {
        float cents;
        float r, g;
    };
    // The rows fit red rising 0→1 as |cents| goes 0→20 (-10 gives 0.5). Green falls 1→0 from 20 to
    // 50 (-30 gives 20/30 ≈ 0.667). The sign makes no difference in these rows.
    const Case cases[] = {{0.0f, 0.0f, 1.0f}, {-10.0f, 0.5f, 1.0f}, {20.0f, 1.0f, 1.0f},
                          {-30.0f, 1.0f, 0.667f}, {50.0f, 1.0f, 0.0f}};
    for (const auto& c : cases)
    {
        const auto colour = TunerScale::segmentColour(c.cents);
        EXPECT_NEAR(colour.getFloatRed(), c.r, 0.005f) << c.cents;
        EXPECT_NEAR(colour.getFloatGreen(), c.g, 0.005f) << c.cents;
        EXPECT_EQ(colour.getBlue(), 0) << c.cents;
        EXPECT_EQ(colour.getAlpha(), 255) << c.cents;
    }

    // 22 units and 20 gaps fill the width exactly; the centre is two units wide.
    const float w = 1114.0f, unit = w / 24.0f;
    const auto first = TunerScale::pageSegmentBounds(0, w, 300.0f);
    const auto centre = TunerScale::pageSegmentBounds(10, w, 300.0f);
    const auto last = TunerScale::pageSegmentBounds(20, w, 300.0f);
    EXPECT_FLOAT_EQ(first.getX(), 0.0f);
    EXPECT_FLOAT_EQ(first.getWidth(), unit);
    EXPECT_FLOAT_EQ(centre.getWidth(), 2.0f * unit);
    // The centre starts after ten one-unit segments and ten 0.1-unit gaps, which is 11 units.
    EXPECT_FLOAT_EQ(centre.getX(), 10.0f * 1.1f * unit);
    // A tolerance absorbs the float error accumulated across 21 segments and 20 gaps.
    EXPECT_NEAR(last.getRight(), w, 1e-3f);
    EXPECT_FLOAT_EQ(last.getHeight(), 300.0f);
}

//==============================================================================
namespace
{
// Members are built in declaration order, so rig and tooltips exist before page's constructor
// takes the processor, its value tree state and the callback. The page is destroyed first. The
// callback appends every tooltip text the page reports.
struct TunerPage
{
    TunerPage() : page(*rig, rig->getValueTreeState(), [this](const juce::String& t) { tooltips.add(t); })
    {
        // Every expected rectangle in the Layout test derives from this 1144×680 size.
        page.setBounds(0, 0, 1144, 680);
    }
    proctest::Rig rig;
    juce::StringArray tooltips;
    TunerComponent page;
};

void setParameter(KorvaneAudioProcessor& p, const juce::String& id, float value)
{
    // The value is written as a plain parameter value, so 432 means 432 Hz.
    slottest::setPlain(p.getValueTreeState(), id, value);
}
} // namespace

TEST(TunerPage, TextsAndBarFollowThePitch)
{
    TunerPage p;
    p.page.refresh();
    // Before any pitch, every text shows dashes.
    EXPECT_EQ(p.page.getNoteLabel().getText(), "-");
    EXPECT_EQ(p.page.getFrequencyLabel().getText(), "Hz: --");
    EXPECT_EQ(p.page.getCentsLabel().getText(), "Cents: --");

    p.page.updatePitch(440.0f);
    p.page.refresh();
    EXPECT_EQ(p.page.getNoteLabel().getText(), "A4");
    EXPECT_EQ(p.page.getFrequencyLabel().getText(), "Hz: 440.00");
    EXPECT_EQ(p.page.getCentsLabel().getText(), "Cents: 0.0");
    EXPECT_EQ(p.page.getCentsBar().getShownCents(), 0.0f);

    // 110·2^(-30/1200) ≈ 108.11 Hz is A2 thirty cents flat. A different note restarts the smoother
    // at -30 instead of blending with A4's 0.
    p.page.updatePitch(110.0f * std::pow(2.0f, -30.0f / 1200.0f));
    p.page.refresh();
    EXPECT_EQ(p.page.getNoteLabel().getText(), "A2");
    EXPECT_EQ(p.page.getFrequencyLabel().getText(), "Hz: 108.11");
    EXPECT_EQ(p.page.getCentsLabel().getText(), "Cents: -30.0");
    EXPECT_NEAR(p.page.getCentsBar().getShownCents(), -30.0f, 0.01f);

    // The pitch goes: dashes at once, the bar back to the centre, the value decays.
    p.page.updatePitch(0.0f);
    p.page.refresh();
    EXPECT_EQ(p.page.getNoteLabel().getText(), "-");
    EXPECT_EQ(p.page.getCentsBar().getShownCents(), 0.0f);
    // The bar is forced to the centre, but the held value decays: 0.9 × -30 = -27.
    EXPECT_NEAR(p.page.getCents(), -27.0f, 0.01f);
}

TEST(TunerPage, ReferenceFollowsItsParameterFromAnyThread)
{
    TunerPage p;
    EXPECT_FLOAT_EQ(p.page.getReferencePitch(), 440.0f);
    // The parameter changes on another thread and no messages are pumped before the read. The page
    // must therefore see the new reference without a message-thread callback.
    std::thread host([&] { setParameter(*p.rig, "reference", 432.0f); });
    host.join();
    EXPECT_FLOAT_EQ(p.page.getReferencePitch(), 432.0f);
    EXPECT_EQ(p.page.getNoteNameFromFrequency(432.0f), "A4");
    p.page.updatePitch(440.0f);
    // With A4 at 432, 440 Hz reads 1200·log2(440/432) ≈ 31.77 cents. As the first note, it sets
    // the smoother directly.
    EXPECT_NEAR(p.page.getCents(), 31.77f, 0.01f);
}

TEST(TunerPage, ReadsTheEnginesPitch)
{
    TunerPage p;
    // With the bypass off, the engine's tuner analyses the 110 Hz sine. The ASSERT makes sure a
    // pitch was published before the page reads it.
    p.rig.set("tuner_bypass", 0.0f);
    p.rig.run(48000, proctest::sine(110.0, 0.5f));
    ASSERT_GT(p.rig->getTuner().frequency.load(), 0.0f);
    p.page.updateFromProcessor();
    p.page.refresh();
    EXPECT_EQ(p.page.getNoteLabel().getText(), "A2");
    EXPECT_NEAR(p.page.getFrequency(), 110.0f, 0.1f);
}

TEST(TunerPage, SwitchesDriveTheirParameters)
{
    TunerPage p;
    auto& tree = p.rig->getValueTreeState();
    p.page.getMuteButton().triggerClick();
    p.page.getBypassButton().triggerClick();
    // Pumping before the reads covers clicks that reach their parameters through posted messages.
    // The slider's synchronous notification on the next lines needs no pump.
    slottest::pumpMessages();
    EXPECT_EQ(tree.getRawParameterValue("tuner_mute")->load(), 1.0f);
    EXPECT_EQ(tree.getRawParameterValue("tuner_bypass")->load(), 0.0f);
    p.page.getReferenceControl().setValue(445.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(tree.getRawParameterValue("reference")->load(), 445.0f);
    EXPECT_FLOAT_EQ(p.page.getReferencePitch(), 445.0f);
}

TEST(TunerPage, Layout)
{
    TunerPage p;
    // Bypass and mute sit side by side from x 25. The reference control ends 5 px from the right
    // edge. Both labels sit 35 px above the bottom. The bar's 1114 px width matches the
    // segment-bounds test.
    EXPECT_EQ(p.page.getBypassButton().getBounds(), juce::Rectangle<int>(25, 5, 40, 40));
    EXPECT_EQ(p.page.getMuteButton().getBounds(), juce::Rectangle<int>(65, 5, 40, 40));
    EXPECT_EQ(p.page.getReferenceControl().getBounds(), juce::Rectangle<int>(1059, 9, 80, 32));
    EXPECT_EQ(p.page.getFrequencyLabel().getBounds(), juce::Rectangle<int>(5, 645, 250, 30));
    EXPECT_EQ(p.page.getCentsLabel().getBounds(), juce::Rectangle<int>(889, 645, 250, 30));
    EXPECT_EQ(p.page.getNoteLabel().getBounds(), juce::Rectangle<int>(5, 45, 1134, 300));
    EXPECT_EQ(p.page.getCentsBar().getBounds(), juce::Rectangle<int>(15, 345, 1114, 300));
}

TEST(TunerPage, TimerRunsOnlyWhileShownAndTooltipsReachTheBar)
{
    TunerPage p;
    EXPECT_FALSE(p.page.isShowingPage());
    p.page.setShowing(true);
    EXPECT_TRUE(p.page.isShowingPage());
    p.page.updatePitch(440.0f);
    p.page.setShowing(false);
    EXPECT_FALSE(p.page.isShowingPage());

    // Hidden, the page does not follow the engine; showing refreshes at once
    // from what it held, and the running timer then reads the engine.
    p.rig.set("tuner_bypass", 0.0f);
    p.rig.run(48000, proctest::sine(110.0, 0.5f));
    ASSERT_GT(p.rig->getTuner().frequency.load(), 0.0f);
    // Posted messages are delivered, yet the frequency stays at 440, so a hidden page did not take
    // the engine's 110 Hz.
    testsupport::deliverPosted();
    EXPECT_EQ(p.page.getFrequency(), 440.0f);
    p.page.setShowing(true);
    EXPECT_TRUE(p.page.isShowingPage());
    // A4 shows immediately on showing, before any timer tick, from the value the page held.
    EXPECT_EQ(p.page.getNoteLabel().getText(), "A4");
    // The running timer then gets up to 20000 of pumpUntil's units to pick up the engine's A2.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return p.page.getNoteLabel().getText() == "A2"; }, 20000));
    p.page.setShowing(false);
    EXPECT_FALSE(p.page.isShowingPage());

    // Entering reports the control's tooltip and leaving reports an empty string, so three events
    // give three entries in order.
    p.page.mouseEnter(uitest::mouseEvent(p.page.getMuteButton()));
    p.page.mouseExit(uitest::mouseEvent(p.page.getMuteButton()));
    p.page.mouseEnter(uitest::mouseEvent(p.page.getReferenceControl()));
    ASSERT_EQ(p.tooltips.size(), 3);
    EXPECT_EQ(p.tooltips[0], "Mutes the audio when the tuner is on.");
    EXPECT_EQ(p.tooltips[1], "");
    EXPECT_EQ(p.tooltips[2], "Reference pitch for A4 in Hz. Default 440Hz.");
}
