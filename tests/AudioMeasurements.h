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

    // The strongest frequency between low and high Hz: a scan in 1 Hz steps,
    // then a ternary search on the peak it found, to a small fraction of a hertz.
    inline double dominantFrequency (const float* samples, size_t count, double sampleRate, double low, double high)
    {
        auto level = [&] (double frequency)
        { return amplitudeAt (samples, count, frequency, sampleRate); };
        double best = low, bestLevel = -1.0;
        for (double frequency = low; frequency <= high; frequency += 1.0)
            if (const double candidate = level (frequency); candidate > bestLevel)
            {
                bestLevel = candidate;
                best = frequency;
            }

        double from = std::max (low, best - 1.0), to = std::min (high, best + 1.0);
        for (int i = 0; i < 30; ++i)
        {
            const double a = from + (to - from) / 3.0, b = to - (to - from) / 3.0;
            if (level (a) < level (b))
                from = a;
            else
                to = b;
        }
        return 0.5 * (from + to);
    }

    // The sample by which half the energy of signal[from, to) has arrived.
    inline size_t energyMedian (const std::vector<float>& signal, size_t from, size_t to)
    {
        to = std::min (to, signal.size());
        double total = 0.0;
        for (size_t i = from; i < to; ++i)
            total += (double) signal[i] * signal[i];

        double arrived = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            arrived += (double) signal[i] * signal[i];
            if (arrived >= 0.5 * total)
                return i;
        }
        return to;
    }

    // Delay of `output` against `input` for bursts starting at `starts` (each
    // burst's span runs to the next one's start, so bursts must lie further
    // apart than the delay and smearing): how much later half of each burst's
    // energy has come out than it went in, averaged over the bursts. A pitch
    // shifter smears a burst over its analysis windows, and a phase vocoder's
    // delay differs with the signal (pure tones, single clicks, noise), so the
    // bursts are of noise, whose smearing is even and whose halfway point
    // stays put whatever the engine; low tails after a burst hardly move it.
    inline double burstEnergyDelay (const std::vector<float>& input, const std::vector<float>& output, const std::vector<size_t>& starts)
    {
        double total = 0.0;
        for (size_t burst = 0; burst < starts.size(); ++burst)
        {
            const size_t from = starts[burst];
            const size_t to = burst + 1 < starts.size() ? starts[burst + 1] : input.size();
            total += (double) energyMedian (output, from, to) - (double) energyMedian (input, from, to);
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
}
