#include "FastRubberBandPitchShifter.h"

#include "FftPlanning.h"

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

    // The stretcher's output falls behind the input fed by at most two start
    // pads and a few samples more, which grow as the ratio falls (64 at 1/2,
    // 123 at 1/4, 248 at 1/8), all of it scaled by the ratio above 1: measured
    // at every rate from 8 to 384 kHz and at ratios from 1/8 to 8, by feeding
    // it exactly what it asks for.
    size_t maxShortfall (const Stretcher& stretcher, double ratio)
    {
        const double slack = 64.0 + 32.0 / std::min (ratio, 1.0);
        return (size_t) std::ceil (((double) (2 * stretcher.getPreferredStartPad()) + slack) * std::max (ratio, 1.0));
    }

    // How far the stretcher's output stream lags its input, over its start
    // delay less one start pad, for a shift of one and of two octaves down with
    // the options each voice has at that rate. Measured on the library version
    // the build pins, with noise bursts through the whole voice, to about 1 ms.
    // The engine analyses bands of the spectrum, set in hertz, with windows of
    // different lengths, so how a signal spreads over them, and with it the
    // lag, varies from rate to rate; between the rates listed it is interpolated.
    struct MeasuredLag
    {
        double sampleRate, octaveDown, twoOctavesDown;
    };

    constexpr MeasuredLag measuredLags[] = {
        { 8000, 1.0928, 1.0462 },
        { 11025, 1.0098, 1.0010 },
        { 16000, 1.0352, 0.9967 },
        { 22050, 0.9355, 0.9818 },
        { 32000, 0.9775, 0.8031 },
        { 44100, 1.0337, 0.8109 },
        { 48000, 1.0469, 0.8135 },
        { 88200, 1.0525, 0.8064 },
        { 96000, 1.0429, 0.8107 },
        { 176400, 1.0352, 0.7988 },
        { 192000, 1.0446, 0.8064 },
    };

    size_t streamDelay (const Stretcher& stretcher, double stretcherRate, double ratio)
    {
        // Other ratios take the nearer voice's figures.
        const bool nearerOneOctave = ratio >= std::sqrt (0.5 * 0.25);
        const auto lagFactor = [nearerOneOctave] (const MeasuredLag& lag)
        { return nearerOneOctave ? lag.octaveDown : lag.twoOctavesDown; };

        const auto* above = std::lower_bound (std::begin (measuredLags), std::end (measuredLags), stretcherRate,
                                              [] (const MeasuredLag& lag, double rate)
                                              { return lag.sampleRate < rate; });
        double factor;
        if (above == std::begin (measuredLags))
            factor = lagFactor (*above);
        else if (above == std::end (measuredLags))
            factor = lagFactor (*(above - 1));
        else
        {
            const auto& below = *(above - 1);
            const double position = (stretcherRate - below.sampleRate) / (above->sampleRate - below.sampleRate);
            factor = lagFactor (below) + position * (lagFactor (*above) - lagFactor (below));
        }

        const size_t pad = stretcher.getPreferredStartPad(), startDelay = stretcher.getStartDelay();
        return (size_t) std::lround (factor * (double) (startDelay > pad ? startDelay - pad : 0));
    }
}

int FastRubberBandPitchShifter::stretcherOptionsFor (int sampleRate, float pitchRatio)
{
    constexpr int engine = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner;

    if (sampleRate < 32000)
        return engine | Stretcher::OptionTransientsMixed | Stretcher::OptionWindowLong | Stretcher::OptionSmoothingOn;

    // The short window cannot tell apart partials as close as those of a
    // bass's open strings (41 Hz apart at E1), so shifts of up to an octave
    // take the standard window. Further down the standard window would nearly
    // double the latency, so those keep the short one. Shifts of up to an
    // octave keep no formants either: the envelope kept would lie below the
    // note's fundamental, where a bass has none, and the voice's level would
    // swing by several dB from note to note.
    const bool oneOctaveOrLess = pitchRatio >= 0.5f;
    const int window = oneOctaveOrLess ? Stretcher::OptionWindowStandard : Stretcher::OptionWindowShort;
    const int formants = oneOctaveOrLess ? Stretcher::OptionFormantShifted : Stretcher::OptionFormantPreserved;

    if (sampleRate <= 96000)
        return engine | Stretcher::OptionTransientsSmooth | window | formants;

    return engine | Stretcher::OptionTransientsSmooth | window | Stretcher::OptionSmoothingOn;
}

// One stretcher frame costs up to about a quarter of a 64-sample block at 44.1
// and 48 kHz, and its cost grows with the rate like the block shrinks.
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

    FftPlanning::makeThreadSafe();
    const int options = stretcherOptionsFor (sampleRate, pitchRatio);
    const int stretcherRate = std::min (sampleRate, highestStretcherRate);
    lanes.resize (numChannels);
    try
    {
        // One stretcher per channel: each channel's frames are a unit of work of their own.
        for (auto& lane : lanes)
        {
            lane.stretcher = std::make_unique<Stretcher> ((size_t) stretcherRate, 1,
                                                          (Stretcher::Options) options, 1.0, 1.0);
            lane.stretcher->setPitchScale ((double) pitchRatio);
        }
    }
    catch (...)
    {
        throw std::runtime_error ("RubberBandStretcher initialization failed");
    }

    // A lane's frames wait up to one turn of the slots for its own slot. Its
    // backlog also holds the start of a piece that is not complete yet.
    slotLength = frameSlotLength (sampleRate);
    numSlots = schedule.numSlots;
    const size_t turnLength = numSlots * slotLength;
    const auto& first = *lanes.front().stretcher;
    const size_t fifoPrefill = maxShortfall (first, (double) pitchRatio) + turnLength - slotLength;
    latencySamples = fifoPrefill + streamDelay (first, (double) stretcherRate, (double) pitchRatio);

    silence.reset (new float[std::max (maxPieceSize, slotLength)]());
    feedBuffer.reset (new float[maxPieceSize]());
    retrieveBuffer.reset (new float[maxPieceSize]());
    inputChannels.assign (numChannels, nullptr);
    outputChannels.assign (numChannels, nullptr);

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        auto& lane = lanes[channel];
        lane.slot = (schedule.firstSlot + channel * schedule.slotStride) % numSlots;
        lane.backlog = std::make_unique<SampleFifo> (turnLength + maxPieceSize);
        lane.output = std::make_unique<SampleFifo> (fifoPrefill + turnLength + lane.stretcher->getStartDelay() + 2 * maxPieceSize);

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
                    feedWholePieces (lane);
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
        const size_t piece = std::min (nextPieceSize (lane), count - fed);
        processPiece (lane, samples + fed, piece);
        fed += piece;
    }
}

// Only whole pieces of what the stretcher asks for: with its standard window
// the library's output depends on how its input is cut into calls, so the cuts
// must follow the stream alone, not the slots nor the host's blocks.
void FastRubberBandPitchShifter::feedWholePieces (Lane& lane)
{
    for (size_t piece = nextPieceSize (lane); lane.backlog->getNumStored() >= piece; piece = nextPieceSize (lane))
        processPiece (lane, feedBuffer.get(), lane.backlog->read (feedBuffer.get(), piece));
}

size_t FastRubberBandPitchShifter::nextPieceSize (const Lane& lane) const
{
    const size_t required = lane.stretcher->getSamplesRequired();
    return std::min (required > 0 ? required : minimumPieceWhenSatisfied, maxPieceSize);
}

void FastRubberBandPitchShifter::processPiece (Lane& lane, const float* samples, size_t count)
{
    lane.stretcher->process (&samples, count, false);
    retrieveAvailable (lane);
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
