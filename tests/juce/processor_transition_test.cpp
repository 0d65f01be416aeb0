// Click-free changes: the envelope around a file assignment, with and without
// the host calling the audio loop, restarts, and queued work that must wait for
// the silence.
#include <gtest/gtest.h>

#include <thread>

#include "juce/processor_support.h"

namespace
{
using proctest::Rig;
using State = ModeTransitionController::State;

constexpr int fade = 2400;     // 0.05 s at 48 kHz
constexpr int silence = 12000; // 0.25 s

// Gain of every sample of a unity input, channel 0.
std::vector<float> envelopeOf(Rig& rig, int samples)
{
    return rig.run(samples, proctest::constant(1.0f, 1.0f))[0];
}

void expectFadeIn(const std::vector<float>& gains, size_t from)
{
    ASSERT_GE(gains.size(), from + fade + 1);
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR(gains[from + (size_t) i], static_cast<float>(i) / fade, 1e-6) << "fade-in sample " << i;
    EXPECT_NEAR(gains[from + fade], 1.0f, 1e-6);
}

struct TransitionTest : ::testing::Test
{
    slottest::TempFolder folder;
    juce::File capture = slottest::writeGainCapture(folder["amp.nam"], 0.5f);
};
} // namespace

TEST_F(TransitionTest, FileAssignmentFadesOutWaitsForTheLoadThenSilenceAndFadeIn)
{
    Rig rig(512);
    auto& controller = rig->getTransitionController();
    const auto before = envelopeOf(rig, 1024);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR(before[i], 1.0f, 1e-6) << "sample " << i;

    rig->setModelForSlot(0, capture.getFullPathName());
    EXPECT_EQ(controller.getFadeLength(), fade);
    EXPECT_EQ(controller.getSilenceLength(), silence);

    // The fade-out ends inside the fifth block; then the output stays silent
    // for as long as the load has not happened, however long that is.
    const auto out = envelopeOf(rig, 512 * 40);
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR(out[(size_t) i], 1.0f - static_cast<float>(i) / fade, 1e-6) << "fade-out sample " << i;
    for (size_t i = fade; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "waiting sample " << i;
    EXPECT_EQ(controller.getState(), State::apply);
    EXPECT_TRUE(rig->getCurrentPath(0).isEmpty());

    rig.deliver();
    EXPECT_EQ(rig->getCurrentPath(0), capture.getFullPathName());
    EXPECT_EQ(rig->getPathForSlot(0), capture.getFullPathName());
    EXPECT_EQ(controller.getState(), State::silence);

    // The silence counts from the apply.
    const auto after = envelopeOf(rig, silence + fade + 512);
    for (int i = 0; i < silence; ++i)
        ASSERT_EQ(after[(size_t) i], 0.0f) << "silence sample " << i;
    expectFadeIn(after, silence);
    EXPECT_EQ(controller.getState(), State::idle);
}

TEST_F(TransitionTest, WithoutAudioTheTimerCountsTheFadeOutAndTheSilenceWaitsForAudio)
{
    Rig rig(480);
    auto& controller = rig->getTransitionController();
    rig->setModelForSlot(0, capture.getFullPathName());

    // 512 samples a tick: four ticks leave 352 of the 2400 to go.
    for (int t = 1; t <= 4; ++t)
    {
        controller.tick();
        EXPECT_EQ(controller.getState(), State::fadeOut);
        EXPECT_EQ(controller.getFadeCounter(), 512 * t);
    }
    controller.tick();
    EXPECT_EQ(controller.getState(), State::apply);

    slottest::pumpMessages();
    EXPECT_EQ(rig->getCurrentPath(0), capture.getFullPathName());
    // Resting, silent, until the host calls the audio loop again.
    for (int t = 0; t < 10; ++t)
        controller.tick();
    EXPECT_EQ(controller.getState(), State::silence);
    EXPECT_EQ(controller.getSilenceCounter(), 0);

    const auto out = envelopeOf(rig, silence + fade + 480);
    for (int i = 0; i < silence; ++i)
        ASSERT_EQ(out[(size_t) i], 0.0f) << "silence sample " << i;
    expectFadeIn(out, silence);
}

TEST_F(TransitionTest, ATimerTickBetweenAStartAndTheNextBlockLeavesTheFadeToTheAudio)
{
    // Blocks of about 85 ms: the 50 ms timer often ticks with no block in
    // between while the host plays.
    Rig rig(4096);
    auto& controller = rig->getTransitionController();
    envelopeOf(rig, 4096);
    controller.tick();
    EXPECT_FALSE(controller.isHostStopped());

    rig->setModelForSlot(0, capture.getFullPathName());
    controller.tick();
    controller.tick();
    EXPECT_EQ(controller.getFadeCounter(), 0);

    const auto out = envelopeOf(rig, 4096);
    EXPECT_NEAR(out[0], 1.0f, 1e-6); // not the 0.79 of a 512-sample step
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR(out[(size_t) i], 1.0f - static_cast<float>(i) / fade, 1e-6) << "fade-out sample " << i;
}

TEST_F(TransitionTest, HostThatStopsMidFadeOutStillGetsTheWorkApplied)
{
    Rig rig(512);
    auto& controller = rig->getTransitionController();
    rig->setModelForSlot(0, capture.getFullPathName());
    envelopeOf(rig, 512); // the audio loop takes the sequence over
    EXPECT_TRUE(controller.isAudioRunning());

    // Then no more blocks: after a few quiet ticks the timer finishes the fade.
    for (int t = 0; t < ModeTransitionController::stalledTicks + 5; ++t)
        controller.tick();
    EXPECT_EQ(controller.getState(), State::apply);
    slottest::pumpMessages();
    EXPECT_EQ(rig->getCurrentPath(0), capture.getFullPathName());
}

TEST_F(TransitionTest, RestartNeverRaisesTheGain)
{
    // Where the second request comes in, as samples after the first one.
    struct Case
    {
        const char* name;
        int samplesBefore;
        bool applyFirst;
    };
    const Case cases[] = {
        {"mid fade-out", 1200, false},
        {"waiting for the apply", 3000, false},
        {"silence", 2000, true},
        {"mid fade-in", silence + fade / 2, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(100);
        rig->setModelForSlot(0, capture.getFullPathName());
        float last = 1.0f;
        if (c.applyFirst)
        {
            envelopeOf(rig, fade);
            rig.deliver();
        }
        last = envelopeOf(rig, c.samplesBefore).back();

        rig->setModelForSlot(1, capture.getFullPathName());
        const auto out = envelopeOf(rig, fade + 200);
        EXPECT_LE(out.front(), last + 1.0f / fade);
        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_LE(out[i], out[i - 1]) << "sample " << i;
        EXPECT_EQ(out.back(), 0.0f);

        rig.deliver();
        EXPECT_EQ(rig->getCurrentPath(1), capture.getFullPathName());
    }
}

TEST_F(TransitionTest, WorkQueuedDuringTheFadeOutWaitsForItsApplyPoint)
{
    Rig rig(512);
    rig->setModelForSlot(0, capture.getFullPathName());
    envelopeOf(rig, 512);

    // An update that runs early (here asked for by hand) leaves the file queued.
    rig->getTransitionController().applyCallback();
    slottest::pumpMessages();
    EXPECT_TRUE(rig->getCurrentPath(0).isEmpty());
    EXPECT_EQ(rig->getTransitionController().getState(), State::fadeOut);

    envelopeOf(rig, fade);
    rig.deliver();
    EXPECT_EQ(rig->getCurrentPath(0), capture.getFullPathName());
}

TEST_F(TransitionTest, TwoAssignmentsBeforeTheUpdateAreLoadedTogetherInOrder)
{
    Rig rig(512);
    const auto other = slottest::writeGainCapture(folder["other.nam"], 0.25f);
    rig->setModelForSlot(2, capture.getFullPathName());
    rig->setModelForSlot(2, other.getFullPathName());
    envelopeOf(rig, fade + 512);
    rig.deliver();
    EXPECT_EQ(rig->getCurrentPath(2), other.getFullPathName());
    EXPECT_EQ(rig->getTransitionController().getState(), State::silence);
}

TEST(TransitionController, ApplyOfAnEarlierTakeDoesNotEndTheSilenceOfALaterStart)
{
    ModeTransitionController controller;
    controller.startTransition(100, 50);
    std::vector<float> ones(400, 1.0f);
    float* channel[] = {ones.data()};
    EXPECT_TRUE(controller.process(channel, 1, 400));
    const auto taken = controller.getGeneration();

    // A later request arrives while the earlier work is still being applied.
    controller.startTransition(100, 50);
    std::fill(ones.begin(), ones.end(), 1.0f);
    controller.process(channel, 1, 400);
    EXPECT_EQ(controller.getState(), State::apply);
    EXPECT_EQ(ones[0], 0.0f); // it restarted from silence, not from full gain

    EXPECT_FALSE(controller.markApplied(taken));
    EXPECT_EQ(controller.getState(), State::apply);
    EXPECT_TRUE(controller.markApplied(controller.getGeneration()));
    EXPECT_EQ(controller.getState(), State::silence);
}

TEST(TransitionController, StartsFromAnotherThreadAlwaysReachTheirApplyPoint)
{
    ModeTransitionController controller;
    std::atomic<bool> done {false};
    std::thread audio([&] {
        std::vector<float> block(32, 1.0f);
        float* channel[] = {block.data()};
        while (!done)
            controller.process(channel, 1, 32);
    });

    // Requests land in every state of the sequence, the fade-in included.
    int reached = 0;
    for (int i = 0; i < 300; ++i)
    {
        controller.startTransition(40 + i % 7, i % 5);
        const auto generation = controller.getGeneration();
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (controller.getState() != State::apply && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
        if (controller.getState() != State::apply)
            break;
        ++reached;
        EXPECT_TRUE(controller.markApplied(generation));
        for (int spin = 0; spin < i % 50; ++spin)
            std::this_thread::yield();
    }
    done = true;
    audio.join();
    EXPECT_EQ(reached, 300);
}

TEST(TransitionController, LengthsComeFromTheRateOfTheLastPrepare)
{
    auto rig = std::make_unique<KorvaneAudioProcessor>();
    rig->setModelForSlot(4, {});
    EXPECT_EQ(rig->getTransitionController().getFadeLength(), 2400); // 48 kHz before any prepare
    EXPECT_EQ(rig->getTransitionController().getSilenceLength(), 12000);

    rig->prepareToPlay(44100.0, 256);
    EXPECT_TRUE(rig->getTransitionController().isIdle());
    rig->setModelForSlot(4, {});
    EXPECT_EQ(rig->getTransitionController().getFadeLength(), 2205);
    EXPECT_EQ(rig->getTransitionController().getSilenceLength(), 11025);
    slottest::pumpMessages();
}
