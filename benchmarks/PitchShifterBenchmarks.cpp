/*
 * Measures the cost of shifting a stereo 512-sample block down one or two octaves, once through
 * FastRubberBandPitchShifter and once through a RubberBand stretcher driven directly. Each
 * benchmark builds its engine once outside the timed loop, then processes the same block size on
 * every iteration. The wrapper works in place, while the bare stretcher is fed the block and
 * drained completely into scratch buffers. Both end by setting the same "realtime" counter.
 */
#include "FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// The wrapper next to a bare stretcher doing the same work (48 kHz stereo,
// 512-sample blocks). The "realtime" counter is audio seconds per CPU second.
namespace
{
    constexpr int sampleRate = 48000;
    constexpr int blockSize = 512;

    std::vector<float> testSignal()
    {
        std::vector<float> signal (blockSize);
        for (int i = 0; i < blockSize; ++i)
            signal[(size_t) i] = 0.3f * (float) std::sin (0.05 * i);
        return signal;
    }

    void reportRealTime (benchmark::State& state)
    {
        // Each iteration stands for 512 / 48000 ≈ 10.67 ms of audio, so 10000 iterations are about
        // 106.7 s of audio; kIsRate divides that by the run's time, so a one-second run would read
        // about 106.7.
        state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate);
    }

    void wrapper (benchmark::State& state)
    {
        // An argument of 1 selects 0.5 (one octave down); any other value selects 0.25.
        FastRubberBandPitchShifter shifter (sampleRate, 2, state.range (0) == 1 ? 0.5f : 0.25f);
        auto left = testSignal(), right = testSignal();
        for (auto _ : state)
        {
            // Input and output are the same buffers, so from the second iteration on, each block
            // fed is the previous iteration's output.
            float* channels[] = { left.data(), right.data() };
            shifter.process (channels, channels, blockSize);
            benchmark::DoNotOptimize (left.data());
        }
        reportRealTime (state);
    }

    void bareStretcher (benchmark::State& state)
    {
        using Stretcher = RubberBand::RubberBandStretcher;
        // The time ratio of 1.0 keeps the length unchanged, and the pitch is set separately below
        // with the same 1-or-2 argument mapping as the wrapper.
        Stretcher stretcher (sampleRate, 2, Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth | Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved, 1.0, 1.0);
        stretcher.setPitchScale (state.range (0) == 1 ? 0.5 : 0.25);
        auto left = testSignal(), right = testSignal();
        std::vector<float> outLeft (4096), outRight (4096);
        for (auto _ : state)
        {
            const float* in[] = { left.data(), right.data() };
            float* out[] = { outLeft.data(), outRight.data() };
            stretcher.process (in, blockSize, false);
            // Draining everything available each iteration keeps the stretcher's output from
            // piling up, and the 4096 cap matches the scratch buffers so retrieve never writes
            // past them.
            while (stretcher.available() > 0)
                stretcher.retrieve (out, std::min<size_t> ((size_t) stretcher.available(), 4096));
            benchmark::DoNotOptimize (outLeft.data());
        }
        reportRealTime (state);
    }
}

// Argument: octaves down (1 or 2).
BENCHMARK (wrapper)->Arg (1)->Arg (2);
BENCHMARK (bareStretcher)->Arg (1)->Arg (2);
