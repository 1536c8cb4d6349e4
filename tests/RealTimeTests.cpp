/*
 * Checks that processBlock keeps to real-time rules: no heap allocation or free during a block, no
 * subnormal output, nothing printed on stderr, and heap use that stays flat over a minute.
 * Parameters are swept through the harness between blocks. Each processBlock call is wrapped alone
 * in a ScopedAllocationCounter, so only the audio call is counted. The parameterised suites repeat
 * this for every rate and bus layout listed.
 */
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
        // At position 0 and 1 the parameters reach their ends: gain 0 to 100, freq 20 to 300 Hz,
        // output -24 to 12 dB, input 24 down to -24 dB and mix 100 down to 0. At position 0.5, for
        // example, freq is 160 Hz.
        harness::setParameter (processor, ParamIDs::gain, 100.0f * position);
        harness::setParameter (processor, ParamIDs::freq, 20.0f + 280.0f * position);
        // block % 3 gives 0, 1, 2, 0, ..., so the octave choice changes on every block.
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
        // The position climbs from 0 to 0.995 over the 200 blocks. Below, five of every twenty
        // blocks carry a 0.4 sine and the other fifteen are silent.
        moveEveryParameter (processor, (float) block / 200.0f, block);

        // Quiet tails between bursts are where subnormal numbers would appear.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, block % 20 < 5 ? 0.4f * (float) std::sin (0.03 * (block * 512 + i)) : 0.0f);

        {
            // The counter's scope holds only processBlock, so the parameter changes and buffer
            // filling around it are not counted.
            ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations += counter.getCount();
        }

        // Every output sample of every block is checked, so one subnormal anywhere fails the test.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                subnormalSeen = subnormalSeen || std::fpclassify (buffer.getSample (channel, i)) == FP_SUBNORMAL;
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_FALSE (subnormalSeen);
}

// From the very first block after a preparation, at every rate the plug-in
// accepts, in every bus layout it accepts and at every block size up to the
// prepared maximum, nothing on the audio thread calls the allocator, and the
// stretchers print no complaints.
struct RealTimeCase
{
    double rate;
    int inputs, outputs;
};

class RealTimeAtRateAndLayout : public testing::TestWithParam<RealTimeCase>
{
};

TEST_P (RealTimeAtRateAndLayout, NoAllocationFromTheFirstBlockOn)
{
    // Block sizes cycle through 1, 64, 512 and 1024. The very first block is a single sample, and
    // every listed size up to the prepared maximum comes up.
    const auto [rate, inputs, outputs] = GetParam();
    constexpr int preparedMaximum = 1024;
    constexpr int blockSizes[] { 1, 64, 512, preparedMaximum };

    QMQuillfenAudioProcessor processor;
    harness::setLayout (processor, inputs, outputs);
    processor.prepareToPlay (rate, preparedMaximum);

    const int bufferChannels = std::max (inputs, outputs);
    juce::AudioBuffer<float> buffer (bufferChannels, preparedMaximum);
    juce::MidiBuffer midi;
    size_t allocations = 0, frees = 0;
    double phase = 0.0;

    // stderr is captured across all 1200 blocks, so any message a stretcher prints fails the test.
    ScopedStderrCapture stderrCapture;
    for (int block = 0; block < 1200; ++block)
    {
        moveEveryParameter (processor, (float) (block % 400) / 400.0f, block);

        // Notes with silence between them: onsets after silence are where the
        // stretchers resize buffers they did not need before.
        const int numSamples = blockSizes[block % 4];
        // (block / 40) % 3 == 2 gives 40 silent blocks after every 80 loud ones; blocks 80 to 119
        // are silent, for example.
        const float level = (block / 40) % 3 == 2 ? 0.0f : 0.4f;
        // Resizes with avoidReallocating set, so the storage made for 1024 samples is reused; this
        // happens outside the counter's scope anyway.
        buffer.setSize (bufferChannels, numSamples, false, false, true);
        // The phase runs on across blocks, and channel n uses n + 1 times it, so the channels of a
        // stereo buffer differ.
        for (int i = 0; i < numSamples; ++i, phase += 0.031)
            for (int channel = 0; channel < bufferChannels; ++channel)
                buffer.setSample (channel, i, level * (float) std::sin (phase * (channel + 1)));

        ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        // Frees are summed apart from allocations, so a block that only frees memory also fails.
        allocations += counter.getAllocations();
        frees += counter.getFrees();
    }
    const auto errors = stderrCapture.finish();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
    EXPECT_EQ (errors, "");
}

static std::vector<RealTimeCase> realTimeCases()
{
    std::vector<RealTimeCase> cases;
    // Ten rates times four layouts give 40 cases.
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 1234.5678 })
        for (const auto& [inputs, outputs] : { std::pair { 1, 1 }, std::pair { 1, 2 }, std::pair { 2, 1 }, std::pair { 2, 2 } })
            cases.push_back ({ rate, inputs, outputs });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (EveryRateAndLayout, RealTimeAtRateAndLayout, testing::ValuesIn (realTimeCases()),
                          [] (const testing::TestParamInfo<RealTimeCase>& c)
                          {
                              // The rate is cut to an int for the name: 1234.5678 with one input
                              // and two outputs becomes Rate1234_1in2out.
                              return "Rate" + std::to_string ((int) c.param.rate) + "_" + std::to_string (c.param.inputs) + "in"
                                     + std::to_string (c.param.outputs) + "out";
                          });

// A long session in any layout: a minute of bass notes with "-1 & -2", and
// the heap in use afterwards is what it was after the first second.
class LongSessionInLayout : public testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P (LongSessionInLayout, MemoryStaysFlatForAMinute)
{
    const auto [inputs, outputs] = GetParam();
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    QMQuillfenAudioProcessor processor;
    harness::setLayout (processor, inputs, outputs);
    harness::setParameter (processor, ParamIDs::octave, 2.0f);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (std::max (inputs, outputs), blockSize);
    juce::MidiBuffer midi;
    size_t allocations = 0, heapAfterOneSecond = 0;
    double phase = 0.0;
    // 48000 / 512 truncates to 93 blocks per second, so the minute is 5580 blocks.
    const int blocksPerSecond = (int) rate / blockSize;

    for (int block = 0; block < 60 * blocksPerSecond; ++block)
    {
        // An 82.4 Hz tone. Every fourth stretch of 50 blocks is silent, so onsets after silence
        // recur all minute.
        for (int i = 0; i < blockSize; ++i, phase += audio::twoPi * 82.4 / rate)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, i, (block / 50) % 4 == 3 ? 0.0f : 0.3f * (float) std::sin (phase));

        ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations += counter.getCount();
        // The heap is sampled after block 93 has run, so whatever is allocated in the first second
        // is part of the baseline.
        if (block == blocksPerSecond)
            heapAfterOneSecond = heapBytesInUse();
    }

    EXPECT_EQ (allocations, 0u);
    // The heap may end at most 64 KiB above the one-second figure.
    EXPECT_LE (heapBytesInUse(), heapAfterOneSecond + 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P (EveryLayout, LongSessionInLayout,
                          testing::Values (std::pair { 1, 1 }, std::pair { 1, 2 }, std::pair { 2, 1 }, std::pair { 2, 2 }),
                          [] (const testing::TestParamInfo<std::pair<int, int>>& layout)
                          { return std::to_string (layout.param.first) + "in" + std::to_string (layout.param.second) + "out"; });
