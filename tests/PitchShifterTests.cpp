/*
 * Exercises FastRubberBandPitchShifter directly: which constructor arguments it accepts, how it
 * handles zero, negative and null process calls, and whether its output is the same sample for
 * sample however the stream is cut into blocks or whether it works in place. It also checks the
 * shifted frequency, freedom from gaps, reported against measured latency, identical channels,
 * peak level, a one-channel buffer on a two-channel instance, and allocation-free processing.
 * shiftInBlocks feeds a signal through in cycled block sizes and writes each block's output at the
 * same position as its input. shiftWhole wraps it in a fresh mono instance, so runs that differ
 * only in their block pattern can be compared exactly.
 */
#include "AllocationCounter.h"
#include "AudioMeasurements.h"
#include "FastRubberBandPitchShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace
{
    // Runs a mono signal through a one-channel shifter in blocks of the given sizes (cycled).
    std::vector<float> shiftInBlocks (FastRubberBandPitchShifter& shifter, const std::vector<float>& input,
                                      const std::vector<int>& blockSizes)
    {
        // Output sample i is produced by the call that consumed input sample i, so the shifter's
        // latency appears as a delay inside this vector and is not trimmed.
        std::vector<float> output (input.size());
        size_t position = 0;
        for (size_t call = 0; position < input.size(); ++call)
        {
            // Sizes repeat through the modulo and the last call is cut to what remains. For
            // example, {7, 8192} over 10000 samples gives 7, 8192, 7, then 1794. The entries must
            // be positive, or position never advances.
            const auto count = std::min ((size_t) blockSizes[call % blockSizes.size()], input.size() - position);
            const float* in[] = { input.data() + position };
            float* out[] = { output.data() + position };
            shifter.process (in, out, (int) count);
            position += count;
        }
        return output;
    }

    std::vector<float> shiftWhole (int sampleRate, float ratio, const std::vector<float>& input, const std::vector<int>& blockSizes)
    {
        // A new one-channel instance each time, so that every call starts from the same state.
        FastRubberBandPitchShifter shifter (sampleRate, 1, ratio);
        return shiftInBlocks (shifter, input, blockSizes);
    }

    std::vector<int> randomBlockSizes (unsigned seed)
    {
        // The fixed seed makes the 400 sizes, each from 1 to 3000, the same on every run.
        std::mt19937 random (seed);
        std::uniform_int_distribution<int> size (1, 3000);
        std::vector<int> sizes (400);
        for (auto& s : sizes)
            s = size (random);
        return sizes;
    }

    // The constructor must throw std::invalid_argument with exactly the given message. If it
    // returns normally, a failure is recorded. Any other exception type propagates and fails the
    // test.
    void expectThrows (int rate, size_t channels, float ratio, const char* message, bool invalidArgument)
    {
        try
        {
            FastRubberBandPitchShifter shifter (rate, channels, ratio);
            ADD_FAILURE() << "no exception for rate " << rate << ", channels " << channels << ", ratio " << ratio;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_TRUE (invalidArgument);
            EXPECT_STREQ (e.what(), message);
        }
    }
}

TEST (PitchShifter, ValidatesItsArguments)
{
    const char* message = "Invalid parameters for FastRubberBandPitchShifter";
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        int rate;
        size_t channels;
        float ratio;
        bool valid;
    };
    // Among the cases listed, only rates from 8000 to 384000, channel counts from 1 to 32 and
    // ratios of exactly 0.5 or 0.25 are accepted. NaN, infinities, 0.4999, 0.125, 2 and 8 are all
    // refused.
    const Case cases[] = {
        { 0, 1, 0.5f, false },
        { 1, 1, 0.5f, false },
        { 1000, 1, 0.5f, false },
        { 7999, 1, 0.5f, false },
        { -48000, 1, 0.5f, false },
        { 384001, 1, 0.5f, false },
        { 48000, 0, 0.5f, false },
        { 48000, 33, 0.5f, false },
        { 48000, 1, 0.0f, false },
        { 48000, 1, -0.5f, false },
        { 48000, 1, 8.5f, false },
        { 48000, 1, 8.0f, false },
        { 48000, 1, 2.0f, false },
        { 48000, 1, 0.125f, false },
        { 48000, 1, 0.4999f, false },
        { 48000, 1, std::nanf (""), false },
        { 48000, 1, inf, false },
        { 48000, 1, -inf, false },
        { 8000, 1, 0.5f, true },
        { 384000, 1, 0.5f, true },
        { 48000, 32, 0.5f, true },
        { 48000, 1, 0.25f, true },
        { 384000, 2, 0.25f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, ratio " << c.ratio);
        if (c.valid)
            EXPECT_NO_THROW (FastRubberBandPitchShifter (c.rate, c.channels, c.ratio));
        else
            expectThrows (c.rate, c.channels, c.ratio, message, true);
    }
}

TEST (PitchShifter, UnsupportedCallsWriteZerosAndLeaveTheStreamAlone)
{
    FastRubberBandPitchShifter shifter (48000, 2, 0.5f);
    const auto input = audio::sine (440.0, 48000.0, 4096);
    // The outputs are pre-filled with 1.0, so any sample the shifter writes can be told apart.
    std::vector<float> left (4096, 1.0f), right (4096, 1.0f);
    const float* in[] = { input.data(), input.data() };
    float* out[] = { left.data(), right.data() };

    // A count of zero or a negative count must leave the outputs untouched.
    shifter.process (in, out, 0);
    shifter.process (in, out, -5);
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x)
                              { return x == 1.0f; }));

    // A null input list zeroes exactly the requested 100 output samples and nothing past them.
    shifter.process (nullptr, out, 100);
    EXPECT_TRUE (std::all_of (left.begin(), left.begin() + 100, [] (float x)
                              { return x == 0.0f; }));
    EXPECT_EQ (left[100], 1.0f);

    shifter.process (in, nullptr, 100); // must simply return

    // None of the refused calls fed the stretcher: the stream matches a fresh instance's.
    FastRubberBandPitchShifter fresh (48000, 2, 0.5f);
    // A fresh instance fed the same 4096 samples is the yardstick. Any sample that a refused call
    // had pushed into the stream would make the left channels differ.
    std::vector<float> a (4096), b (4096), c (4096), d (4096);
    float* first[] = { a.data(), b.data() };
    float* second[] = { c.data(), d.data() };
    shifter.process (in, first, 4096);
    fresh.process (in, second, 4096);
    EXPECT_EQ (a, c);
}

TEST (PitchShifter, CallsOfAnyLengthAreProcessed)
{
    // Offline bounces hand over very long blocks.
    FastRubberBandPitchShifter shifter (48000, 1, 0.5f);
    const auto input = audio::sine (440.0, 48000.0, 2 * 65536);
    // The whole two-second signal goes through in two calls of 65536 samples, and only the second
    // half is measured, after the start-up latency.
    const auto output = shiftInBlocks (shifter, input, { 65536 });
    EXPECT_GT (audio::rms (output.data() + 65536, 65536), 0.01);
}

TEST (PitchShifter, InPlaceEqualsSeparateBuffers)
{
    const auto input = audio::noiseBursts (48000, { 2000, 20000 }, 4000, 7);
    const auto separate = shiftWhole (48000, 0.5f, input, { 512 });

    FastRubberBandPitchShifter shifter (48000, 1, 0.5f);
    auto inPlace = input;
    // The input and output pointers are the same array, in the same 512-sample blocks that
    // shiftWhole uses.
    for (size_t position = 0; position < inPlace.size(); position += 512)
    {
        float* channel[] = { inPlace.data() + position };
        shifter.process (channel, channel, (int) std::min<size_t> (512, inPlace.size() - position));
    }
    EXPECT_EQ (inPlace, separate);
}

TEST (PitchShifter, SteadySineComesOutAtHalfAndQuarterFrequency)
{
    for (int rate : { 44100, 48000, 96000 })
        for (float ratio : { 0.5f, 0.25f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
            const auto input = audio::sine (440.0, rate, (size_t) rate * 2);
            const auto output = shiftWhole (rate, ratio, input, { 512 });
            const size_t analysed = (size_t) rate / 2;
            // The last half second is searched between 50 and 500 Hz, so the 440 Hz input must
            // come out at 220 or 110 Hz to within 0.5 Hz.
            const double measured = audio::dominantFrequency (output.data() + output.size() - analysed, analysed, rate, 50.0, 500.0);
            EXPECT_NEAR (measured, 440.0 * ratio, 0.5);
        }
}

// At the host's rate and with the engine at a half, a quarter and an eighth of it.
TEST (PitchShifter, OutputIsTheSameSampleForSampleAtAnyBlockSize)
{
    for (const int rate : { 48000, 96000, 176400, 384000 })
        for (float ratio : { 0.5f, 0.25f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
            // Integer division gives scales of 1, 2, 3 and 8. At 176400 Hz the factor 3.675 is
            // truncated to 3, so the bursts there are a little shorter in time.
            const auto scale = (size_t) (rate / 48000);
            const auto input = audio::noiseBursts (40000 * scale, { 1000 * scale, 9000 * scale, 15000 * scale, 26000 * scale, 33000 * scale }, 3000 * scale, 11);
            const auto reference = shiftWhole (rate, ratio, input, { 512 });
            // The reference must carry sound, so that the equality checks below do not just
            // compare silence.
            EXPECT_GT (audio::rms (reference.data() + reference.size() / 2, reference.size() / 2), 0.001);

            // The patterns cover single samples, a block size that is not a power of two, large
            // blocks, a seeded random sequence and a mixed sequence that starts with 7.
            const std::vector<std::vector<int>> patterns = { { 1 }, { 32 }, { 64 }, { 441 }, { 1024 }, { 4096 }, { 8192 }, randomBlockSizes (3), { 7, 8192, 1, 300, 2049 } };
            for (const auto& pattern : patterns)
            {
                SCOPED_TRACE (testing::Message() << "first block size " << pattern.front());
                EXPECT_EQ (shiftWhole (rate, ratio, input, pattern), reference);
            }
        }
}

TEST (PitchShifter, VoiceHasNoGapsOnceStreaming)
{
    for (float ratio : { 0.5f, 0.25f })
        for (int blockSize : { 1, 64, 441, 4096 })
        {
            SCOPED_TRACE (testing::Message() << "ratio " << ratio << ", block " << blockSize);
            FastRubberBandPitchShifter shifter (48000, 1, ratio);
            const auto input = audio::sine (220.0, 48000.0, 96000);
            const auto output = shiftInBlocks (shifter, input, { blockSize });

            // From a little after the reported latency on, the voice never drops out.
            const size_t from = shifter.getLatencyInSamples() + 4800;
            size_t longestSilentRun = 0, run = 0;
            for (size_t i = from; i < output.size(); ++i)
            {
                // The run counts consecutive samples below 1e-4 in magnitude, and any louder
                // sample resets it to zero.
                run = std::abs (output[i]) < 1.0e-4f ? run + 1 : 0;
                longestSilentRun = std::max (longestSilentRun, run);
            }
            // A run of 8 samples or more counts as a dropout.
            EXPECT_LT (longestSilentRun, 8u);
        }
}

// Each channel of a voice, taking turns for its frame work as in the
// processor, comes out at the reported latency.
TEST (PitchShifter, ReportedLatencyIsTheMeasuredDelay)
{
    for (int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
        for (const int voice : { 0, 1 })
        {
            const float ratio = voice == 0 ? 0.5f : 0.25f;
            const auto second = (size_t) rate;
            std::vector<size_t> starts;
            for (size_t burst = 0; burst < 8; ++burst)
                starts.push_back (second / 2 + burst * (second * 3 / 5));
            const size_t burstLength = second / 16;
            const auto input = audio::noiseBursts (6 * second, starts, burstLength, 99);

            // Each voice gets a schedule whose first field is its index, as the two voices would
            // have in the processor.
            FastRubberBandPitchShifter shifter (rate, 2, ratio, StretcherFrameSchedule { (size_t) voice, 2, 4 });
            std::vector<float> left (input.size()), right (input.size());
            for (size_t position = 0; position < input.size(); position += 256)
            {
                const auto count = (int) std::min<size_t> (256, input.size() - position);
                const float* in[] = { input.data() + position, input.data() + position };
                float* out[] = { left.data() + position, right.data() + position };
                shifter.process (in, out, count);
            }

            const double reported = (double) shifter.getLatencyInSamples();
            for (const auto* output : { &left, &right })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio << (output == &left ? ", left" : ", right"));
                const double measured = audio::burstEnergyDelay (input, *output, starts);
                // The tolerance is 0.2 % of the rate in samples, which is 2 ms. At 48 kHz that is
                // 96 samples.
                EXPECT_NEAR (measured, reported, 0.002 * rate) << "measured " << measured << ", reported " << reported;
            }
        }
}

// The second channel's stretcher does its frame work at other times than the
// first one's but is fed the same stream, so a signal that is the same on both
// channels comes out the same on both: the voices of a centred source stay
// centred and sum to mono without loss.
TEST (PitchShifter, ChannelsFedTheSameComeOutTheSame)
{
    for (const int rate : { 32000, 44100, 48000, 96000, 192000, 384000 })
        for (const int voice : { 0, 1 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, voice " << voice);
            FastRubberBandPitchShifter shifter (rate, 2, voice == 0 ? 0.5f : 0.25f, StretcherFrameSchedule { (size_t) voice, 2, 4 });

            // Noise bursts are mixed with a steady 233 Hz tone, so both transient and tonal
            // material pass through the two stretchers.
            auto input = audio::noiseBursts ((size_t) rate, { (size_t) rate / 10, (size_t) rate / 2 }, (size_t) rate / 8, 3, 0.2f);
            const auto tone = audio::sine (233.0, rate, input.size(), 0.3f);
            for (size_t i = 0; i < input.size(); ++i)
                input[i] += tone[i];

            std::vector<float> left (input.size()), right (input.size());
            // The cycled sizes of 64, 1, 300 and 4096 move where each channel's frame work falls
            // relative to the calls.
            const int blockSizes[] = { 64, 1, 300, 4096 };
            for (size_t position = 0, call = 0; position < input.size(); ++call)
            {
                const auto count = std::min ((size_t) blockSizes[call % 4], input.size() - position);
                const float* in[] = { input.data() + position, input.data() + position };
                float* out[] = { left.data() + position, right.data() + position };
                shifter.process (in, out, (int) count);
                position += count;
            }

            // The left channel must carry sound, so that its exact match with the right means
            // something.
            EXPECT_GT (audio::rms (left.data() + rate / 2, (size_t) rate / 2), 0.01);
            EXPECT_TRUE (left == right);
        }
}

// A voice is never far louder than its input: a steady tone, a tone broken by
// silences, noise bursts and a sawtooth, at rates on both sides of 32 kHz. The
// library's time-domain smoothing in its faster engine turned each phase
// reset into a burst of up to thousands of times the input level. Shifting
// re-phases a sawtooth's harmonics, which may raise its peaks some 4.5 times.
TEST (PitchShifter, VoiceStaysNearItsInputLevel)
{
    enum class Signal
    {
        steadyTone,
        toneWithSilences,
        noiseBursts,
        sawtooth
    };

    for (const int rate : { 8000, 12000, 16000, 22050, 24000, 30000, 44100, 192000 })
        for (const auto signal : { Signal::steadyTone, Signal::toneWithSilences, Signal::noiseBursts, Signal::sawtooth })
        {
            const auto length = (size_t) rate * 2;
            std::vector<float> input (length);
            // The generator is re-seeded for every rate and signal, so each noise case is
            // reproducible.
            std::mt19937 random (7);
            std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
            for (size_t i = 0; i < length; ++i)
            {
                const double t = (double) i / rate;
                switch (signal)
                {
                    case Signal::steadyTone:
                        input[i] = 0.3f * (float) std::sin (audio::twoPi * 110.0 * t);
                        break;
                    case Signal::toneWithSilences:
                        // The tone plays for 0.3 s of every 0.5 s and is silent for the other 0.2
                        // s.
                        input[i] = std::fmod (t, 0.5) < 0.3 ? 0.3f * (float) std::sin (audio::twoPi * 147.0 * t) : 0.0f;
                        break;
                    case Signal::noiseBursts:
                        // Noise plays for 50 ms of every 0.4 s.
                        input[i] = std::fmod (t, 0.4) < 0.05 ? noise (random) : 0.0f;
                        break;
                    case Signal::sawtooth:
                        input[i] = 0.3f * (float) (2.0 * std::fmod (55.0 * t, 1.0) - 1.0);
                        break;
                }
            }

            for (const float ratio : { 0.5f, 0.25f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio << ", signal " << (int) signal);
                const auto output = shiftWhole (rate, ratio, input, { 512 });
                float peak = 0.0f;
                for (const float sample : output)
                    peak = std::max (peak, std::abs (sample));
                // The ceiling is 5 times the 0.3 input amplitude, which is 1.5. That leaves room
                // for the rise of about 4.5 times that re-phasing can give a sawtooth.
                EXPECT_LT (peak, 5.0f * 0.3f);
            }
        }
}

TEST (PitchShifter, OneChannelBufferOnATwoChannelInstance)
{
    FastRubberBandPitchShifter stereo (48000, 2, 0.5f);
    FastRubberBandPitchShifter mono (48000, 1, 0.5f);
    const auto input = audio::sine (330.0, 48000.0, 48000);
    std::vector<float> viaStereo = input, viaMono (input.size());

    for (size_t position = 0; position < input.size(); position += 480)
    {
        // A framework buffer's pointer list: one channel, then its null terminator.
        float* channels[] = { viaStereo.data() + position, nullptr };
        // The two-channel instance processes in place through a list whose second pointer is null.
        // Its output must match a one-channel instance sample for sample.
        stereo.process (channels, channels, 480);

        const float* in[] = { input.data() + position };
        float* out[] = { viaMono.data() + position };
        mono.process (in, out, 480);
    }

    EXPECT_EQ (viaStereo, viaMono);
}

TEST (PitchShifter, ProcessAllocatesNothing)
{
    FastRubberBandPitchShifter shifter (48000, 2, 0.25f);
    const auto input = audio::noiseBursts (48000, { 100, 20000 }, 8000, 5);
    std::vector<float> left (input.size()), right (input.size());

    size_t allocations = 0;
    // Only whole 1000-sample blocks are run, 48 of them over 48000 samples.
    for (size_t position = 0; position + 1000 <= input.size(); position += 1000)
    {
        const float* in[] = { input.data() + position, input.data() + position };
        float* out[] = { left.data() + position, right.data() + position };
        // The counter is opened inside the loop, so only the process call is counted and not the
        // setup of the pointer arrays.
        ScopedAllocationCounter counter;
        shifter.process (in, out, 1000);
        allocations += counter.getCount();
    }
    EXPECT_EQ (allocations, 0u);
}
