#include "AllocationCounter.h"
#include "AudioMeasurements.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (RealTime, ProcessBlockAllocatesNothingWhileEveryParameterMoves)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    size_t allocations = 0;
    bool subnormalSeen = false;

    for (int block = 0; block < 200; ++block)
    {
        const float phase = (float) block / 200.0f;
        harness::setParameter (processor, ParamIDs::gain, 100.0f * phase);
        harness::setParameter (processor, ParamIDs::freq, 20.0f + 280.0f * phase);
        harness::setParameter (processor, ParamIDs::octave, (float) (block % 3));
        harness::setParameter (processor, ParamIDs::output, -24.0f + 36.0f * phase);
        harness::setParameter (processor, ParamIDs::input, 24.0f - 48.0f * phase);
        harness::setParameter (processor, ParamIDs::mix, 100.0f * (1.0f - phase));

        // Quiet tails between bursts are where subnormal numbers would appear.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, block % 20 < 5 ? 0.4f * (float) std::sin (0.03 * (block * 512 + i)) : 0.0f);

        {
            ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations += counter.getCount();
        }

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                subnormalSeen = subnormalSeen || std::fpclassify (buffer.getSample (channel, i)) == FP_SUBNORMAL;
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_FALSE (subnormalSeen);
}
