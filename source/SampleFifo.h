/*
 * Stores samples in a fixed ring whose size is set at construction. readPos and numStored mark the
 * filled region, and the write position is worked out from them rather than stored. Reads and
 * writes each copy in at most two runs, split where the ring wraps. Each returns the number of
 * samples it actually moved.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

// Single-threaded ring buffer of samples. Writes beyond the free space are
// dropped; reads beyond the stored count return what is there.
class SampleFifo
{
public:
    // The trailing () zero-fills the storage, so samples never written read as silence.
    explicit SampleFifo (size_t capacityToUse)
        : storage (new float[capacityToUse]()),
          capacity (capacityToUse) {}

    size_t getNumStored() const noexcept { return numStored; }
    size_t getFreeSpace() const noexcept { return capacity - numStored; }

    size_t write (const float* source, size_t count) noexcept { return put (source, count); }
    size_t writeSilence (size_t count) noexcept { return put (nullptr, count); }

    size_t read (float* destination, size_t count) noexcept
    {
        const size_t toRead = std::min (count, numStored);

        for (size_t done = 0; done < toRead;)
        {
            // A run stops at the physical end of the ring. With capacity 8, readPos 6 and 5 to
            // read, the first run copies 2 samples, readPos wraps to 0, and the second run copies
            // 3.
            const size_t run = std::min (toRead - done, capacity - readPos);
            std::copy_n (storage.get() + readPos, run, destination + done);
            done += run;
            readPos = (readPos + run) % capacity;
        }

        numStored -= toRead;
        return toRead;
    }

    // Emptying only needs the two counters reset; the stored samples are left in place.
    void clear() noexcept { readPos = numStored = 0; }

private:
    // A null source writes silence.
    size_t put (const float* source, size_t count) noexcept
    {
        const size_t toWrite = std::min (count, getFreeSpace());
        // The next free slot sits numStored past readPos, wrapped by the capacity.
        size_t writePos = (readPos + numStored) % capacity;

        for (size_t done = 0; done < toWrite;)
        {
            const size_t run = std::min (toWrite - done, capacity - writePos);
            if (source != nullptr)
                std::copy_n (source + done, run, storage.get() + writePos);
            else
                std::fill_n (storage.get() + writePos, run, 0.0f);
            done += run;
            writePos = (writePos + run) % capacity;
        }

        numStored += toWrite;
        return toWrite;
    }

    std::unique_ptr<float[]> storage;
    size_t capacity;
    size_t readPos = 0;
    size_t numStored = 0;
};
