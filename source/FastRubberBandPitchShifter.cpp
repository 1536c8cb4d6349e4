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
    constexpr size_t maxExtraPriming = 1024;

    // Covers the small differences in output timing between the calibration's
    // feeding pattern and a host's, so the FIFO never runs short.
    constexpr size_t prefillSafetyMargin = 128;

    // With smooth transients the stretcher never treats an onset specially.
    bool detectsTransients (int sampleRate)
    {
        return (stretcherOptionsFor (sampleRate) & Stretcher::OptionTransientsSmooth) == 0;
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
                                                        size_t extraPrimingCount)
    : sampleRate (sampleRateToUse),
      numChannels (numChannelsToUse),
      pitchRatio (pitchRatioToUse)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate
        || numChannels < 1 || numChannels > 32
        || ! std::isfinite (pitchRatio) || pitchRatio <= 0.0f || pitchRatio > 8.0f)
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    subBlockSize = subBlockSizeFor (sampleRate);

    try
    {
        rbStretcher = std::make_unique<Stretcher> ((size_t) sampleRate, numChannels, (Stretcher::Options) stretcherOptionsFor (sampleRate), 1.0, 1.0);
        rbStretcher->setPitchScale ((double) pitchRatio);
        warmUpCount = rbStretcher->getLatency() + stretcherWarmUpMargin;
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }

    primingCount = stretcherPrimingFor (sampleRate) + std::min (extraPrimingCount, maxExtraPriming);

    StretcherTiming timing;
    try
    {
        timing = stretcherTimingFor (sampleRate, pitchRatio, primingCount);
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }
    fifoPrefill = timing.maxShortfall + prefillSafetyMargin;
    latencySamples = fifoPrefill + timing.streamDelay;
    fifoCapacity = subBlockSize + fifoPrefill + maxPieceSize;

    inputChannels.assign (numChannels, nullptr);
    outputChannels.assign (numChannels, nullptr);
    processInputs.assign (numChannels, nullptr);
    outputFifos.reserve (numChannels);
    retrieveBuffers.reserve (numChannels);

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        outputFifos.push_back (std::make_unique<SampleFifo> (fifoCapacity));
        retrieveBuffers.push_back (std::unique_ptr<float[]> (new float[fifoCapacity]()));
        retrievePointers.push_back (retrieveBuffers.back().get());
    }

    reset();
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter() = default;

void FastRubberBandPitchShifter::reset() noexcept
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
    try
    {
        if (detectsTransients (sampleRate))
        {
            rbStretcher->reset();
            rbStretcher->setPitchScale ((double) pitchRatio);
            pendingOutputToDrop = 2 * warmUpCount;
            runWarmUp (2 * warmUpCount, warmUpCount);
        }

        rbStretcher->reset();
        rbStretcher->setPitchScale ((double) pitchRatio);

        // Starting each FIFO with silence keeps it from ever running short, so
        // the voice has no gaps and the same delay whatever the host's block size.
        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            outputFifos[channel]->clear();
            std::fill_n (retrieveBuffers[channel].get(), fifoCapacity, 0.0f);
            outputFifos[channel]->write (retrieveBuffers[channel].get(), fifoPrefill);
        }

        pendingOutputToDrop = warmUpCount;
        runWarmUp (warmUpCount + primingCount, warmUpCount + primingCount);
    }
    catch (...)
    {
    }
}

void FastRubberBandPitchShifter::runWarmUp (size_t count, size_t noiseFrom)
{
    uint32_t noiseState = 0x2545f491u;

    for (size_t fed = 0; fed < count;)
    {
        const size_t piece = nextPieceSize (count - fed);
        for (size_t i = 0; i < piece; ++i)
        {
            float sample = 0.0f;
            if (fed + i >= noiseFrom)
            {
                noiseState = noiseState * 1664525u + 1013904223u;
                sample = 0.5f * ((float) (noiseState >> 8) / (float) (1u << 23) - 1.0f);
            }
            for (size_t channel = 0; channel < numChannels; ++channel)
                retrieveBuffers[channel][i] = sample;
        }
        for (size_t channel = 0; channel < numChannels; ++channel)
            processInputs[channel] = retrieveBuffers[channel].get();

        rbStretcher->process (processInputs.data(), piece, false);
        retrieveAvailable();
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
        feedSubBlock (position, length);
        readOut (position, length);
    }
}

// Feeding no more than the stretcher asks for keeps its output independent of
// how the stream is cut into calls.
size_t FastRubberBandPitchShifter::nextPieceSize (size_t remaining) noexcept
{
    size_t required;
    try
    {
        required = rbStretcher->getSamplesRequired();
    }
    catch (...)
    {
        required = std::min (remaining, primingLimit);
    }

    const size_t piece = std::min ({ required, remaining, maxPieceSize });
    return piece > 0 ? piece : std::min (remaining, minimumPieceWhenSatisfied);
}

void FastRubberBandPitchShifter::feedSubBlock (size_t position, size_t length) noexcept
{
    for (size_t channel = 0; channel < numChannels; ++channel)
        if (inputChannels[channel] == nullptr)
            processInputs[channel] = retrieveBuffers[channel].get();

    for (size_t fed = 0; fed < length;)
    {
        const size_t piece = nextPieceSize (length - fed);

        try
        {
            for (size_t channel = 0; channel < numChannels; ++channel)
                if (inputChannels[channel] != nullptr)
                    processInputs[channel] = inputChannels[channel] + position + fed;

            rbStretcher->process (processInputs.data(), piece, false);
            retrieveAvailable();
        }
        catch (...)
        {
        }

        fed += piece;
    }
}

void FastRubberBandPitchShifter::retrieveAvailable()
{
    const int available = rbStretcher->available();
    if (available <= 0)
        return;

    const size_t count = std::min ({ outputFifos[0]->getFreeSpace(), (size_t) available, maxPieceSize });
    if (count == 0)
        return;

    const size_t delivered = rbStretcher->retrieve (retrievePointers.data(), count);
    const size_t dropped = std::min (pendingOutputToDrop, delivered);
    pendingOutputToDrop -= dropped;
    for (size_t channel = 0; channel < numChannels; ++channel)
        outputFifos[channel]->write (retrieveBuffers[channel].get() + dropped, delivered - dropped);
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
