#include "AllocationCounter.h"
#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Sweeps every parameter across its range as `position` goes from 0 to 1,
    // stepping "octave" through its choices block by block.
    void moveEveryParameter (QMQuillfenAudioProcessor& processor, float position, int block)
    {
        harness::setParameter (processor, ParamIDs::gain, 100.0f * position);
        harness::setParameter (processor, ParamIDs::freq, 20.0f + 280.0f * position);
        harness::setParameter (processor, ParamIDs::octave, (float) (block % 3));
        harness::setParameter (processor, ParamIDs::output, -24.0f + 36.0f * position);
        harness::setParameter (processor, ParamIDs::input, 24.0f - 48.0f * position);
        harness::setParameter (processor, ParamIDs::mix, 100.0f * (1.0f - position));
    }
}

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
        moveEveryParameter (processor, (float) block / 200.0f, block);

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

// From the very first block after a preparation, at every rate the plug-in
// accepts and at every block size up to the prepared maximum, nothing on the
// audio thread calls the allocator, and the stretchers print no complaints.
class RealTimeAtRate : public testing::TestWithParam<double>
{
};

TEST_P (RealTimeAtRate, NoAllocationFromTheFirstBlockOn)
{
    const double rate = GetParam();
    constexpr int preparedMaximum = 1024;
    constexpr int blockSizes[] { 1, 64, 512, preparedMaximum };

    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (rate, preparedMaximum);

    juce::AudioBuffer<float> buffer (2, preparedMaximum);
    juce::MidiBuffer midi;
    size_t allocations = 0, frees = 0;
    double phase = 0.0;

    ScopedStderrCapture stderrCapture;
    for (int block = 0; block < 2000; ++block)
    {
        moveEveryParameter (processor, (float) (block % 400) / 400.0f, block);

        // Notes with silence between them: onsets after silence are where the
        // stretchers resize buffers they did not need before.
        const int numSamples = blockSizes[block % 4];
        const float level = (block / 40) % 3 == 2 ? 0.0f : 0.4f;
        buffer.setSize (2, numSamples, false, false, true);
        for (int i = 0; i < numSamples; ++i, phase += 0.031)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, level * (float) std::sin (phase * (channel + 1)));

        ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations += counter.getAllocations();
        frees += counter.getFrees();
    }
    const auto errors = stderrCapture.finish();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
    EXPECT_EQ (errors, "");
}

INSTANTIATE_TEST_SUITE_P (EveryAcceptedRate, RealTimeAtRate,
                          testing::Values (8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 1234.5678),
                          [] (const testing::TestParamInfo<double>& rate)
                          { return "Rate" + std::to_string ((int) rate.param); });
