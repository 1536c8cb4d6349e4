// quillfen-demo OUT_FOLDER: a bass riff written as MIDI, played by fluidsynth
// (or synthesised without a sound font), run through Quillfen at a few telling
// settings, and a picture of what changed.
#include "BassRiff.h"
#include "DemoSteps.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
    // One processed output: the WAV it writes into the output folder and its render options as one
    // space-separated string.
    struct Version
    {
        const char* fileName;
        const char* title; // for people: the plot's legend and the summary
        const char* arguments;
    };

    // Drive alone, the octave below, and both octaves blended in.
    const Version versions[] = {
        { "bassline-drive.wav", "Drive 60 %", "--drive 60 --octaves none --mix 100" },
        { "bassline-octave.wav", "Drive 40 %, octave -1, mix 70 %", "--drive 40 --octaves -1 --mix 70" },
        { "bassline-two-octaves.wav", "Drive 40 %, octaves -1 & -2, mix 60 %", "--drive 40 --octaves -1&-2 --mix 60" },
    };
    // The two-octave version is the one drawn against the dry line in the spectrum picture.
    const Version& pictured = versions[2];

    bool render (const juce::File& dry, const juce::File& folder, const Version& version)
    {
        // Split on spaces only, so a token such as -1&-2 stays whole; the final list is the dry
        // path, the output path, the version's options, then --overwrite.
        auto arguments = juce::StringArray::fromTokens (version.arguments, " ", {});
        arguments.insert (0, dry.getFullPathName());
        arguments.insert (1, folder.getChildFile (version.fileName).getFullPathName());
        arguments.add ("--overwrite");

        const auto parsed = parseRenderOptions (arguments, folder);
        if (parsed.error.isNotEmpty())
        {
            std::cerr << "quillfen-demo: " << parsed.error << std::endl;
            return false;
        }
        // No newline here: the line is left open for whatever runRender writes to the same stream,
        // and any non-zero return counts as a failed render.
        std::cout << version.title << ": ";
        return runRender (parsed.options, std::cout, std::cerr, false) == 0;
    }

    bool writeDryBassLine (const juce::File& folder, const juce::File& dry)
    {
        const auto midi = folder.getChildFile ("bassline.mid");
        if (! demo::writeBassRiffMidiFile (midi))
        {
            std::cerr << "quillfen-demo: cannot write " << midi.getFullPathName() << std::endl;
            return false;
        }

        // When no sound font is found, findSoundFont gives a non-existent file and the step
        // reports it as missing rather than failing.
        const auto played = demo::renderWithFluidSynth (midi, demo::findSoundFont(), dry);
        if (played.result == demo::StepOutcome::Result::done)
        {
            std::cout << "Dry bass line: " << midi.getFullPathName() << " played by fluidsynth" << std::endl;
            return true;
        }

        // Both a missing tool and a failed fluidsynth run fall back to the synthesised line, so
        // the demo carries on without them.
        std::cout << "Dry bass line: " << played.message << ", so a synthesised one instead" << std::endl;
        return demo::writeSynthesisedBassLine (dry);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Exit code 2 is for wrong usage, 1 for any step that fails.
    if (argc != 2)
    {
        std::cerr << "usage: quillfen-demo OUT_FOLDER" << std::endl;
        return 2;
    }

    // An absolute OUT_FOLDER is taken as it stands; a relative one is resolved against the working
    // directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "quillfen-demo: cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    const auto dry = folder.getChildFile ("bassline-dry.wav");
    if (! writeDryBassLine (folder, dry))
        return 1;

    for (const auto& version : versions)
        if (! render (dry, folder, version))
            return 1;

    const auto picture = folder.getChildFile ("spectrum.png");
    const auto drawn = demo::drawSpectrumPicture (dry, folder.getChildFile (pictured.fileName), pictured.title, picture);
    // Only a failed drawing ends the run with an error; a missing gnuplot keeps the rendered files
    // and still exits with 0.
    if (drawn.result == demo::StepOutcome::Result::failed)
    {
        std::cerr << "quillfen-demo: " << drawn.message << std::endl;
        return 1;
    }
    std::cout << (drawn.result == demo::StepOutcome::Result::done ? "Picture: " + picture.getFullPathName()
                                                                  : "No picture: " + drawn.message)
              << std::endl;
    return 0;
}
