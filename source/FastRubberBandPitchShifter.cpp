#include "FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    constexpr size_t maxPieceSize = 2048;
    constexpr size_t minimumPieceWhenSatisfied = 64;
    constexpr int highestStretcherRate = 192000;
    constexpr size_t slotLengthAt48k = 64;

    // The stretcher's timing follows its own start pad and start delay, as
    // measured at every rate from 8 to 384 kHz and at ratios from 1/8 to 8, by
    // feeding it exactly what it asks for and lining up the envelopes of noise
    // bursts:
    // - its output falls behind the input fed by at most two start pads and a
    //   few samples more, which grow as the ratio falls (64 at 1/2, 123 at
    //   1/4, 248 at 1/8), all of it scaled by the ratio above 1;
    // - its output stream lags its input by the start delay less one start
    //   pad, and 0.06 of a pad less with the standard window; with the short
    //   window by 0.775 of that and 0.08 of a pad (within 1.5 ms at both
    //   ratios the voices use).
    size_t maxShortfall (const Stretcher& stretcher, double ratio)
    {
        const double slack = 64.0 + 32.0 / std::min (ratio, 1.0);
        return (size_t) std::ceil (((double) (2 * stretcher.getPreferredStartPad()) + slack) * std::max (ratio, 1.0));
    }

    size_t streamDelay (const Stretcher& stretcher, int options)
    {
        const size_t pad = stretcher.getPreferredStartPad(), startDelay = stretcher.getStartDelay();
        const size_t delay = startDelay > pad ? startDelay - pad : 0;
        const bool shortWindow = (options & Stretcher::OptionWindowShort) != 0;
        const double scaled = shortWindow ? 0.775 * (double) delay + 0.08 * (double) pad : (double) delay - 0.06 * (double) pad;
        return (size_t) std::lround (std::max (scaled, 0.0));
    }
}

int FastRubberBandPitchShifter::stretcherOptionsFor (int sampleRate)
{
    constexpr int engine = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner;

    if (sampleRate < 32000)
        return engine | Stretcher::OptionTransientsMixed | Stretcher::OptionWindowLong | Stretcher::OptionSmoothingOn;

    if (sampleRate <= 96000)
        return engine | Stretcher::OptionTransientsSmooth | Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved;

    return engine | Stretcher::OptionTransientsSmooth | Stretcher::OptionWindowShort | Stretcher::OptionSmoothingOn;
}

// One stretcher frame costs about half of a 64-sample block at 44.1 and
// 48 kHz, and its cost grows with the rate like the block shrinks.
size_t FastRubberBandPitchShifter::frameSlotLength (int sampleRate)
{
    return slotLengthAt48k * (size_t) std::max (1, (sampleRate + 24000) / 48000);
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchRatio, StretcherFrameSchedule schedule)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate
        || numChannels < 1 || numChannels > 32
        || ! std::isfinite (pitchRatio) || pitchRatio <= 0.0f || pitchRatio > 8.0f
        || schedule.numSlots < 1)
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    const int options = stretcherOptionsFor (sampleRate);
    lanes.resize (numChannels);
    try
    {
        // One stretcher per channel: each channel's frames are a unit of work of their own.
        for (auto& lane : lanes)
        {
            lane.stretcher = std::make_unique<Stretcher> ((size_t) std::min (sampleRate, highestStretcherRate), 1,
                                                          (Stretcher::Options) options, 1.0, 1.0);
            lane.stretcher->setPitchScale ((double) pitchRatio);
        }
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }

    // A lane's frames wait up to one turn of the slots for its own slot.
    slotLength = frameSlotLength (sampleRate);
    numSlots = schedule.numSlots;
    const size_t backlogCapacity = numSlots * slotLength;
    const auto& first = *lanes.front().stretcher;
    const size_t fifoPrefill = maxShortfall (first, (double) pitchRatio) + backlogCapacity - slotLength;
    latencySamples = fifoPrefill + streamDelay (first, options);

    silence.reset (new float[std::max (maxPieceSize, slotLength)]());
    feedBuffer.reset (new float[maxPieceSize]());
    retrieveBuffer.reset (new float[maxPieceSize]());
    inputChannels.assign (numChannels, nullptr);
    outputChannels.assign (numChannels, nullptr);

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        auto& lane = lanes[channel];
        lane.slot = (schedule.firstSlot + channel * schedule.slotStride) % numSlots;
        lane.backlog = std::make_unique<SampleFifo> (backlogCapacity);
        lane.output = std::make_unique<SampleFifo> (fifoPrefill + backlogCapacity + lane.stretcher->getStartDelay() + 2 * maxPieceSize);

        // Starting each FIFO with silence keeps it from ever running short, so
        // the voice has no gaps and the same delay whatever the host's block size.
        lane.output->writeSilence (fifoPrefill);

        // The stretcher sizes its resampler at its first frame: a frame's worth
        // of silence runs here rather than on the audio thread. Its output is
        // dropped, so the voice keeps the timing of a stream fed nothing before.
        // A stretcher that fails here still streams.
        try
        {
            const size_t warmUp = lane.stretcher->getSamplesRequired();
            lane.outputToDrop = warmUp;
            for (size_t fed = 0; fed < warmUp; fed += maxPieceSize)
                feed (lane, silence.get(), std::min (warmUp - fed, maxPieceSize));
        }
        catch (...)
        {
        }
    }
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter() = default;

void FastRubberBandPitchShifter::process (float const* const* input, float* const* output, int numSamples) noexcept
{
    if (output == nullptr || numSamples < 1)
        return;

    if (input == nullptr)
    {
        for (size_t channel = 0; channel < lanes.size() && output[channel] != nullptr; ++channel)
            std::fill_n (output[channel], numSamples, 0.0f);
        return;
    }

    bool inputEnded = false, outputEnded = false;
    for (size_t channel = 0; channel < lanes.size(); ++channel)
    {
        inputEnded = inputEnded || input[channel] == nullptr;
        outputEnded = outputEnded || output[channel] == nullptr;
        inputChannels[channel] = inputEnded ? nullptr : input[channel];
        outputChannels[channel] = outputEnded ? nullptr : output[channel];
    }

    const auto total = (size_t) numSamples;
    for (size_t position = 0; position < total;)
    {
        // Pieces never cross a slot boundary.
        const size_t length = std::min (total - position, slotLength - (size_t) (streamPosition % slotLength));
        const auto slot = (size_t) ((streamPosition / slotLength) % numSlots);

        for (size_t channel = 0; channel < lanes.size() && outputChannels[channel] != nullptr; ++channel)
        {
            auto& lane = lanes[channel];
            lane.backlog->write (inputChannels[channel] != nullptr ? inputChannels[channel] + position : silence.get(), length);

            if (lane.slot == slot)
            {
                try
                {
                    while (lane.backlog->getNumStored() > 0)
                        feed (lane, feedBuffer.get(), lane.backlog->read (feedBuffer.get(), maxPieceSize));
                }
                catch (...)
                {
                    lane.backlog->clear();
                }
            }

            float* destination = outputChannels[channel] + position;
            const size_t delivered = lane.output->read (destination, length);
            std::fill (destination + delivered, destination + length, 0.0f);
        }

        position += length;
        streamPosition += length;
    }
}

// Feeding no more than the stretcher asks for keeps its frames where they
// would be if it were fed sample by sample.
void FastRubberBandPitchShifter::feed (Lane& lane, const float* samples, size_t count)
{
    for (size_t fed = 0; fed < count;)
    {
        const size_t required = lane.stretcher->getSamplesRequired();
        const size_t piece = std::min (required > 0 ? required : minimumPieceWhenSatisfied, count - fed);
        const float* source = samples + fed;
        lane.stretcher->process (&source, piece, false);
        retrieveAvailable (lane);
        fed += piece;
    }
}

void FastRubberBandPitchShifter::retrieveAvailable (Lane& lane)
{
    for (int available = lane.stretcher->available(); available > 0; available = lane.stretcher->available())
    {
        const size_t count = std::min ({ lane.output->getFreeSpace(), (size_t) available, maxPieceSize });
        if (count == 0)
            return;

        float* destination = retrieveBuffer.get();
        const size_t delivered = lane.stretcher->retrieve (&destination, count);
        if (delivered == 0)
            return;

        const size_t dropped = std::min (lane.outputToDrop, delivered);
        lane.outputToDrop -= dropped;
        lane.output->write (retrieveBuffer.get() + dropped, delivered - dropped);
    }
}
