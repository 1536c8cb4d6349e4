/*
 * Delays the raw input by the plug-in's latency and crossfades it against the effect's output.
 * pushInput replaces non-finite samples with zero, writes the slice into a per-channel ring, and
 * reads out what arrived `delay` samples earlier into `delayed`. mixInto then moves `position` one
 * step per sample toward the bypass target and blends the two with a raised-cosine gain. For each
 * slice, pushInput must run before mixInto. prepare resizes and clears the buffers but keeps
 * `position`.
 */
#include "AlignedBypass.h"

#include "FiniteNumber.h"

#include <algorithm>
#include <cmath>

void AlignedBypass::prepare (int numChannels, int delaySamples, int maximumBlockSize, double sampleRate)
{
    delay = std::max (0, delaySamples);
    // The ring gets at least one sample so the buffer is valid even with no delay; with a delay of
    // 0, pushInput copies straight through and never touches it.
    history.setSize (numChannels, std::max (1, delay));
    history.clear();
    delayed.setSize (numChannels, maximumBlockSize);
    delayed.clear();
    writePosition = 0;
    // For example, 0.005 s at 48 kHz is 240 samples, so each step is 1/240. At very low rates a
    // rounding to 0 is clamped to 1, making the fade a single jump.
    positionStep = 1.0f / (float) std::max (1.0, std::round (crossfadeSeconds * sampleRate));
}

void AlignedBypass::release()
{
    history.setSize (0, 0);
    delayed.setSize (0, 0);
}

void AlignedBypass::pushInput (const juce::AudioBuffer<float>& slice) noexcept
{
    const int numChannels = std::min (slice.getNumChannels(), history.getNumChannels());
    // Samples beyond the prepared block size are neither stored nor delayed.
    const int numSamples = std::min (slice.getNumSamples(), delayed.getNumSamples());
    int ringPosition = writePosition;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* input = slice.getReadPointer (channel);
        auto* ring = history.getWritePointer (channel);
        auto* output = delayed.getWritePointer (channel);
        // Every channel starts from the same position and advances the same number of steps, so
        // the value left after the loop is where all of them stopped. With no channels,
        // writePosition stays as it was.
        ringPosition = writePosition;

        for (int i = 0; i < numSamples; ++i)
        {
            // A sample that is not a finite number is silence, as in the effect.
            const float sample = isFiniteNumber (input[i]) ? input[i] : 0.0f;
            if (delay == 0)
            {
                output[i] = sample;
                continue;
            }
            // The old value is read before the slot is overwritten, so that slot holds the sample
            // pushed `delay` samples ago; with a delay of 3, a sample pushed at t comes out at t +
            // 3.
            output[i] = ring[ringPosition];
            ring[ringPosition] = sample;
            ringPosition = ringPosition + 1 == delay ? 0 : ringPosition + 1;
        }
    }

    writePosition = ringPosition;
}

float AlignedBypass::crossfadeGain() const noexcept
{
    // A raised cosine: it leaves each side without a bend, so the faded
    // signal's slope stays within what the two sides have of their own.
    if (position <= 0.0f || position >= 1.0f)
        return position <= 0.0f ? 0.0f : 1.0f;
    // At a position of 0.5 the gain is 0.5 − 0.5 · cos(π/2) = 0.5, an even mix.
    return 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * position);
}

void AlignedBypass::mixInto (juce::AudioBuffer<float>& effectOutput, bool bypassed) noexcept
{
    const float target = bypassed ? 1.0f : 0.0f;
    const int numChannels = std::min (effectOutput.getNumChannels(), delayed.getNumChannels());
    const int numSamples = std::min (effectOutput.getNumSamples(), delayed.getNumSamples());

    // The exact comparison works because stepping clamps position to exactly 0 or 1. While not
    // bypassed and fully at 0, the effect's output is left untouched.
    if (position == target)
    {
        if (bypassed)
            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::copy (effectOutput.getWritePointer (channel), delayed.getReadPointer (channel), numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // The step comes before the gain, so the first sample of a fade has already moved one step
        // away from where it started.
        position = bypassed ? std::min (1.0f, position + positionStep) : std::max (0.0f, position - positionStep);
        const float gain = crossfadeGain();
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& sample = effectOutput.getWritePointer (channel)[i];
            sample = sample * (1.0f - gain) + delayed.getSample (channel, i) * gain;
        }
    }
}
