#include "FastRubberBandPitchShifter.h"

#include "StretcherTiming.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    constexpr size_t maxPieceSize = stretcherMaxPieceSize;
    constexpr size_t minimumPieceWhenSatisfied = 64;
    constexpr size_t primingLimit = 512;
    constexpr size_t maxExtraPriming = 1024;

    // The stretcher's constructor never returns at rates of a few tens of hertz,
    // so rates below any real audio rate are refused before it is built.
    constexpr int minSampleRate = 1000;
    constexpr int maxSampleRate = 384000;

    // Covers the small differences in output timing between the calibration's
    // feeding pattern and a host's, so the FIFO never runs short.
    constexpr size_t prefillSafetyMargin = 128;

    size_t subBlockSizeFor (int sampleRate)
    {
        if (sampleRate < 32000) return 256;
        if (sampleRate <= 96000) return 512;
        return 1024;
    }
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sampleRateToUse, size_t numChannelsToUse, float pitchRatioToUse,
                                                        size_t extraPrimingCount)
    : sampleRate (sampleRateToUse), numChannels (numChannelsToUse), pitchRatio (pitchRatioToUse)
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

    prime();
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter() = default;

void FastRubberBandPitchShifter::prime()
{
    try
    {
        rbStretcher->reset();
        rbStretcher->setPitchScale ((double) pitchRatio);

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            outputFifos[channel]->clear();
            std::fill_n (retrieveBuffers[channel].get(), fifoCapacity, 0.0f);
        }

        if (primingCount > 0)
        {
            for (size_t channel = 0; channel < numChannels; ++channel)
                processInputs[channel] = retrieveBuffers[channel].get();
            rbStretcher->process (processInputs.data(), primingCount, false);
        }
    }
    catch (...) {}

    // Starting each FIFO with silence keeps it from ever running short, so the
    // voice has no gaps and the same delay whatever the host's block size.
    for (size_t channel = 0; channel < numChannels; ++channel)
        outputFifos[channel]->write (retrieveBuffers[channel].get(), fifoPrefill);
}

void FastRubberBandPitchShifter::process (float const* const* input, float* const* output, int numSamples) noexcept
{
    if (output == nullptr)
        return;

    if (input == nullptr || numSamples < 1 || numSamples > maxSamplesPerCall)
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

void FastRubberBandPitchShifter::feedSubBlock (size_t position, size_t length) noexcept
{
    for (size_t channel = 0; channel < numChannels; ++channel)
        if (inputChannels[channel] == nullptr)
            processInputs[channel] = retrieveBuffers[channel].get();

    for (size_t fed = 0; fed < length;)
    {
        const size_t remaining = length - fed;
        size_t required;

        try { required = rbStretcher->getSamplesRequired(); }
        catch (...) { required = std::min (remaining, primingLimit); }

        size_t piece = std::min ({ required, remaining, maxPieceSize });
        if (piece == 0)
            piece = std::min (remaining, minimumPieceWhenSatisfied);

        try
        {
            for (size_t channel = 0; channel < numChannels; ++channel)
                if (inputChannels[channel] != nullptr)
                    processInputs[channel] = inputChannels[channel] + position + fed;

            rbStretcher->process (processInputs.data(), piece, false);
            retrieveAvailable();
        }
        catch (...) {}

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
    for (size_t channel = 0; channel < numChannels; ++channel)
        outputFifos[channel]->write (retrieveBuffers[channel].get(), delivered);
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
