/*
 * Checks FixedDelay, which processes a buffer in place and shifts it by its set delay. Each test
 * runs a numbered ramp through it in irregular block sizes and compares every sample with the
 * input shifted by that many samples, with zeros first. Each test calls prepare, then setDelay,
 * then process.
 */
#include "FixedDelay.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Runs `input` through `delay` in blocks cycling through `blockSizes`.
    std::vector<float> runInBlocks (FixedDelay& delay, std::vector<float> signal, const std::vector<int>& blockSizes)
    {
        size_t position = 0;
        for (size_t index = 0; position < signal.size(); ++index)
        {
            // The last block is cut to what remains of the signal, so the cycling sizes need not
            // divide its length.
            const auto length = std::min ((size_t) blockSizes[index % blockSizes.size()], signal.size() - position);
            delay.process (signal.data() + position, (int) length);
            position += length;
        }
        return signal;
    }

    std::vector<float> ramp (size_t length)
    {
        std::vector<float> signal (length);
        for (size_t i = 0; i < length; ++i)
            signal[i] = 1.0f + (float) i;
        return signal;
    }
}

// Prepared for 64-sample blocks; blocks longer than that come from a host
// that ignores its own promise and must not lose or reorder anything.
TEST (FixedDelay, DelaysByExactlyItsLengthAtEveryBlockSize)
{
    const std::vector<int> blockSizes { 1, 64, 17, 300, 64, 5 };
    for (int length : { 0, 1, 63, 700 })
    {
        SCOPED_TRACE (length);
        FixedDelay delay;
        delay.prepare (700, 64);
        delay.setDelay (length);

        const auto input = ramp (3000);
        const auto output = runInBlocks (delay, input, blockSizes);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (output[i], i < (size_t) length ? 0.0f : input[i - (size_t) length]) << "sample " << i;
    }
}

TEST (FixedDelay, ResetForgetsWhatItHeldAndKeepsItsLength)
{
    FixedDelay delay;
    delay.prepare (100, 32);
    delay.setDelay (40);
    runInBlocks (delay, ramp (500), { 32 });

    // After reset the first 40 outputs must be zero rather than the tail of the earlier ramp,
    // while getDelay still reports 40.
    delay.reset();
    const auto input = ramp (200);
    const auto output = runInBlocks (delay, input, { 32 });
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (output[i], i < 40 ? 0.0f : input[i - 40]) << "sample " << i;
    EXPECT_EQ (delay.getDelay(), 40);
}
