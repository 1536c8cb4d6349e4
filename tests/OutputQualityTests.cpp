#include "AllocationCounter.h"
#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"
#include "SoftClipCurve.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <limits>

// The output as a listener hears it, in conditions hosts create: no DC, the
// voices at every block size, both speakers fed from a mono track, and a
// chain that survives absurd input.
namespace
{
    using Channels = std::vector<std::vector<float>>;

    constexpr double rate = 48000.0;

    using harness::limiterMakeUp;

    double mean (const float* samples, size_t count)
    {
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i)
            sum += samples[i];
        return sum / (double) count;
    }

    // The DC level: a Hann-weighted mean, so that the partial period of a
    // sub-bass voice (13.75 Hz two octaves below 55 Hz) at the window's ends
    // does not read as an offset.
    double dcLevel (const float* samples, size_t count)
    {
        double sum = 0.0, weights = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (audio::twoPi * (double) i / (double) (count - 1));
            sum += w * samples[i];
            weights += w;
        }
        return sum / weights;
    }

    std::vector<float> sawtooth (double frequency, size_t length, float amplitude)
    {
        std::vector<float> signal (length);
        for (size_t i = 0; i < length; ++i)
        {
            const double phase = std::fmod (frequency * (double) i / rate, 1.0);
            signal[i] = amplitude * (float) (2.0 * phase - 1.0);
        }
        return signal;
    }

    struct Settings
    {
        float drive = 0.0f, octave = 0.0f, mix = 100.0f, freq = 80.0f;
    };

    Channels render (const std::vector<float>& input, const Settings& settings, int preparedBlock = 512, int block = 512)
    {
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::gain, settings.drive);
        harness::setParameter (processor, ParamIDs::octave, settings.octave);
        harness::setParameter (processor, ParamIDs::mix, settings.mix);
        harness::setParameter (processor, ParamIDs::freq, settings.freq);
        processor.prepareToPlay (rate, preparedBlock);
        return harness::run (processor, { input, input }, block);
    }
}

TEST (OutputDc, NoDcAfterSettlingAtAnyDrive)
{
    struct Case
    {
        const char* name;
        std::vector<float> input;
        Settings settings;
    };
    const size_t twoSeconds = 2 * (size_t) rate;
    const float minus12Db = 0.25118864f;
    const std::vector<Case> cases {
        { "110 Hz sine, drive 0 %", audio::sine (110.0, rate, twoSeconds, minus12Db), { 0.0f } },
        { "110 Hz sine, drive 50 %", audio::sine (110.0, rate, twoSeconds, minus12Db), { 50.0f } },
        { "110 Hz sine, drive 100 %", audio::sine (110.0, rate, twoSeconds, minus12Db), { 100.0f } },
        { "55 Hz sawtooth, drive 100 %, -1 & -2", sawtooth (55.0, twoSeconds, minus12Db), { 100.0f, 2.0f } },
    };

    for (const auto& c : cases)
    {
        const auto output = render (c.input, c.settings);
        for (const auto& channel : output)
            EXPECT_LT (std::abs (dcLevel (channel.data() + (size_t) rate, (size_t) rate)), 1.0e-4) << c.name;
    }
}

TEST (OutputDc, RectifierHarmonicsKeepTheirLevel)
{
    // A quiet sine keeps the clipper and limiter linear, so the rectifier's even
    // harmonics arrive at the level a full-wave rectified sine has: 4 / (3 pi)
    // of its amplitude at 2f and 4 / (15 pi) at 4f, after the +6 dB boost and
    // the 20 Hz high-pass.
    const double pi = 3.141592653589793, amplitude = 0.05;
    for (double f : { 55.0, 110.0 })
    {
        const auto output = render (audio::sine (f, rate, 2 * (size_t) rate, (float) amplitude), { 100.0f, 0.0f, 100.0f, 20.0f });
        const double highPass = 1.0 / std::sqrt (1.0 + std::pow (20.0 / f, 4.0));
        const double rectified = amplitude * std::pow (10.0, 0.3) * highPass * limiterMakeUp;
        const float* tail = output[0].data() + (size_t) rate;

        EXPECT_NEAR (audio::toDecibels (audio::amplitudeAt (tail, (size_t) rate, 2.0 * f, rate) / (rectified * 4.0 / (3.0 * pi))), 0.0, 0.5) << f;
        EXPECT_NEAR (audio::toDecibels (audio::amplitudeAt (tail, (size_t) rate, 4.0 * f, rate) / (rectified * 4.0 / (15.0 * pi))), 0.0, 0.5) << f;
    }
}

TEST (HostBlockSizes, LargePreparedBlocksGiveTheSameOutputAsSmallOnes)
{
    const auto input = audio::sine (220.0, rate, 2 * 65536, 0.3f);
    const Settings bothVoices { 30.0f, 2.0f };
    const auto reference = render (input, bothVoices, 512, 512);

    // The one-octave voice is really there, well above the residue at 110 Hz.
    const float* tail = reference[0].data() + reference[0].size() - (size_t) rate / 2;
    EXPECT_GT (audio::amplitudeAt (tail, (size_t) rate / 2, 110.0, rate), 0.02);

    for (int blockSize : { 8193, 16384, 65536 })
        EXPECT_EQ (render (input, bothVoices, blockSize, blockSize), reference) << "block " << blockSize;
}

TEST (MonoIntoStereo, BothOutputChannelsCarryTheProcessedSignal)
{
    QMQuillfenAudioProcessor processor;
    harness::setLayout (processor, 1, 2);
    harness::setParameter (processor, ParamIDs::octave, 2.0f);
    harness::setParameter (processor, ParamIDs::gain, 50.0f);
    processor.prepareToPlay (rate, 512);

    const auto output = harness::run (processor, { audio::sine (110.0, rate, (size_t) rate, 0.3f) }, 512);
    ASSERT_EQ (output.size(), 2u);
    EXPECT_GT (audio::rms (output[0].data() + (size_t) rate / 2, (size_t) rate / 2), 0.1);
    EXPECT_EQ (output[1], output[0]);
}

TEST (PoisonedInput, OrdinaryOutputSoonAfterAbsurdInput)
{
    // Whatever arrived before, once the input is ordinary again the output is
    // ordinary within the latency plus 100 ms: finite, following the input
    // (the voices' phases may differ, which moves the level a little), without
    // full-scale DC, and the stretchers complain about nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float value;
        size_t length;
        bool sine;
    };
    const std::vector<Case> cases {
        { "one sample of 1e30", 1.0e30f, 1, false },
        { "one sample of -3e38", -3.0e38f, 1, false },
        { "a sine of amplitude 1e6", 1.0e6f, 24000, true },
        { "a sine of amplitude 1e20", 1.0e20f, 4800, true },
        { "NaN then 1e30", nan, 300, false },
    };

    const size_t poisonStart = 24000, length = 4 * (size_t) rate;
    const auto clean = audio::sine (110.0, rate, length, 0.3f);
    auto renderPoisoned = [&] (const std::vector<float>& input, std::string& errors)
    {
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        harness::setParameter (processor, ParamIDs::gain, 60.0f);
        processor.prepareToPlay (rate, 512);

        ScopedStderrCapture stderrCapture;
        auto output = harness::run (processor, { input, input }, 512);
        errors = stderrCapture.finish();
        return std::make_pair (output, (size_t) processor.getLatencySamples());
    };

    std::string errors;
    const auto [reference, latency] = renderPoisoned (clean, errors);
    // The whole output's level. The voices' phases against the dry signal
    // depend on everything they have been fed, and with them the peaks of the
    // sum and so the limiter's gain: the level may differ by a couple of dB.
    const double referenceLevel = audio::rms (reference[0].data() + length / 2, length / 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto input = clean;
        for (size_t i = 0; i < c.length; ++i)
            input[poisonStart + i] = c.sine ? c.value * (float) std::sin (0.05 * (double) i) : c.value;
        if (std::isnan (c.value))
            input[poisonStart + c.length] = 1.0e30f;

        const auto output = renderPoisoned (input, errors).first;
        EXPECT_EQ (errors, "");

        const size_t ordinaryFrom = poisonStart + c.length + 1 + latency + (size_t) rate / 10;
        ASSERT_LT (ordinaryFrom, length / 2);
        for (const auto& channel : output)
        {
            for (float sample : channel)
                ASSERT_TRUE (std::isfinite (sample));

            const float* ordinary = channel.data() + ordinaryFrom;
            const size_t count = length - ordinaryFrom;
            EXPECT_LT (std::abs (mean (ordinary, count)), 0.01);
            EXPECT_NEAR (audio::toDecibels (audio::rms (channel.data() + length / 2, length / 2) / referenceLevel), 0.0, 3.0);
        }
    }
}

TEST (PoisonedInput, AStageWithNonFiniteStateStartsAfresh)
{
    QMQuillfenAudioProcessor processor;
    harness::setParameter (processor, ParamIDs::octave, 1.0f);
    processor.prepareToPlay (rate, 512);
    const auto input = audio::sine (110.0, rate, 2 * (size_t) rate, 0.3f);

    const auto before = harness::run (processor, { input, input }, 512);
    QuillfenProcessorInspector::poisonMainDelay (processor);

    // The block that finds the poison recovers without calling the allocator.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int channel = 0; channel < 2; ++channel)
        block.copyFrom (channel, 0, input.data(), 512);
    {
        ScopedAllocationCounter counter;
        processor.processBlock (block, midi);
        EXPECT_EQ (counter.getCount(), 0u);
    }

    const auto after = harness::run (processor, { input, input }, 512);

    for (const auto& channel : after)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));

    const size_t tail = (size_t) rate / 2;
    EXPECT_NEAR (audio::toDecibels (audio::amplitudeAt (after[0].data() + after[0].size() - tail, tail, 110.0, rate)
                                    / audio::amplitudeAt (before[0].data() + before[0].size() - tail, tail, 110.0, rate)),
                 0.0, 1.5);
}

// The soft clipper's curve rises with its input and stays within full scale
// for every input, where the fast tanh alone turns back up beyond ±5.
TEST (SoftClipper, CurveIsMonotonicAndWithinFullScale)
{
    float previous = softClipCurve (-1.0e30f);
    EXPECT_GE (previous, -1.0f);
    for (double x = -4000.0; x <= 4000.0; x += (std::abs (x) < 10.0 ? 0.001 : 0.5))
    {
        const float y = softClipCurve ((float) x);
        ASSERT_GE (y, previous) << "at " << x;
        ASSERT_LE (std::abs (y), 1.0f) << "at " << x;
        if (std::abs (x) <= 4.9)
        {
            ASSERT_EQ (y, juce::dsp::FastMathApproximations::tanh ((float) x)) << "at " << x;
        }
        previous = y;
    }
    EXPECT_LE (softClipCurve (1.0e30f), 1.0f);
}
