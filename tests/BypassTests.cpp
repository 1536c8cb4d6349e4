#include "AllocationCounter.h"
#include "BypassScenarios.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

// The host's bypass button: the dry input at the reported latency, an effect
// that stays current underneath, and switches that neither click nor replay.
namespace
{
    bypass::BlockProcess processorBlocks (QMQuillfenAudioProcessor& processor)
    {
        return [&processor] (juce::AudioBuffer<float>& buffer, bool bypassed)
        {
            juce::MidiBuffer midi;
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        };
    }

    // Settings far from neutral, which the bypassed signal must not show.
    void setEverythingAwayFromNeutral (QMQuillfenAudioProcessor& processor)
    {
        harness::setParameter (processor, ParamIDs::input, 12.0f);
        harness::setParameter (processor, ParamIDs::gain, 80.0f);
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        harness::setParameter (processor, ParamIDs::mix, 70.0f);
        harness::setParameter (processor, ParamIDs::output, -9.0f);
    }
}

TEST (Bypass, AnImpulseComesOutAtTheReportedLatencyAtUnityGain)
{
    struct Case
    {
        double rate;
        bypass::Layout layout;
        int preparedBlock, block;
    };
    const Case cases[] = {
        { 48000.0, { 2, 2 }, 512, 512 },
        { 44100.0, { 1, 2 }, 64, 37 },
        { 96000.0, { 2, 1 }, 1024, 65536 }, // longer than prepared: sliced
        { 48000.0, { 1, 1 }, 512, 1 },
        { 8000.0, { 2, 2 }, 256, 100 },
        { 192000.0, { 1, 2 }, 4096, 4096 },
        { 4000.0, { 2, 2 }, 512, 512 }, // no voices at this rate: only the clipper's latency
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.layout.inputs << " in " << c.layout.outputs
                                         << " out, blocks of " << c.block << " prepared for " << c.preparedBlock);
        QMQuillfenAudioProcessor processor;
        harness::setLayout (processor, c.layout.inputs, c.layout.outputs);
        setEverythingAwayFromNeutral (processor);
        processor.prepareToPlay (c.rate, c.preparedBlock);
        const auto latency = (size_t) processor.getLatencySamples();

        const size_t at = (size_t) (0.05 * c.rate);
        const auto arrivals = bypass::bypassedImpulse (processorBlocks (processor), c.layout, c.block, at, at + latency + 1000);

        ASSERT_EQ (arrivals.size(), (size_t) c.layout.outputs);
        const float heights[] { 0.8f, -0.5f };
        for (size_t channel = 0; channel < arrivals.size(); ++channel)
        {
            SCOPED_TRACE (testing::Message() << "output channel " << channel);
            EXPECT_EQ (arrivals[channel].position, at + latency);
            EXPECT_EQ (arrivals[channel].height, heights[bypass::sourceOf (c.layout, channel)]);
            EXPECT_LT (arrivals[channel].largestElsewhere, 1.0e-6f);
        }
    }
}

// While bypassed the effect runs on, so after a silence it holds nothing from
// before the bypass; it used to replay the first latency's worth of it.
TEST (Bypass, NothingFromBeforeTheBypassComesBackAfterASilence)
{
    const struct
    {
        double rate;
        bypass::Layout layout;
    } cases[] = { { 48000.0, { 2, 2 } }, { 44100.0, { 1, 2 } }, { 96000.0, { 1, 1 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.layout.inputs << " in " << c.layout.outputs << " out");
        QMQuillfenAudioProcessor processor;
        harness::setLayout (processor, c.layout.inputs, c.layout.outputs);
        setEverythingAwayFromNeutral (processor);
        processor.prepareToPlay (c.rate, 512);

        // Long enough for the effect's own tail to die away (it takes most of a second).
        const auto silentSeconds = processor.getLatencySamples() / c.rate + 1.5;
        const auto largest = bypass::largestAfterReleaseFollowingSilence (processorBlocks (processor), c.layout, c.rate, 512, silentSeconds);
        EXPECT_LT (audio::toDecibels (largest), -90.0);
    }
}

// Both ways, the output's steps where it switches stay within those of the
// tone through the effect and bypassed, and its level does not dip, whether
// the effect is louder than the dry signal, quieter, or much the same.
TEST (Bypass, SwitchingWithAToneNeitherClicksNorDips)
{
    const struct
    {
        const char* name;
        float octave, drive, mix, output;
        double rate;
        bypass::Layout layout;
    } cases[] = {
        { "defaults", 0.0f, 0.0f, 100.0f, 0.0f, 48000.0, { 2, 2 } },
        { "both voices, full drive", 2.0f, 100.0f, 100.0f, 0.0f, 48000.0, { 2, 2 } },
        { "quieter than dry", 2.0f, 50.0f, 100.0f, -24.0f, 44100.0, { 1, 2 } },
        { "dry only", 0.0f, 0.0f, 0.0f, -6.0f, 96000.0, { 2, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QMQuillfenAudioProcessor processor;
        harness::setLayout (processor, c.layout.inputs, c.layout.outputs);
        harness::setParameter (processor, ParamIDs::octave, c.octave);
        harness::setParameter (processor, ParamIDs::gain, c.drive);
        harness::setParameter (processor, ParamIDs::mix, c.mix);
        harness::setParameter (processor, ParamIDs::output, c.output);
        processor.prepareToPlay (c.rate, 512);

        const auto measures = bypass::switchingWithATone (processorBlocks (processor), c.layout, c.rate, 512);
        EXPECT_LE (measures.largestStepAtSwitches, measures.largestStepElsewhere);
        EXPECT_GE (measures.quietestLevelAtSwitches, 0.9 * measures.quietestLevelElsewhere);
    }
}

TEST (Bypass, NothingIsAllocatedWhileBypassedOrSwitching)
{
    const struct
    {
        double rate;
        bypass::Layout layout;
    } cases[] = { { 48000.0, { 2, 2 } }, { 44100.0, { 1, 2 } }, { 96000.0, { 2, 1 } }, { 8000.0, { 1, 1 } }, { 192000.0, { 2, 2 } } };
    constexpr int preparedMaximum = 1024;
    constexpr int blockSizes[] { 1, 64, 512, preparedMaximum, 4 * preparedMaximum + 3 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.layout.inputs << " in " << c.layout.outputs << " out");
        QMQuillfenAudioProcessor processor;
        harness::setLayout (processor, c.layout.inputs, c.layout.outputs);
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        processor.prepareToPlay (c.rate, preparedMaximum);

        const int bufferChannels = std::max (c.layout.inputs, c.layout.outputs);
        juce::AudioBuffer<float> buffer (bufferChannels, blockSizes[4]);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        double phase = 0.0;

        // Bypassed from the first block, then switching every 7 blocks, so
        // that switches meet every block size, one longer than prepared too.
        for (int block = 0; block < 150; ++block)
        {
            const int numSamples = blockSizes[block % 5];
            buffer.setSize (bufferChannels, numSamples, false, false, true);
            for (int i = 0; i < numSamples; ++i, phase += 0.031)
                for (int channel = 0; channel < bufferChannels; ++channel)
                    buffer.setSample (channel, i, 0.4f * (float) std::sin (phase));

            ScopedAllocationCounter counter;
            if ((block / 7) % 2 == 0)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            allocations += counter.getCount();
        }
        EXPECT_EQ (allocations, 0u);
    }
}
