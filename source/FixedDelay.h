#pragma once

#include "SampleFifo.h"

#include <algorithm>
#include <memory>

// A delay of a whole number of samples, run a block at a time: the alignment
// delays are thousands of samples long and need no interpolation.
class FixedDelay
{
public:
    // Allocates: not for the audio thread. Keeps the delay, within the new maximum.
    void prepare (int maximumDelayToUse, int maximumBlockSize)
    {
        maximumDelay = std::max (0, maximumDelayToUse);
        fifo = std::make_unique<SampleFifo> ((size_t) maximumDelay + (size_t) std::max (1, maximumBlockSize));
        setDelay (delay);
    }

    // Starts the delay afresh: what it held is gone.
    void setDelay (int newDelay) noexcept
    {
        delay = std::clamp (newDelay, 0, maximumDelay);
        reset();
    }

    int getDelay() const noexcept { return delay; }
    int getMaximumDelay() const noexcept { return maximumDelay; }

    void reset() noexcept
    {
        if (fifo == nullptr)
            return;
        fifo->clear();
        fifo->writeSilence ((size_t) delay);
    }

    // Any length: longer blocks than prepared run in pieces.
    void process (float* samples, int numSamples) noexcept
    {
        if (fifo == nullptr || numSamples < 1)
            return;

        const size_t room = fifo->getFreeSpace();
        for (size_t done = 0, total = (size_t) numSamples; done < total;)
        {
            const size_t run = std::min (total - done, room);
            fifo->write (samples + done, run);
            fifo->read (samples + done, run);
            done += run;
        }
    }

private:
    std::unique_ptr<SampleFifo> fifo;
    int delay = 0;
    int maximumDelay = 0;
};
