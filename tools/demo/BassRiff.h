#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The demo's bass riff: four bars in E minor for a fingered electric bass,
// written as a one-track standard MIDI file for a sound-font synthesiser.
namespace demo
{
    struct RiffNote
    {
        int noteNumber; // MIDI note, E1 = 28
        double startBeat; // in quarter notes from the start
        double lengthBeats; // key down to key up
        int velocity;
    };

    constexpr double riffTempoBpm = 100.0;
    constexpr int riffTicksPerQuarterNote = 480;
    constexpr int riffMidiChannel = 1;
    constexpr int fingeredBassProgram = 33; // General MIDI "Electric Bass (finger)", counted from 0

    // Beats from the start to the end of the file: the riff plus a ring-out,
    // so a synthesiser that stops at the end of the track keeps the last release.
    constexpr double riffLengthBeats = 18.0;

    const std::vector<RiffNote>& bassRiff();

    juce::MidiFile makeBassRiffMidiFile();

    // Writes the riff to `file`, replacing it; false when it cannot be written.
    bool writeBassRiffMidiFile (const juce::File& file);
}
