/*
 * Compares two ways of taking one 96 kHz channel down to 48 kHz and back up in 512-sample blocks.
 * The two ways are the half-band decimator and interpolator pair, and a pair of speex resamplers
 * at a chosen quality. Each iteration runs the same input block down and then feeds exactly what
 * came out into the up stage. Each benchmark reports its throughput and the round trip's delay in
 * milliseconds at the host rate.
 */
#include "HalfBandFilters.h"

#include <speex/speex_resampler.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// The voices' way to their engines and back at 96 kHz (2:1 down, 1:2 up, one
// channel, 512-sample blocks): our polyphase half-band filters next to
// libspeexdsp's resampler, which the pitch library already links. Counters:
// "realtime" is audio seconds per CPU second, "delay ms" the round trip's delay.
namespace
{
    constexpr int hostRate = 96000;
    constexpr int blockSize = 512;

    std::vector<float> testSignal()
    {
        std::vector<float> signal (blockSize);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.3f * (float) std::sin (0.0131 * (double) i);
        return signal;
    }

    void report (benchmark::State& state, double delaySamples)
    {
        state.counters["realtime"] = benchmark::Counter ((double) blockSize / hostRate * (double) state.iterations(), benchmark::Counter::kIsRate);
        state.counters["delay ms"] = 1000.0 * delaySamples / hostRate;
    }

    void halfBandRoundTrip (benchmark::State& state)
    {
        HalfBandDecimator decimator;
        HalfBandInterpolator interpolator;
        decimator.prepare (2, blockSize);
        // 512 host samples make 256 at the halved rate; the interpolator is prepared for one more,
        // and `output` is two samples longer than a block, to give headroom around that count.
        interpolator.prepare (2, blockSize / 2 + 1);
        const auto input = testSignal();
        std::vector<float> low (blockSize), output (blockSize + 2);
        for (auto _ : state)
        {
            const size_t made = decimator.process (input.data(), input.size(), low.data());
            interpolator.process (low.data(), made, output.data());
            benchmark::DoNotOptimize (output.data());
        }
        // The delay is the interpolator's stated round-trip figure for a divisor of 2, not a
        // measurement of this signal.
        report (state, (double) HalfBandInterpolator::roundTripDelay (2));
    }

    // Argument: the resampler's quality (0 to 10).
    void speexRoundTrip (benchmark::State& state)
    {
        int error = 0;
        const auto quality = (int) state.range (0);
        auto* down = speex_resampler_init (1, hostRate, hostRate / 2, quality, &error);
        auto* up = speex_resampler_init (1, hostRate / 2, hostRate, quality, &error);
        const auto input = testSignal();
        std::vector<float> low (blockSize), output (2 * blockSize);
        for (auto _ : state)
        {
            // In speex's float call these are in/out counts: on entry, what is available and what
            // fits; on return, what was consumed and what was made.
            spx_uint32_t consumed = blockSize, made = blockSize;
            speex_resampler_process_float (down, 0, input.data(), &consumed, low.data(), &made);
            spx_uint32_t upConsumed = made, upMade = (spx_uint32_t) output.size();
            speex_resampler_process_float (up, 0, low.data(), &upConsumed, output.data(), &upMade);
            benchmark::DoNotOptimize (output.data());
        }
        // The up stage's input latency is counted in 48 kHz samples, so it is doubled to express
        // it in 96 kHz samples; for example, 10 samples there become 20 here.
        report (state, speex_resampler_get_input_latency (down) + 2.0 * speex_resampler_get_input_latency (up));
        speex_resampler_destroy (down);
        speex_resampler_destroy (up);
    }
}

BENCHMARK (halfBandRoundTrip);
// The arguments are speex quality levels 3, 4 and 5.
BENCHMARK (speexRoundTrip)->Arg (3)->Arg (4)->Arg (5);
