#pragma once

#include "AudioMeasurements.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// The host's bypass button pressed while audio runs, and what a listener
// measures of it: shared by the unit tests and the tests through the formats'
// wrappers, which differ only in how a block reaches the processor.
namespace bypass
{
    using Channels = std::vector<std::vector<float>>;

    // Runs one block, bypassed or not, the way the caller's host does.
    using BlockProcess = std::function<void (juce::AudioBuffer<float>&, bool bypassed)>;

    // Whether the bypass is on for the block that starts at a sample position.
    using Schedule = std::function<bool (size_t position)>;

    struct Layout
    {
        int inputs, outputs;
    };

    // The crossfade's length, as the README states it.
    constexpr double switchSeconds = 0.005;

    // Runs the input channels in blocks and returns the output channels.
    inline Channels run (const BlockProcess& process, Layout layout, const Channels& input, int blockSize, const Schedule& bypassedAt)
    {
        const int bufferChannels = std::max (layout.inputs, layout.outputs);
        const size_t length = input.front().size();
        Channels output ((size_t) layout.outputs, std::vector<float> (length));
        juce::AudioBuffer<float> buffer (bufferChannels, blockSize);

        for (size_t position = 0; position < length; position += (size_t) blockSize)
        {
            const int count = (int) std::min ((size_t) blockSize, length - position);
            buffer.setSize (bufferChannels, count, false, false, true);
            buffer.clear();
            for (int channel = 0; channel < layout.inputs && channel < (int) input.size(); ++channel)
                buffer.copyFrom (channel, 0, input[(size_t) channel].data() + position, count);

            process (buffer, bypassedAt (position));

            for (size_t channel = 0; channel < output.size(); ++channel)
                std::copy_n (buffer.getReadPointer ((int) channel), count, output[channel].data() + position);
        }
        return output;
    }

    // The input channel each output channel plays: a mono input plays from
    // every output, as the effect does.
    inline size_t sourceOf (Layout layout, size_t outputChannel) { return layout.inputs == 1 ? 0 : outputChannel; }

    inline Channels tone (Layout layout, double sampleRate, size_t length, size_t stopAt)
    {
        auto signal = audio::sine (110.0, sampleRate, length, 0.5f);
        std::fill (signal.begin() + (std::ptrdiff_t) std::min (stopAt, length), signal.end(), 0.0f);
        return Channels ((size_t) layout.inputs, signal);
    }

    struct ImpulseArrival
    {
        size_t position; // of the output's largest sample
        float height; // that sample
        float largestElsewhere;
    };

    // Bypassed from the first block, an impulse of its own height on each
    // input channel (0.8, then -0.5) at `at`; what each output channel shows.
    inline std::vector<ImpulseArrival> bypassedImpulse (const BlockProcess& process, Layout layout, int blockSize, size_t at, size_t length)
    {
        const float heights[] { 0.8f, -0.5f };
        Channels input ((size_t) layout.inputs, std::vector<float> (length, 0.0f));
        for (size_t channel = 0; channel < input.size(); ++channel)
            input[channel][at] = heights[channel % 2];

        const auto output = run (process, layout, input, blockSize, [] (size_t)
                                 { return true; });

        std::vector<ImpulseArrival> arrivals;
        for (const auto& channel : output)
        {
            const auto peak = (size_t) std::distance (channel.begin(), std::max_element (channel.begin(), channel.end(), [] (float a, float b)
                                                                                         { return std::abs (a) < std::abs (b); }));
            float elsewhere = 0.0f;
            for (size_t i = 0; i < channel.size(); ++i)
                if (i != peak)
                    elsewhere = std::max (elsewhere, std::abs (channel[i]));
            arrivals.push_back ({ peak, channel[peak], elsewhere });
        }
        return arrivals;
    }

    // A tone that stops as the bypass goes on; after `silentSeconds` of
    // silence the bypass goes off. Returns the largest output sample in the
    // half second after that: anything there comes from before the bypass.
    inline float largestAfterReleaseFollowingSilence (const BlockProcess& process, Layout layout, double sampleRate, int blockSize,
                                                      double silentSeconds)
    {
        const auto onBlock = [&] (double seconds)
        { return (size_t) (seconds * sampleRate) / (size_t) blockSize * (size_t) blockSize; };
        const size_t pressed = onBlock (0.5), released = onBlock (0.5 + silentSeconds), end = onBlock (1.0 + silentSeconds);

        const auto output = run (process, layout, tone (layout, sampleRate, end, pressed), blockSize,
                                 [&] (size_t position)
                                 { return position >= pressed && position < released; });

        float largest = 0.0f;
        for (const auto& channel : output)
            for (size_t i = released; i < end; ++i)
                largest = std::max (largest, std::abs (channel[i]));
        return largest;
    }

    struct SwitchMeasures
    {
        double largestStepAtSwitches, largestStepElsewhere;
        double quietestLevelAtSwitches, quietestLevelElsewhere; // RMS over 20 ms windows
    };

    // A steady tone with the bypass on from 1 s to 1.5 s: the largest
    // sample-to-sample step and the lowest level where the output switches
    // sides, and on the steady stretches of both sides between.
    inline SwitchMeasures switchingWithATone (const BlockProcess& process, Layout layout, double sampleRate, int blockSize)
    {
        const auto onBlock = [&] (double seconds)
        { return (size_t) (seconds * sampleRate) / (size_t) blockSize * (size_t) blockSize; };
        const size_t settled = onBlock (0.5), pressed = onBlock (1.0), released = onBlock (1.5), end = onBlock (2.0);
        const auto output = run (process, layout, tone (layout, sampleRate, end, end), blockSize,
                                 [&] (size_t position)
                                 { return position >= pressed && position < released; });

        // The crossfade, and a window's length either side of it.
        const auto window = (size_t) (0.02 * sampleRate);
        const auto fade = (size_t) std::ceil (switchSeconds * sampleRate);
        const auto atSwitch = [&] (size_t i)
        {
            for (const size_t at : { pressed, released })
                if (i + window >= at && i < at + fade + window)
                    return true;
            return false;
        };

        SwitchMeasures measures { 0.0, 0.0, 1.0e9, 1.0e9 };
        for (const auto& channel : output)
            for (size_t i = settled; i + window < end; ++i)
            {
                const double step = std::abs ((double) channel[i] - channel[i - 1]);
                auto& largest = atSwitch (i) ? measures.largestStepAtSwitches : measures.largestStepElsewhere;
                largest = std::max (largest, step);
                if (i % (window / 20) == 0)
                {
                    const double level = audio::rms (channel.data() + i, window);
                    auto& quietest = atSwitch (i) ? measures.quietestLevelAtSwitches : measures.quietestLevelElsewhere;
                    quietest = std::min (quietest, level);
                }
            }
        return measures;
    }
}
