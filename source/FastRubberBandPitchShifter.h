#pragma once

#include "SampleFifo.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace RubberBand
{
    class RubberBandStretcher;
}

// Block-synchronous wrapper around real-time Rubber Band stretchers: every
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
    // std::runtime_error when the stretcher cannot be set up.
    //
    // Extra priming silence (up to 2048 samples) moves where the stretchers'
    // frames fall in the signal. Where the stretcher treats transients (below
    // 32 kHz) one stretcher serves all channels, so they share its onset
    // decisions. Elsewhere each channel has a stretcher of its own, and channel
    // c's runs c * channelLag samples behind the first one's (up to the priming
    // in use): it is fed exactly what the first one is, later, so identical
    // channels stay identical while the stretchers do their heavy frame work in
    // different small blocks. The reported latency accounts for both and is the
    // same for every channel.
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchRatio,
                                size_t extraPriming = 0, size_t channelLag = 0);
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
    // One stretcher and the consecutive channels it serves.
    struct Lane
    {
        std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
        size_t firstChannel = 0;
        size_t numChannels = 0;
        size_t primingCount = 0;
        size_t inputLag = 0; // samples its input runs behind the host's
        size_t fifoPrefill = 0;
        size_t warmUpCount = 0; // about one analysis window of the stretcher
        size_t pendingOutputToDrop = 0; // output of reset()'s warm-up not yet retrieved
        std::vector<std::unique_ptr<SampleFifo>> lagLines; // one per channel while inputLag > 0
        std::vector<const float*> inputs;
        std::vector<float*> retrievePointers;
    };

    void resetLane (Lane&);
    size_t nextPieceSize (Lane&, size_t remaining) noexcept;
    // Feeds `count` samples, silence and then noise from `noiseFrom` on.
    void runWarmUp (Lane&, size_t count, size_t noiseFrom);
    void feedSubBlock (Lane&, size_t position, size_t subBlockLength) noexcept;
    void retrieveAvailable (Lane&);
    void readOut (size_t position, size_t subBlockLength) noexcept;

    std::vector<Lane> lanes;
    std::vector<std::unique_ptr<SampleFifo>> outputFifos;
    std::vector<std::unique_ptr<float[]>> retrieveBuffers;
    std::vector<std::unique_ptr<float[]>> laggedInputs; // a sub-block per channel
    std::vector<const float*> inputChannels;
    std::vector<float*> outputChannels;

    int sampleRate;
    size_t numChannels;
    float pitchRatio;
    size_t subBlockSize = 0;
    size_t latencySamples = 0;
    size_t fifoCapacity = 0;
};
