#include "FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    constexpr size_t maxPieceSize = 2048;
    constexpr size_t minimumPieceWhenSatisfied = 64;
    constexpr size_t primingLimit = 512;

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

    Stretcher::Options optionsFor (int sampleRate)
    {
        if (sampleRate < 32000)
            return Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsMixed
                 | Stretcher::OptionWindowLong | Stretcher::OptionSmoothingOn;

        if (sampleRate <= 96000)
            return Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
                 | Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved;

        return Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
             | Stretcher::OptionWindowShort | Stretcher::OptionSmoothingOn;
    }

    // Energy envelope: squared samples over a moving window.
    std::vector<double> energyEnvelope (const std::vector<float>& signal, size_t window)
    {
        std::vector<double> envelope (signal.size());
        double sum = 0.0;

        for (size_t i = 0; i < signal.size(); ++i)
        {
            sum += (double) signal[i] * signal[i];
            if (i >= window)
                sum -= (double) signal[i - window] * signal[i - window];
            envelope[i] = std::max (0.0, sum);
        }

        return envelope;
    }

    // Correlation of the input envelope over [from, to) with the output envelope `lag` samples later.
    double envelopeCorrelation (const std::vector<double>& input, const std::vector<double>& output,
                                size_t from, size_t to, size_t lag, size_t step)
    {
        double sum = 0.0;
        for (size_t i = from; i < to && i + lag < output.size(); i += step)
            sum += input[i] * output[i + lag];
        return sum;
    }

    // The lag that best aligns the output's envelope with the input's around one
    // burst: a coarse search on a decimated grid, then a fine one around its best.
    size_t burstLag (const std::vector<double>& input, const std::vector<double>& output,
                     size_t from, size_t to, size_t maxLag, size_t coarseStep)
    {
        size_t best = 0;
        double bestScore = -1.0;
        for (size_t lag = 0; lag <= maxLag; lag += coarseStep)
        {
            const double score = envelopeCorrelation (input, output, from, to, lag, coarseStep);
            if (score > bestScore) { bestScore = score; best = lag; }
        }

        const size_t coarseBest = best;
        bestScore = -1.0;
        for (size_t lag = coarseBest > coarseStep ? coarseBest - coarseStep : 0; lag <= coarseBest + coarseStep; ++lag)
        {
            const double score = envelopeCorrelation (input, output, from, to, lag, 1);
            if (score > bestScore) { bestScore = score; best = lag; }
        }

        return best;
    }
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sampleRateToUse, size_t numChannelsToUse, float pitchRatioToUse)
    : sampleRate (sampleRateToUse), numChannels (numChannelsToUse), pitchRatio (pitchRatioToUse)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate
        || numChannels < 1 || numChannels > 32
        || ! std::isfinite (pitchRatio) || pitchRatio <= 0.0f || pitchRatio > 8.0f)
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    subBlockSize = subBlockSizeFor (sampleRate);

    try
    {
        rbStretcher = std::make_unique<Stretcher> ((size_t) sampleRate, numChannels, optionsFor (sampleRate), 1.0, 1.0);
        rbStretcher->setPitchScale ((double) pitchRatio);
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }

    primingCount = std::min (primingLimit, (size_t) (sampleRate / 20));

    Calibration calibration;
    try
    {
        calibration = calibrate();
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }
    fifoPrefill = calibration.maxShortfall + prefillSafetyMargin;
    latencySamples = fifoPrefill + calibration.streamDelay;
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

FastRubberBandPitchShifter::Calibration FastRubberBandPitchShifter::calibrate()
{
    // Hann-windowed noise bursts, fed one sample at a time after the same
    // priming silence as in use: the most fragmented feeding a host can cause,
    // so the shortfall measured here bounds every other block pattern.
    const auto rate = (size_t) sampleRate;
    const size_t burstLength = std::max<size_t> (rate / 16, 16);
    const size_t maxLag = rate / 2;
    const size_t burstSpacing = maxLag + burstLength;
    constexpr size_t numBursts = 8;
    const size_t signalLength = burstSpacing * numBursts + maxLag;

    std::vector<float> signal (primingCount + signalLength, 0.0f);
    uint32_t noiseState = 0x12345678u;
    for (size_t burst = 0; burst < numBursts; ++burst)
    {
        const size_t start = primingCount + rate / 10 + burst * burstSpacing;
        for (size_t i = 0; i < burstLength; ++i)
        {
            noiseState = noiseState * 1664525u + 1013904223u;
            const float noise = (float) (noiseState >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
            const float window = 0.5f - 0.5f * std::cos (2.0f * 3.14159265f * (float) i / (float) burstLength);
            signal[start + i] = 0.5f * noise * window;
        }
    }

    // Channels are processed apart, so one channel times them all; a stretcher
    // of its own leaves the real one untouched.
    Stretcher stretcher ((size_t) sampleRate, 1, optionsFor (sampleRate), 1.0, 1.0);
    stretcher.setPitchScale ((double) pitchRatio);

    std::vector<float> stream;
    stream.reserve (signal.size() + maxPieceSize);
    std::vector<float> retrieved (maxPieceSize);
    float* retrievePointer = retrieved.data();

    Calibration result;
    size_t requested = 0;

    for (size_t position = 0; position < signal.size(); ++position)
    {
        const float* feedPointer = signal.data() + position;
        stretcher.process (&feedPointer, 1, false);

        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const auto count = stretcher.retrieve (&retrievePointer, std::min ((size_t) available, maxPieceSize));
            if (count == 0)
                break;
            stream.insert (stream.end(), retrieved.begin(), retrieved.begin() + (std::ptrdiff_t) count);
        }

        // The primed silence is fed at construction, not requested by a caller.
        if (position >= primingCount)
        {
            ++requested;
            if (requested > stream.size())
                result.maxShortfall = std::max (result.maxShortfall, requested - stream.size());
        }
    }

    // The voice's delay is where its envelope best lines up with the input's,
    // averaged over the bursts since a pitch shifter smears each onset.
    const size_t window = std::max<size_t> (rate / 400, 4);
    const auto inputEnvelope = energyEnvelope (std::vector<float> (signal.begin() + (std::ptrdiff_t) primingCount, signal.end()), window);
    const auto outputEnvelope = energyEnvelope (stream, window);
    size_t lagSum = 0;
    for (size_t burst = 0; burst < numBursts; ++burst)
    {
        const size_t start = rate / 10 + burst * burstSpacing;
        lagSum += burstLag (inputEnvelope, outputEnvelope, start, start + burstLength + window, maxLag, std::max<size_t> (1, window / 4));
    }
    result.streamDelay = (lagSum + numBursts / 2) / numBursts;
    return result;
}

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
