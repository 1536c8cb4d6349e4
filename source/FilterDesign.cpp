#include "FilterDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float pi = 3.14159274f;
    constexpr float sqrt2 = 1.41421354f;
    constexpr float voiceLowPassArgument = 12566.371f; // 2 pi 2000 Hz
    constexpr float dcBlockerCutoffHz = 5.0f;

    // tan() of the pre-warped argument grows without bound at Nyquist; keeping
    // the cut-off at or below 0.45 fs keeps both designs stable at low rates.
    constexpr float maxWarpArgument = 0.45f * pi;

    float warp (float argument) noexcept { return std::tan (std::min (argument, maxWarpArgument)); }
}

BiquadCoefficients designHighPass (float cutoffHz, float sampleRate) noexcept
{
    const float k = warp (cutoffHz * pi / sampleRate);
    const float n = 1.0f / (1.0f + sqrt2 * k + k * k);
    return { n, -2.0f * n, n, 1.0f, 2.0f * n * (k * k - 1.0f), n * (1.0f - sqrt2 * k + k * k) };
}

BiquadCoefficients designVoiceLowPass (float sampleRate) noexcept
{
    const float p = 1.0f / warp (voiceLowPassArgument / sampleRate);
    const float n = 1.0f / (1.0f + sqrt2 * p + p * p);
    return { n, 2.0f * n, n, 1.0f, 2.0f * n * (1.0f - p * p), n * (1.0f - sqrt2 * p + p * p) };
}

BiquadCoefficients designDcBlocker (float sampleRate) noexcept
{
    const float k = warp (dcBlockerCutoffHz * pi / sampleRate);
    const float n = 1.0f / (1.0f + k);
    return { n, -n, 0.0f, 1.0f, (k - 1.0f) * n, 0.0f };
}

void copyCoefficientsInto (const BiquadCoefficients& design, juce::dsp::IIR::Coefficients<float>& target) noexcept
{
    // JUCE stores a biquad normalised by a0 as b0, b1, b2, a1, a2.
    jassert (target.coefficients.size() == 5);
    auto* raw = target.getRawCoefficients();
    const float inverseA0 = 1.0f / design.a0;
    raw[0] = design.b0 * inverseA0;
    raw[1] = design.b1 * inverseA0;
    raw[2] = design.b2 * inverseA0;
    raw[3] = design.a1 * inverseA0;
    raw[4] = design.a2 * inverseA0;
}
