#pragma once

#include "SampleFifo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand
{
    class RubberBandStretcher;
}

// Several stretchers that run side by side (every channel of every voice)
// take turns for their heavy frame work: time is cut into slots of
// FastRubberBandPitchShifter::frameSlotLength() samples, and a stretcher runs
// its frames only in its own slot of every `numSlots`, so no two of them work
// in the same small block. Channel c of a shifter owns slot
// `firstSlot + c * slotStride`.
struct StretcherFrameSchedule
{
    size_t firstSlot = 0;
    size_t slotStride = 1;
    size_t numSlots = 1; // 1: every slot, nothing is held back
};

// Block-synchronous wrapper around real-time Rubber Band stretchers (the
// library's finer engine): every call takes N samples per channel and writes
// exactly N back, transposed by a fixed ratio at unchanged duration and
// delayed by getLatencyInSamples().
class FastRubberBandPitchShifter
{
public:
    // The library's finer engine serves 8 to 192 kHz. Above that it runs with
    // its 192 kHz settings, which it is told directly rather than warn about.
    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 384000;

    // Throws std::invalid_argument for arguments out of range and
    // std::runtime_error when the stretcher cannot be set up.
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchRatio, StretcherFrameSchedule = {});
    ~FastRubberBandPitchShifter();

    FastRubberBandPitchShifter (const FastRubberBandPitchShifter&) = delete;
    FastRubberBandPitchShifter& operator= (const FastRubberBandPitchShifter&) = delete;

    // Real-time safe. In-place calls are allowed. A framework buffer's pointer
    // list ends with a null entry: channels from there on are neither fed nor
    // written. A null input array feeds silence.
    void process (float const* const* input, float* const* output, int numSamples) noexcept;

    // The voice's delay: the same at every block size, fixed at construction.
    size_t getLatencyInSamples() const noexcept { return latencySamples; }

    // The options word the stretchers are built with at a sample rate and ratio.
    static int stretcherOptionsFor (int sampleRate, float pitchRatio);

    // The length of one frame slot at a sample rate.
    static size_t frameSlotLength (int sampleRate);

private:
    struct Lane
    {
        std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
        std::unique_ptr<SampleFifo> backlog; // input that waits for the lane's slot
        std::unique_ptr<SampleFifo> output;
        size_t slot = 0;
        size_t outputToDrop = 0; // what the construction's silence made, not yet retrieved
    };

    void feed (Lane&, const float* samples, size_t count);
    void feedWholePieces (Lane&);
    size_t nextPieceSize (const Lane&) const;
    void processPiece (Lane&, const float* samples, size_t count);
    void retrieveAvailable (Lane&);

    std::vector<Lane> lanes;
    std::unique_ptr<float[]> silence;
    std::unique_ptr<float[]> feedBuffer;
    std::unique_ptr<float[]> retrieveBuffer;
    std::vector<const float*> inputChannels;
    std::vector<float*> outputChannels;

    size_t slotLength = 0;
    size_t numSlots = 1;
    uint64_t streamPosition = 0;
    size_t latencySamples = 0;
};
