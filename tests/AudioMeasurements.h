#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

// Signal generators and measurements shared by the audio tests.
namespace audio
{
    constexpr double twoPi = 6.283185307179586;

    inline std::vector<float> sine (double frequency, double sampleRate, size_t length, float amplitude = 0.5f)
    {
        std::vector<float> signal (length);
        for (size_t i = 0; i < length; ++i)
            signal[i] = amplitude * (float) std::sin (twoPi * frequency * (double) i / sampleRate);
        return signal;
    }

    // Hann-windowed white-noise bursts starting at the given positions.
    inline std::vector<float> noiseBursts (size_t length, const std::vector<size_t>& starts, size_t burstLength,
                                           uint32_t seed, float amplitude = 0.5f)
    {
        std::vector<float> signal (length, 0.0f);
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (auto start : starts)
            for (size_t i = 0; i < burstLength && start + i < length; ++i)
            {
                const float noise = uniform (random);
                const float window = 0.5f - 0.5f * (float) std::cos (twoPi * (double) i / (double) burstLength);
                signal[start + i] = amplitude * noise * window;
            }
        return signal;
    }

    inline double rms (const float* samples, size_t count)
    {
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i)
            sum += (double) samples[i] * samples[i];
        return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
    }

    inline double toDecibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

    // Amplitude of one frequency component (Goertzel), as a sine's peak level.
    inline double amplitudeAt (const float* samples, size_t count, double frequency, double sampleRate)
    {
        double real = 0.0, imaginary = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (twoPi * (double) i / (double) (count - 1));
            const double phase = twoPi * frequency * (double) i / sampleRate;
            real += samples[i] * window * std::cos (phase);
            imaginary -= samples[i] * window * std::sin (phase);
        }
        return 2.0 * std::sqrt (real * real + imaginary * imaginary) / ((double) count * 0.5);
    }

    // The strongest frequency between low and high Hz, to a tenth of a hertz.
    inline double dominantFrequency (const float* samples, size_t count, double sampleRate, double low, double high)
    {
        double best = low, bestAmplitude = -1.0;
        for (double step : { 1.0, 0.1 })
        {
            const double from = step == 1.0 ? low : best - 1.0, to = step == 1.0 ? high : best + 1.0;
            for (double f = from; f <= to; f += step)
            {
                const double amplitude = amplitudeAt (samples, count, f, sampleRate);
                if (amplitude > bestAmplitude)
                {
                    bestAmplitude = amplitude;
                    best = f;
                }
            }
        }
        return best;
    }

    // Energy envelope smoothed over `window` samples.
    inline std::vector<double> envelope (const std::vector<float>& signal, size_t window)
    {
        std::vector<double> result (signal.size());
        double sum = 0.0;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            sum += (double) signal[i] * signal[i];
            if (i >= window)
                sum -= (double) signal[i - window] * signal[i - window];
            result[i] = std::max (sum, 0.0);
        }
        return result;
    }

    // Delay of `output` against `input`, burst by burst: for each burst the lag
    // whose envelope correlation is highest, averaged over the bursts.
    inline double averageBurstDelay (const std::vector<float>& input, const std::vector<float>& output,
                                     const std::vector<size_t>& starts, size_t burstLength, size_t maxLag, size_t window)
    {
        const auto in = envelope (input, window);
        const auto out = envelope (output, window);
        double total = 0.0;

        for (auto start : starts)
        {
            const size_t end = std::min (start + burstLength + window, in.size());
            double bestScore = -1.0;
            size_t bestLag = 0;
            for (size_t lag = 0; lag <= maxLag; ++lag)
            {
                double score = 0.0;
                for (size_t i = start; i < end && i + lag < out.size(); ++i)
                    score += in[i] * out[i + lag];
                if (score > bestScore)
                {
                    bestScore = score;
                    bestLag = lag;
                }
            }
            total += (double) bestLag;
        }

        return total / (double) starts.size();
    }

    // Lag with the highest cross-correlation of two signals, searched in [0, maxLag].
    inline size_t correlationPeakLag (const std::vector<float>& reference, const std::vector<float>& delayed, size_t maxLag)
    {
        double bestScore = -1.0e300;
        size_t bestLag = 0;
        for (size_t lag = 0; lag <= maxLag; ++lag)
        {
            double score = 0.0;
            for (size_t i = 0; i + lag < delayed.size() && i < reference.size(); ++i)
                score += (double) reference[i] * delayed[i + lag];
            if (score > bestScore)
            {
                bestScore = score;
                bestLag = lag;
            }
        }
        return bestLag;
    }

    // The frequency of the strongest component within 6 % of `expected`: a
    // coarse scan of the windowed spectrum, then a ternary search on its peak.
    inline double frequencyNear (const float* samples, size_t count, double expected, double sampleRate)
    {
        auto level = [&] (double frequency)
        { return amplitudeAt (samples, count, frequency, sampleRate); };
        constexpr int steps = 24;
        double step = 0.12 * expected / steps, best = expected * 0.94;
        for (int i = 1; i <= steps; ++i)
            if (const double candidate = expected * 0.94 + step * i; level (candidate) > level (best))
                best = candidate;

        double low = best - step, high = best + step;
        for (int i = 0; i < 24; ++i)
        {
            const double a = low + (high - low) / 3.0, b = high - (high - low) / 3.0;
            (level (a) < level (b) ? low : high) = level (a) < level (b) ? a : b;
        }
        return 0.5 * (low + high);
    }
}
