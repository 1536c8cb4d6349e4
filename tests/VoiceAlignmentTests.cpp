#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <gtest/gtest.h>

// The voices reach the mix with the main signal's delay: noise bursts through
// the processor in small blocks, each voice's delay measured against the input
// and compared with the delay of the main path.
TEST (VoiceAlignment, BothVoicesLineUpWithTheMainSignal)
{
    for (const int rate : { 22050, 44100, 48000, 96000 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        constexpr int blockSize = 64;
        const auto second = (size_t) rate;
        std::vector<size_t> starts;
        constexpr size_t numBursts = 16;
        for (size_t burst = 0; burst < numBursts; ++burst)
            starts.push_back (second / 4 + burst * (second * 2 / 5));
        const size_t burstLength = second / 16;
        const auto input = audio::noiseBursts (second / 4 + numBursts * second * 2 / 5 + second / 4, starts, burstLength, 7, 0.3f);

        QMQuillfenAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        const auto mainDelay = (double) (processor.getLatencySamples() - QuillfenProcessorInspector::clipperLatency (processor));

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
        EXPECT_NEAR (audio::burstEnergyDelay (input, octave1, starts), mainDelay, 0.002 * rate);
        EXPECT_NEAR (audio::burstEnergyDelay (input, octave2, starts), mainDelay, 0.005 * rate);
    }
}
