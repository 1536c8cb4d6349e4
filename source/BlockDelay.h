#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// A delay of a whole number of samples for one channel, processed a block at
// a time: each block is copied into a ring and the delayed samples copied back.
class BlockDelay
{
public:
    // Allocates: call before processing, never on the audio thread.
    void prepare (int maximumDelayInSamples, int maximumBlockSize)
    {
        maximumDelay = std::max (0, maximumDelayInSamples);
        maximumBlock = std::max (1, maximumBlockSize);
        ring.assign ((size_t) (maximumDelay + maximumBlock), 0.0f);
        delay = std::min (delay, maximumDelay);
        writePosition = 0;
    }

    void setDelay (int delayInSamples) noexcept { delay = std::clamp (delayInSamples, 0, maximumDelay); }
    int getDelay() const noexcept { return delay; }
    int getMaximumDelay() const noexcept { return maximumDelay; }

    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writePosition = 0;
    }

    // In place. The ring holds the longest delay plus a block, so the block
    // written never overwrites a sample it still has to read back.
    void process (float* samples, int numSamples) noexcept
    {
        if (ring.empty())
            return;

        for (int done = 0; done < numSamples;)
        {
            const auto count = (size_t) std::min (numSamples - done, maximumBlock);
            const size_t readPosition = (writePosition + ring.size() - (size_t) delay) % ring.size();
            copyIntoRing (samples + done, count);
            copyFromRing (readPosition, samples + done, count);
            done += (int) count;
        }
    }

private:
    void copyIntoRing (const float* source, size_t count) noexcept
    {
        const size_t firstPart = std::min (count, ring.size() - writePosition);
        std::copy_n (source, firstPart, ring.begin() + (std::ptrdiff_t) writePosition);
        std::copy_n (source + firstPart, count - firstPart, ring.begin());
        writePosition = (writePosition + count) % ring.size();
    }

    void copyFromRing (size_t position, float* destination, size_t count) const noexcept
    {
        const size_t firstPart = std::min (count, ring.size() - position);
        std::copy_n (ring.begin() + (std::ptrdiff_t) position, firstPart, destination);
        std::copy_n (ring.begin(), count - firstPart, destination + firstPart);
    }

    std::vector<float> ring;
    size_t writePosition = 0;
    int delay = 0;
    int maximumDelay = 0;
    int maximumBlock = 1;
};
