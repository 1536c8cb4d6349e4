#pragma once

#include "HalfBandFilters.h"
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
// exactly N back, an octave or two octaves down at unchanged duration and
// delayed by getLatencyInSamples().
//
// From 88.2 kHz up the stretchers run at the host's rate divided by the
// largest power of two that keeps them at 44.1 kHz or more (88.2 and 96 kHz:
// 2, 176.4 and 192 kHz: 4, 352.8 and 384 kHz: 8), behind a half-band
// decimator and before an interpolator: what a voice keeps below its 4 kHz
// low-pass does not need the higher rate, and the finer engine's cost grows
// with it. Slower engines do not work: the engine's hop is set in samples,
// so below 44.1 kHz the lowest notes come out weaker and out of tune; up to
// 88.2 kHz the stretchers run at the host's rate.
class FastRubberBandPitchShifter
{
public:
    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 384000;

    // The two shifts whose timing is measured (see the lag table).
    static constexpr float oneOctaveDown = 0.5f;
    static constexpr float twoOctavesDown = 0.25f;

    // Throws std::invalid_argument for a rate out of range, a ratio other than
    // the two above, or a channel count out of range, and std::runtime_error
    // when the stretcher cannot be set up.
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

    // What the host's rate is divided by for the stretchers, and the rate they run at.
    static int rateDivisorFor (int sampleRate);
    static int engineRateFor (int sampleRate);

    // The options word the stretchers are built with at an engine rate and ratio.
    static int stretcherOptionsFor (int engineRate, float pitchRatio);

    // How far the stretchers' output lags, over their start delay less one
    // start pad, at an engine rate: the lag table's figure.
    static double lagFactorFor (int engineRate, float pitchRatio);

    // The length of one frame slot, in samples at an engine rate.
    static size_t frameSlotLength (int engineRate);

private:
    struct Lane
    {
        std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
        std::unique_ptr<SampleFifo> backlog; // input that waits for the lane's slot
        std::unique_ptr<SampleFifo> output;
        size_t slot = 0;
        size_t outputToDrop = 0; // what the construction's silence made, not yet retrieved

        // Only where the engine runs below the host's rate:
        HalfBandDecimator decimator;
        HalfBandInterpolator interpolator;
        std::unique_ptr<float[]> engineBuffer; // the decimated input, then the voice at the engine's rate
        std::unique_ptr<SampleFifo> hostOutput; // the interpolated voice, up to one engine sample ahead
    };

    void processAtEngineRate (float const* const* input, float* const* output, size_t numChannels, size_t numSamples) noexcept;
    void processDivided (float const* const* input, float* const* output, size_t numChannels, size_t numSamples) noexcept;
    void feed (Lane&, const float* samples, size_t count);
    void feedWholePieces (Lane&);
    size_t nextPieceSize (const Lane&) const;
    void processPiece (Lane&, const float* samples, size_t count);
    void retrieveAvailable (Lane&);

    std::vector<Lane> lanes;
    std::unique_ptr<float[]> silence;
    std::unique_ptr<float[]> feedBuffer;
    std::unique_ptr<float[]> retrieveBuffer;
    std::unique_ptr<float[]> interpolated;
    std::vector<const float*> inputChannels, engineInputs;
    std::vector<float*> outputChannels, engineOutputs;

    int rateDivisor = 1;
    size_t slotLength = 0;
    size_t numSlots = 1;
    uint64_t streamPosition = 0; // at the engine's rate
    size_t latencySamples = 0;
};
