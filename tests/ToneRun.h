#pragma once

#include "AudioMeasurements.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <optional>

// A steady 110 Hz tone through a processor on two channels, block by block as
// a host runs it, for tests that change parameters while audio runs.
class ToneRun
{
public:
    using BlockProcess = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    // Prepares the processor; each block goes through processBlock unless
    // another way of running a block is given.
    explicit ToneRun (juce::AudioProcessor& processorToRun, BlockProcess blockProcess = {})
        : processor (processorToRun),
          process (blockProcess ? std::move (blockProcess) : [this] (auto& block, auto& midiIn)
                       { processor.processBlock (block, midiIn); })
    {
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Runs the tone for the given time and returns the RMS of the first output
    // channel over its last half, or nothing when a sample is not finite.
    std::optional<double> levelAfter (double seconds)
    {
        const auto blocks = (int) (seconds * sampleRate) / blockSize;
        double sum = 0.0;
        int counted = 0;

        for (int block = 0; block < blocks; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = 0.5f * (float) std::sin (audio::twoPi * 110.0 * (double) position++ / sampleRate);
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }

            process (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = buffer.getSample (0, i);
                if (! std::isfinite (sample))
                    return std::nullopt;
                if (block >= blocks / 2)
                {
                    sum += (double) sample * sample;
                    ++counted;
                }
            }
        }

        return counted > 0 ? std::sqrt (sum / counted) : 0.0;
    }

private:
    juce::AudioProcessor& processor;
    BlockProcess process;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    int64_t position = 0;
};
