#include "PluginProcessor.h"

#include <rubberband/RubberBandStretcher.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// processBlock at common rates and block sizes for each "octave" choice, next
// to four bare stretchers (two voices, two channels) doing the voices' work.
// "realtime" is audio seconds per CPU second; the chain's own cost is the
// difference between the two.
namespace
{
    void fillTone (juce::AudioBuffer<float>& buffer, int block)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, 0.3f * (float) std::sin (0.01 * (block * buffer.getNumSamples() + i)));
    }

    void reportRealTime (benchmark::State& state, double sampleRate, int blockSize)
    {
        state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate);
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

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int block = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            fillTone (buffer, block++);
            state.ResumeTiming();
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        reportRealTime (state, sampleRate, blockSize);
    }

    // Arguments: sample rate, block size.
    void bareStretchers (benchmark::State& state)
    {
        using Stretcher = RubberBand::RubberBandStretcher;
        const auto sampleRate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);
        const auto options = Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
                           | Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved;

        std::vector<std::unique_ptr<Stretcher>> stretchers;
        for (double ratio : { 0.5, 0.5, 0.25, 0.25 })
        {
            stretchers.push_back (std::make_unique<Stretcher> ((size_t) sampleRate, 1, options, 1.0, 1.0));
            stretchers.back()->setPitchScale (ratio);
        }

        juce::AudioBuffer<float> buffer (1, blockSize);
        std::vector<float> retrieved (8192);
        int block = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            fillTone (buffer, block++);
            state.ResumeTiming();
            for (auto& stretcher : stretchers)
            {
                const float* in[] = { buffer.getReadPointer (0) };
                float* out[] = { retrieved.data() };
                stretcher->process (in, (size_t) blockSize, false);
                while (stretcher->available() > 0)
                    stretcher->retrieve (out, std::min<size_t> ((size_t) stretcher->available(), retrieved.size()));
            }
            benchmark::DoNotOptimize (retrieved.data());
        }
        reportRealTime (state, sampleRate, blockSize);
    }
}

BENCHMARK (processBlock)->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512, 2048 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (bareStretchers)->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512, 2048 } })->Unit (benchmark::kMicrosecond);
