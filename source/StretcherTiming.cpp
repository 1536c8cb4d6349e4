#include "StretcherTiming.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    // Energy envelope: squared samples over a moving window.
    std::vector<double> energyEnvelope (const std::vector<float>& signal, size_t window)
    {
        std::vector<double> envelope (signal.size());
        double sum = 0.0;

        for (size_t i = 0; i < signal.size(); ++i)
        {
            sum += (double) signal[i] * signal[i];
            if (i >= window)
                sum -= (double) signal[i - window] * signal[i - window];
            envelope[i] = std::max (0.0, sum);
        }

        return envelope;
    }

    // Correlation of the input envelope over [from, to) with the output envelope `lag` samples later.
    double envelopeCorrelation (const std::vector<double>& input, const std::vector<double>& output,
                                size_t from, size_t to, size_t lag, size_t step)
    {
        double sum = 0.0;
        for (size_t i = from; i < to && i + lag < output.size(); i += step)
            sum += input[i] * output[i + lag];
        return sum;
    }

    // The lag that best aligns the output's envelope with the input's around one
    // burst: a coarse search on a decimated grid, then a fine one around its best.
    size_t burstLag (const std::vector<double>& input, const std::vector<double>& output,
                     size_t from, size_t to, size_t maxLag, size_t coarseStep)
    {
        size_t best = 0;
        double bestScore = -1.0;
        for (size_t lag = 0; lag <= maxLag; lag += coarseStep)
        {
            const double score = envelopeCorrelation (input, output, from, to, lag, coarseStep);
            if (score > bestScore) { bestScore = score; best = lag; }
        }

        const size_t coarseBest = best;
        bestScore = -1.0;
        for (size_t lag = coarseBest > coarseStep ? coarseBest - coarseStep : 0; lag <= coarseBest + coarseStep; ++lag)
        {
            const double score = envelopeCorrelation (input, output, from, to, lag, 1);
            if (score > bestScore) { bestScore = score; best = lag; }
        }

        return best;
    }
}

namespace
{
StretcherTiming measureTiming (int sampleRate, int options, float pitchRatio, size_t primingCount)
{
    // Hann-windowed noise bursts, fed one sample at a time after the same
    // priming silence as in use: the most fragmented feeding a host can cause,
    // so the shortfall measured here bounds every other block pattern.
    const auto rate = (size_t) sampleRate;
    const size_t burstLength = std::max<size_t> (rate / 16, 16);
    const size_t maxLag = rate / 2;
    const size_t burstSpacing = maxLag + burstLength;
    constexpr size_t numBursts = 8;
    const size_t signalLength = burstSpacing * numBursts + maxLag;

    std::vector<float> signal (primingCount + signalLength, 0.0f);
    uint32_t noiseState = 0x12345678u;
    for (size_t burst = 0; burst < numBursts; ++burst)
    {
        const size_t start = primingCount + rate / 10 + burst * burstSpacing;
        for (size_t i = 0; i < burstLength; ++i)
        {
            noiseState = noiseState * 1664525u + 1013904223u;
            const float noise = (float) (noiseState >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
            const float window = 0.5f - 0.5f * std::cos (2.0f * 3.14159265f * (float) i / (float) burstLength);
            signal[start + i] = 0.5f * noise * window;
        }
    }

    // Channels are processed apart, so one channel times them all; a stretcher
    // of its own leaves the real one untouched.
    Stretcher stretcher ((size_t) sampleRate, 1, (Stretcher::Options) options, 1.0, 1.0);
    stretcher.setPitchScale ((double) pitchRatio);

    std::vector<float> stream;
    stream.reserve (signal.size() + stretcherMaxPieceSize);
    std::vector<float> retrieved (stretcherMaxPieceSize);
    float* retrievePointer = retrieved.data();

    StretcherTiming result;
    size_t requested = 0;

    for (size_t position = 0; position < signal.size(); ++position)
    {
        const float* feedPointer = signal.data() + position;
        stretcher.process (&feedPointer, 1, false);

        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const auto count = stretcher.retrieve (&retrievePointer, std::min ((size_t) available, stretcherMaxPieceSize));
            if (count == 0)
                break;
            stream.insert (stream.end(), retrieved.begin(), retrieved.begin() + (std::ptrdiff_t) count);
        }

        // The primed silence is fed at construction, not requested by a caller.
        if (position >= primingCount)
        {
            ++requested;
            if (requested > stream.size())
                result.maxShortfall = std::max (result.maxShortfall, requested - stream.size());
        }
    }

    // The voice's delay is where its envelope best lines up with the input's,
    // averaged over the bursts since a pitch shifter smears each onset.
    const size_t window = std::max<size_t> (rate / 400, 4);
    const auto inputEnvelope = energyEnvelope (std::vector<float> (signal.begin() + (std::ptrdiff_t) primingCount, signal.end()), window);
    const auto outputEnvelope = energyEnvelope (stream, window);
    size_t lagSum = 0;
    for (size_t burst = 0; burst < numBursts; ++burst)
    {
        const size_t start = rate / 10 + burst * burstSpacing;
        lagSum += burstLag (inputEnvelope, outputEnvelope, start, start + burstLength + window, maxLag, std::max<size_t> (1, window / 4));
    }
    result.streamDelay = (lagSum + numBursts / 2) / numBursts;
    return result;
}
}

StretcherTiming measureStretcherTiming (int sampleRate, int options, float pitchRatio, size_t primingCount)
{
    // The measurement is deterministic and takes a noticeable fraction of a
    // second, while hosts prepare again and again at the same rate: each
    // configuration is measured once per process. Never called on the audio thread.
    using Key = std::tuple<int, int, float, size_t>;
    static std::mutex mutex;
    static std::map<Key, StretcherTiming> measured;

    const Key key { sampleRate, options, pitchRatio, primingCount };
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (const auto found = measured.find (key); found != measured.end())
            return found->second;
    }

    const auto timing = measureTiming (sampleRate, options, pitchRatio, primingCount);
    const std::lock_guard<std::mutex> lock (mutex);
    measured.emplace (key, timing);
    return timing;
}
