#pragma once

#include <cstddef>
#include <vector>

// Changes of the sample rate by a power of two (up to 16): a cascade of 2:1 stages, each
// a half-band FIR low-pass from the framework's equiripple design, run
// polyphase: every other tap of a half-band filter is zero and only the
// samples kept are computed. Linear phase: the same delay at every frequency.
//
// The stage next to the low rate is flat (within 0.001 dB) to 0.8 of the low
// rate's Nyquist frequency and 90 dB down from 1.2 of it, so what folds back
// or is mirrored lands only between 0.8 and 1 of the low Nyquist frequency.
// Stages nearer the high rate only have to keep that band clean, so they are
// shorter.
//
// prepare() allocates; process() and reset() do not.

// One 2:1 stage: its taps and the last samples of its two polyphase branches.
class HalfBandStage
{
public:
    // stageFromLowRate: 0 for the stage next to the low rate.
    explicit HalfBandStage (int stageFromLowRate);

    // 2:1 down: takes one input; true when it completes an output.
    bool decimate (float input, float& output) noexcept;

    // 1:2 up: takes one input and makes two outputs.
    void interpolate (float input, float* outputs) noexcept;

    void reset() noexcept;

    // A decimating and an interpolating stage in series, in samples of the high rate.
    size_t roundTripDelay() const noexcept { return 4 * centreDelay + 1; }

private:
    // A branch's last samples, newest first and contiguous: each is written
    // twice, `length` apart.
    class History
    {
    public:
        explicit History (size_t length);
        void push (float sample) noexcept;
        float operator[] (size_t age) const noexcept { return samples[position + age]; }
        void clear() noexcept;

    private:
        std::vector<float> samples;
        size_t length, position = 0;
    };

    explicit HalfBandStage (std::vector<float> evenTaps);
    float weighTaps (const History&) const noexcept;

    std::vector<float> taps; // the nonzero taps beside the centre, one half (they are symmetric)
    size_t centreDelay; // the centre tap's delay in samples of the low rate
    History tapped, centre; // decimating: each pair's second input and its first; interpolating: the inputs
    bool pairStarted = false;
};

class HalfBandDecimator
{
public:
    void prepare (int factor);

    // Writes one output for every `factor` inputs since the last reset and
    // returns how many it wrote. output may be input.
    size_t process (const float* input, size_t numInputs, float* output) noexcept;

    void reset() noexcept;

private:
    std::vector<HalfBandStage> stages; // from the high rate down
};

class HalfBandInterpolator
{
public:
    void prepare (int factor);

    // Writes `factor` outputs for every input; returns how many it wrote.
    size_t process (const float* input, size_t numInputs, float* output) noexcept;

    void reset() noexcept;

    // A decimator and an interpolator of the same factor in series, in
    // samples of the high rate, the interpolator's output stream starting
    // with the decimator's first output.
    static size_t roundTripDelay (int factor);

private:
    std::vector<HalfBandStage> stages; // from the low rate up
};
