#include "FastRubberBandPitchShifter.h"

#include "StretcherTiming.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    constexpr size_t maxPieceSize = stretcherMaxPieceSize;
    constexpr size_t minimumPieceWhenSatisfied = 64;
    constexpr size_t primingLimit = 512;
    constexpr size_t maxExtraPriming = 2048;

    // Covers the small differences in output timing between the calibration's
    // feeding pattern and a host's, so the FIFO never runs short.
    constexpr size_t prefillSafetyMargin = 128;

    // With smooth transients the stretcher never treats an onset specially.
    bool detectsTransients (int sampleRate)
    {
        return (stretcherOptionsFor (sampleRate) & Stretcher::OptionTransientsSmooth) == 0;
    }

    // The timing at `priming` samples of priming silence from the timing at
    // `usualPriming`: each sample more delays the stream by one and lets the
    // stretcher's output run one further ahead of its input (each sample less:
    // the reverse). The stretcher's frames fall elsewhere in the signal, which
    // moves an onset's delay by a fraction of a frame one way or the other,
    // but not on average.
    StretcherTiming atPriming (const StretcherTiming& usual, size_t usualPriming, size_t priming)
    {
        auto plusMinus = [] (size_t value, size_t plus, size_t minus)
        { return value + plus > minus ? value + plus - minus : 0; };
        return { plusMinus (usual.maxShortfall, usualPriming, priming), plusMinus (usual.streamDelay, priming, usualPriming) };
    }

    size_t subBlockSizeFor (int sampleRate)
    {
        if (sampleRate < 32000)
            return 256;
        if (sampleRate <= 96000)
            return 512;
        return 1024;
    }
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sampleRateToUse, size_t numChannelsToUse, float pitchRatioToUse,
                                                        size_t extraPriming, size_t channelLag)
    : sampleRate (sampleRateToUse),
      numChannels (numChannelsToUse),
      pitchRatio (pitchRatioToUse)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate
        || numChannels < 1 || numChannels > 32
        || ! std::isfinite (pitchRatio) || pitchRatio <= 0.0f || pitchRatio > 8.0f)
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    subBlockSize = subBlockSizeFor (sampleRate);

    const size_t numLanes = detectsTransients (sampleRate) ? 1 : numChannels;
    const size_t channelsPerLane = numChannels / numLanes;
    const size_t priming = stretcherPrimingFor (sampleRate) + std::min (extraPriming, maxExtraPriming);
    lanes.resize (numLanes);

    std::vector<StretcherTiming> timings;
    try
    {
        const auto timing = stretcherTimingFor (sampleRate, pitchRatio, stretcherPrimingFor (sampleRate));
        for (size_t index = 0; index < numLanes; ++index)
        {
            auto& lane = lanes[index];
            lane.firstChannel = index * channelsPerLane;
            lane.numChannels = channelsPerLane;
            lane.stretcher = std::make_unique<Stretcher> ((size_t) sampleRate, channelsPerLane,
                                                          (Stretcher::Options) stretcherOptionsFor (sampleRate), 1.0, 1.0);
            lane.stretcher->setPitchScale ((double) pitchRatio);
            lane.warmUpCount = lane.stretcher->getLatency() + stretcherWarmUpMargin;

            // The lag line starts with silence, which takes the place of as much priming.
            lane.inputLag = std::min (index * channelLag, priming);
            lane.primingCount = priming - lane.inputLag;
            timings.push_back (atPriming (timing, stretcherPrimingFor (sampleRate), lane.primingCount));
        }
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }

    // Every channel gets the slowest lane's delay: a lane that delivers sooner
    // starts with that much more silence in its FIFOs.
    for (size_t index = 0; index < numLanes; ++index)
        latencySamples = std::max (latencySamples, timings[index].maxShortfall + prefillSafetyMargin
                                                       + timings[index].streamDelay + lanes[index].inputLag);

    size_t largestPrefill = 0;
    for (size_t index = 0; index < numLanes; ++index)
    {
        lanes[index].fifoPrefill = latencySamples - timings[index].streamDelay - lanes[index].inputLag;
        largestPrefill = std::max (largestPrefill, lanes[index].fifoPrefill);
    }
    fifoCapacity = subBlockSize + largestPrefill + maxPieceSize;

    inputChannels.assign (numChannels, nullptr);
    outputChannels.assign (numChannels, nullptr);
    outputFifos.reserve (numChannels);
    retrieveBuffers.reserve (numChannels);

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        outputFifos.push_back (std::make_unique<SampleFifo> (fifoCapacity));
        retrieveBuffers.push_back (std::unique_ptr<float[]> (new float[fifoCapacity]()));
        laggedInputs.push_back (std::unique_ptr<float[]> (new float[subBlockSize]()));
    }

    for (auto& lane : lanes)
    {
        lane.inputs.assign (lane.numChannels, nullptr);
        for (size_t channel = lane.firstChannel; channel < lane.firstChannel + lane.numChannels; ++channel)
        {
            lane.retrievePointers.push_back (retrieveBuffers[channel].get());
            if (lane.inputLag > 0)
                lane.lagLines.push_back (std::make_unique<SampleFifo> (lane.inputLag + subBlockSize));
        }
    }

    reset();
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter() = default;

void FastRubberBandPitchShifter::reset() noexcept
{
    for (auto& lane : lanes)
    {
        try
        {
            resetLane (lane);
        }
        catch (...)
        {
        }
    }
}

void FastRubberBandPitchShifter::resetLane (Lane& lane)
{
    // The stretcher sizes some of its buffers lazily, on the audio thread unless
    // provoked here. Where it detects transients (below 32 kHz), its
    // resampler's output buffer grows the first time an onset after silence
    // stretches a chunk: a noise burst after silence provokes that, and a reset
    // keeps the buffer but not the burst's traces. At every rate its resampler
    // builds new tables once the output ratio settles, about one analysis
    // window into a stream: silence run through the fresh stream provokes that,
    // and its output is dropped, so the stream goes on as if primed with
    // primingCount samples of silence alone.
    if (detectsTransients (sampleRate))
    {
        lane.stretcher->reset();
        lane.stretcher->setPitchScale ((double) pitchRatio);
        lane.pendingOutputToDrop = 2 * lane.warmUpCount;
        runWarmUp (lane, 2 * lane.warmUpCount, lane.warmUpCount);
    }

    lane.stretcher->reset();
    lane.stretcher->setPitchScale ((double) pitchRatio);

    // Starting each FIFO with silence keeps it from ever running short, so
    // the voice has no gaps and the same delay whatever the host's block size.
    for (size_t channel = lane.firstChannel; channel < lane.firstChannel + lane.numChannels; ++channel)
    {
        outputFifos[channel]->clear();
        std::fill_n (retrieveBuffers[channel].get(), fifoCapacity, 0.0f);
        outputFifos[channel]->write (retrieveBuffers[channel].get(), lane.fifoPrefill);
    }

    for (auto& line : lane.lagLines)
    {
        line->clear();
        line->write (retrieveBuffers[lane.firstChannel].get(), lane.inputLag);
    }

    const size_t silence = lane.warmUpCount + lane.primingCount;
    lane.pendingOutputToDrop = lane.warmUpCount;
    runWarmUp (lane, silence, silence);
}

void FastRubberBandPitchShifter::runWarmUp (Lane& lane, size_t count, size_t noiseFrom)
{
    uint32_t noiseState = 0x2545f491u;

    for (size_t fed = 0; fed < count;)
    {
        const size_t piece = nextPieceSize (lane, count - fed);
        for (size_t i = 0; i < piece; ++i)
        {
            float sample = 0.0f;
            if (fed + i >= noiseFrom)
            {
                noiseState = noiseState * 1664525u + 1013904223u;
                sample = 0.5f * ((float) (noiseState >> 8) / (float) (1u << 23) - 1.0f);
            }
            for (auto* channelBuffer : lane.retrievePointers)
                channelBuffer[i] = sample;
        }
        for (size_t k = 0; k < lane.numChannels; ++k)
            lane.inputs[k] = lane.retrievePointers[k];

        lane.stretcher->process (lane.inputs.data(), piece, false);
        retrieveAvailable (lane);
        fed += piece;
    }
}

void FastRubberBandPitchShifter::process (float const* const* input, float* const* output, int numSamples) noexcept
{
    if (output == nullptr)
        return;

    if (input == nullptr || numSamples < 1)
    {
        if (numSamples > 0)
            for (size_t channel = 0; channel < numChannels && output[channel] != nullptr; ++channel)
                std::fill_n (output[channel], numSamples, 0.0f);
        return;
    }

    // A framework buffer's pointer list ends with a null entry: the entries
    // after it are not part of the list and are never read.
    bool inputEnded = false, outputEnded = false;
    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        inputEnded = inputEnded || input[channel] == nullptr;
        outputEnded = outputEnded || output[channel] == nullptr;
        inputChannels[channel] = inputEnded ? nullptr : input[channel];
        outputChannels[channel] = outputEnded ? nullptr : output[channel];
    }

    const auto total = (size_t) numSamples;
    for (size_t position = 0; position < total; position += subBlockSize)
    {
        const size_t length = std::min (total - position, subBlockSize);
        for (auto& lane : lanes)
            feedSubBlock (lane, position, length);
        readOut (position, length);
    }
}

// Feeding no more than the stretcher asks for keeps its output independent of
// how the stream is cut into calls.
size_t FastRubberBandPitchShifter::nextPieceSize (Lane& lane, size_t remaining) noexcept
{
    size_t required;
    try
    {
        required = lane.stretcher->getSamplesRequired();
    }
    catch (...)
    {
        required = std::min (remaining, primingLimit);
    }

    const size_t piece = std::min ({ required, remaining, maxPieceSize });
    return piece > 0 ? piece : std::min (remaining, minimumPieceWhenSatisfied);
}

void FastRubberBandPitchShifter::feedSubBlock (Lane& lane, size_t position, size_t length) noexcept
{
    // A lagging lane is fed from its lag lines, a sub-block at a time.
    for (size_t k = 0; k < lane.numChannels; ++k)
    {
        const size_t channel = lane.firstChannel + k;
        const float* source = inputChannels[channel] != nullptr ? inputChannels[channel] + position : lane.retrievePointers[k];
        if (lane.inputLag > 0)
        {
            lane.lagLines[k]->write (source, length);
            lane.lagLines[k]->read (laggedInputs[channel].get(), length);
            source = laggedInputs[channel].get();
        }
        lane.inputs[k] = source;
    }

    for (size_t fed = 0; fed < length;)
    {
        const size_t piece = nextPieceSize (lane, length - fed);

        try
        {
            lane.stretcher->process (lane.inputs.data(), piece, false);
            retrieveAvailable (lane);
        }
        catch (...)
        {
        }

        for (auto& input : lane.inputs)
            input += piece;
        fed += piece;
    }
}

void FastRubberBandPitchShifter::retrieveAvailable (Lane& lane)
{
    const int available = lane.stretcher->available();
    if (available <= 0)
        return;

    const size_t count = std::min ({ outputFifos[lane.firstChannel]->getFreeSpace(), (size_t) available, maxPieceSize });
    if (count == 0)
        return;

    const size_t delivered = lane.stretcher->retrieve (lane.retrievePointers.data(), count);
    const size_t dropped = std::min (lane.pendingOutputToDrop, delivered);
    lane.pendingOutputToDrop -= dropped;
    for (size_t k = 0; k < lane.numChannels; ++k)
        outputFifos[lane.firstChannel + k]->write (lane.retrievePointers[k] + dropped, delivered - dropped);
}

void FastRubberBandPitchShifter::readOut (size_t position, size_t length) noexcept
{
    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        float* destination = outputChannels[channel];
        if (destination == nullptr)
            continue;

        const size_t delivered = outputFifos[channel]->read (destination + position, length);
        std::fill (destination + position + delivered, destination + position + length, 0.0f);
    }
}
