/*
 * Checks the demo's pieces: the bass riff written as a MIDI file, its render through the external
 * FluidSynth program, and the spectrum picture drawn with gnuplot. Tests that need an external
 * program or a sound font skip themselves when it is absent, while the failure paths are checked
 * without them. Rendered audio is folded to one channel by readMono and judged by level, peak, the
 * share of energy below 400 Hz and, note by note, the strength of each fundamental against its
 * neighbours. Each test writes into its own TempFolder.
 */
#include "AudioMeasurements.h"
#include "BassRiff.h"
#include "DemoSteps.h"
#include "TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
    struct Audio
    {
        // Each sample is the mean of all channels at that index, so a stereo pair of 0.4 and 0.2
        // gives 0.3.
        std::vector<float> samples; // the channels' average
        double sampleRate = 0.0;
    };

    Audio readMono (const juce::File& file)
    {
        const auto wav = readWav (file);
        // No channels yields empty samples and a rate of 0, which the callers' rate and length
        // assertions then reject.
        if (wav.channels.empty())
            return {};
        // Starts from zeros sized to the first channel; each channel is then added in, scaled by
        // one over the channel count.
        Audio audio { std::vector<float> (wav.channels[0].size()), wav.sampleRate };
        for (const auto& channel : wav.channels)
            juce::FloatVectorOperations::addWithMultiply (audio.samples.data(), channel.data(),
                                                          1.0f / (float) wav.channels.size(), (int) channel.size());
        return audio;
    }

    // Equal-tempered pitch of a MIDI note with note 69 at 440 Hz: note 28 (E1) gives 440 ×
    // 2^(−41/12) ≈ 41.2 Hz and note 45 (A2) gives 110 Hz.
    double noteFrequency (int noteNumber) { return 440.0 * std::pow (2.0, (noteNumber - 69) / 12.0); }

    struct ReadNote
    {
        juce::String name;
        double startBeat, lengthBeats;
    };
}

TEST (DemoRiff, MidiFileReadsBackAsTheNotesOfTheRiff)
{
    // E minor over four bars, with a rest in bars 1, 2 and 4.
    const ReadNote expected[] = {
        { "E1", 0.0, 0.90 },
        { "E1", 1.5, 0.40 },
        { "G1", 2.0, 0.85 },
        { "A1", 3.0, 0.85 },
        { "B1", 4.0, 1.40 },
        { "A1", 5.5, 0.40 },
        { "G1", 6.0, 0.45 },
        { "E1", 6.5, 1.25 },
        { "E2", 8.0, 0.42 },
        { "D2", 8.5, 0.42 },
        { "B1", 9.0, 0.90 },
        { "A1", 10.0, 0.90 },
        { "G1", 11.0, 0.42 },
        { "A1", 11.5, 0.42 },
        { "A2", 12.0, 0.90 },
        { "G2", 13.0, 0.42 },
        { "E2", 13.5, 0.90 },
        { "E1", 15.0, 1.80 },
    };

    TempFolder temp;
    const auto file = temp.folder.getChildFile ("riff.mid");
    ASSERT_TRUE (demo::writeBassRiffMidiFile (file));
    ASSERT_TRUE (demo::writeBassRiffMidiFile (file)) << "a second write replaces the file";

    juce::MidiFile midi;
    juce::FileInputStream stream (file);
    ASSERT_TRUE (midi.readFrom (stream));
    ASSERT_EQ (midi.getNumTracks(), 1);
    // A positive time format is ticks per quarter note, so dividing any timestamp by it turns
    // ticks into beats.
    const double ticksPerBeat = midi.getTimeFormat();
    ASSERT_EQ (ticksPerBeat, 480.0);

    // Copied because the file hands back a read-only track, and updateMatchedPairs must link each
    // note-on to its note-off in place.
    auto track = *midi.getTrack (0);
    track.updateMatchedPairs();

    std::vector<ReadNote> notes;
    int program = -1;
    double lastEventBeat = 0.0, tempoBpm = 0.0;
    // lastEventBeat takes the latest event of any kind, so events after the last note-off count
    // toward the track's length.
    for (const auto* event : track)
    {
        const auto& message = event->message;
        lastEventBeat = std::max (lastEventBeat, message.getTimeStamp() / ticksPerBeat);
        // JUCE numbers channels from 1, so this is the first MIDI channel.
        if (message.isProgramChange() && message.getChannel() == 1)
            program = message.getProgramChangeNumber();
        if (message.isTempoMetaEvent())
            tempoBpm = 60.0 / message.getTempoSecondsPerQuarterNote();
        if (message.isNoteOn())
        {
            // An ASSERT here ends the whole test at the first note-on without a matching note-off.
            ASSERT_NE (event->noteOffObject, nullptr) << "every note ends";
            // Names use octave 4 for middle C, so note 28 reads E1 as in the expected table; the
            // length runs from the note-on to its matched note-off.
            notes.push_back ({ juce::MidiMessage::getMidiNoteName (message.getNoteNumber(), true, true, 4),
                               message.getTimeStamp() / ticksPerBeat,
                               (event->noteOffObject->message.getTimeStamp() - message.getTimeStamp()) / ticksPerBeat });
        }
    }

    EXPECT_EQ (program, 33) << "General MIDI's fingered electric bass";
    EXPECT_NEAR (tempoBpm, demo::riffTempoBpm, 0.01);

    ASSERT_EQ (notes.size(), std::size (expected));
    EXPECT_GE (lastEventBeat, notes.back().startBeat + notes.back().lengthBeats + 1.0)
        << "the track lasts a beat past the last note, for its release";
    for (size_t i = 0; i < notes.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (notes[i].name, expected[i].name);
        // Start and length may each be off by at most one tick, 1/480 of a beat.
        EXPECT_NEAR (notes[i].startBeat, expected[i].startBeat, 1.0 / ticksPerBeat);
        EXPECT_NEAR (notes[i].lengthBeats, expected[i].lengthBeats, 1.0 / ticksPerBeat);
    }
}

TEST (DemoDryRender, FluidSynthPlaysABassWithItsEnergyInTheBassRegister)
{
    const auto soundFont = demo::findSoundFont();
    // Either missing piece skips the test rather than failing it, since the render needs both the
    // fluidsynth program and a sound font.
    if (demo::findExecutable ("fluidsynth") == juce::File())
        GTEST_SKIP() << "skipped: fluidsynth is not installed";
    if (soundFont == juce::File())
        GTEST_SKIP() << "skipped: no General MIDI sound font (timgm6mb-soundfont)";

    TempFolder temp;
    const auto midi = temp.folder.getChildFile ("riff.mid"), wav = temp.folder.getChildFile ("dry.wav");
    ASSERT_TRUE (demo::writeBassRiffMidiFile (midi));
    const auto outcome = demo::renderWithFluidSynth (midi, soundFont, wav);
    ASSERT_EQ (outcome.result, demo::StepOutcome::Result::done) << outcome.message;

    const auto dry = readMono (wav);
    // The WAV must come back at the demo's rate, or the per-note windows below would fall in the
    // wrong places.
    ASSERT_EQ (dry.sampleRate, (double) demo::demoSampleRate);
    const double secondsPerBeat = 60.0 / demo::riffTempoBpm;
    // The riff spans 16 beats, so at least that much audio must be present for every note window
    // below to lie inside the file.
    ASSERT_GE ((double) dry.samples.size() / dry.sampleRate, 16.0 * secondsPerBeat);

    const auto range = juce::FloatVectorOperations::findMinAndMax (dry.samples.data(), (int) dry.samples.size());
    // Peak magnitude is the larger of the most negative and the most positive sample.
    const auto peak = std::max (-range.getStart(), range.getEnd());
    const auto level = audio::rms (dry.samples.data(), dry.samples.size());
    EXPECT_GT (audio::toDecibels (level), -35.0) << "not silent";
    EXPECT_LT (peak, 0.99f) << "not clipped";

    // Most of the energy lies below 400 Hz, where a bass has it.
    auto lowPassed = dry.samples;
    juce::IIRFilter lowPass;
    // A 400 Hz low-pass keeps a bass's fundamentals and lower harmonics; the filtered RMS must
    // then be over 80% of the full RMS.
    lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (dry.sampleRate, 400.0));
    lowPass.processSamples (lowPassed.data(), (int) lowPassed.size());
    EXPECT_GT (audio::rms (lowPassed.data(), lowPassed.size()) / level, 0.8);

    // Every note's fundamental (E1 to A2: 41 to 110 Hz) is as strong as its
    // next harmonics, with nothing between them: a note at the written pitch,
    // not an octave off.
    for (const auto& note : demo::bassRiff())
    {
        const auto expectedHz = noteFrequency (note.noteNumber);
        SCOPED_TRACE (expectedHz);
        // Each window starts 50 ms after the note-on, past the attack, and lasts the rest of the
        // note or 300 ms, whichever is shorter; at 120 bpm a 0.4-beat note gives 0.2 − 0.05 = 0.15
        // s.
        const auto start = (size_t) ((note.startBeat * secondsPerBeat + 0.05) * dry.sampleRate);
        const auto length = (size_t) (std::min (note.lengthBeats * secondsPerBeat - 0.05, 0.3) * dry.sampleRate);
        ASSERT_LE (start + length, dry.samples.size());
        const float* segment = dry.samples.data() + start;

        const auto levelAt = [&] (double hz)
        { return audio::toDecibels (audio::amplitudeAt (segment, length, hz, dry.sampleRate)); };
        const auto fundamental = levelAt (expectedHz);
        EXPECT_GT (fundamental, -40.0);
        // The fundamental may sit at most 6 dB below the stronger of its second and third
        // harmonics.
        EXPECT_GT (fundamental, std::max (levelAt (2.0 * expectedHz), levelAt (3.0 * expectedHz)) - 6.0);
        // 1.5 times the pitch is the third harmonic of a note an octave lower, so requiring it 20
        // dB under the fundamental rules out a sound pitched an octave down.
        EXPECT_GT (fundamental, levelAt (1.5 * expectedHz) + 20.0);
    }
}

TEST (DemoPicture, DrawnAtTheExpectedSize)
{
    if (demo::findExecutable ("gnuplot") == juce::File())
        GTEST_SKIP() << "skipped: gnuplot is not installed";

    TempFolder temp;
    const auto dry = temp.folder.getChildFile ("dry.wav"), png = temp.folder.getChildFile ("spectrum.png");
    // Uses the synthesised bass line, so this test needs gnuplot but neither FluidSynth nor a
    // sound font; the same file is passed as both inputs.
    ASSERT_TRUE (demo::writeSynthesisedBassLine (dry));
    const auto outcome = demo::drawSpectrumPicture (dry, dry, "the same, again", png);
    ASSERT_EQ (outcome.result, demo::StepOutcome::Result::done) << outcome.message;

    const auto picture = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), demo::pictureWidth);
    EXPECT_EQ (picture.getHeight(), demo::pictureHeight);
}

TEST (DemoPicture, UnreadableInputFailsAndLeavesNoPicture)
{
    if (demo::findExecutable ("gnuplot") == juce::File())
        GTEST_SKIP() << "skipped: gnuplot is not installed";

    TempFolder temp;
    const auto absent = temp.folder.getChildFile ("absent.wav"), png = temp.folder.getChildFile ("spectrum.png");
    // A file already at the output path shows that a failed draw removes an earlier picture rather
    // than leaving it in place.
    ASSERT_TRUE (png.replaceWithText ("an earlier picture"));
    const auto outcome = demo::drawSpectrumPicture (absent, absent, "x", png);
    EXPECT_EQ (outcome.result, demo::StepOutcome::Result::failed);
    EXPECT_TRUE (outcome.message.contains ("absent.wav")) << outcome.message;
    EXPECT_FALSE (png.exists());
}

TEST (DemoDryRender, MissingSoundFontIsReportedAsMissing)
{
    TempFolder temp;
    // Neither the MIDI file nor the sound font exists here; the outcome must be toolMissing, not
    // failed, and must carry a message.
    const auto outcome = demo::renderWithFluidSynth (temp.folder.getChildFile ("riff.mid"),
                                                     temp.folder.getChildFile ("none.sf2"),
                                                     temp.folder.getChildFile ("dry.wav"));
    EXPECT_EQ (outcome.result, demo::StepOutcome::Result::toolMissing);
    EXPECT_FALSE (outcome.message.isEmpty());
}
