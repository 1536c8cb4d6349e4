#include "AudioMeasurements.h"
#include "FastRubberBandPitchShifter.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <rubberband/RubberBandStretcher.h>

#include <gtest/gtest.h>

#include <cstdio>

// The voices reach the mix with the main signal's delay, which is the latency
// reported to the host less the clipper's: noise bursts through the processor
// in small blocks, each voice's delay measured against the input and compared
// with the delay of the main path, at every rate the voices accept.
namespace
{
    struct VoiceDelays
    {
        int latency;
        double mainPath, octave1, octave2;
    };

    VoiceDelays measureVoiceDelays (int rate, size_t numBursts)
    {
        constexpr int blockSize = 64;
        QMQuillfenAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        const auto mainDelay = (size_t) (processor.getLatencySamples() - QuillfenProcessorInspector::clipperLatency (processor));

        // Each burst's span must hold its delayed, smeared copy: at the lowest
        // rates the delay is longer than half a second.
        const auto second = (size_t) rate;
        const size_t spacing = std::max (second * 2 / 5, mainDelay + second / 4);
        std::vector<size_t> starts;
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
        return { processor.getLatencySamples(), (double) mainDelay, audio::burstEnergyDelay (input, octave1, starts), audio::burstEnergyDelay (input, octave2, starts) };
    }
}

class VoiceAlignmentAtRate : public testing::TestWithParam<int>
{
};

TEST_P (VoiceAlignmentAtRate, BothVoicesLineUpWithTheMainSignal)
{
    const int rate = GetParam();

    // The delays of pitch-shifted noise bursts scatter by a couple of
    // milliseconds with the noise itself (more so two octaves down), hence
    // the many bursts. The voices also carry the rectified copy, which even
    // at "Drive" 0 % (30 dB under the signal) leaves a low-frequency tail
    // after each burst, more of it two octaves down. Below 22.05 kHz the
    // engine's windows smear a burst over more than half a second, so the
    // delays scatter more there, and those rates, cheap to run, take more bursts.
    const auto delays = measureVoiceDelays (rate, rate < 22050 ? 48 : 16);
    EXPECT_NEAR (delays.octave1, delays.mainPath, 0.002 * rate) << "main path " << delays.mainPath << " samples";
    EXPECT_NEAR (delays.octave2, delays.mainPath, 0.005 * rate) << "main path " << delays.mainPath << " samples";
}

INSTANTIATE_TEST_SUITE_P (EveryVoiceRate, VoiceAlignmentAtRate,
                          testing::Values (8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000,
                                           // Between the measured rows and on both sides of every change
                                           // of the engine's options or of its rate's divisor.
                                           12000, 20000, 24000, 28000, 30000, 31999, 37800, 50000, 60000, 64000, 70000, 84000,
                                           8192, 8193, 16384, 16385, 32768, 32769, 65536, 65537, 88199,
                                           128000, 176399, 352799, 352800),
                          [] (const testing::TestParamInfo<int>& rate)
                          { return std::to_string (rate.param) + "Hz"; });

// Prints the shifter's lag table measured afresh, one row per engine rate it
// lists, in its own format, to replace the table after a change of the pitch
// library or of the stretchers' options:
//   quillfen_tests --gtest_also_run_disabled_tests --gtest_filter='VoiceLagTable.*'
// Each figure is the table's own corrected by the delay measured through the
// processor (many bursts, so the noise's scatter averages out); a row comes
// out unchanged, to the measurement's scatter, when the table is right.
// Every change of the options and every step of the library's window sizes
// needs rows on both sides.
TEST (VoiceLagTable, DISABLED_PrintRows)
{
    using Stretcher = RubberBand::RubberBandStretcher;
    // The table's rows, then engines at a divided host rate, whose figures
    // match the undivided rate's to the measurement's scatter.
    for (const int rate : { 8000, 8192, 8193, 11025, 16000, 16384, 16385, 22050, 24000, 28000, 31999, 32000, 32768, 32769,
                            37800, 44100, 48000, 56000, 64000, 65536, 65537, 72000, 80000, 88199,
                            88200, 96000, 176400, 192000, 352800, 384000 })
    {
        const auto delays = measureVoiceDelays (rate, 48);
        const int engineRate = FastRubberBandPitchShifter::engineRateFor (rate);
        const double divisor = FastRubberBandPitchShifter::rateDivisorFor (rate);
        double corrected[2];
        for (const int voice : { 0, 1 })
        {
            const float ratio = voice == 0 ? FastRubberBandPitchShifter::oneOctaveDown : FastRubberBandPitchShifter::twoOctavesDown;
            Stretcher stretcher ((size_t) engineRate, 1, (Stretcher::Options) FastRubberBandPitchShifter::stretcherOptionsFor (engineRate, ratio), 1.0, 1.0);
            stretcher.setPitchScale (ratio);
            const auto span = (double) (stretcher.getStartDelay() - stretcher.getPreferredStartPad());
            const double error = (voice == 0 ? delays.octave1 : delays.octave2) - delays.mainPath;
            corrected[voice] = FastRubberBandPitchShifter::lagFactorFor (engineRate, ratio) + error / divisor / span;
        }
        std::printf ("        { %d, %.4f, %.4f }, // host %d Hz, latency %d samples\n", engineRate, corrected[0], corrected[1], rate, delays.latency);
        std::fflush (stdout);
    }
}
