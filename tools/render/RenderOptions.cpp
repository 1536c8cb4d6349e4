/*
 * Turns the command-line arguments into RenderOptions and writes the --help text.
 * parseRenderOptions walks the arguments once. An option that takes a value consumes the next
 * argument through nextValue, and the first bad argument ends parsing with its message in
 * ParsedOptions::error. What is left over is positional and must be exactly IN and OUT. The
 * numericOptions table drives both the parsing and the help lines, and the help's format list
 * comes from writableOutputFormats, so the help matches what is accepted.
 */
#include "RenderOptions.h"

#include "NumberText.h"
#include "OutputFormats.h"
#include "ParamIDs.h"

#include <cmath>

namespace
{
    // id is held by reference, so the ID string it names must outlive this table. defaultValue is
    // only printed in the help and never applied; an option left out is simply absent from
    // RenderOptions::parameters.
    struct NumericOption
    {
        const char* flag;
        const juce::String& id;
        float minimum, maximum, defaultValue;
        const char* unit;
        const char* meaning;
    };

    const NumericOption numericOptions[] = {
        { "--drive", ParamIDs::gain, 0.0f, 100.0f, 0.0f, "%", "level of the rectified harmonics" },
        { "--hp-freq", ParamIDs::freq, 20.0f, 300.0f, 80.0f, "Hz", "high-pass before the rectifier" },
        { "--output", ParamIDs::output, -24.0f, 12.0f, 0.0f, "dB", "output level into the soft clipper" },
        { "--input", ParamIDs::input, -24.0f, 24.0f, 0.0f, "dB", "input trim" },
        { "--mix", ParamIDs::mix, 0.0f, 100.0f, 100.0f, "%", "dry/wet mix" },
    };

    // The whole text as a finite number, read as the plug-in reads a stored
    // value, or nothing.
    std::optional<double> parseNumber (const juce::String& text) { return NumberText::parseFinite (text.toStdString()); }

    // A value from the command line, quoted for a message and cut short if long.
    juce::String quoted (const juce::String& value)
    {
        // A 50-character value becomes its first 37 characters plus "...", 40 characters in all,
        // inside the quotes.
        constexpr int longest = 40;
        return "\"" + (value.length() > longest ? value.substring (0, longest - 3) + "..." : value) + "\"";
    }

    std::optional<float> parseOctaves (const juce::String& text)
    {
        // Spaces are removed and case is folded, so "-1 & -2" and "None" are accepted. The result
        // is the octave parameter's value: 0, 1 or 2.
        const auto t = text.trim().removeCharacters (" ").toLowerCase();
        if (t == "none" || t == "0")
            return 0.0f;
        if (t == "-1" || t == "1")
            return 1.0f;
        if (t == "-1&-2" || t == "2")
            return 2.0f;
        return std::nullopt;
    }
}

ParsedOptions parseRenderOptions (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParsedOptions result;
    auto& options = result.options;
    juce::StringArray positional;

    // Sets the error and returns a copy of the whole result, so each check can end parsing with
    // return fail (...).
    auto fail = [&result] (const juce::String& message)
    { result.error = message; return result; };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Advances i past the value, so a flag's value is never read again as a positional
        // argument. When the flag comes last there is no value, and that option's error follows.
        auto nextValue = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };

        // Flags may come anywhere and may repeat; a repeat changes nothing.
        if (argument == "--help" || argument == "-h")
        {
            options.showHelp = true;
            continue;
        }
        if (argument == "--version")
        {
            options.showVersion = true;
            continue;
        }
        if (argument == "--float")
        {
            options.floatOutput = true;
            continue;
        }
        if (argument == "--keep-latency")
        {
            options.keepLatency = true;
            continue;
        }
        if (argument == "--overwrite")
        {
            options.overwrite = true;
            continue;
        }

        if (argument == "--block")
        {
            const auto value = nextValue();
            const auto number = value ? parseNumber (*value) : std::nullopt;
            // The floor test refuses fractions such as 512.5. Text that is not a finite number is
            // refused the same way.
            if (! number || *number < 1.0 || *number > 65536.0 || *number != std::floor (*number))
                return fail ("--block takes a whole number of samples from 1 to 65536");
            options.blockSize = (int) *number;
            continue;
        }

        if (argument == "--state" || argument == "--save-state")
        {
            const auto value = nextValue();
            if (! value || value->isEmpty())
                return fail (argument + " takes a file name");
            (argument == "--state" ? options.stateToLoad : options.stateToSave) = workingDirectory.getChildFile (*value);
            continue;
        }

        if (argument == "--octaves")
        {
            const auto value = nextValue();
            const auto choice = value ? parseOctaves (*value) : std::nullopt;
            if (! choice)
                return fail ("--octaves takes none, -1 or -1&-2 (or 0, 1, 2)");
            // Stored with the numeric parameters, so a later --octaves replaces an earlier one.
            options.parameters[ParamIDs::octave] = *choice;
            continue;
        }

        bool matched = false;
        for (const auto& option : numericOptions)
        {
            if (argument != option.flag)
                continue;
            matched = true;
            const auto value = nextValue();
            const auto number = value ? parseNumber (*value) : std::nullopt;
            // Both bounds are inclusive. The message quotes the value only when one was given.
            if (! number || *number < option.minimum || *number > option.maximum)
                return fail (juce::String (option.flag) + " takes a number from " + juce::String (option.minimum) + " to "
                             + juce::String (option.maximum) + " " + option.unit
                             + (value ? ", not " + quoted (*value) : juce::String()));
            options.parameters[option.id] = (float) *number;
        }
        if (matched)
            continue;

        // A dash followed by a number, such as "-3", and a lone "-" fall through as positional
        // names. Any other word starting with a dash is an unknown option.
        if (argument.startsWith ("-") && argument.length() > 1 && ! parseNumber (argument))
            return fail ("unknown option " + quoted (argument) + " (see --help)");

        positional.add (argument);
    }

    // Help and version need no files, so the positional count is not checked, and input and output
    // keep their defaults.
    if (options.showHelp || options.showVersion)
        return result;
    if (positional.size() != 2)
        return fail ("expected an input and an output file (see --help)");

    options.input = workingDirectory.getChildFile (positional[0]);
    options.output = workingDirectory.getChildFile (positional[1]);
    return result;
}

juce::String renderHelpText()
{
    juce::StringArray written, lossy;
    for (const auto& format : writableOutputFormats())
    {
        // One entry per writable format with all its extensions, such as "AIFF (.aiff, .aif)".
        written.add (juce::String (format.name) + " (." + format.extensions.joinIntoString (", .") + ")");
        // The lossy names feed the --float line, which says those formats ignore it.
        if (format.samples == OutputFormat::Samples::lossy)
            lossy.add (format.name);
    }

    juce::String text;
    text << "Usage: quillfen-render IN OUT [options]\n"
         << "Runs IN through Quillfen and writes OUT in the format its extension names.\n"
         << "IN: mono or stereo, any file the audio library (libsndfile) reads: WAV, RF64, W64,\n"
         << "AIFF, CAF, FLAC, Ogg Vorbis, Opus, MP3 and more.\n"
         << "OUT: " << written.joinIntoString (", ") << ".\n\n"
         << "Effect settings (each defaults to the plug-in's default):\n";
    // Each flag is padded to 15 columns, so its range lines up with the hand-written lines below.
    for (const auto& option : numericOptions)
        text << "  " << juce::String (option.flag).paddedRight (' ', 15) << juce::String (option.minimum) << " to "
             << juce::String (option.maximum) << " " << option.unit << ", default " << juce::String (option.defaultValue)
             << ": " << option.meaning << "\n";
    // The --block default of 512 below is literal text and must match RenderOptions::blockSize.
    text << "  --octaves      none, -1 or -1&-2 (also 0, 1, 2), default none: octave-down voices\n"
         << "  --state FILE   load a saved state first (options given as well override it)\n"
         << "  --save-state FILE  write the state used for this render\n\n"
         << "Processing and output:\n"
         << "  --block N      host block size, 1 to 65536 samples, default 512\n"
         << "  --float        write 32-bit float (default 24-bit integer); FLAC is 24-bit only,\n"
         << "                 and " << lossy.joinIntoString (", ") << " use their codec's own format, so ignore it\n"
         << "  --keep-latency keep the latency at the start and the effect's tail: OUT is IN plus the latency\n"
         << "                 (default: trimmed, OUT as long as IN and lined up with it)\n"
         << "  --overwrite    replace OUT if it exists (a symbolic link: the file it points to)\n"
         << "  --help         this text\n"
         << "  --version      Quillfen's version\n";
    return text;
}
