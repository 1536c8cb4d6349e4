/*
 * Checks what prepareToPlay sets up: the delays that line the two octave voices up with the dry
 * path, the latency reported to the host, the work buffers' sizes, and running without voices at
 * sample rates the pitch shifter does not serve. Each test builds a fresh processor, may set
 * parameters through the harness, and prepares it. It then reads the processor's state through
 * QuillfenProcessorInspector or runs audio through it with harness::run.
 */
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <gtest/gtest.h>

// Whichever voice is slower sets the main delay; the other voice is delayed to meet it.
TEST (Preparation, LatencyAndDelayFiguresAtCommonRates)
{
    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        QMQuillfenAudioProcessor processor;
        processor.prepareToPlay (rate, 512);

        // Both latencies are read back from the shifters, so the expected delays follow whatever
        // each rate gives. For example, with l1 = 3000 and l2 = 4000 the main delay is 4000,
        // octave 1 is delayed by 1000 and octave 2 by 0.
        const auto l1 = (int) QuillfenProcessorInspector::octave1Latency (processor);
        const auto l2 = (int) QuillfenProcessorInspector::octave2Latency (processor);
        const int longest = std::max (l1, l2);

        EXPECT_EQ (QuillfenProcessorInspector::mainDelay (processor, 0), (float) longest);
        EXPECT_EQ (QuillfenProcessorInspector::mainDelay (processor, 1), (float) longest);
        EXPECT_EQ (QuillfenProcessorInspector::octave1Delay (processor, 0), (float) (longest - l1));
        EXPECT_EQ (QuillfenProcessorInspector::octave2Delay (processor, 0), (float) (longest - l2));
        // The delay lines are sized with 128 samples of room beyond the longest alignment delay.
        EXPECT_EQ (QuillfenProcessorInspector::maximumDelay (processor), longest + 128);
        // The reported latency is the alignment delay plus the clipper's oversampling latency,
        // since both delay the output.
        EXPECT_EQ (processor.getLatencySamples(), longest + QuillfenProcessorInspector::clipperLatency (processor));
        // At 44.1 kHz and above, the alignment stays under a quarter of a second: under 11025
        // samples at 44100 Hz.
        if (rate >= 44100.0)
        {
            EXPECT_LT (longest, (int) rate / 4);
        }
    }
}

// Below the rates the pitch library serves, the effect runs without voices
// and reports only its own latency.
TEST (Preparation, NoVoicesBelowThePitchLibrarysRates)
{
    QMQuillfenAudioProcessor processor;
    // At 1000 Hz, prepareToPlay leaves both shifter pointers empty.
    processor.prepareToPlay (1000.0, 512);
    EXPECT_FALSE (QuillfenProcessorInspector::hasShifters (processor));
    EXPECT_EQ (processor.getLatencySamples(), QuillfenProcessorInspector::clipperLatency (processor));
}

TEST (Preparation, SecondPrepareAtANewRateReplacesTheShifters)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    // The pointer is kept only for its address; a different address after the second prepare shows
    // the shifter was built again.
    const auto* first = QuillfenProcessorInspector::octave1Shifter (processor);
    const int latencyAt44 = processor.getLatencySamples();

    processor.prepareToPlay (96000.0, 256);
    EXPECT_NE (QuillfenProcessorInspector::octave1Shifter (processor), first);
    EXPECT_NE (processor.getLatencySamples(), latencyAt44);
    // The work buffers follow the newest block size: two channels by 256 after preparing for 256.
    EXPECT_EQ (QuillfenProcessorInspector::workBufferShapes (processor)[0], (std::array<int, 2> { 2, 256 }));
}

TEST (Preparation, OctaveChangesReportTheSameLatencyAndDoNothingBeforePreparation)
{
    QMQuillfenAudioProcessor unprepared;
    // Setting octave before any preparation must leave the latency at 0.
    harness::setParameter (unprepared, ParamIDs::octave, 2.0f);
    EXPECT_EQ (unprepared.getLatencySamples(), 0);

    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const int latency = processor.getLatencySamples();
    // The latency is the same for choices 1, 2 and back to 0, so switching voices does not change
    // what the host compensates for.
    for (float choice : { 1.0f, 2.0f, 0.0f })
    {
        harness::setParameter (processor, ParamIDs::octave, choice);
        EXPECT_EQ (processor.getLatencySamples(), latency);
    }
}

TEST (Preparation, ReleaseResourcesEmptiesTheWorkBuffers)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // Index 3 is the dry buffer, in the inspector's order: octave 1, octave 2, rectifier, dry.
    EXPECT_EQ (QuillfenProcessorInspector::workBufferShapes (processor)[3], (std::array<int, 2> { 2, 512 }));

    processor.releaseResources();
    for (const auto& shape : QuillfenProcessorInspector::workBufferShapes (processor))
        EXPECT_EQ (shape, (std::array<int, 2> { 0, 0 }));
}

TEST (Preparation, RatesTheShifterRejectsRunWithoutVoicesAndReportTheirRealLatency)
{
    QMQuillfenAudioProcessor processor;
    harness::setParameter (processor, ParamIDs::octave, 2.0f);
    // 400 kHz is outside what the shifter accepts: preparation must not throw, and the processor
    // runs with no voices.
    EXPECT_NO_THROW (processor.prepareToPlay (400000.0, 512));
    EXPECT_FALSE (QuillfenProcessorInspector::hasShifters (processor));
    EXPECT_EQ (processor.getLatencySamples(), QuillfenProcessorInspector::clipperLatency (processor));

    // A 0.5 sine at 0.01 radians per sample. With no voices the dry path must still come through,
    // every sample finite and the peak above 0.3.
    std::vector<float> tone (8192);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (0.01 * (double) i);
    const auto output = harness::run (processor, { tone, tone }, 512);
    for (float sample : output[0])
        ASSERT_TRUE (std::isfinite (sample));
    EXPECT_GT (*std::max_element (output[0].begin(), output[0].end()), 0.3f);
}

TEST (Preparation, LowSampleRatesStayFinite)
{
    for (double rate : { 8000.0, 4000.0 })
    {
        SCOPED_TRACE (rate);
        QMQuillfenAudioProcessor processor;
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        harness::setParameter (processor, ParamIDs::freq, 300.0f);
        processor.prepareToPlay (rate, 256);

        // Two seconds of noise at each rate: 16000 samples at 8000 Hz.
        std::vector<float> noise ((size_t) rate * 2);
        uint32_t seed = 1;
        for (auto& x : noise)
        {
            // A linear congruential generator seeded with 1, so every run gets the same noise. The
            // top 24 bits divided by 2^24 give [0, 1), which is shifted to [-0.5, 0.5).
            seed = seed * 1664525u + 1013904223u;
            x = (float) (seed >> 8) / 16777216.0f - 0.5f;
        }
        const auto output = harness::run (processor, { noise, noise }, 256);
        // With both voices on and the high-pass at 300 Hz, every output sample must be finite and
        // within ±1, even at 4000 Hz.
        for (float sample : output[0])
            ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) <= 1.0f);
    }
}
