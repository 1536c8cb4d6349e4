#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <gtest/gtest.h>

// The voices reach the mix with the main signal's delay, which is the latency
// reported to the host less the clipper's: noise bursts through the processor
// in small blocks, each voice's delay measured against the input and compared
// with the delay of the main path, at every rate the voices accept.
class VoiceAlignmentAtRate : public testing::TestWithParam<int>
{
};

TEST_P (VoiceAlignmentAtRate, BothVoicesLineUpWithTheMainSignal)
{
    const int rate = GetParam();
    constexpr int blockSize = 64;
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    const auto mainDelay = (size_t) (processor.getLatencySamples() - QuillfenProcessorInspector::clipperLatency (processor));

    // Each burst's span must hold its delayed, smeared copy: at the lowest
    // rates the delay is longer than half a second.
    const auto second = (size_t) rate;
    const size_t spacing = std::max (second * 2 / 5, mainDelay + second / 4);
    std::vector<size_t> starts;
    constexpr size_t numBursts = 16;
    for (size_t burst = 0; burst < numBursts; ++burst)
        starts.push_back (second / 4 + burst * spacing);
    const size_t burstLength = second / 16;
    const auto input = audio::noiseBursts (second / 4 + numBursts * spacing + second / 4, starts, burstLength, 7, 0.3f);

    std::vector<float> octave1, octave2;
    for (size_t position = 0; position < input.size(); position += blockSize)
    {
        const std::vector<float> block (input.begin() + (std::ptrdiff_t) position,
                                        input.begin() + (std::ptrdiff_t) std::min (position + blockSize, input.size()));
        harness::run (processor, { block, block }, blockSize);
        const auto voice1 = QuillfenProcessorInspector::octave1Voice (processor);
        const auto voice2 = QuillfenProcessorInspector::octave2Voice (processor);
        octave1.insert (octave1.end(), voice1.begin(), voice1.begin() + (std::ptrdiff_t) block.size());
        octave2.insert (octave2.end(), voice2.begin(), voice2.begin() + (std::ptrdiff_t) block.size());
    }

    // The delays of pitch-shifted noise bursts scatter by a couple of
    // milliseconds with the noise itself (more so two octaves down), hence
    // the many bursts. The voices also carry the rectified copy, which even
    // at "Drive" 0 % (30 dB under the signal) leaves a low-frequency tail
    // after each burst, more of it two octaves down.
    const double octave1Delay = audio::burstEnergyDelay (input, octave1, starts);
    const double octave2Delay = audio::burstEnergyDelay (input, octave2, starts);
    EXPECT_NEAR (octave1Delay, (double) mainDelay, 0.002 * rate) << "main path " << mainDelay << " samples";
    EXPECT_NEAR (octave2Delay, (double) mainDelay, 0.005 * rate) << "main path " << mainDelay << " samples";
}

INSTANTIATE_TEST_SUITE_P (EveryVoiceRate, VoiceAlignmentAtRate,
                          testing::Values (8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000),
                          [] (const testing::TestParamInfo<int>& rate)
                          { return std::to_string (rate.param) + "Hz"; });
