#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// Run under ThreadSanitizer by the test command: moving "freq" and "octave"
// (and the rest) from another thread while blocks run must be race-free.
TEST (Concurrency, ParameterChangesFromAnotherThreadWhileBlocksRun)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::thread automation ([&]
                            {
        for (int step = 0; running; ++step)
        {
            harness::setParameter (processor, ParamIDs::freq, 20.0f + (float) (step % 280));
            harness::setParameter (processor, ParamIDs::octave, (float) (step % 3));
            harness::setParameter (processor, ParamIDs::gain, (float) (step % 100));
            harness::setParameter (processor, ParamIDs::mix, (float) (step % 100));
            std::this_thread::yield();
        } });

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    bool allFinite = true;
    for (int block = 0; block < 400; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, 0.3f * (float) std::sin (0.02 * (block * 256 + i)));
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            allFinite = allFinite && std::isfinite (buffer.getSample (0, i)) && std::abs (buffer.getSample (0, i)) <= 1.0f;
    }

    running = false;
    automation.join();
    EXPECT_TRUE (allFinite);
}

// A host may prepare on one thread while automation moves "octave" on another.
TEST (Concurrency, OctaveChangesWhilePreparing)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::thread automation ([&]
                            {
        for (int step = 0; running; ++step)
        {
            harness::setParameter (processor, ParamIDs::octave, (float) (step % 3));
            std::this_thread::yield();
        } });

    for (double rate : { 44100.0, 48000.0, 44100.0 })
        processor.prepareToPlay (rate, 256);

    running = false;
    automation.join();
    EXPECT_EQ (processor.getLatencySamples(), []
               { QMQuillfenAudioProcessor fresh; fresh.prepareToPlay (44100.0, 256); return fresh.getLatencySamples(); }());
}
