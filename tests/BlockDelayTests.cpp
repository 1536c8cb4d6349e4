/*
 * Drives BlockDelay through prepare(maximum delay, maximum block), setDelay, in-place process and
 * reset. It checks the output sample by sample against the input shifted by the delay, with zeros
 * before it. It also checks that the delay is clamped to its range and that reset drops held
 * samples.
 */
#include "BlockDelay.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

// A ramp through the delay in blocks of varying size comes out exactly the
// delay later, with silence before it, for delays shorter and longer than a block.
TEST (BlockDelay, DelaysByExactlyTheSetAmountAtAnyBlockSize)
{
    struct Case
    {
        int delay, maximumDelay, maximumBlock;
        std::vector<int> blockSizes;
    };
    const Case cases[] = {
        { 0, 100, 64, { 64, 1, 17 } },
        { 5, 100, 64, { 64, 1, 17 } },
        { 100, 100, 64, { 64, 63, 3 } },
        { 700, 1000, 64, { 64, 33 } },
        { 3, 3, 512, { 512, 2, 511 } },
        { 40, 64, 8, { 100, 8, 1 } }, // calls longer than prepared run in pieces
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "delay " << c.delay << ", maximum " << c.maximumDelay << ", block " << c.maximumBlock);
        BlockDelay delay;
        delay.prepare (c.maximumDelay, c.maximumBlock);
        delay.setDelay (c.delay);

        std::vector<float> signal (5000);
        // The ramp starts at 1, so no input sample is zero and any zero in the output must be the
        // delay's silence. For delay 5, output[5] is 1.
        std::iota (signal.begin(), signal.end(), 1.0f);
        auto output = signal;
        for (size_t position = 0, call = 0; position < output.size(); ++call)
        {
            // Block sizes repeat in turn, and the last call is cut to what remains of the 5000
            // samples.
            const auto count = std::min ((size_t) c.blockSizes[call % c.blockSizes.size()], output.size() - position);
            delay.process (output.data() + position, (int) count);
            position += count;
        }

        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ (output[i], i < (size_t) c.delay ? 0.0f : signal[i - (size_t) c.delay]) << "at " << i;
    }
}

TEST (BlockDelay, DelayIsLimitedAndResetForgetsThePast)
{
    BlockDelay delay;
    delay.prepare (10, 4);
    delay.setDelay (50);
    // Delays are clamped to [0, prepared maximum]: 50 becomes 10 and -3 becomes 0.
    EXPECT_EQ (delay.getDelay(), 10);
    delay.setDelay (-3);
    EXPECT_EQ (delay.getDelay(), 0);

    delay.setDelay (2);
    float block[] = { 1.0f, 2.0f, 3.0f, 4.0f };
    delay.process (block, 4);
    delay.reset();
    float next[] = { 5.0f, 6.0f, 7.0f, 8.0f };
    delay.process (next, 4);
    // After reset the two-sample delay starts from silence, giving 0, 0, 5, 6; without it the
    // first two would be 3 and 4.
    EXPECT_EQ (std::vector<float> (next, next + 4), (std::vector<float> { 0.0f, 0.0f, 5.0f, 6.0f }));
}
