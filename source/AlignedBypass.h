#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The host's bypass: the input as it arrived, delayed by the plug-in's
// latency, so that a bypassed track stays where the host's delay compensation
// puts it. The effect keeps running underneath, so whenever the bypass
// switches, its output and the delayed input are current and lined up, and a
// short crossfade between them is all it takes.
class AlignedBypass
{
public:
    static constexpr double crossfadeSeconds = 0.005;

    // Allocates: call while no block is processed. Where the crossfade
    // stands is kept, so a host that prepares again while bypassed stays
    // bypassed without a fade.
    void prepare (int numChannels, int delaySamples, int maximumBlockSize, double sampleRate);
    void release();

    // Stores a slice of input (up to the prepared block size and channels)
    // before the effect changes it, and takes out what arrived one delay
    // earlier, for mixInto.
    void pushInput (const juce::AudioBuffer<float>& slice) noexcept;

    // Mixes the delayed input of the last pushed slice into the effect's
    // output of it: nothing while the effect is heard alone and stays so.
    void mixInto (juce::AudioBuffer<float>& effectOutput, bool bypassed) noexcept;

private:
    float crossfadeGain() const noexcept;

    juce::AudioBuffer<float> history; // the last `delay` input samples of each channel, a ring
    juce::AudioBuffer<float> delayed; // the last pushed slice's input, one delay earlier
    int delay = 0;
    int writePosition = 0;
    float position = 0.0f; // 0: the effect alone, 1: the delayed input alone
    float positionStep = 1.0f;
};
