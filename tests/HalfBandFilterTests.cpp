#include "AudioMeasurements.h"
#include "HalfBandFilters.h"

#include <gtest/gtest.h>

// The decimator ahead of the voices' stretchers and the interpolator after
// them, at every factor the voices use: measured with sines, as the signal
// would be heard.
namespace
{
    constexpr double engineRate = 48000.0;

    std::vector<float> decimate (int factor, const std::vector<float>& input)
    {
        HalfBandDecimator decimator;
        decimator.prepare (factor, input.size());
        std::vector<float> output (input.size() / (size_t) factor + 1);
        output.resize (decimator.process (input.data(), input.size(), output.data()));
        return output;
    }

    std::vector<float> roundTrip (int factor, const std::vector<float>& input)
    {
        const auto low = decimate (factor, input);
        HalfBandInterpolator interpolator;
        interpolator.prepare (factor, low.size());
        std::vector<float> output (low.size() * (size_t) factor);
        output.resize (interpolator.process (low.data(), low.size(), output.data()));
        return output;
    }
}

class HalfBandAtFactor : public testing::TestWithParam<int>
{
};

// Flat over everything the voices' 4 kHz low-pass lets through and beyond:
// up to 0.8 of the low rate's Nyquist frequency.
TEST_P (HalfBandAtFactor, PassBandIsFlatAndAliasesAreGone)
{
    const int factor = GetParam();
    const double highRate = engineRate * factor;
    const auto length = (size_t) highRate;
    const double lowNyquist = engineRate / 2.0;

    for (const double frequency : { 30.0, 1000.0, 4000.0, 8000.0, 12000.0, 0.8 * lowNyquist })
    {
        const auto low = decimate (factor, audio::sine (frequency, highRate, length, 0.5f));
        const double level = audio::amplitudeAt (low.data() + low.size() / 4, low.size() / 2, frequency, engineRate);
        EXPECT_NEAR (audio::toDecibels (level / 0.5), 0.0, 0.001) << frequency << " Hz";

        const auto back = roundTrip (factor, audio::sine (frequency, highRate, length, 0.5f));
        const double backLevel = audio::amplitudeAt (back.data() + back.size() / 4, back.size() / 2, frequency, highRate);
        EXPECT_NEAR (audio::toDecibels (backLevel / 0.5), 0.0, 0.002) << frequency << " Hz, there and back";
    }

    // Whatever would fold back below 0.8 of the low Nyquist frequency is 90 dB down.
    for (double frequency = 1.21 * lowNyquist; frequency < highRate / 2.0; frequency += 0.37 * lowNyquist)
    {
        const double folded = std::abs (std::remainder (frequency, engineRate));
        if (folded > 0.8 * lowNyquist)
            continue;
        const auto low = decimate (factor, audio::sine (frequency, highRate, length, 0.5f));
        const double level = audio::amplitudeAt (low.data() + low.size() / 4, low.size() / 2, folded, engineRate);
        EXPECT_LT (audio::toDecibels (level / 0.5), -88.0) << frequency << " Hz, folded to " << folded << " Hz";
    }
}

// There and back, a signal comes out whole, delayed by exactly the delay
// the voices' latency counts.
TEST_P (HalfBandAtFactor, RoundTripDelayIsExact)
{
    const int factor = GetParam();
    const double highRate = engineRate * factor;
    const auto delay = HalfBandInterpolator::roundTripDelay (factor);
    auto input = audio::sine (5000.0, highRate, (size_t) highRate / 4, 0.3f);
    const auto low = audio::sine (321.0, highRate, input.size(), 0.3f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] += low[i];

    const auto output = roundTrip (factor, input);
    double largestError = 0.0;
    for (size_t i = input.size() / 4; i < output.size(); ++i)
        largestError = std::max (largestError, (double) std::abs (output[i] - input[i - delay]));
    EXPECT_LT (largestError, 1.0e-3) << "delay " << delay;
}

INSTANTIATE_TEST_SUITE_P (VoiceFactors, HalfBandAtFactor, testing::Values (2, 4, 8),
                          [] (const testing::TestParamInfo<int>& factor)
                          { return "Factor" + std::to_string (factor.param); });
