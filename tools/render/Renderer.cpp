#include "Renderer.h"

#include "PluginProcessor.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"

#include <chrono>
#include <cmath>

#include <sys/stat.h>

namespace
{
    struct Levels
    {
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        juce::int64 count = 0;

        void add (const juce::AudioBuffer<float>& buffer, int start, int length)
        {
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                const auto* samples = buffer.getReadPointer (channel, start);
                for (int i = 0; i < length; ++i)
                {
                    peak = std::max (peak, std::abs (samples[i]));
                    sumOfSquares += (double) samples[i] * samples[i];
                }
            }
            count += (juce::int64) length * buffer.getNumChannels();
        }

        static juce::String dbfs (double gain) { return gain > 0.0 ? juce::String (20.0 * std::log10 (gain), 1) : "-inf"; }
        juce::String describe() const
        {
            return "peak " + dbfs (peak) + " dBFS, RMS " + dbfs (count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0) + " dBFS";
        }
    };

    void drawProgress (std::ostream& out, double fraction)
    {
        constexpr int width = 40;
        const int filled = (int) (fraction * width);
        out << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
            << (int) (fraction * 100.0) << " %" << std::flush;
    }

    // ".NAME.partial" beside the file, with NAME shortened when needed so that
    // the whole stays within the 255 bytes a file name may take.
    juce::File temporarySibling (const juce::File& file)
    {
        constexpr size_t maxNameBytes = 255;
        const juce::String prefix ("."), suffix (".partial");
        auto name = file.getFileName();
        const auto room = maxNameBytes - prefix.getNumBytesAsUTF8() - suffix.getNumBytesAsUTF8();
        while (name.getNumBytesAsUTF8() > room)
            name = name.dropLastCharacters (1);
        return file.getSiblingFile (prefix + name + suffix);
    }

    enum class FileKind
    {
        missing,
        regular,
        directory,
        other
    };

    FileKind kindOf (const juce::File& file)
    {
        struct stat info;
        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return FileKind::missing;
        if (S_ISREG (info.st_mode))
            return FileKind::regular;
        if (S_ISDIR (info.st_mode))
            return FileKind::directory;
        return FileKind::other;
    }

    // The same path, or two names (links) of one file.
    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;
        struct stat infoA, infoB;
        return stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
               && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    }

    // A file we are about to replace must be a regular file (or not exist yet):
    // renaming over a device, a FIFO or a folder would destroy it.
    juce::String checkReplaceable (const juce::File& file)
    {
        switch (kindOf (file))
        {
            case FileKind::directory:
                return file.getFullPathName() + " is a directory";
            case FileKind::other:
                return file.getFullPathName() + " exists and is not a regular file (a device or a FIFO is never replaced)";
            case FileKind::missing:
            case FileKind::regular:
                break;
        }
        return {};
    }

    juce::String checkPaths (const RenderOptions& options)
    {
        const auto& input = options.input;
        switch (kindOf (input))
        {
            case FileKind::missing:
                return "no input file " + input.getFullPathName();
            case FileKind::directory:
                return input.getFullPathName() + " is a directory, not an audio file";
            case FileKind::other:
                return input.getFullPathName() + " is not a regular file";
            case FileKind::regular:
                break;
        }

        if (isSameFile (options.output, input))
            return "the output would overwrite the input";
        if (auto error = checkReplaceable (options.output); error.isNotEmpty())
            return error;
        if (options.output.exists() && ! options.overwrite)
            return options.output.getFullPathName() + " exists (pass --overwrite to replace it)";

        if (const auto& state = options.stateToSave)
        {
            if (isSameFile (*state, input))
                return "--save-state would overwrite the input";
            if (isSameFile (*state, options.output))
                return "--save-state would overwrite the output";
            if (auto error = checkReplaceable (*state); error.isNotEmpty())
                return "--save-state: " + error;
        }
        return {};
    }

    bool writeState (QMQuillfenAudioProcessor& processor, const juce::File& file, juce::String& error)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto temporary = temporarySibling (file);
        if (! temporary.replaceWithData (state.getData(), state.getSize()) || ! temporary.moveFileTo (file))
        {
            temporary.deleteFile();
            error = "cannot write the state file " + file.getFullPathName();
            return false;
        }
        return true;
    }
}

int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, bool showProgress)
{
    auto fail = [&err] (const juce::String& message)
    { err << "quillfen-render: " << message << std::endl; return 1; };

    if (auto error = checkPaths (options); error.isNotEmpty())
        return fail (error);

    const auto* format = findOutputFormat (options.output);
    if (format == nullptr)
        return fail ("cannot tell which format to write " + options.output.getFileName() + " in: give OUT the extension "
                     + acceptedOutputExtensions());
    if (options.floatOutput && format->samples == OutputFormat::Samples::integerOnly)
        return fail (juce::String ("--float: ") + format->name + " holds integer samples only (leave --float out for 24-bit)");

    auto opened = SoundFileReader::open (options.input);
    if (opened.reader == nullptr)
        return fail (opened.error);
    auto& reader = *opened.reader;

    const int channels = reader.getNumChannels();
    const int sampleRate = reader.getSampleRate();

    QMQuillfenAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);

    if (options.stateToLoad)
    {
        juce::MemoryBlock state;
        if (! options.stateToLoad->loadFileAsData (state))
            return fail ("cannot read the state file " + options.stateToLoad->getFullPathName());
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }
    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    processor.prepareToPlay (sampleRate, options.blockSize);
    const int latency = processor.getLatencySamples();
    const int trimmed = options.keepLatency ? 0 : latency;

    // Write beside OUT, then move into place, so OUT is never half-written.
    const auto temporary = temporarySibling (options.output);
    temporary.deleteFile();
    auto created = SoundFileWriter::create (temporary, *format, options.floatOutput, sampleRate, channels);
    if (created.writer == nullptr)
    {
        temporary.deleteFile();
        return fail ("cannot write " + options.output.getFullPathName() + " as " + format->name + ": " + created.error);
    }
    auto& writer = *created.writer;
    auto abandon = [&] (const juce::String& message)
    {
        created.writer.reset();
        temporary.deleteFile();
        return fail (message);
    };

    // Block by block, so memory stays the same whatever the length: the input
    // until the file ends, then enough silence to flush the latency out, of
    // which the first `trimmed` output samples are dropped. The length is what
    // the file decodes to, which for some formats differs from what its
    // header announces.
    Levels inputLevels, outputLevels;
    const auto started = std::chrono::steady_clock::now();
    const auto expectedFrames = reader.getAnnouncedFrames().value_or (0);
    const bool progress = showProgress && (double) expectedFrames > sampleRate * 5.0;
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    juce::int64 inputFrames = 0, processed = 0;
    bool inputEnded = false;

    for (juce::int64 blockNumber = 0;; ++blockNumber)
    {
        block.setSize (channels, options.blockSize, false, false, true);
        int fromFile = 0;
        if (! inputEnded)
        {
            fromFile = reader.read (block, options.blockSize);
            if (fromFile < 0)
                return abandon (reader.getError());
            inputEnded = fromFile < options.blockSize;
            inputFrames += fromFile;
        }
        const auto remaining = inputEnded ? inputFrames + trimmed - processed : (juce::int64) options.blockSize;
        if (remaining <= 0)
            break;

        const int count = (int) std::min<juce::int64> (options.blockSize, remaining);
        block.setSize (channels, count, true, false, true);
        for (int channel = 0; channel < channels; ++channel)
            block.clear (channel, fromFile, count - fromFile);
        inputLevels.add (block, 0, fromFile);

        processor.processBlock (block, midi);

        const auto keepFrom = std::max<juce::int64> (processed, trimmed);
        const auto keepTo = std::min<juce::int64> (processed + count, trimmed + inputFrames);
        if (keepTo > keepFrom)
        {
            const int start = (int) (keepFrom - processed), kept = (int) (keepTo - keepFrom);
            outputLevels.add (block, start, kept);
            if (! writer.write (block, start, kept))
                return abandon ("cannot write " + options.output.getFullPathName() + ": " + writer.getError());
        }
        processed += count;

        if (progress && blockNumber % 64 == 0)
            drawProgress (out, std::min (1.0, (double) processed / (double) (expectedFrames + trimmed)));
    }
    if (progress)
    {
        drawProgress (out, 1.0);
        out << "\n";
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    processor.releaseResources();

    if (! writer.close())
        return abandon ("cannot complete " + options.output.getFullPathName() + ": " + writer.getError());
    if (const auto warning = reader.getWarning(); warning.isNotEmpty())
        err << "quillfen-render: warning: " << warning << std::endl;

    if (options.stateToSave)
    {
        juce::String error;
        if (! writeState (processor, *options.stateToSave, error))
            return abandon (error);
    }

    if (! temporary.moveFileTo (options.output))
        return abandon ("cannot move the result into place at " + options.output.getFullPathName());

    out << "in: " << inputLevels.describe() << " | out: " << outputLevels.describe()
        << " | latency " << juce::String (1000.0 * latency / sampleRate, 1) << " ms"
        << " | " << juce::String (seconds > 0.0 ? ((double) inputFrames / sampleRate) / seconds : 0.0, 1) << "x real time" << std::endl;
    return 0;
}
