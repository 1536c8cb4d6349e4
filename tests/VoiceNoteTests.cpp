#include "AudioMeasurements.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

// What a bass player hears of the octave voices from note to note: every note
// of E1 to E3 gets the same amount of each voice, an exact octave below.
namespace
{
    constexpr int numNotes = 25; // E1 to E3 in semitones
    constexpr double noteSeconds = 1.0;
    constexpr double lowestVoiceFrequency = 20.0;

    double noteFrequency (int note) { return 41.2034 * std::pow (2.0, note / 12.0); }

    struct Melody
    {
        std::vector<float> samples;
        std::vector<size_t> noteStarts;
        size_t noteLength;
    };

    // Each note a tone with `numHarmonics` harmonics falling off as 1/k, its
    // fundamental at `fundamental`, with a 5 ms fade in and out.
    Melody playNotes (double rate, int numHarmonics, double restSeconds, float fundamental)
    {
        Melody melody;
        melody.noteLength = (size_t) (noteSeconds * rate);
        const auto rest = (size_t) (restSeconds * rate);
        const auto fade = (size_t) (0.005 * rate);
        melody.samples.assign ((size_t) rate / 4 + numNotes * (melody.noteLength + rest) + (size_t) rate / 2, 0.0f);

        size_t position = (size_t) rate / 4;
        for (int note = 0; note < numNotes; ++note, position += melody.noteLength + rest)
        {
            melody.noteStarts.push_back (position);
            for (size_t i = 0; i < melody.noteLength; ++i)
            {
                const double envelope = std::min ({ 1.0, (double) i / (double) fade, (double) (melody.noteLength - i) / (double) fade });
                double value = 0.0;
                for (int k = 1; k <= numHarmonics; ++k)
                    value += std::sin (audio::twoPi * k * noteFrequency (note) * (double) i / rate) / k;
                melody.samples[position + i] = (float) (fundamental * envelope * value);
            }
        }
        return melody;
    }

    struct Voices
    {
        std::vector<float> octave1, octave2;
        size_t delay;
    };

    // The processor at "-1 & -2", drive 0 and mix 100, on a mono track; each
    // voice as it reaches the mix, before its level.
    Voices renderVoices (double rate, const std::vector<float>& input)
    {
        QMQuillfenAudioProcessor processor;
        harness::setLayout (processor, 1, 1);
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        harness::setParameter (processor, ParamIDs::gain, 0.0f);
        harness::setParameter (processor, ParamIDs::mix, 100.0f);
        constexpr int blockSize = 512;
        processor.prepareToPlay (rate, blockSize);

        Voices voices;
        voices.delay = (size_t) (processor.getLatencySamples() - QuillfenProcessorInspector::clipperLatency (processor));
        for (size_t position = 0; position < input.size(); position += blockSize)
        {
            const auto count = std::min<size_t> (blockSize, input.size() - position);
            harness::run (processor, { std::vector<float> (input.begin() + (std::ptrdiff_t) position, input.begin() + (std::ptrdiff_t) (position + count)) },
                          blockSize);
            const auto voice1 = QuillfenProcessorInspector::octave1Voice (processor);
            const auto voice2 = QuillfenProcessorInspector::octave2Voice (processor);
            voices.octave1.insert (voices.octave1.end(), voice1.begin(), voice1.begin() + (std::ptrdiff_t) count);
            voices.octave2.insert (voices.octave2.end(), voice2.begin(), voice2.begin() + (std::ptrdiff_t) count);
        }
        return voices;
    }

    // The held part of a note in a voice: from 0.3 s in to just before its end.
    std::pair<const float*, size_t> heldPart (const std::vector<float>& voice, size_t noteStart, size_t delay, double rate)
    {
        const size_t from = noteStart + delay + (size_t) (0.3 * rate);
        return { voice.data() + from, (size_t) ((noteSeconds - 0.35) * rate) };
    }

    struct Spread
    {
        double mean = 0.0, standardDeviation = 0.0, largestStep = 0.0;
    };

    Spread spreadOf (const std::vector<double>& levels)
    {
        Spread spread;
        spread.mean = std::accumulate (levels.begin(), levels.end(), 0.0) / (double) levels.size();
        for (size_t i = 0; i < levels.size(); ++i)
        {
            spread.standardDeviation += (levels[i] - spread.mean) * (levels[i] - spread.mean);
            if (i > 0)
                spread.largestStep = std::max (spread.largestStep, std::abs (levels[i] - levels[i - 1]));
        }
        spread.standardDeviation = std::sqrt (spread.standardDeviation / (double) levels.size());
        return spread;
    }
}

// A tone with eight harmonics, note by note, with rests and legato: each
// voice's level relative to the note's fundamental (voices below 20 Hz left
// out) keeps within a few dB from note to note, and its mean is about the
// same at every rate.
TEST (VoiceNotes, EveryNoteGetsTheSameAmountOfEachVoice)
{
    constexpr float fundamental = 0.15f;
    std::vector<double> meanLevels[2];

    for (const double rate : { 22050.0, 48000.0, 96000.0 })
        for (const double rest : { 0.25, 0.0 })
        {
            const auto melody = playNotes (rate, 8, rest, fundamental);
            const auto voices = renderVoices (rate, melody.samples);

            for (int voice = 0; voice < 2; ++voice)
            {
                const double ratio = voice == 0 ? 0.5 : 0.25;
                std::vector<double> levels;
                for (int note = 0; note < numNotes; ++note)
                {
                    if (noteFrequency (note) * ratio < lowestVoiceFrequency)
                        continue;
                    const auto [samples, count] = heldPart (voice == 0 ? voices.octave1 : voices.octave2, melody.noteStarts[(size_t) note], voices.delay, rate);
                    levels.push_back (audio::toDecibels (audio::amplitudeAt (samples, count, noteFrequency (note) * ratio, rate) / fundamental));
                }

                const auto spread = spreadOf (levels);
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (rest > 0.0 ? "rests" : "legato") << ", voice -" << voice + 1
                                                 << ": mean " << spread.mean << " dB");
                EXPECT_LE (spread.standardDeviation, 2.5);
                EXPECT_LE (spread.largestStep, 6.0);
                meanLevels[voice].push_back (spread.mean);
            }
        }

    for (const auto& means : meanLevels)
        EXPECT_LE (*std::max_element (means.begin(), means.end()) - *std::min_element (means.begin(), means.end()), 3.0);
}

// Steady sines across the bass range come out an exact octave and two octaves
// below at every rate: the frequency from the phase advance of the voice
// between two points half a second apart.
TEST (VoiceNotes, VoicesAreInTuneAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const int note : { 0, 12, 24 })
        {
            const double frequency = noteFrequency (note);
            const auto input = audio::sine (frequency, rate, (size_t) (2.0 * rate), 0.2f);
            const auto voices = renderVoices (rate, input);

            for (int voice = 0; voice < 2; ++voice)
            {
                const double expected = frequency * (voice == 0 ? 0.5 : 0.25);
                if (expected < lowestVoiceFrequency)
                    continue;
                const auto& samples = voice == 0 ? voices.octave1 : voices.octave2;
                const size_t from = voices.delay + (size_t) (0.5 * rate);
                const auto measured = audio::dominantFrequency (samples.data() + from, std::min (samples.size() - from, (size_t) (0.8 * rate)), rate,
                                                                expected * 0.94, expected * 1.06);
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << frequency << " Hz, voice -" << voice + 1 << ": " << measured << " Hz");
                EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 5.0);
            }
        }
    }
}
