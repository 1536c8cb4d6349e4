/*
 * Holds the demo's bass riff as notes counted in beats and turns it into a one-track standard MIDI
 * file. bassRiff supplies the notes, makeBassRiffMidiFile converts them to ticks after the tempo,
 * metre and program events, and writeBassRiffMidiFile saves that file in place of any old one.
 */
#include "BassRiff.h"

#include <cmath>

namespace demo
{
    // Built once, on the first call, and handed out by reference.
    const std::vector<RiffNote>& bassRiff()
    {
        // Played, not quantised to the grid's full length: notes stop a little
        // before the next one, a few ring, and two bars breathe with a rest.
        static const std::vector<RiffNote> riff {
            { 28, 0.0, 0.90, 110 },
            { 28, 1.5, 0.40, 84 },
            { 31, 2.0, 0.85, 100 },
            { 33, 3.0, 0.85, 96 },
            { 35, 4.0, 1.40, 106 },
            { 33, 5.5, 0.40, 86 },
            { 31, 6.0, 0.45, 92 },
            { 28, 6.5, 1.25, 104 },
            { 40, 8.0, 0.42, 108 },
            { 38, 8.5, 0.42, 90 },
            { 35, 9.0, 0.90, 100 },
            { 33, 10.0, 0.90, 96 },
            { 31, 11.0, 0.42, 94 },
            { 33, 11.5, 0.42, 88 },
            { 45, 12.0, 0.90, 110 },
            { 43, 13.0, 0.42, 92 },
            { 40, 13.5, 0.90, 98 },
            { 28, 15.0, 1.80, 112 },
        };
        return riff;
    }

    juce::MidiFile makeBassRiffMidiFile()
    {
        const auto ticks = [] (double beats)
        { return beats * riffTicksPerQuarterNote; };

        juce::MidiMessageSequence track;
        auto addAt = [&track] (juce::MidiMessage message, double tick)
        {
            message.setTimeStamp (tick);
            track.addEvent (message);
        };

        addAt (juce::MidiMessage::textMetaEvent (3, "Fingered bass"), 0.0);
        // The tempo event takes microseconds per quarter note: 60,000,000 / 100 bpm = 600,000.
        addAt (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / riffTempoBpm)), 0.0);
        addAt (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
        addAt (juce::MidiMessage::programChange (riffMidiChannel, fingeredBassProgram), 0.0);

        for (const auto& note : bassRiff())
        {
            addAt (juce::MidiMessage::noteOn (riffMidiChannel, note.noteNumber, (juce::uint8) note.velocity), ticks (note.startBeat));
            addAt (juce::MidiMessage::noteOff (riffMidiChannel, note.noteNumber), ticks (note.startBeat + note.lengthBeats));
        }

        // At 480 ticks per beat the track ends at 8640 ticks, 576 after the last note-off at 16.8
        // beats, or 8064 ticks.
        addAt (juce::MidiMessage::endOfTrack(), ticks (riffLengthBeats));
        // Each note-off was added straight after its own note-on, so sorting puts every event in
        // time order before the file is written.
        track.sort();
        track.updateMatchedPairs();

        juce::MidiFile file;
        file.setTicksPerQuarterNote (riffTicksPerQuarterNote);
        file.addTrack (track);
        return file;
    }

    bool writeBassRiffMidiFile (const juce::File& file)
    {
        // deleteFile also succeeds when no file is there, so only a file that cannot be removed
        // stops the write.
        if (! file.deleteFile())
            return false; // a FileOutputStream appends to an existing file

        juce::FileOutputStream stream (file);
        if (! stream.openedOk() || ! makeBassRiffMidiFile().writeTo (stream, 0))
            return false;

        stream.flush();
        return stream.getStatus().wasOk();
    }
}
