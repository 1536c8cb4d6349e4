#pragma once

#include <juce_core/juce_core.h>

// The steps of the demo that need outside programs or measure audio, kept
// apart from the command so that the tests run them the same way.
namespace demo
{
    struct StepOutcome
    {
        enum class Result
        {
            done,
            toolMissing,
            failed
        };

        Result result;
        juce::String message; // what went wrong or what was missing; empty when done
    };

    constexpr int demoSampleRate = 48000;
    constexpr int pictureWidth = 1200;
    constexpr int pictureHeight = 1200;

    // The first of QUILLFEN_SOUND_FONT and Debian's General MIDI sound fonts
    // that exists; a non-existent file when there is none.
    juce::File findSoundFont();

    // `name` on the PATH; a non-existent file when it is not there.
    juce::File findExecutable (const juce::String& name);

    // Runs `command` (the program's full path first) and waits for it; done
    // when it exits with 0, failed with its output otherwise.
    StepOutcome runTool (const juce::StringArray& command, int timeoutMs);

    // fluidsynth renders `midi` with `soundFont` into a 24-bit WAV at
    // `sampleRate`, without an audio driver, reverb or chorus.
    StepOutcome renderWithFluidSynth (const juce::File& midi, const juce::File& soundFont, const juce::File& wav,
                                      int sampleRate = demoSampleRate);

    // The fallback dry line without a sound font: plucked strings, synthesised.
    bool writeSynthesisedBassLine (const juce::File& wav);

    // Draws the dry and processed files' average spectra below 500 Hz and a
    // spectrogram of each's low end into a PNG of pictureWidth x pictureHeight,
    // with gnuplot. `processedTitle` names the processed file's settings.
    StepOutcome drawSpectrumPicture (const juce::File& dry, const juce::File& processed,
                                     const juce::String& processedTitle, const juce::File& png);
}
