#pragma once

#include <juce_dsp/juce_dsp.h>

// The soft clipper's transfer curve: JUCE's fast tanh, a rational
// approximation that is close to tanh for |x| <= 5 but rises without bound
// beyond. Held at its value at ±5 and at ±1, the curve keeps rising with its
// input and never leaves the range of a sample at full scale.
inline float softClipCurve (float x) noexcept
{
    constexpr float validLimit = 5.0f;
    return juce::jlimit (-1.0f, 1.0f, juce::dsp::FastMathApproximations::tanh (juce::jlimit (-validLimit, validLimit, x)));
}
