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
// Measured against libspeexdsp's resampler (benchmarks/ResamplerBenchmarks.cpp,
// 96 kHz down and up again), which costs 2 to 3.4 times as much at quality 3
// to 4 and delays 1 to 1.33 ms against these filters' 0.59 ms.
//
// prepare() allocates; process() and reset() do not.

// One 2:1 stage: its taps and the last samples of its two polyphase branches.
// It works a block at a time, each tap over the whole block, which the
// compiler runs several samples at once.
class HalfBandStage
{
public:
    // stageFromLowRate: 0 for the stage next to the low rate; maxInputs: the
    // most one call takes.
    HalfBandStage (int stageFromLowRate, size_t maxInputs);

    // 2:1 down: one output for every two inputs since the last reset;
    // returns how many it wrote. output may be input.
    size_t decimate (const float* input, size_t numInputs, float* output) noexcept;

    // 1:2 up: two outputs for every input. output may be input, with room for both.
    void interpolate (const float* input, size_t numInputs, float* output) noexcept;

    void reset() noexcept;

    // A decimating and an interpolating stage in series, in samples of the high rate.
    size_t roundTripDelay() const noexcept { return 4 * centreDelay + 1; }

private:
    HalfBandStage (std::vector<float> evenTaps, size_t maxInputs);

    std::vector<float> taps; // the nonzero taps beside the centre
    size_t centreDelay; // the centre tap's delay in samples of the low rate
    // Decimating: each pair's second input (tapped) and its first (centre);
    // interpolating: the inputs (tapped). Each keeps its history in front.
    std::vector<float> tapped, centre, sums;
    float pairStart = 0.0f;
    bool pairStarted = false;
};

class HalfBandDecimator
{
public:
    // factor: a power of two from 2 to 16; maxInputs: the most one call takes.
    void prepare (int factor, size_t maxInputs);

    // Writes one output for every `factor` inputs since the last reset and
    // returns how many it wrote. output may be input.
    size_t process (const float* input, size_t numInputs, float* output) noexcept;

    void reset() noexcept;

private:
    std::vector<HalfBandStage> stages; // from the high rate down
    std::vector<float> scratch;
};

class HalfBandInterpolator
{
public:
    // factor: a power of two from 2 to 16; maxInputs: the most one call takes.
    void prepare (int factor, size_t maxInputs);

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
