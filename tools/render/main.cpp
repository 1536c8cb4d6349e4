/*
 * Collects the arguments, parses them into render options, and prints help or the version (status
 * 0) or a parse error (status 2). Otherwise it installs the stop-signal handling and runs the
 * render, passing it whether standard output is a terminal. The status is returned only after the
 * runtime has shut down and the stop-signal handling has had its say.
 */
#include "Interruption.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

namespace
{
    int run (int argc, char** argv)
    {
        // Lives for the whole of run, so it is shut down before main reaches endByStopSignal.
        juce::ScopedJuceInitialiser_GUI juceRuntime;

        juce::StringArray arguments;
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String::fromUTF8 (argv[i]));

        const auto parsed = parseRenderOptions (arguments, juce::File::getCurrentWorkingDirectory());
        if (parsed.options.showHelp)
        {
            std::cout << renderHelpText();
            return 0;
        }
        if (parsed.options.showVersion)
        {
            std::cout << "quillfen-render " << JucePlugin_VersionString << std::endl;
            return 0;
        }
        // Help and version are honoured even when parsing also reported an error.
        if (parsed.error.isNotEmpty())
        {
            std::cerr << "quillfen-render: " << parsed.error << std::endl;
            return 2;
        }

        Interruption::catchStopSignals();
        return runRender (parsed.options, std::cout, std::cerr, isatty (STDOUT_FILENO) != 0);
    }
}

int main (int argc, char** argv)
{
    const int status = run (argc, argv);
    // Everything is cleaned up by now (the temporary file removed, the runtime shut down).
    Interruption::endByStopSignal();
    return status;
}
