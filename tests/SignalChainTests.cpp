/*
 * Runs the whole processor on generated signals and checks what reaches the output: exact
 * repeatability, channel layouts, voice and drive levels, dry/wet alignment to the reported
 * latency, output bounds, parameter timing, non-finite input, block size and real-time allocation.
 * Each test builds its own processor, sets parameters through the harness and only then calls
 * prepareToPlay. Audio goes in either block by block through processBlock or in one call to
 * harness::run at a given block size. Expected levels are scaled by harness::limiterMakeUp, the
 * gain the output stage applies to what passes through it.
 */
#include "AllocationCounter.h"
#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using Channels = std::vector<std::vector<float>>;

    using harness::limiterMakeUp;

    // Largest absolute sample from index `from` to the end; returns 0 for an empty vector or when
    // `from` is past the end.
    float peakOf (const std::vector<float>& x, size_t from = 0)
    {
        float peak = 0.0f;
        for (size_t i = from; i < x.size(); ++i)
            peak = std::max (peak, std::abs (x[i]));
        return peak;
    }

    // Gives a processor prepared at the given rate and block size (48 kHz and 512 by default) with
    // its parameters left at their defaults.
    std::unique_ptr<QMQuillfenAudioProcessor> preparedProcessor (double rate = 48000.0, int block = 512)
    {
        auto processor = std::make_unique<QMQuillfenAudioProcessor>();
        processor->prepareToPlay (rate, block);
        return processor;
    }

    // Amplitude of `frequency` over the last half second of a signal.
    double amplitudeInTail (const std::vector<float>& x, double frequency, double rate)
    {
        // Half a second of samples, 24000 at 48 kHz; the signal must be at least that long, or the
        // pointer below starts before its data.
        const size_t count = (size_t) rate / 2;
        return audio::amplitudeAt (x.data() + x.size() - count, count, frequency, rate);
    }
}

// `first` and `second` are overwritten each round, so only the last block is compared, but that
// block carries whatever state the seven earlier empty blocks could have disturbed. The comparison
// is exact.
TEST (SignalChain, ZeroSampleBlockChangesNothing)
{
    auto withEmptyBlocks = preparedProcessor();
    auto plain = preparedProcessor();
    const auto input = audio::sine (220.0, 48000.0, 512);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    Channels first, second;
    for (int block = 0; block < 8; ++block)
    {
        withEmptyBlocks->processBlock (empty, midi);
        first = harness::run (*withEmptyBlocks, { input, input }, 512);
        second = harness::run (*plain, { input, input }, 512);
    }
    EXPECT_EQ (first, second);
}

TEST (SignalChain, MonoStereoAndMixedLayoutsProduceTheEffect)
{
    struct Case
    {
        int inputs, outputs;
    };
    // Every pairing of one and two inputs and outputs, including the two mixed ones.
    for (const auto& layout : { Case { 1, 1 }, Case { 2, 2 }, Case { 1, 2 }, Case { 2, 1 } })
    {
        SCOPED_TRACE (testing::Message() << layout.inputs << " in, " << layout.outputs << " out");
        QMQuillfenAudioProcessor processor;
        harness::setLayout (processor, layout.inputs, layout.outputs);
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        // Mix 0 leaves only the dry path, so each output should carry the 0.05 tone scaled by the
        // make-up gain, whatever the octave setting.
        harness::setParameter (processor, ParamIDs::mix, 0.0f);
        processor.prepareToPlay (48000.0, 512);

        const auto tone = audio::sine (440.0, 48000.0, 48000, 0.05f);
        const auto output = harness::run (processor, Channels (2, tone), 512);
        // The harness returns one vector per output channel of the layout, so a mismatch here
        // means a wrong layout and the channel loop below would index wrongly.
        ASSERT_EQ ((int) output.size(), layout.outputs);
        for (int channel = 0; channel < layout.outputs; ++channel)
        {
            // A mono input feeds every output.
            const double expected = limiterMakeUp * 0.05;
            EXPECT_NEAR (amplitudeInTail (output[(size_t) channel], 440.0, 48000.0), expected, 0.002) << "channel " << channel;
        }
    }
}

// The stages that filter both channels together (the oversamplers) must keep
// each channel's state its own: swapping the inputs swaps the outputs exactly,
// at rates where every stage runs. Without the voices (whose stretchers work
// on the channels together) a mono input sounds exactly as the left one, at
// its own latency.
TEST (SignalChain, ChannelsStayApartSampleForSample)
{
    // Each rate is a separate case.
    for (const double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        // One second of audio at each rate.
        const size_t length = (size_t) rate;
        // The left signal mixes 55 Hz at 0.6 with the 330 Hz tone at 0.15, so the two inputs
        // differ in both pitch and level.
        auto low = audio::sine (55.0, rate, length, 0.6f);
        const auto high = audio::sine (330.0, rate, length, 0.3f);
        for (size_t i = 0; i < length; ++i)
            low[i] += high[i] * 0.5f;

        // Written by each render call through the capture, so it holds the latency of the last
        // processor rendered.
        int latency = 0;
        auto render = [rate, &latency] (int inputs, float octaves, const Channels& input)
        {
            QMQuillfenAudioProcessor processor;
            harness::setLayout (processor, inputs, inputs);
            harness::setParameter (processor, ParamIDs::octave, octaves);
            harness::setParameter (processor, ParamIDs::gain, 100.0f);
            harness::setParameter (processor, ParamIDs::output, 12.0f);
            processor.prepareToPlay (rate, 512);
            latency = processor.getLatencySamples();
            return harness::run (processor, input, 512);
        };

        const auto forward = render (2, 2.0f, { low, high });
        const auto swapped = render (2, 2.0f, { high, low });
        EXPECT_GT (peakOf (forward[0]), 0.5f);
        // Exact vector equality: any crosstalk, however small, fails.
        EXPECT_TRUE (forward[0] == swapped[1]);
        EXPECT_TRUE (forward[1] == swapped[0]);

        const auto stereo = render (2, 0.0f, { low, high })[0];
        // Copied now because the mono render below overwrites `latency`.
        const int stereoLatency = latency;
        const auto mono = render (1, 0.0f, { low })[0];
        // Stereo latency minus mono latency. If mono were the larger, the cast would wrap to a
        // huge value, which the assertion below catches before the iterators are offset.
        const auto extraDelay = (size_t) (stereoLatency - latency);
        ASSERT_LT (extraDelay, length / 2);
        // The mono output, less its last extraDelay samples, must equal the stereo left output
        // shifted later by extraDelay.
        EXPECT_TRUE (std::equal (mono.begin(), mono.end() - (std::ptrdiff_t) extraDelay, stereo.begin() + (std::ptrdiff_t) extraDelay));
    }
}

TEST (SignalChain, StereoInMonoOutLeavesTheSecondHostChannelAlone)
{
    QMQuillfenAudioProcessor processor;
    harness::setLayout (processor, 2, 1);
    harness::setParameter (processor, ParamIDs::octave, 2.0f);
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 50; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            // The phase runs on across blocks through block * 256 + i, so the tone is continuous.
            buffer.setSample (0, i, 0.3f * (float) std::sin (0.05 * (block * 256 + i)));
            buffer.setSample (1, i, 0.123f);
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (1, i), 0.123f);
    }
}

TEST (SignalChain, OctaveChoicesAddTheVoicesAtMinusSixAndMinusTwelveDb)
{
    // The voices run whatever the choice, so the difference between two
    // settings on the same input is the added voice at its level, which is
    // compared with the voice itself (the shifter's own level depends on the
    // material, as it preserves formants).
    const double rate = 48000.0;
    const auto tone = audio::sine (440.0, rate, 96000, 0.05f);

    struct Run
    {
        std::vector<float> output, octave1, octave2;
    };
    auto runWith = [&] (float choice)
    {
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::octave, choice);
        processor.prepareToPlay (rate, 512);
        Run run;
        // 96000 is not a multiple of 512, so the last block is 256 samples long; std::min keeps
        // the slice inside the tone.
        for (size_t position = 0; position < tone.size(); position += 512)
        {
            const auto end = std::min (position + 512, tone.size());
            const std::vector<float> block (tone.begin() + (std::ptrdiff_t) position, tone.begin() + (std::ptrdiff_t) end);
            const auto out = harness::run (processor, { block, block }, 512);
            run.output.insert (run.output.end(), out[0].begin(), out[0].end());
            // The voices are read after each block and appended, giving voice signals aligned with
            // the output.
            const auto v1 = QuillfenProcessorInspector::octave1Voice (processor);
            const auto v2 = QuillfenProcessorInspector::octave2Voice (processor);
            run.octave1.insert (run.octave1.end(), v1.begin(), v1.end());
            run.octave2.insert (run.octave2.end(), v2.begin(), v2.end());
        }
        return run;
    };
    auto difference = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        std::vector<float> d (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            d[i] = a[i] - b[i];
        return d;
    };

    const auto none = runWith (0.0f), one = runWith (1.0f), both = runWith (2.0f);

    // With no voice chosen, neither 220 Hz nor 110 Hz may stand within 80 dB of the 440 Hz tone;
    // with one voice, 110 Hz still must not.
    EXPECT_LT (audio::toDecibels (amplitudeInTail (none.output, 220.0, rate) / amplitudeInTail (none.output, 440.0, rate)), -80.0);
    EXPECT_LT (audio::toDecibels (amplitudeInTail (none.output, 110.0, rate) / amplitudeInTail (none.output, 440.0, rate)), -80.0);
    EXPECT_LT (audio::toDecibels (amplitudeInTail (one.output, 110.0, rate) / amplitudeInTail (one.output, 440.0, rate)), -80.0);

    // Going from choice 0 to 1 adds only the first voice, and from 1 to 2 only the second, so each
    // difference isolates one voice as it is mixed in.
    const auto added1 = difference (one.output, none.output);
    const auto added2 = difference (both.output, one.output);
    // Each voice is measured against its own signal scaled by the make-up gain, to within 0.3 dB.
    EXPECT_NEAR (audio::toDecibels (amplitudeInTail (added1, 220.0, rate) / (limiterMakeUp * amplitudeInTail (one.octave1, 220.0, rate))), -6.0, 0.3);
    EXPECT_NEAR (audio::toDecibels (amplitudeInTail (added2, 110.0, rate) / (limiterMakeUp * amplitudeInTail (both.octave2, 110.0, rate))), -12.0, 0.3);
}

TEST (SignalChain, DriveSetsTheRectifierLevelFromMinus36Db)
{
    const double rate = 48000.0;
    const float amplitude = 0.05f;
    const auto tone = audio::sine (1000.0, rate, 48000, amplitude);
    // Full-wave rectifying a sine puts 4 / (3 pi) of its amplitude at twice its frequency.
    const double rectifiedSecondHarmonic = 4.0 / (3.0 * 3.141592653589793) * amplitude * std::pow (10.0, 0.3);

    for (float drive : { 0.0f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (drive);
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::gain, drive);
        harness::setParameter (processor, ParamIDs::freq, 20.0f);
        processor.prepareToPlay (rate, 512);
        const auto output = harness::run (processor, { tone, tone }, 512);

        // Linear in drive: 0 gives -36 dB, 50 gives -18 dB and 100 gives 0 dB against the
        // reference.
        const double expectedDb = (drive * -0.01 + 1.0) * -36.0;
        EXPECT_NEAR (audio::toDecibels (amplitudeInTail (output[0], 2000.0, rate) / (rectifiedSecondHarmonic * limiterMakeUp)), expectedDb, 0.5);
    }
}

TEST (SignalChain, MixZeroIsTheDryInputAtTheReportedLatencyAndMixHundredHasNoDry)
{
    const double rate = 48000.0;
    const auto noise = audio::noiseBursts (24000, { 2000, 9000 }, 3000, 21, 0.1f);

    QMQuillfenAudioProcessor dryOnly;
    harness::setParameter (dryOnly, ParamIDs::mix, 0.0f);
    harness::setParameter (dryOnly, ParamIDs::octave, 2.0f);
    harness::setParameter (dryOnly, ParamIDs::gain, 100.0f);
    dryOnly.prepareToPlay (rate, 512);
    // Read after prepareToPlay, since the latency is set there.
    const auto latency = (size_t) dryOnly.getLatencySamples();
    const auto output = harness::run (dryOnly, { noise, noise }, 512);

    // The clipper's oversampler has a fractional delay, reported truncated: one sample is the precision.
    const auto lag = audio::correlationPeakLag (noise, output[0], latency + 200);
    EXPECT_NEAR ((double) lag, (double) latency, 1.0);
    // Past the lag, the output RMS over the input RMS must equal the make-up gain within 0.05: at
    // mix 0 the dry signal arrives unchanged, apart from that gain.
    EXPECT_NEAR (audio::rms (output[0].data() + lag, noise.size() - lag) / audio::rms (noise.data(), noise.size() - lag),
                 limiterMakeUp, 0.05);

    QMQuillfenAudioProcessor wetOnly;
    harness::setParameter (wetOnly, ParamIDs::mix, 100.0f);
    wetOnly.prepareToPlay (rate, 512);
    const auto wet = harness::run (wetOnly, { noise, noise }, 512);
    // The dry path is not in the output: nothing arrives before the latency.
    EXPECT_LT (peakOf (std::vector<float> (wet[0].begin(), wet[0].begin() + (std::ptrdiff_t) latency)), 1.0e-4f);
}

TEST (SignalChain, DryAndWetLineUpAtHalfMix)
{
    const double rate = 48000.0;
    const auto noise = audio::noiseBursts (24000, { 3000 }, 4000, 5, 0.2f);

    QMQuillfenAudioProcessor processor;
    harness::setParameter (processor, ParamIDs::mix, 50.0f);
    processor.prepareToPlay (rate, 512);
    const auto latency = (size_t) processor.getLatencySamples();
    const auto output = harness::run (processor, { noise, noise }, 512);

    // One correlation peak, at the latency. An undelayed dry copy would add a
    // second one of half its height at lag 0; chance correlations of the noise
    // stay well under a quarter.
    std::vector<double> correlation;
    // Raw cross-correlation of input and left output for lags 0 to latency + 200, summed in
    // double.
    for (size_t lag = 0; lag <= latency + 200; ++lag)
    {
        double sum = 0.0;
        for (size_t i = 0; i + lag < output[0].size(); ++i)
            sum += (double) noise[i] * output[0][i + lag];
        correlation.push_back (sum);
    }
    const auto peak = (size_t) std::distance (correlation.begin(), std::max_element (correlation.begin(), correlation.end()));
    EXPECT_NEAR ((double) peak, (double) latency, 1.0);
    // Written as lag + 20 < latency so the unsigned sum cannot underflow. The 20 samples just
    // below the latency are left out, as they sit beside the peak. When the latency is 20 or less,
    // no lag is checked.
    for (size_t lag = 0; lag + 20 < latency; ++lag)
        ASSERT_LT (std::abs (correlation[lag]), 0.25 * correlation[peak]) << "lag " << lag;
}

TEST (SignalChain, OutputStaysWithinFullScaleForLoudInputAtAnySettings)
{
    std::vector<float> loud (48000);
    uint32_t seed = 3;
    for (auto& x : loud)
    {
        // A linear congruential step with a fixed seed, so the noise is the same on every run.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed over 2^24 give [0, 1); shifting and scaling gives [-2, 2),
        // up to twice full scale.
        x = 4.0f * ((float) (seed >> 8) / 16777216.0f - 0.5f);
    }

    struct Settings
    {
        float input, output, drive, octave, mix;
    };
    // Fields in order: input, output, drive, octave, mix. The cases cover the extremes and a
    // middle setting.
    for (const auto& s : { Settings { 24.0f, 12.0f, 100.0f, 2.0f, 100.0f }, Settings { 24.0f, 12.0f, 0.0f, 0.0f, 0.0f },
                           Settings { 0.0f, 0.0f, 50.0f, 1.0f, 50.0f }, Settings { -24.0f, -24.0f, 100.0f, 2.0f, 30.0f } })
    {
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::input, s.input);
        harness::setParameter (processor, ParamIDs::output, s.output);
        harness::setParameter (processor, ParamIDs::gain, s.drive);
        harness::setParameter (processor, ParamIDs::octave, s.octave);
        harness::setParameter (processor, ParamIDs::mix, s.mix);
        processor.prepareToPlay (48000.0, 512);
        for (const auto& channel : harness::run (processor, { loud, loud }, 512))
            EXPECT_LE (peakOf (channel), 1.0f);
    }
}

TEST (SignalChain, ParameterStepLandsAtTheNextBlockBoundary)
{
    QMQuillfenAudioProcessor processor;
    harness::setParameter (processor, ParamIDs::mix, 0.0f);
    processor.prepareToPlay (48000.0, 512);
    const auto latency = (size_t) processor.getLatencySamples();

    // A 1 kHz tone: one period is 48 samples, so its peak over any 48 samples is its level.
    const auto tone = audio::sine (1000.0, 48000.0, 40 * 512, 0.1f);
    std::vector<float> output;
    for (int block = 0; block < 40; ++block)
    {
        if (block == 20)
            harness::setParameter (processor, ParamIDs::input, -6.0f);
        const std::vector<float> in (tone.begin() + block * 512, tone.begin() + (block + 1) * 512);
        const auto out = harness::run (processor, { in, in }, 512);
        output.insert (output.end(), out[0].begin(), out[0].end());
    }

    // Peak over the 48 samples from `from`; `from + 48` must not pass the end of the output.
    auto levelAt = [&] (size_t from)
    {
        float peak = 0.0f;
        for (size_t i = from; i < from + 48; ++i)
            peak = std::max (peak, std::abs (output[i]));
        return peak;
    };

    // The clipper's oversampling filters ring for a few dozen samples around a step.
    const size_t step = 20 * 512 + latency, settle = 64;
    // The expected levels pass the tone's 0.1 peak through tanh: about 0.0997 before and
    // tanh(0.0501) after the -6 dB step, each times the make-up gain.
    const auto before = (float) (limiterMakeUp * std::tanh (0.1)), after = (float) (limiterMakeUp * std::tanh (0.1 * std::pow (10.0, -6.0 / 20.0)));
    // The window ends settle samples before the step, 48 samples early, so no window reaches into
    // the ringing.
    for (size_t i = step - 400; i < step - settle - 48; ++i)
        ASSERT_NEAR (levelAt (i), before, 2.0e-3f) << i;
    for (size_t i = step + settle; i < step + 400; ++i)
        ASSERT_NEAR (levelAt (i), after, 2.0e-3f) << i;
}

TEST (SignalChain, NonFiniteInputIsSilencedAndTheEffectRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto input = audio::sine (110.0, 48000.0, 96000, 0.3f);
    // 600 samples from 5000 cycle through NaN, +inf and -inf by index modulo 3.
    for (size_t i = 5000; i < 5600; ++i)
        input[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -inf);

    QMQuillfenAudioProcessor processor;
    harness::setParameter (processor, ParamIDs::octave, 2.0f);
    harness::setParameter (processor, ParamIDs::gain, 60.0f);
    processor.prepareToPlay (48000.0, 512);
    const auto output = harness::run (processor, { input, input }, 512);

    for (float sample : output[0])
        ASSERT_TRUE (std::isfinite (sample));
    // The last half second, samples 72000 to 96000, must carry signal again, so the non-finite
    // input did not leave the processing stuck silent.
    EXPECT_GT (audio::rms (output[0].data() + 72000, 24000), 0.1);
}

TEST (SignalChain, LongerBlocksThanPreparedGiveTheSameOutput)
{
    // 24576 is 6 blocks of 4096 and 96 of 256, so both runs cover the same samples in whole
    // blocks.
    const auto input = audio::noiseBursts (24576, { 1000, 12000 }, 6000, 8, 0.3f);

    auto run = [&] (int blockSize)
    {
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        processor.prepareToPlay (48000.0, 256);
        return harness::run (processor, { input, input }, blockSize);
    };

    // Blocks 16 times the prepared size must give exactly the same output as prepared-size blocks.
    EXPECT_EQ (run (4096), run (256));
}

TEST (SignalChain, MoreChannelsThanPreparedAreSilencedWithoutAllocating)
{
    QMQuillfenAudioProcessor processor;
    harness::setLayout (processor, 1, 1);
    processor.prepareToPlay (48000.0, 512);
    // The processor is still prepared for one channel, but now sees two.
    harness::setLayout (processor, 2, 2); // a host that changes the layout without preparing again

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    size_t allocations = 0;
    for (int block = 0; block < 20; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, 0.3f * (float) std::sin (0.02 * (block * 512 + i)));
        // Scoped to the processBlock call alone, so filling the buffer above is not counted.
        ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    // The prepared channel is still processed, and the extra one is zeroed exactly.
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.1f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 512), 0.0f);
}
