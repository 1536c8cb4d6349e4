#include "StretcherTiming.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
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
            if (score > bestScore)
            {
                bestScore = score;
                best = lag;
            }
        }

        const size_t coarseBest = best;
        bestScore = -1.0;
        for (size_t lag = coarseBest > coarseStep ? coarseBest - coarseStep : 0; lag <= coarseBest + coarseStep; ++lag)
        {
            const double score = envelopeCorrelation (input, output, from, to, lag, 1);
            if (score > bestScore)
            {
                bestScore = score;
                best = lag;
            }
        }

        return best;
    }

    // From 32000 Hz up, the stretcher keeps the same options and frame sizes
    // across each band, so its timing differs inside a band by a few samples
    // only. Below 32000 Hz its timing shifts every few hundred hertz, so each
    // rate stands alone there.
    struct RateBand
    {
        int lowest, highest;
        size_t quarterPeriod; // a quarter of the one-octave voice's frame period
    };

    constexpr RateBand rateBands[] = {
        { 32000, 48023, 57 },
        { 48024, 96000, 113 },
        { 96001, 96023, 113 },
        { 96024, 192023, 227 },
        { 192024, 384000, 455 },
    };

    RateBand bandOf (int sampleRate)
    {
        for (const auto& band : rateBands)
            if (sampleRate >= band.lowest && sampleRate <= band.highest)
                return band;
        return { sampleRate, sampleRate, 0 };
    }

    struct MeasuredTiming
    {
        int sampleRate;
        float pitchRatio;
        size_t primingCount;
        StretcherTiming timing;
    };

    // measureStretcherTiming's figures for the configurations the voices use,
    // at the standard rates and at the band edges.
    constexpr MeasuredTiming measuredTimings[] = {
        { 8000, 0.50f, 400, { 942, 922 } },
        { 8000, 0.25f, 400, { 3307, 979 } },
        { 11025, 0.50f, 512, { 830, 1002 } },
        { 11025, 0.25f, 512, { 3195, 3888 } },
        { 16000, 0.50f, 512, { 2130, 1497 } },
        { 16000, 0.25f, 512, { 3195, 3322 } },
        { 22050, 0.50f, 512, { 2110, 1505 } },
        { 22050, 0.25f, 512, { 3195, 3046 } },
        { 24000, 0.50f, 512, { 2110, 1467 } },
        { 24000, 0.25f, 512, { 3195, 3033 } },
        { 32000, 0.50f, 512, { 830, 733 } },
        { 32000, 0.25f, 512, { 3195, 2094 } },
        { 44100, 0.50f, 512, { 830, 745 } },
        { 44100, 0.25f, 512, { 3195, 2081 } },
        { 48000, 0.50f, 512, { 830, 748 } },
        { 48000, 0.25f, 512, { 3195, 2122 } },
        { 88200, 0.50f, 512, { 2110, 980 } },
        { 88200, 0.25f, 512, { 3195, 1860 } },
        { 96000, 0.50f, 512, { 2110, 945 } },
        { 96000, 0.25f, 512, { 3195, 1958 } },
        { 96001, 0.50f, 512, { 4670, 1511 } },
        { 96001, 0.25f, 512, { 6779, 3636 } },
        { 176400, 0.50f, 512, { 9792, 2512 } },
        { 176400, 0.25f, 512, { 13945, 6843 } },
        { 192000, 0.50f, 512, { 9792, 2494 } },
        { 192000, 0.25f, 512, { 13945, 6792 } },
        { 352800, 0.50f, 512, { 20030, 4515 } },
        { 352800, 0.25f, 512, { 28283, 13141 } },
        { 384000, 0.50f, 512, { 20030, 4531 } },
        { 384000, 0.25f, 512, { 28283, 13043 } },
    };

    // A tabulated rate gets its own figures; another rate in a band gets the
    // nearest rate's delay and the band's largest shortfall, so its FIFO never
    // runs short whatever the small differences inside the band.
    std::optional<StretcherTiming> tabulatedTiming (int sampleRate, float pitchRatio, size_t primingCount)
    {
        const auto band = bandOf (sampleRate);
        std::optional<StretcherTiming> nearest;
        int nearestDistance = std::numeric_limits<int>::max();
        size_t largestShortfall = 0;

        for (const auto& entry : measuredTimings)
        {
            if (entry.sampleRate < band.lowest || entry.sampleRate > band.highest
                || entry.pitchRatio != pitchRatio || entry.primingCount != primingCount)
                continue;

            if (entry.sampleRate == sampleRate)
                return entry.timing;

            largestShortfall = std::max (largestShortfall, entry.timing.maxShortfall);
            if (const int distance = std::abs (entry.sampleRate - sampleRate); distance < nearestDistance)
            {
                nearestDistance = distance;
                nearest = entry.timing;
            }
        }

        if (nearest)
            nearest->maxShortfall = largestShortfall;
        return nearest;
    }
}

StretcherTiming measureStretcherTiming (int sampleRate, float pitchRatio, size_t primingCount)
{
    // Hann-windowed noise bursts after the same priming silence as in use.
    const auto rate = (size_t) sampleRate;
    const size_t burstLength = std::max<size_t> (rate / 16, 16);
    const size_t maxLag = rate / 2;
    const size_t burstSpacing = maxLag + burstLength;
    constexpr size_t numBursts = 8;
    const size_t signalLength = burstSpacing * numBursts + maxLag;

    // Channels are processed apart, so one channel times them all; a stretcher
    // of its own leaves the real one untouched.
    Stretcher stretcher ((size_t) sampleRate, 1, (Stretcher::Options) stretcherOptionsFor (sampleRate), 1.0, 1.0);
    stretcher.setPitchScale ((double) pitchRatio);

    // The warm-up silence and its dropped output, then the priming silence, as in use.
    const size_t warmUp = stretcher.getLatency() + stretcherWarmUpMargin;
    const size_t silence = warmUp + primingCount;

    std::vector<float> signal (silence + signalLength, 0.0f);
    uint32_t noiseState = 0x12345678u;
    for (size_t burst = 0; burst < numBursts; ++burst)
    {
        const size_t start = silence + rate / 10 + burst * burstSpacing;
        for (size_t i = 0; i < burstLength; ++i)
        {
            noiseState = noiseState * 1664525u + 1013904223u;
            const float noise = (float) (noiseState >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
            const float window = 0.5f - 0.5f * std::cos (2.0f * 3.14159265f * (float) i / (float) burstLength);
            signal[start + i] = 0.5f * noise * window;
        }
    }

    std::vector<float> stream;
    stream.reserve (signal.size() + stretcherMaxPieceSize);
    std::vector<float> retrieved (stretcherMaxPieceSize);
    float* retrievePointer = retrieved.data();

    StretcherTiming result;
    size_t toDrop = warmUp;
    auto noteShortfall = [&] (size_t fedCount, size_t streamLength)
    {
        // The silence is fed at construction, not requested by a caller.
        if (fedCount > silence && fedCount - silence > streamLength)
            result.maxShortfall = std::max (result.maxShortfall, fedCount - silence - streamLength);
    };

    // Fed exactly what the stretcher asks for, it produces its output on the
    // piece's last sample, so its stream stands still for the samples before
    // that: the shortfall peaks just before that sample or right after it, and
    // the figure equals feeding one sample at a time (the most fragmented
    // feeding a host can cause) at a fraction of the calls.
    for (size_t position = 0; position < signal.size();)
    {
        const size_t piece = std::clamp<size_t> (stretcher.getSamplesRequired(), 1, signal.size() - position);
        const size_t streamBefore = stream.size();
        const float* feedPointer = signal.data() + position;
        stretcher.process (&feedPointer, piece, false);

        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const auto count = stretcher.retrieve (&retrievePointer, std::min ((size_t) available, stretcherMaxPieceSize));
            if (count == 0)
                break;
            const size_t dropped = std::min (toDrop, count);
            toDrop -= dropped;
            stream.insert (stream.end(), retrieved.begin() + (std::ptrdiff_t) dropped, retrieved.begin() + (std::ptrdiff_t) count);
        }

        position += piece;
        noteShortfall (position - 1, streamBefore);
        noteShortfall (position, stream.size());
    }

    // The voice's delay is where its envelope best lines up with the input's,
    // averaged over the bursts since a pitch shifter smears each onset.
    const size_t window = std::max<size_t> (rate / 400, 4);
    const auto inputEnvelope = energyEnvelope (std::vector<float> (signal.begin() + (std::ptrdiff_t) silence, signal.end()), window);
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

int stretcherOptionsFor (int sampleRate)
{
    // No smoothing where onsets reset the phases: the library's time-domain
    // smoothing then sums frames into bursts of tens to thousands of times the
    // input level, which came out as full-scale clicks on a steady tone.
    if (sampleRate < 32000)
        return Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsMixed | Stretcher::OptionWindowLong;

    if (sampleRate <= 96000)
        return Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
               | Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved;

    return Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
           | Stretcher::OptionWindowShort | Stretcher::OptionSmoothingOn;
}

size_t stretcherPrimingFor (int sampleRate)
{
    return std::min ((size_t) 512, (size_t) std::max (sampleRate, 0) / 20);
}

StretcherStagger stretcherStaggerFor (int sampleRate, int voice)
{
    const size_t quarter = bandOf (sampleRate).quarterPeriod;
    return { voice == 0 ? 0 : quarter, 2 * quarter };
}

StretcherTiming stretcherTimingFor (int sampleRate, float pitchRatio, size_t primingCount)
{
    if (const auto tabulated = tabulatedTiming (sampleRate, pitchRatio, primingCount))
        return *tabulated;

    // Rates the table does not cover (below 32000 Hz, other than the standard
    // ones) are measured, once per configuration and process, since hosts
    // prepare again and again at the same rate. Never called on the audio thread.
    using Key = std::tuple<int, float, size_t>;
    static std::mutex mutex;
    static std::map<Key, StretcherTiming> measured;

    const Key key { sampleRate, pitchRatio, primingCount };
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (const auto found = measured.find (key); found != measured.end())
            return found->second;
    }

    const auto timing = measureStretcherTiming (sampleRate, pitchRatio, primingCount);
    const std::lock_guard<std::mutex> lock (mutex);
    measured.emplace (key, timing);
    return timing;
}
