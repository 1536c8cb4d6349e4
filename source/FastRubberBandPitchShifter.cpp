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
    constexpr int lowestDividedEngineRate = 44100;
    constexpr size_t slotLengthAt48k = 64;

    // The stretcher's output falls behind the input fed by at most two start
    // pads and a few samples more, which grow as the ratio falls (64 at 1/2,
    // 123 at 1/4): measured at every rate from 8 to 384 kHz by feeding it
    // exactly what it asks for.
    size_t maxShortfall (const Stretcher& stretcher, double ratio)
    {
        const double slack = 64.0 + 32.0 / ratio;
        return (size_t) std::ceil ((double) (2 * stretcher.getPreferredStartPad()) + slack);
    }

    // How far the stretcher's output stream lags its input, over its start
    // delay less one start pad, for a shift of one and of two octaves down with
    // the options each voice has at that engine rate. Measured on the library
    // version the build pins, with noise bursts through the whole voice, to
    // well within a millisecond; VoiceLagTable.DISABLED_PrintRows in
    // tests/VoiceAlignmentTests.cpp prints these rows afresh. The engine
    // analyses bands of the spectrum, set in hertz, with windows of different
    // lengths, so how a signal spreads over them, and with it the lag, varies
    // from rate to rate; between the rates listed it is interpolated. It
    // changes by steps where the options change (32 kHz) and where the library
    // doubles its window and hop sizes (past 8192, 16384, 32768 and 65536 Hz),
    // so those have rows on both sides and interpolation never crosses them.
    // Engines at a divided host rate lag as the same rate undivided does.
    // The rows of the standard rates up to 48 kHz are those the latency has
    // been reported with since 1.1.0: measured again, they came out the same
    // to within 0.012 (the measurement's scatter), so they stay.
    struct MeasuredLag
    {
        int sampleRate;
        double octaveDown, twoOctavesDown;
    };

    constexpr MeasuredLag measuredLags[] = {
        { 8000, 1.0928, 1.0462 },
        { 8192, 1.0882, 0.9965 },
        { 8193, 1.0022, 0.9928 },
        { 11025, 1.0098, 1.0010 },
        { 16000, 1.0352, 0.9967 },
        { 16384, 1.0324, 0.9982 },
        { 16385, 0.9725, 1.0060 },
        { 22050, 0.9355, 0.9818 },
        { 24000, 0.9502, 0.9740 },
        { 28000, 0.9673, 0.9526 },
        { 31999, 0.9791, 0.9318 },
        { 32000, 0.9775, 0.8031 },
        { 32768, 0.9808, 0.7947 },
        { 32769, 0.9928, 0.7885 },
        { 37800, 1.0038, 0.7940 },
        { 44100, 1.0337, 0.8109 },
        { 48000, 1.0469, 0.8135 },
        { 56000, 1.0816, 0.8209 },
        { 64000, 1.0925, 0.8230 },
        { 65536, 1.0985, 0.8188 },
        { 65537, 1.0483, 0.7927 },
        { 72000, 1.0452, 0.7948 },
        { 80000, 1.0502, 0.7964 },
        { 88199, 1.0499, 0.8048 },
    };

    size_t streamDelay (const Stretcher& stretcher, int engineRate, float ratio)
    {
        const size_t pad = stretcher.getPreferredStartPad(), startDelay = stretcher.getStartDelay();
        const double factor = FastRubberBandPitchShifter::lagFactorFor (engineRate, ratio);
        return (size_t) std::lround (factor * (double) (startDelay > pad ? startDelay - pad : 0));
    }
}

int FastRubberBandPitchShifter::rateDivisorFor (int sampleRate)
{
    int divisor = 1;
    while (sampleRate >= 2 * divisor * lowestDividedEngineRate)
        divisor *= 2;
    return divisor;
}

// The stretchers' own rate only sets their windows and bands, not the pitch,
// so an odd host rate's fraction is dropped.
int FastRubberBandPitchShifter::engineRateFor (int sampleRate)
{
    return (int) std::lround ((double) sampleRate / rateDivisorFor (sampleRate));
}

double FastRubberBandPitchShifter::lagFactorFor (int engineRate, float pitchRatio)
{
    const int options = stretcherOptionsFor (engineRate, pitchRatio);
    const MeasuredLag *below = nullptr, *above = nullptr;
    for (const auto& row : measuredLags)
    {
        if (stretcherOptionsFor (row.sampleRate, pitchRatio) != options)
            continue;
        if (row.sampleRate <= engineRate)
            below = &row;
        else if (above == nullptr)
            above = &row;
    }

    const auto lagOf = [pitchRatio] (const MeasuredLag* row)
    { return pitchRatio == oneOctaveDown ? row->octaveDown : row->twoOctavesDown; };
    if (below == nullptr || above == nullptr)
        return lagOf (below != nullptr ? below : above);

    const double position = (double) (engineRate - below->sampleRate) / (double) (above->sampleRate - below->sampleRate);
    return lagOf (below) + position * (lagOf (above) - lagOf (below));
}

int FastRubberBandPitchShifter::stretcherOptionsFor (int engineRate, float pitchRatio)
{
    constexpr int engine = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner;

    if (engineRate < 32000)
        return engine | Stretcher::OptionTransientsMixed | Stretcher::OptionWindowLong | Stretcher::OptionSmoothingOn;

    // The short window cannot tell apart partials as close as those of a
    // bass's open strings (41 Hz apart at E1), so shifts of up to an octave
    // take the standard window. Further down the standard window would nearly
    // double the latency, so those keep the short one. Shifts of up to an
    // octave keep no formants either: the envelope kept would lie below the
    // note's fundamental, where a bass has none, and the voice's level would
    // swing by several dB from note to note.
    const bool oneOctaveOrLess = pitchRatio >= oneOctaveDown;
    const int window = oneOctaveOrLess ? Stretcher::OptionWindowStandard : Stretcher::OptionWindowShort;
    const int formants = oneOctaveOrLess ? Stretcher::OptionFormantShifted : Stretcher::OptionFormantPreserved;
    return engine | Stretcher::OptionTransientsSmooth | window | formants;
}

// One stretcher frame costs up to about a quarter of a 64-sample block at 44.1
// and 48 kHz, and its cost grows with the rate like the block shrinks. In the
// host's samples a slot is as long as it would be with the engine at the
// host's rate.
size_t FastRubberBandPitchShifter::frameSlotLength (int engineRate)
{
    return slotLengthAt48k * (size_t) std::max (1, (engineRate + 24000) / 48000);
}

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchRatio, StretcherFrameSchedule schedule)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate
        || numChannels < 1 || numChannels > 32
        || (pitchRatio != oneOctaveDown && pitchRatio != twoOctavesDown)
        || schedule.numSlots < 1)
        throw std::invalid_argument ("Invalid parameters for FastRubberBandPitchShifter");

    FftPlanning::makeThreadSafe();
    rateDivisor = rateDivisorFor (sampleRate);
    const int engineRate = engineRateFor (sampleRate);
    const int options = stretcherOptionsFor (engineRate, pitchRatio);
    lanes.resize (numChannels);
    try
    {
        // One stretcher per channel: each channel's frames are a unit of work of their own.
        for (auto& lane : lanes)
        {
            lane.stretcher = std::make_unique<Stretcher> ((size_t) engineRate, 1,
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
    slotLength = frameSlotLength (engineRate);
    numSlots = schedule.numSlots;
    const size_t turnLength = numSlots * slotLength;
    const auto& first = *lanes.front().stretcher;
    const size_t fifoPrefill = maxShortfall (first, (double) pitchRatio) + turnLength - slotLength;
    const size_t engineLatency = fifoPrefill + streamDelay (first, engineRate, pitchRatio);

    // With a divided rate, the interpolated voice lags its input by the
    // filters' delay and runs up to one engine sample behind the host's
    // samples, which its output FIFO, started with that much silence, absorbs.
    const auto divisor = (size_t) rateDivisor;
    const size_t hostPrefill = divisor - 1;
    latencySamples = divisor * engineLatency + (rateDivisor > 1 ? HalfBandInterpolator::roundTripDelay (rateDivisor) + hostPrefill : 0);

    silence.reset (new float[std::max (maxPieceSize, slotLength)]());
    feedBuffer.reset (new float[maxPieceSize]());
    retrieveBuffer.reset (new float[maxPieceSize]());
    interpolated.reset (new float[maxPieceSize + divisor]());
    inputChannels.assign (numChannels, nullptr);
    outputChannels.assign (numChannels, nullptr);
    engineInputs.assign (numChannels, nullptr);
    engineOutputs.assign (numChannels, nullptr);

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        auto& lane = lanes[channel];
        lane.slot = (schedule.firstSlot + channel * schedule.slotStride) % numSlots;
        lane.backlog = std::make_unique<SampleFifo> (turnLength + maxPieceSize);
        lane.output = std::make_unique<SampleFifo> (fifoPrefill + turnLength + lane.stretcher->getStartDelay() + 2 * maxPieceSize);

        // Starting each FIFO with silence keeps it from ever running short, so
        // the voice has no gaps and the same delay whatever the host's block size.
        lane.output->writeSilence (fifoPrefill);

        if (rateDivisor > 1)
        {
            lane.decimator.prepare (rateDivisor, maxPieceSize);
            lane.interpolator.prepare (rateDivisor, maxPieceSize / divisor + 1);
            lane.engineBuffer.reset (new float[maxPieceSize / divisor + 1]());
            lane.hostOutput = std::make_unique<SampleFifo> (maxPieceSize + divisor);
            lane.hostOutput->writeSilence (hostPrefill);
            engineInputs[channel] = engineOutputs[channel] = lane.engineBuffer.get();
        }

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

    bool inputEnded = false;
    size_t numChannels = 0;
    for (; numChannels < lanes.size() && output[numChannels] != nullptr; ++numChannels)
    {
        inputEnded = inputEnded || input[numChannels] == nullptr;
        inputChannels[numChannels] = inputEnded ? nullptr : input[numChannels];
        outputChannels[numChannels] = output[numChannels];
    }

    if (rateDivisor > 1)
        processDivided (inputChannels.data(), outputChannels.data(), numChannels, (size_t) numSamples);
    else
        processAtEngineRate (inputChannels.data(), outputChannels.data(), numChannels, (size_t) numSamples);
}

// The host's samples in pieces the engine's buffers hold: each channel
// decimated, the engine's samples shifted in place, interpolated, and
// delivered through the channel's output FIFO. The decimators keep their
// phase from call to call, so every channel has the same number of engine
// samples, and the engine sees the same stream whatever the host's blocks.
void FastRubberBandPitchShifter::processDivided (float const* const* input, float* const* output, size_t numChannels, size_t numSamples) noexcept
{
    for (size_t position = 0; position < numSamples;)
    {
        const size_t length = std::min (numSamples - position, maxPieceSize);
        size_t engineSamples = 0;
        for (size_t channel = 0; channel < numChannels; ++channel)
            engineSamples = lanes[channel].decimator.process (input[channel] != nullptr ? input[channel] + position : silence.get(),
                                                              length, lanes[channel].engineBuffer.get());

        processAtEngineRate (engineInputs.data(), engineOutputs.data(), numChannels, engineSamples);

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            auto& lane = lanes[channel];
            lane.hostOutput->write (interpolated.get(), lane.interpolator.process (lane.engineBuffer.get(), engineSamples, interpolated.get()));
            float* destination = output[channel] + position;
            const size_t delivered = lane.hostOutput->read (destination, length);
            std::fill (destination + delivered, destination + length, 0.0f);
        }
        position += length;
    }
}

void FastRubberBandPitchShifter::processAtEngineRate (float const* const* input, float* const* output, size_t numChannels, size_t numSamples) noexcept
{
    for (size_t position = 0; position < numSamples;)
    {
        // Pieces never cross a slot boundary.
        const size_t length = std::min (numSamples - position, slotLength - (size_t) (streamPosition % slotLength));
        const auto slot = (size_t) ((streamPosition / slotLength) % numSlots);

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            auto& lane = lanes[channel];
            lane.backlog->write (input[channel] != nullptr ? input[channel] + position : silence.get(), length);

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

            float* destination = output[channel] + position;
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
