#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
    // Calls `change` with a rising step count on a thread of its own, as a
    // host's automation would, until the object goes out of scope.
    class AutomationThread
    {
    public:
        explicit AutomationThread (std::function<void (int)> change)
            : thread ([this, change = std::move (change)]
                      {
                          for (int step = 0; running; ++step)
                          {
                              change (step);
                              std::this_thread::yield();
                          } })
        {
        }

        ~AutomationThread()
        {
            running = false;
            thread.join();
        }

    private:
        std::atomic<bool> running { true };
        std::thread thread;
    };
}

// Run under ThreadSanitizer by the test command: moving "freq" and "octave"
// (and the rest) from another thread while blocks run must be race-free.
TEST (Concurrency, ParameterChangesFromAnotherThreadWhileBlocksRun)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    bool allFinite = true;
    {
        AutomationThread automation ([&] (int step)
                                     {
            harness::setParameter (processor, ParamIDs::freq, 20.0f + (float) (step % 280));
            harness::setParameter (processor, ParamIDs::octave, (float) (step % 3));
            harness::setParameter (processor, ParamIDs::gain, (float) (step % 100));
            harness::setParameter (processor, ParamIDs::mix, (float) (step % 100)); });

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 400; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (channel, i, 0.3f * (float) std::sin (0.02 * (block * 256 + i)));
            processor.processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                allFinite = allFinite && std::isfinite (buffer.getSample (0, i)) && std::abs (buffer.getSample (0, i)) <= 1.0f;
        }
    }
    EXPECT_TRUE (allFinite);
}

// A host may prepare on one thread while automation moves "octave" on another.
TEST (Concurrency, OctaveChangesWhilePreparing)
{
    QMQuillfenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    {
        AutomationThread automation ([&] (int step)
                                     { harness::setParameter (processor, ParamIDs::octave, (float) (step % 3)); });
        for (double rate : { 44100.0, 48000.0, 44100.0 })
            processor.prepareToPlay (rate, 256);
    }
    EXPECT_EQ (processor.getLatencySamples(), []
               { QMQuillfenAudioProcessor fresh; fresh.prepareToPlay (44100.0, 256); return fresh.getLatencySamples(); }());
}
