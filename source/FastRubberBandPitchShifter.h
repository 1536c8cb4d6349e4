#pragma once

#include "SampleFifo.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace RubberBand
{
    class RubberBandStretcher;
}

// Block-synchronous wrapper around one real-time Rubber Band stretcher: every
// call takes N samples per channel and writes exactly N back, transposed by a
// fixed ratio at unchanged duration and delayed by getLatencyInSamples().
class FastRubberBandPitchShifter
{
public:
    // The sample rates accepted. The stretcher's constructor never returns at
    // rates of a few tens of hertz, so rates below any real audio rate are refused.
    static constexpr int minSampleRate = 1000;
    static constexpr int maxSampleRate = 384000;

    // Throws std::invalid_argument for arguments out of range and
    // std::runtime_error when the stretcher cannot be set up. Extra priming
    // silence (up to 1024 samples) shifts where the stretcher's frames fall in
    // the stream; the reported latency accounts for it.
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchRatio, size_t extraPrimingCount = 0);
    ~FastRubberBandPitchShifter();

    FastRubberBandPitchShifter (const FastRubberBandPitchShifter&) = delete;
    FastRubberBandPitchShifter& operator= (const FastRubberBandPitchShifter&) = delete;

    // Real-time safe. In-place calls are allowed. A null input channel is fed
    // from its own retrieve buffer and a null output channel gets nothing.
    void process (float const* const* input, float* const* output, int numSamples) noexcept;

    // Returns the shifter to its state just after construction (silence primed,
    // output FIFOs prefilled) without allocating.
    void reset() noexcept;

    // The voice's delay: the same at every block size, fixed at construction.
    size_t getLatencyInSamples() const noexcept { return latencySamples; }

private:
    size_t nextPieceSize (size_t remaining) noexcept;
    // Feeds `count` samples, silence and then noise from `noiseFrom` on.
    void runWarmUp (size_t count, size_t noiseFrom);
    void feedSubBlock (size_t position, size_t subBlockLength) noexcept;
    void retrieveAvailable();
    void readOut (size_t position, size_t subBlockLength) noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> rbStretcher;
    std::vector<std::unique_ptr<SampleFifo>> outputFifos;
    std::vector<std::unique_ptr<float[]>> retrieveBuffers;
    std::vector<float*> retrievePointers;
    std::vector<const float*> processInputs;
    std::vector<const float*> inputChannels;
    std::vector<float*> outputChannels;

    int sampleRate;
    size_t numChannels;
    float pitchRatio;
    size_t subBlockSize = 0;
    size_t latencySamples = 0;
    size_t fifoCapacity = 0;
    size_t primingCount = 0;
    size_t fifoPrefill = 0;
    size_t warmUpCount = 0; // about one analysis window of the stretcher
    size_t pendingOutputToDrop = 0; // output of reset()'s warm-up not yet retrieved
};
