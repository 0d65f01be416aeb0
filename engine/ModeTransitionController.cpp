#include "engine/ModeTransitionController.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int stateBits = 3;
constexpr int counterBits = 21;
constexpr int fadeBits = 18;
constexpr int silenceBits = 21;
constexpr int counterShift = stateBits;
constexpr int fadeShift = counterShift + counterBits;
constexpr int silenceShift = fadeShift + fadeBits;

constexpr std::uint64_t mask(int bits) { return (std::uint64_t {1} << bits) - 1; }
} // namespace

ModeTransitionController::ModeTransitionController()
{
    // The timer runs for the controller's whole life: a start may come from
    // any thread (host automation on the audio thread among them) and must not
    // have to start a timer there. An idle tick does nothing.
    startTimer(timerPeriodMs);
}

ModeTransitionController::~ModeTransitionController()
{
    applyCallback = nullptr;
    stopTimer();
}

std::uint64_t ModeTransitionController::pack(const Sequence& s) noexcept
{
    return (static_cast<std::uint64_t>(s.state) & mask(stateBits))
           | ((static_cast<std::uint64_t>(s.counter) & mask(counterBits)) << counterShift)
           | ((static_cast<std::uint64_t>(s.fadeLength) & mask(fadeBits)) << fadeShift)
           | ((static_cast<std::uint64_t>(s.silenceLength) & mask(silenceBits)) << silenceShift);
}

ModeTransitionController::Sequence ModeTransitionController::unpack(std::uint64_t w) noexcept
{
    Sequence s;
    s.state = static_cast<int>(w & mask(stateBits));
    s.counter = static_cast<int>((w >> counterShift) & mask(counterBits));
    s.fadeLength = static_cast<int>((w >> fadeShift) & mask(fadeBits));
    s.silenceLength = static_cast<int>((w >> silenceShift) & mask(silenceBits));
    return s;
}

float ModeTransitionController::step(Sequence& s) noexcept
{
    const int fade = std::max(1, s.fadeLength);
    switch (s.state)
    {
        case fadeOut:
        {
            const float g = 1.0f - static_cast<float>(s.counter) / static_cast<float>(fade);
            if (++s.counter >= fade)
            {
                s.state = apply;
                s.counter = 0;
            }
            return std::max(0.0f, g);
        }
        case apply:
            return 0.0f;
        case silence:
            if (++s.counter >= s.silenceLength)
            {
                s.state = fadeIn;
                s.counter = 0;
            }
            return 0.0f;
        case fadeIn:
        {
            const float g = static_cast<float>(s.counter) / static_cast<float>(fade);
            if (++s.counter >= fade)
            {
                s.state = idle;
                s.counter = 0;
            }
            return std::min(1.0f, g);
        }
        default:
            return 1.0f;
    }
}

void ModeTransitionController::startTransition(int fadeSamples, int silenceSamples) noexcept
{
    const int fade = std::clamp(fadeSamples, 1, maxFadeLength);
    const int quiet = std::clamp(silenceSamples, 0, maxSilenceLength);

    generation.fetch_add(1, std::memory_order_acq_rel);
    audioRunning.store(false);

    auto w = word.load();
    for (;;)
    {
        const auto old = unpack(w);
        // Gain in force now; the new fade-out starts there.
        float gain = 1.0f;
        const int oldFade = std::max(1, old.fadeLength);
        switch (old.state)
        {
            case fadeOut: gain = 1.0f - static_cast<float>(old.counter) / static_cast<float>(oldFade); break;
            case apply:
            case silence: gain = 0.0f; break;
            case fadeIn: gain = static_cast<float>(old.counter) / static_cast<float>(oldFade); break;
            default: gain = 1.0f; break;
        }
        gain = std::clamp(gain, 0.0f, 1.0f);

        Sequence s;
        s.state = fadeOut;
        s.fadeLength = fade;
        s.silenceLength = quiet;
        s.counter = std::clamp(static_cast<int>(std::lround((1.0f - gain) * static_cast<float>(fade))), 0, fade);
        if (word.compare_exchange_weak(w, pack(s)))
            break;
    }
}

void ModeTransitionController::resetToIdle(int fadeSamples, int silenceSamples) noexcept
{
    Sequence s;
    s.fadeLength = std::clamp(fadeSamples, 0, maxFadeLength);
    s.silenceLength = std::clamp(silenceSamples, 0, maxSilenceLength);
    word.store(pack(s));
    audioRunning.store(false);
}

bool ModeTransitionController::markApplied(std::uint32_t generationWhenTaken) noexcept
{
    auto w = word.load();
    for (;;)
    {
        auto s = unpack(w);
        if (s.state != apply || generation.load(std::memory_order_acquire) != generationWhenTaken)
            return false;
        s.state = silence;
        s.counter = 0;
        if (word.compare_exchange_weak(w, pack(s)))
            return true;
    }
}

bool ModeTransitionController::process(float* const* channels, int numChannels, int numSamples) noexcept
{
    audioBlocks.fetch_add(1, std::memory_order_relaxed);
    if (unpack(word.load()).state == idle)
        return false;

    audioRunning.store(true);

    bool enteredApply = false;
    int endState = idle;
    for (int offset = 0; offset < numSamples; offset += chunkSamples)
    {
        const int n = std::min(chunkSamples, numSamples - offset);
        bool entered = false;
        Sequence s;
        auto w = word.load();
        for (;;)
        {
            s = unpack(w);
            entered = false;
            for (int i = 0; i < n; ++i)
            {
                const int before = s.state;
                gains[i] = step(s);
                entered = entered || (before == fadeOut && s.state == apply);
            }
            if (word.compare_exchange_weak(w, pack(s)))
                break;
        }
        enteredApply = enteredApply || entered;
        endState = s.state;

        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + offset;
            for (int i = 0; i < n; ++i)
                x[i] *= gains[i];
        }
    }
    return enteredApply && endState == apply;
}

void ModeTransitionController::tick()
{
    // Whether the host calls the audio loop is judged from the blocks it ran,
    // never from the moment of a start: a tick between a start and the next
    // block must not step the fade-out (the output would jump).
    const auto blocks = audioBlocks.load(std::memory_order_relaxed);
    if (blocks != lastSeenAudioBlocks)
    {
        lastSeenAudioBlocks = blocks;
        ticksWithoutAudio = 0;
    }
    else if (ticksWithoutAudio < stalledTicks)
    {
        ++ticksWithoutAudio;
    }

    const auto now = unpack(word.load());
    if (now.state == idle)
        return;

    // A host that stops calling the audio loop in the middle of a fade-out
    // would otherwise hold queued work (a file the user picked) forever.
    if (now.state == fadeOut && isHostStopped())
    {
        auto w = word.load();
        for (;;)
        {
            auto s = unpack(w);
            for (int i = 0; i < timerStepSamples && s.state == fadeOut; ++i)
                step(s);
            if (word.compare_exchange_weak(w, pack(s)))
                break;
        }
    }

    // The fade-out has ended (here or on the audio thread): the work is
    // applied. Asking again while it waits costs nothing and keeps a start
    // from ever being lost. Silence and fade-in wait for the audio loop.
    if (getState() == apply && applyCallback)
        applyCallback();
}

void ModeTransitionController::timerCallback()
{
    tick();
}

int ModeTransitionController::getFadeCounter() const noexcept
{
    const auto s = unpack(word.load());
    return s.state == fadeOut || s.state == fadeIn ? s.counter : 0;
}

int ModeTransitionController::getSilenceCounter() const noexcept
{
    const auto s = unpack(word.load());
    return s.state == silence ? s.counter : 0;
}
