#include "DemoSteps.h"

#include <unistd.h>

namespace demo
{
    namespace
    {
        StepOutcome missing (const juce::String& what) { return { StepOutcome::Result::toolMissing, what }; }
    }

    juce::File findSoundFont()
    {
        juce::StringArray candidates { juce::SystemStats::getEnvironmentVariable ("QUILLFEN_SOUND_FONT", {}),
                                       "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                       "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                       "/usr/share/sounds/sf2/default-GM.sf2" };
        for (const auto& path : candidates)
            if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                return juce::File (path);
        return {};
    }

    juce::File findExecutable (const juce::String& name)
    {
        const auto path = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});
        for (const auto& folder : path)
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;
            const auto candidate = juce::File (folder).getChildFile (name);
            if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }
        return {};
    }

    StepOutcome runTool (const juce::StringArray& command, int timeoutMs)
    {
        juce::ChildProcess process;
        if (! process.start (command))
            return { StepOutcome::Result::failed, "could not start " + command[0] };

        // Waits before reading so that a tool that hangs is stopped in time;
        // the tools run here say little, well within a pipe's buffer.
        if (! process.waitForProcessToFinish (timeoutMs))
        {
            process.kill();
            return { StepOutcome::Result::failed, command[0] + " did not finish in time" };
        }
        if (process.getExitCode() != 0)
            return { StepOutcome::Result::failed, command[0] + " failed: " + process.readAllProcessOutput().trim() };
        return { StepOutcome::Result::done, {} };
    }

    StepOutcome renderWithFluidSynth (const juce::File& midi, const juce::File& soundFont, const juce::File& wav, int sampleRate)
    {
        const auto fluidsynth = findExecutable ("fluidsynth");
        if (! fluidsynth.existsAsFile())
            return missing ("fluidsynth is not installed");
        if (! soundFont.existsAsFile())
            return missing ("no General MIDI sound font (timgm6mb-soundfont)");

        // A file left from an earlier run would pass for this one's render.
        wav.deleteFile();
        // -n/-i: no MIDI input, no shell; -F renders as fast as it can, with
        // no audio driver. Reverb and chorus off: a bass is recorded dry.
        auto outcome = runTool ({ fluidsynth.getFullPathName(), "-n", "-i", "-q", "-R", "0", "-C", "0",
                                  "-g", "1.0", "-r", juce::String (sampleRate), "-O", "s24", "-T", "wav",
                                  "-F", wav.getFullPathName(), soundFont.getFullPathName(), midi.getFullPathName() },
                                60000);
        if (outcome.result == StepOutcome::Result::done && ! wav.existsAsFile())
            return { StepOutcome::Result::failed, "fluidsynth wrote no file" };
        return outcome;
    }
}
