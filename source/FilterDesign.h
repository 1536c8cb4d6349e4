#pragma once

#include <juce_dsp/juce_dsp.h>

// The two fixed-form second-order Butterworth designs (bilinear transform with
// pre-warping), computed in single precision.
struct BiquadCoefficients
{
    float b0, b1, b2, a0, a1, a2;
};

BiquadCoefficients designHighPass (float cutoffHz, float sampleRate) noexcept;

// The voices' low-pass: 3 dB down at 4 kHz, or just below Nyquist where the
// sample rate is too low for that.
BiquadCoefficients designVoiceLowPass (float sampleRate) noexcept;

// First-order high-pass at a few hertz, written as a biquad: removes a DC
// offset and nothing audible.
BiquadCoefficients designDcBlocker (float sampleRate) noexcept;

// Overwrites the values of an existing biquad coefficient set in place, so the
// audio thread can apply a new design without allocating.
void copyCoefficientsInto (const BiquadCoefficients& design, juce::dsp::IIR::Coefficients<float>& target) noexcept;
