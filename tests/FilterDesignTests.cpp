/*
 * Checks the biquad designs from designHighPass and designVoiceLowPass in three ways: against
 * worked coefficient values, against a -3 dB point measured by evaluating each transfer function
 * on the unit circle, and against a pole-stability test at very low sample rates. It then checks,
 * through a prepared processor, that a change to the freq parameter re-derives only the high-pass
 * coefficients. The helpers work in double, so float coefficients are judged without adding
 * rounding of their own.
 */
#include "FilterDesign.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
    void expectSixDigits (float actual, double expected)
    {
        // The tolerance is relative, 5e-6 of the expected value, so a six-digit figure such as
        // 0.992622 may be off by about 5e-6; the 1e-9 floor keeps an expected zero from demanding
        // exact equality.
        EXPECT_NEAR (actual, expected, std::abs (expected) * 5.0e-6 + 1.0e-9) << "expected " << expected;
    }

    double magnitudeDb (const BiquadCoefficients& c, double frequency, double sampleRate)
    {
        // z is e^(-jω) with ω = 2π·f/fs, so b1*z stands for b1·z^-1 and the ratio below is the
        // response at f; for 4000 Hz at 48000 Hz, ω is π/6.
        const auto z = std::polar (1.0, -2.0 * 3.141592653589793 * frequency / sampleRate);
        const auto numerator = (double) c.b0 + (double) c.b1 * z + (double) c.b2 * z * z;
        const auto denominator = (double) c.a0 + (double) c.a1 * z + (double) c.a2 * z * z;
        // A half-power point gives 20·log10(1/√2) ≈ -3.0103 dB, the value the cut-off test
        // expects.
        return 20.0 * std::log10 (std::abs (numerator / denominator));
    }

    bool isStable (const BiquadCoefficients& c)
    {
        // Both poles inside the unit circle (Jury's conditions for a monic second-order denominator).
        const double a1 = c.a1 / c.a0, a2 = c.a2 / c.a0;
        // Dividing by a0 first lets the test judge coefficients that are not normalised to a0 = 1.
        return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2;
    }
}

TEST (FilterDesign, WorkedValuesToSixSignificantDigits)
{
    const auto highPass = designHighPass (80.0f, 48000.0f);
    expectSixDigits (highPass.b0, 0.992622);
    expectSixDigits (highPass.b1, -1.98524);
    expectSixDigits (highPass.b2, 0.992622);
    expectSixDigits (highPass.a1, -1.98519);
    expectSixDigits (highPass.a2, 0.985299);
    // The design comes normalised, so a0 is exactly 1 and the checks above need not divide by it.
    EXPECT_EQ (highPass.a0, 1.0f);

    const auto lowPass48 = designVoiceLowPass (48000.0f);
    expectSixDigits (lowPass48.b0, 0.0494900);
    expectSixDigits (lowPass48.b1, 0.0989799);
    expectSixDigits (lowPass48.a1, -1.27963);
    expectSixDigits (lowPass48.a2, 0.477592);

    const auto lowPass44 = designVoiceLowPass (44100.0f);
    expectSixDigits (lowPass44.b0, 0.0572004);
    expectSixDigits (lowPass44.b1, 0.114401);
    expectSixDigits (lowPass44.a1, -1.21888);
    expectSixDigits (lowPass44.a2, 0.447681);
}

TEST (FilterDesign, BothDesignsAreThreeDbDownAtTheirCutOff)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        for (float cutoff : { 20.0f, 80.0f, 300.0f })
            EXPECT_NEAR (magnitudeDb (designHighPass (cutoff, (float) rate), cutoff, rate), -3.0103, 0.01);
        // The voice low-pass takes no cut-off argument; its half-power point is expected at 4000
        // Hz at every rate.
        EXPECT_NEAR (magnitudeDb (designVoiceLowPass ((float) rate), 4000.0, rate), -3.0103, 0.01);
    }
}

TEST (FilterDesign, StaysStableBelowNyquistAtVeryLowRates)
{
    // At 400 Hz, Nyquist is 200 Hz, so both the 4 kHz low-pass and the 300 Hz high-pass ask for
    // cut-offs above it and must still return poles inside the unit circle.
    for (float rate : { 8000.0f, 6000.0f, 1000.0f, 400.0f })
    {
        SCOPED_TRACE (rate);
        EXPECT_TRUE (isStable (designVoiceLowPass (rate)));
        EXPECT_TRUE (isStable (designHighPass (300.0f, rate)));
    }
}

TEST (FilterDesign, FreqChangeReachesOnlyTheHighPass)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto lowPassBefore = QuillfenProcessorInspector::octave1LowPassCoefficients (processor, 0);
    const auto highPassBefore = QuillfenProcessorInspector::highPassCoefficients (processor, 0);

    harness::setParameter (processor, ParamIDs::freq, 300.0f);
    // One block of 64 silent samples on two channels is processed so the new parameter value can
    // reach the filters; with silent input, only the parameter can change the coefficients.
    harness::run (processor, { std::vector<float> (64), std::vector<float> (64) }, 64);

    for (size_t channel : { 0u, 1u })
    {
        EXPECT_EQ (QuillfenProcessorInspector::octave1LowPassCoefficients (processor, channel), lowPassBefore);
        // The octave-2 stage is compared with the octave-1 value from before, so both low-pass
        // stages must hold identical coefficients.
        EXPECT_EQ (QuillfenProcessorInspector::octave2LowPassCoefficients (processor, channel), lowPassBefore);
        EXPECT_NE (QuillfenProcessorInspector::highPassCoefficients (processor, channel), highPassBefore);
    }

    const auto expected = designHighPass (300.0f, 48000.0f);
    // The inspector gives five values with a0 left out, in the order b0, b1, b2, a1, a2.
    EXPECT_EQ (QuillfenProcessorInspector::highPassCoefficients (processor, 1),
               (std::vector<float> { expected.b0, expected.b1, expected.b2, expected.a1, expected.a2 }));
}
