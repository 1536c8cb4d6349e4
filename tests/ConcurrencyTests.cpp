#include "FiniteFloatParameter.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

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

// Hosts prepare plug-in instances on several threads at once, and each
// preparation plans the FFTs of the voices' stretchers (and drops the plans of
// the stretchers it replaces), while FFTW's planner is not thread-safe by
// itself (see FftPlanning.h). Processors prepared side by side, at different
// rates, must sound sample for sample as ones prepared one at a time.
TEST (Concurrency, ProcessorsPreparedSideBySideSoundAsPreparedOneAtATime)
{
    constexpr std::array<double, 4> rates { 44100.0, 48000.0, 88200.0, 96000.0 };
    constexpr int blockSize = 256;
    const auto makeProcessor = []
    {
        auto processor = std::make_unique<QMQuillfenAudioProcessor>();
        harness::setParameter (*processor, ParamIDs::octave, 2.0f); // both voices
        harness::setParameter (*processor, ParamIDs::gain, 40.0f);
        return processor;
    };
    const auto render = [] (QMQuillfenAudioProcessor& processor, double rate)
    {
        std::vector<float> bass ((size_t) (rate / 4));
        for (size_t i = 0; i < bass.size(); ++i)
            bass[i] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 82.4 * (double) i / rate);
        return harness::run (processor, { bass, bass }, blockSize);
    };

    std::vector<std::vector<std::vector<float>>> oneAtATime;
    for (const auto rate : rates)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (rate, blockSize);
        oneAtATime.push_back (render (*processor, rate));
    }

    std::vector<std::unique_ptr<QMQuillfenAudioProcessor>> processors;
    for (size_t i = 0; i < rates.size(); ++i)
        processors.push_back (makeProcessor());
    {
        std::atomic<size_t> waiting { rates.size() };
        std::vector<std::thread> hostThreads;
        for (size_t i = 0; i < rates.size(); ++i)
            hostThreads.emplace_back ([&, i]
                                      {
                --waiting;
                while (waiting > 0)
                    std::this_thread::yield();
                // A second preparation replaces the stretchers of the first.
                processors[i]->prepareToPlay (rates[(i + 1) % rates.size()], blockSize);
                processors[i]->prepareToPlay (rates[i], blockSize); });
        for (auto& thread : hostThreads)
            thread.join();
    }

    for (size_t i = 0; i < rates.size(); ++i)
    {
        SCOPED_TRACE (rates[i]);
        EXPECT_EQ (render (*processors[i], rates[i]), oneAtATime[i]);
    }
}
