#include "AudioMeasurements.h"
#include "DemoSteps.h"
#include "ProcessorHarness.h"
#include "ProcessorInspector.h"
#include "TestFiles.h"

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

    // Harmonics falling off as 1/k.
    std::vector<double> evenlyFallingHarmonics (int numHarmonics)
    {
        std::vector<double> levels;
        for (int k = 1; k <= numHarmonics; ++k)
            levels.push_back (1.0 / k);
        return levels;
    }

    // A plucked bass string's spectrum: its 2nd to 5th harmonics outweigh the
    // fundamental, which the short analysis window cannot tell apart on the
    // lowest notes.
    const std::vector<double> bassHarmonics { 0.3, 1.0, 0.9, 0.7, 0.5, 0.25, 0.12, 0.06 };

    // Each note a tone with the given harmonics (levels relative to the
    // fundamental's), its fundamental at `fundamental`, with a 5 ms fade in and out.
    Melody playNotes (double rate, const std::vector<double>& harmonics, double restSeconds, float fundamental)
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
                for (size_t k = 1; k <= harmonics.size(); ++k)
                    value += harmonics[k - 1] * std::sin (audio::twoPi * (double) k * noteFrequency (note) * (double) i / rate);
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

    // At twice the rate, lined up with the original (the oversampler's delay removed).
    std::vector<float> upsampleTwice (const std::vector<float>& samples)
    {
        juce::dsp::Oversampling<float> oversampling (1, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        oversampling.initProcessing (samples.size());
        auto input = samples;
        float* channels[] = { input.data() };
        const auto upsampled = oversampling.processSamplesUp (juce::dsp::AudioBlock<float> (channels, 1, input.size()));
        const auto delay = (size_t) std::lround (2.0f * oversampling.getLatencyInSamples());
        std::vector<float> result (upsampled.getChannelPointer (0) + delay, upsampled.getChannelPointer (0) + upsampled.getNumSamples());
        result.resize (2 * samples.size(), 0.0f);
        return result;
    }

    // The same notes played by a fingered electric bass from a General MIDI
    // sound font, rendered by fluidsynth; empty when either is missing.
    Melody playSoundFontBass (double rate, double restSeconds)
    {
        constexpr double ticksPerSecond = 960.0; // at the file's default 120 bpm, 480 ticks a beat
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::programChange (1, 33), 0.0); // "Electric Bass (finger)"
        Melody melody;
        melody.noteLength = (size_t) (noteSeconds * rate);
        for (int note = 0; note < numNotes; ++note)
        {
            const double start = 0.25 + note * (noteSeconds + restSeconds);
            melody.noteStarts.push_back ((size_t) std::lround (start * rate));
            track.addEvent (juce::MidiMessage::noteOn (1, 28 + note, (juce::uint8) 100), start * ticksPerSecond);
            // Without rests the next note starts as this one ends: legato.
            track.addEvent (juce::MidiMessage::noteOff (1, 28 + note), (start + noteSeconds) * ticksPerSecond - 1.0);
        }
        track.addEvent (juce::MidiMessage::endOfTrack(), (0.75 + numNotes * (noteSeconds + restSeconds)) * ticksPerSecond);
        track.updateMatchedPairs();

        const auto soundFont = demo::findSoundFont();
        if (demo::findExecutable ("fluidsynth") == juce::File() || soundFont == juce::File())
            return {};

        TempFolder temp;
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480);
        file.addTrack (track);
        const auto midi = temp.folder.getChildFile ("notes.mid"), wav = temp.folder.getChildFile ("notes.wav");
        {
            juce::FileOutputStream stream (midi);
            if (! stream.openedOk() || ! file.writeTo (stream))
                return {};
        }
        // fluidsynth renders at up to 96 kHz: above that at half the rate,
        // brought up by the framework's oversampler.
        const bool renderAtHalfRate = rate > 96000.0;
        const double renderRate = renderAtHalfRate ? rate / 2.0 : rate;
        if (demo::renderWithFluidSynth (midi, soundFont, wav, (int) renderRate).result != demo::StepOutcome::Result::done)
            return {};
        auto audio = readWav (wav);
        if (audio.channels.empty() || audio.sampleRate != renderRate)
            return {};
        melody.samples = renderAtHalfRate ? upsampleTwice (audio.channels[0]) : std::move (audio.channels[0]);
        melody.samples.resize (melody.noteStarts.back() + melody.noteLength + (size_t) rate / 2, 0.0f);
        return melody;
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

    for (const double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
        for (const double rest : { 0.25, 0.0 })
        {
            const auto melody = playNotes (rate, evenlyFallingHarmonics (8), rest, fundamental);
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

// A bass's lowest notes, its open E and A strings among them: through the
// one-octave voice every note from E1 up comes out at the same level relative
// to the note, and an exact octave below its fundamental. The level is the
// voice's whole level, as a listener hears it: preserving formants moves the
// voice's energy between its partials by a few dB across the bass range. The material is
// what shows the difference: a tone whose second to fifth harmonics outweigh
// its fundamental, and a sampled fingered bass, with rests and legato.
class OneOctaveVoiceAtRate : public testing::TestWithParam<double>
{
};

TEST_P (OneOctaveVoiceAtRate, EveryNoteOfABassIsEvenAndInTune)
{
    const double rate = GetParam();
    for (const bool sampled : { false, true })
        for (const double rest : { 0.25, 0.0 })
        {
            const auto melody = sampled ? playSoundFontBass (rate, rest) : playNotes (rate, bassHarmonics, rest, 0.05f);
            if (melody.samples.empty())
            {
                ADD_FAILURE() << "the sampled bass needs fluidsynth and a General MIDI sound font (scripts/setup.sh installs both)";
                continue;
            }
            const auto voices = renderVoices (rate, melody.samples);

            std::vector<double> levels;
            double worstCents = 0.0;
            int worstNote = 0;
            for (int note = 0; note < numNotes; ++note)
            {
                const auto start = melody.noteStarts[(size_t) note];
                const auto [input, count] = heldPart (melody.samples, start, 0, rate);
                const double played = audio::dominantFrequency (input, count, rate, noteFrequency (note) * 0.97, noteFrequency (note) * 1.03);
                const auto [voice, voiceCount] = heldPart (voices.octave1, start, voices.delay, rate);
                const double expected = played * 0.5;
                const double heard = audio::dominantFrequency (voice, voiceCount, rate, expected * 0.94, expected * 1.06);
                levels.push_back (audio::toDecibels (audio::rms (voice, voiceCount) / audio::rms (input, count)));
                const double cents = 1200.0 * std::log2 (heard / expected);
                if (std::abs (cents) > std::abs (worstCents))
                {
                    worstCents = cents;
                    worstNote = note;
                }
            }

            const auto spread = spreadOf (levels);
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (sampled ? "sampled bass" : "bass-like tone") << ", "
                                             << (rest > 0.0 ? "rests" : "legato") << ": levels (dB from E1)"
                                             << testing::PrintToString (levels));
            EXPECT_LE (spread.standardDeviation, 1.5);
            EXPECT_LE (spread.largestStep, 4.0);
            EXPECT_LE (std::abs (worstCents), 5.0) << "note " << worstNote << " semitones above E1";
        }
}

INSTANTIATE_TEST_SUITE_P (BassRates, OneOctaveVoiceAtRate, testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const testing::TestParamInfo<double>& rate)
                          { return std::to_string ((int) rate.param) + "Hz"; });
