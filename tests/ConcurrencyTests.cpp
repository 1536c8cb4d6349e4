#include "FiniteFloatParameter.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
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

// A host's NaN on one thread while the editor sets a value on another: the
// NaN's thread has read the last finite value but not yet stored it back when
// the editor's value lands and its listeners hear it. Storing the old value
// back then would undo the editor's value. The range's conversion to 0..1 runs
// in that gap, so it holds the NaN's thread there until the editor is done.
TEST (Concurrency, NaNNeverPutsBackAValueOlderThanOneSetMeanwhile)
{
    std::atomic<std::thread::id> threadToHold;
    std::atomic<bool> nanThreadHeld { false }, nanSent { false }, editorDone { false };
    const auto unchanged = [] (float, float, float value)
    { return value; };
    const auto holdingThreadToHold = [&] (float, float, float value)
    {
        if (threadToHold.load() == std::this_thread::get_id())
        {
            threadToHold = std::thread::id();
            nanThreadHeld = true;
            while (! editorDone)
                std::this_thread::yield();
        }
        return value;
    };
    FiniteFloatParameter parameter (juce::ParameterID { "p", 1 }, "P", { 0.0f, 1.0f, unchanged, holdingThreadToHold }, 0.25f);

    // Reads the value back when told of a change, as JUCE's parameter state does.
    struct LastHeard final : juce::AudioProcessorParameter::Listener
    {
        explicit LastHeard (FiniteFloatParameter& p) : parameter (p) { parameter.addListener (this); }
        ~LastHeard() override { parameter.removeListener (this); }
        void parameterValueChanged (int, float) override { value = parameter.get(); }
        void parameterGestureChanged (int, bool) override {}

        FiniteFloatParameter& parameter;
        std::atomic<float> value { parameter.get() };
    } lastHeard (parameter);

    const auto sendNaN = [&]
    {
        threadToHold = std::this_thread::get_id();
        parameter.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        nanSent = true;
    };
    std::thread host (sendNaN);
    while (! nanThreadHeld && ! nanSent)
        std::this_thread::yield();
    if (! nanThreadHeld)
    {
        host.join();
        FAIL() << "the NaN was put back without converting the last finite value";
    }

    parameter.setValueNotifyingHost (0.75f);
    EXPECT_EQ (lastHeard.value.load(), 0.75f);
    editorDone = true;
    host.join();

    EXPECT_EQ (parameter.get(), 0.75f);
    EXPECT_EQ (lastHeard.value.load(), 0.75f);
}
