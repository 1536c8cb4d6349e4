#include "PluginProcessor.h"
#include "ProcessorInspector.h"

#include <rubberband/RubberBandStretcher.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

// The whole processor per "octave" choice, next to the bare stretchers doing
// the voices' work (one mono stretcher per channel and ratio, 0.5 and 0.25,
// the voices' options), at common rates and block sizes. Counters: "realtime" is audio
// seconds per CPU second; "slowest" is the slowest single block's thread CPU
// time over the block's duration and "p99.9" the time 999 blocks in 1000 stay
// within (the slowest alone also catches the machine's own hiccups). For the
// bare stretchers, "frame p99.9" is one stretcher's call that ran a frame: the
// least any schedule of the voices' frames can reach.
namespace
{
    double threadSeconds() noexcept
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    }

    // Keeps timings without allocating while the benchmark runs.
    class Timings
    {
    public:
        Timings() { seconds.reserve (1 << 22); }

        void add (double elapsed)
        {
            if (seconds.size() < seconds.capacity())
                seconds.push_back (elapsed);
        }

        double slowest() const { return seconds.empty() ? 0.0 : *std::max_element (seconds.begin(), seconds.end()); }

        double percentile999()
        {
            if (seconds.empty())
                return 0.0;
            const auto at = seconds.begin() + (std::ptrdiff_t) ((double) (seconds.size() - 1) * 0.999);
            std::nth_element (seconds.begin(), at, seconds.end());
            return *at;
        }

    private:
        std::vector<double> seconds;
    };

    // One second of a tone with a little noise, looped: the stretchers' cost
    // does not depend on the material, but silence would let filters idle.
    juce::AudioBuffer<float> testSignal (double sampleRate)
    {
        juce::AudioBuffer<float> signal (2, (int) sampleRate);
        juce::Random random (1);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (channel, i, 0.3f * (float) std::sin (0.0131 * i) + 0.02f * (random.nextFloat() - 0.5f));
        return signal;
    }

    // Runs `processOneBlock` over the streamed audio; the timed loop covers
    // only the processing, the copy of the next input block included.
    template <typename ProcessOneBlock>
    void streamBlocks (benchmark::State& state, double sampleRate, int blockSize, ProcessOneBlock&& processOneBlock)
    {
        const auto signal = testSignal (sampleRate);
        juce::AudioBuffer<float> block (2, blockSize);
        const double blockSeconds = blockSize / sampleRate;
        Timings blockTimes;
        int position = 0;

        for (auto _ : state)
        {
            const double started = threadSeconds();
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, signal, channel, position, blockSize);
            position = (position + blockSize) % (signal.getNumSamples() - blockSize);
            processOneBlock (block);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            blockTimes.add (threadSeconds() - started);
        }

        state.counters["realtime"] = benchmark::Counter (blockSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
        state.counters["slowest"] = blockTimes.slowest() / blockSeconds;
        state.counters["p99.9"] = blockTimes.percentile999() / blockSeconds;
    }

    // Arguments: sample rate, block size, octave choice.
    void processBlock (benchmark::State& state)
    {
        const auto sampleRate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);

        QMQuillfenAudioProcessor processor;
        auto* octave = processor.apvts.getParameter (ParamIDs::octave);
        octave->setValueNotifyingHost (octave->convertTo0to1 ((float) state.range (2)));
        processor.prepareToPlay (sampleRate, blockSize);

        juce::MidiBuffer midi;
        streamBlocks (state, sampleRate, blockSize, [&] (juce::AudioBuffer<float>& block)
                      { processor.processBlock (block, midi); });
    }

    // The voices' work done by bare stretchers: one mono stretcher per channel
    // and ratio (0.5 and 0.25), with the voices' options at the voices' engine
    // rate, fed as many samples per block as the voices' engines are.
    class BareStretchers
    {
    public:
        explicit BareStretchers (int sampleRate)
            : divisor (FastRubberBandPitchShifter::rateDivisorFor (sampleRate))
        {
            using Stretcher = RubberBand::RubberBandStretcher;
            const int engineRate = FastRubberBandPitchShifter::engineRateFor (sampleRate);
            for (float ratio : { 0.5f, 0.25f })
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto options = (Stretcher::Options) FastRubberBandPitchShifter::stretcherOptionsFor (engineRate, ratio);
                    stretchers.push_back (std::make_unique<Stretcher> ((size_t) engineRate, 1, options, 1.0, 1.0));
                    stretchers.back()->setPitchScale (ratio);
                }
        }

        // With `frameTimes`, the calls that run a frame are timed; only those,
        // since a clock read costs about as much as a call that only buffers.
        void process (const juce::AudioBuffer<float>& block, Timings* frameTimes = nullptr)
        {
            const auto blockSize = (size_t) (block.getNumSamples() / divisor);
            for (size_t index = 0; index < stretchers.size(); ++index)
            {
                auto& stretcher = *stretchers[index];
                const float* channel[] = { block.getReadPointer ((int) index % 2) };
                const bool timed = frameTimes != nullptr && stretcher.getSamplesRequired() <= blockSize;
                const double started = timed ? threadSeconds() : 0.0;
                stretcher.process (channel, blockSize, false);
                if (timed)
                    frameTimes->add (threadSeconds() - started);
                for (int available = stretcher.available(); available > 0; available = stretcher.available())
                    stretcher.retrieve (retrieved.getArrayOfWritePointers(), std::min<size_t> ((size_t) available, 8192));
            }
        }

    private:
        int divisor;
        std::vector<std::unique_ptr<RubberBand::RubberBandStretcher>> stretchers;
        juce::AudioBuffer<float> retrieved { 1, 8192 };
    };

    void prepareWithBothVoices (QMQuillfenAudioProcessor& processor, double sampleRate, int blockSize)
    {
        auto* octave = processor.apvts.getParameter (ParamIDs::octave);
        octave->setValueNotifyingHost (octave->convertTo0to1 (2.0f));
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Arguments: sample rate, block size.
    void bareStretchers (benchmark::State& state)
    {
        const auto sampleRate = (int) state.range (0);
        const auto blockSize = (int) state.range (1);
        BareStretchers stretchers (sampleRate);
        Timings frameTimes;
        streamBlocks (state, sampleRate, blockSize, [&] (juce::AudioBuffer<float>& block)
                      { stretchers.process (block, &frameTimes); });
        state.counters["frame p99.9"] = frameTimes.percentile999() / (blockSize / (double) sampleRate);
    }

    // The whole effect at "-1 & -2" and the bare stretchers, block by block in
    // turn, so that a machine whose speed drifts slows both alike. Counter
    // "ratio": the bare stretchers' time over the effect's. Arguments: sample
    // rate, block size.
    void effectOverBareStretchers (benchmark::State& state)
    {
        const auto sampleRate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);
        QMQuillfenAudioProcessor processor;
        prepareWithBothVoices (processor, sampleRate, blockSize);
        BareStretchers stretchers ((int) sampleRate);

        const auto signal = testSignal (sampleRate);
        juce::AudioBuffer<float> effectBlock (2, blockSize), bareBlock (2, blockSize);
        juce::MidiBuffer midi;
        double effectSeconds = 0.0, bareSeconds = 0.0;
        int position = 0;

        for (auto _ : state)
        {
            for (int channel = 0; channel < 2; ++channel)
            {
                effectBlock.copyFrom (channel, 0, signal, channel, position, blockSize);
                bareBlock.copyFrom (channel, 0, signal, channel, position, blockSize);
            }
            position = (position + blockSize) % (signal.getNumSamples() - blockSize);

            const double started = threadSeconds();
            processor.processBlock (effectBlock, midi);
            const double effectDone = threadSeconds();
            stretchers.process (bareBlock);
            bareSeconds += threadSeconds() - effectDone;
            effectSeconds += effectDone - started;
            benchmark::DoNotOptimize (effectBlock.getReadPointer (0));
        }
        state.counters["ratio"] = effectSeconds > 0.0 ? bareSeconds / effectSeconds : 0.0;
    }

    // The block that finds a stage's state gone non-finite and starts every
    // stage afresh, at "-1 & -2". Arguments: sample rate, block size.
    void recoveryBlock (benchmark::State& state)
    {
        const auto sampleRate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);

        QMQuillfenAudioProcessor processor;
        prepareWithBothVoices (processor, sampleRate, blockSize);

        const auto signal = testSignal (sampleRate);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        Timings blockTimes;
        for (auto _ : state)
        {
            state.PauseTiming();
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, signal, channel, 0, blockSize);
            QuillfenProcessorInspector::poisonMainDelay (processor);
            state.ResumeTiming();

            const double started = threadSeconds();
            processor.processBlock (block, midi);
            blockTimes.add (threadSeconds() - started);
        }
        state.counters["slowest"] = blockTimes.slowest() / (blockSize / sampleRate);
    }

    // Construction and first preparation at a rate new to the process, as a
    // host loading a session does. Argument: sample rate.
    void constructAndPrepare (benchmark::State& state)
    {
        for (auto _ : state)
        {
            QMQuillfenAudioProcessor processor;
            processor.prepareToPlay ((double) state.range (0), 512);
            benchmark::DoNotOptimize (processor.getLatencySamples());
        }
    }

    void streamingArguments (benchmark::internal::Benchmark* benchmark, bool withOctaves)
    {
        for (int sampleRate : { 44100, 48000, 88200, 96000, 192000 })
            for (int blockSize : { 64, 128, 256, 512, 2048 })
                for (int octave = 0; octave <= (withOctaves ? 2 : 0); ++octave)
                {
                    if (withOctaves)
                        benchmark->Args ({ sampleRate, blockSize, octave });
                    else
                        benchmark->Args ({ sampleRate, blockSize });
                }
    }
}

// First, so that every rate is new to the process when it is prepared. 30000 Hz
// stands for the rates below 32 kHz, where the stretchers use their standard window.
BENCHMARK (constructAndPrepare)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Arg (30000)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlock)->Apply ([] (auto* b)
                                 { streamingArguments (b, true); }) -> Unit (benchmark::kMicrosecond);
BENCHMARK (bareStretchers)->Apply ([] (auto* b)
                                   { streamingArguments (b, false); }) -> Unit (benchmark::kMicrosecond);
BENCHMARK (effectOverBareStretchers)->Apply ([] (auto* b)
                                             { streamingArguments (b, false); }) -> Unit (benchmark::kMicrosecond);
BENCHMARK (recoveryBlock)->Args ({ 48000, 256 })->Args ({ 192000, 256 })->Unit (benchmark::kMicrosecond);
