#pragma once
// Click-free changes of audio material: fade-out, apply (the queued work runs
// on the message thread while the output is silent), silence, fade-in.
//
// The sequence lives in one 64-bit atomic word (state, the current counter and
// both lengths), so a start on any thread and the stepping by the audio thread
// or the timer never mix halves of two different sequences: every change is a
// compare-and-swap of the whole word, and a start always wins.

#include <atomic>
#include <cstdint>
#include <functional>

#include <juce_events/juce_events.h>

class ModeTransitionController : private juce::Timer
{
public:
    enum State
    {
        idle = 0,
        fadeOut = 1,
        apply = 2,
        silence = 3,
        fadeIn = 4
    };

    static constexpr int timerPeriodMs = 50;
    static constexpr int timerStepSamples = 512;
    // Stepping block of the audio thread; longer blocks go in pieces.
    static constexpr int chunkSamples = 256;
    // With no audio block for this many ticks (or none since the controller
    // was made) the host has stopped calling the audio loop, and the timer
    // counts the fade-out itself. A host running long blocks leaves ticks
    // without a block; that alone is no stop.
    static constexpr int stalledTicks = 5;

    static constexpr int maxFadeLength = (1 << 18) - 1;
    static constexpr int maxSilenceLength = (1 << 21) - 1;

    ModeTransitionController();
    ~ModeTransitionController() override;

    // Called by the timer (message thread) while the fade-out has ended and
    // the queued work waits to be applied. The audio thread never calls it:
    // posting a message there would lock and allocate.
    std::function<void()> applyCallback;

    // Any thread. Lengths in samples. A start while a sequence runs fades out
    // from the gain in force, so it never jumps up.
    void startTransition(int fadeSamples, int silenceSamples) noexcept;
    // Any thread, audio stopped: back to idle with both counters 0.
    void resetToIdle(int fadeSamples, int silenceSamples) noexcept;

    // Number of starts so far. The update that applies queued work reads it
    // when it takes the work and hands it back to markApplied.
    std::uint32_t getGeneration() const noexcept { return generation.load(std::memory_order_acquire); }
    // The work queued up to `generationWhenTaken` has been applied: the silence
    // begins. Ignored when a later start has come in or no apply is waiting.
    bool markApplied(std::uint32_t generationWhenTaken) noexcept;

    // Audio thread, every block: multiplies the first `numChannels` channels
    // by the envelope and advances it. Returns true when the block ended
    // waiting for the apply after its fade-out ended inside this block.
    bool process(float* const* channels, int numChannels, int numSamples) noexcept;

    // Message thread: the timer's work (public for tests that drive time).
    void tick();

    int getState() const noexcept { return unpack(word.load()).state; }
    int getFadeLength() const noexcept { return unpack(word.load()).fadeLength; }
    int getSilenceLength() const noexcept { return unpack(word.load()).silenceLength; }
    int getFadeCounter() const noexcept;
    int getSilenceCounter() const noexcept;
    bool isAudioRunning() const noexcept { return audioRunning.load(); }
    // Message thread: whether the timer takes the host for stopped.
    bool isHostStopped() const noexcept { return ticksWithoutAudio >= stalledTicks; }
    bool isIdle() const noexcept { return getState() == idle; }

private:
    struct Sequence
    {
        int state = idle;
        int counter = 0;
        int fadeLength = 0;
        int silenceLength = 0;
    };

    static std::uint64_t pack(const Sequence& s) noexcept;
    static Sequence unpack(std::uint64_t w) noexcept;
    // One sample of the envelope: returns its gain and advances `s`.
    static float step(Sequence& s) noexcept;

    void timerCallback() override;

    std::atomic<std::uint64_t> word {0};
    std::atomic<std::uint32_t> generation {0};
    std::atomic<bool> audioRunning {false};
    // Bumped by every audio block; the timer compares it between ticks.
    std::atomic<std::uint32_t> audioBlocks {0};
    std::uint32_t lastSeenAudioBlocks = 0;
    int ticksWithoutAudio = stalledTicks;

    float gains[chunkSamples] {};

    JUCE_DECLARE_NON_COPYABLE(ModeTransitionController)
};
