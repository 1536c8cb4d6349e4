#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"
#include "StretcherTiming.h"

#include <gtest/gtest.h>

namespace
{
    // Every band edge, the standard rates and a few odd ones across the range the shifter accepts.
    const int ratesToCheck[] = { 1000, 1234, 8000, 11025, 16000, 22050, 24000, 31999, 32000, 44100, 44101,
                                 48000, 88200, 96000, 96001, 176400, 192000, 352800, 384000 };

    class StretcherTimingAtRate : public testing::TestWithParam<int>
    {
    };
}

// The figures a voice uses match a measurement of its configuration: never a
// shorter shortfall (the FIFO would run short), and a delay within half a
// millisecond, well inside what the envelope measurement can resolve.
TEST_P (StretcherTimingAtRate, FiguresInUseMatchTheMeasurement)
{
    const int rate = GetParam();
    for (const float ratio : { 0.5f, 0.25f })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
        const auto inUse = stretcherTimingFor (rate, ratio, stretcherPrimingFor (rate));
        const auto measured = measureStretcherTiming (rate, ratio, stretcherPrimingFor (rate));

        EXPECT_GE (inUse.maxShortfall, measured.maxShortfall);
        EXPECT_LE (inUse.maxShortfall, measured.maxShortfall + 64);
        EXPECT_NEAR ((double) inUse.streamDelay, (double) measured.streamDelay, 0.0005 * rate)
            << "measured shortfall " << measured.maxShortfall << ", delay " << measured.streamDelay;
    }
}

INSTANTIATE_TEST_SUITE_P (AcceptedRates, StretcherTimingAtRate, testing::ValuesIn (ratesToCheck),
                          [] (const testing::TestParamInfo<int>& rate)
                          { return std::to_string (rate.param); });

// Priming silence only moves the stream and where the stretcher's frames fall:
// with more priming the stretcher runs that much further ahead of its input
// and its delay grows by as much (less: the reverse), give or take the scatter
// of a delay measured on noise bursts. So every stretcher of a staggered voice
// has the latency of an unstaggered one.
TEST (StretcherTiming, StaggerKeepsTheVoiceLatency)
{
    for (const int rate : { 44100, 96000, 192000 })
        for (const int voice : { 0, 1 })
        {
            const float ratio = voice == 0 ? 0.5f : 0.25f;
            const size_t usual = stretcherPrimingFor (rate);
            const auto stagger = stretcherStaggerFor (rate, voice);
            const auto plain = measureStretcherTiming (rate, ratio, usual);
            EXPECT_GT (stagger.channelLag, 0u);

            // The first channel's stretcher gets the extra priming; the second's
            // lag line holds silence in place of as much of it.
            for (const size_t priming : { usual + stagger.priming, usual + stagger.priming - stagger.channelLag })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, voice " << voice << ", priming " << priming);
                const auto staggered = measureStretcherTiming (rate, ratio, priming);
                EXPECT_EQ (staggered.maxShortfall + priming, plain.maxShortfall + usual);
                EXPECT_NEAR ((double) (staggered.maxShortfall + staggered.streamDelay), (double) (plain.maxShortfall + plain.streamDelay),
                             0.002 * rate);
            }
        }
}

// The voices reach the mix with the main signal's delay: noise bursts through
// the processor in small blocks, each voice's delay measured against the input
// and compared with the delay of the main path.
TEST (VoiceAlignment, BothVoicesLineUpWithTheMainSignal)
{
    for (const int rate : { 44100, 48000, 96000 })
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
