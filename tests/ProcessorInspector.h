/*
 * Gives the tests direct read access to the processor's internals: filter coefficients, delay-line
 * settings, shifter latencies and pointers, the clipper's oversampling latency and the work
 * buffers. It also has one write, which puts a NaN into the main delay line. Every method is
 * static and takes the processor, and most return copies, so a test holds values rather than
 * references into the processor's state.
 */
#pragma once

#include "PluginProcessor.h"

#include <limits>

// Read access to the processor's filter and delay state for the tests.
struct QuillfenProcessorInspector
{
    static std::vector<float> highPassCoefficients (const QMQuillfenAudioProcessor& p, size_t channel)
    {
        // Returns a copy of the coefficient array, so later coefficient updates in the processor
        // do not change what the test holds.
        return copy (*p.highPassFilters[channel].state);
    }

    static std::vector<float> octave1LowPassCoefficients (const QMQuillfenAudioProcessor& p, size_t channel)
    {
        return copy (*p.octave1LowPass[channel].state);
    }

    static std::vector<float> octave2LowPassCoefficients (const QMQuillfenAudioProcessor& p, size_t channel)
    {
        return copy (*p.octave2LowPass[channel].state);
    }

    static float mainDelay (const QMQuillfenAudioProcessor& p, size_t channel) { return p.mainDelays[channel].getDelay(); }
    static float octave1Delay (const QMQuillfenAudioProcessor& p, size_t channel) { return p.octave1Delays[channel].getDelay(); }
    static float octave2Delay (const QMQuillfenAudioProcessor& p, size_t channel) { return p.octave2Delays[channel].getDelay(); }
    // Reads the maximum from channel 0's main delay line only.
    static int maximumDelay (const QMQuillfenAudioProcessor& p) { return p.mainDelays[0].getMaximumDelayInSamples(); }

    // These dereference the shifter pointers, so they need hasShifters to be true. Below or above
    // the shifter's rates, the pointers are empty.
    static size_t octave1Latency (const QMQuillfenAudioProcessor& p) { return p.octave1Shifter->getLatencyInSamples(); }
    static size_t octave2Latency (const QMQuillfenAudioProcessor& p) { return p.octave2Shifter->getLatencyInSamples(); }
    static bool hasShifters (const QMQuillfenAudioProcessor& p) { return p.octave1Shifter != nullptr && p.octave2Shifter != nullptr; }
    static const FastRubberBandPitchShifter* octave1Shifter (const QMQuillfenAudioProcessor& p) { return p.octave1Shifter.get(); }
    static int clipperLatency (const QMQuillfenAudioProcessor& p) { return (int) p.clipperOversampling.getLatencyInSamples(); }

    // Leaves a NaN in the main signal's delay line, as a stage whose state has gone bad.
    static void poisonMainDelay (QMQuillfenAudioProcessor& p)
    {
        p.mainDelays[0].pushSample (0, std::numeric_limits<float>::quiet_NaN());
    }

    // The voices as the last block left them: shifted, low-passed and aligned, before their levels.
    static std::vector<float> octave1Voice (const QMQuillfenAudioProcessor& p) { return channelZero (p.octave1Buffer); }
    static std::vector<float> octave2Voice (const QMQuillfenAudioProcessor& p) { return channelZero (p.octave2Buffer); }

    static std::array<int, 2> bufferShape (const juce::AudioBuffer<float>& buffer) { return { buffer.getNumChannels(), buffer.getNumSamples() }; }
    // Each shape is {channels, samples}, always in the order octave 1, octave 2, rectifier, dry;
    // tests index into this order.
    static std::vector<std::array<int, 2>> workBufferShapes (const QMQuillfenAudioProcessor& p)
    {
        return { bufferShape (p.octave1Buffer), bufferShape (p.octave2Buffer), bufferShape (p.rectifierBuffer), bufferShape (p.dryBuffer) };
    }

private:
    static std::vector<float> channelZero (const juce::AudioBuffer<float>& buffer)
    {
        // Copies channel 0 for the buffer's current sample count; the buffer needs at least one
        // channel.
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }

    static std::vector<float> copy (const juce::dsp::IIR::Coefficients<float>& c)
    {
        return { c.coefficients.begin(), c.coefficients.end() };
    }
};
