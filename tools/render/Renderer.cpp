#include "Renderer.h"

#include "InputFileCheck.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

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

    const auto inputReport = checkInputFile (options.input);
    if (inputReport.error.isNotEmpty())
        return fail (inputReport.error);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        return fail ("cannot read " + options.input.getFullPathName() + " (WAV, AIFF or FLAC expected)");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return fail ("only mono and stereo files are supported, " + options.input.getFileName() + " has "
                     + juce::String (reader->numChannels) + " channels");
    if (! (reader->sampleRate >= lowestInputRate && reader->sampleRate <= highestInputRate))
        return fail (options.input.getFileName() + " has a sample rate of " + juce::String (reader->sampleRate) + " Hz (accepted: "
                     + juce::String ((int) lowestInputRate) + " to " + juce::String ((int) highestInputRate) + " Hz)");
    if (inputReport.warning.isNotEmpty())
        err << "quillfen-render: warning: " << inputReport.warning << std::endl;

    const int channels = (int) reader->numChannels;
    const auto length = std::max<juce::int64> (0, std::min (reader->lengthInSamples, inputReport.framesPresent.value_or (reader->lengthInSamples)));
    const double sampleRate = reader->sampleRate;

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
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (! stream->openedOk())
        return fail ("cannot write to " + options.output.getParentDirectory().getFullPathName());

    // JUCE's WAV writer stores 32-bit samples as float.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, options.floatOutput ? 32 : 24, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        temporary.deleteFile();
        return fail ("cannot write " + options.output.getFullPathName());
    }
    stream.release(); // now owned by the writer

    // Block by block, so memory stays the same whatever the length: the input,
    // then enough silence to flush the latency out, of which the first
    // `trimmed` output samples are dropped.
    Levels inputLevels, outputLevels;
    const auto total = length + trimmed;
    const auto started = std::chrono::steady_clock::now();
    const bool progress = showProgress && (double) length > sampleRate * 5.0;
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    bool written = true;

    for (juce::int64 position = 0; position < total && written; position += options.blockSize)
    {
        const int count = (int) std::min<juce::int64> (options.blockSize, total - position);
        const int fromFile = (int) juce::jlimit<juce::int64> (0, count, length - position);
        block.setSize (channels, count, false, false, true);
        block.clear();
        if (fromFile > 0)
        {
            reader->read (&block, 0, fromFile, position, true, true);
            inputLevels.add (block, 0, fromFile);
        }

        processor.processBlock (block, midi);

        const auto keepFrom = std::max<juce::int64> (position, trimmed);
        const auto keepTo = std::min<juce::int64> (position + count, trimmed + length);
        if (keepTo > keepFrom)
        {
            const int start = (int) (keepFrom - position), kept = (int) (keepTo - keepFrom);
            outputLevels.add (block, start, kept);
            written = writer->writeFromAudioSampleBuffer (block, start, kept);
        }

        if (progress && (position / options.blockSize) % 64 == 0)
            drawProgress (out, (double) position / (double) total);
    }
    if (progress)
    {
        drawProgress (out, 1.0);
        out << "\n";
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    processor.releaseResources();
    reader.reset();
    writer.reset(); // completes the WAV header

    if (! written)
    {
        temporary.deleteFile();
        return fail ("cannot write " + options.output.getFullPathName());
    }

    if (options.stateToSave)
    {
        juce::String error;
        if (! writeState (processor, *options.stateToSave, error))
        {
            temporary.deleteFile();
            return fail (error);
        }
    }

    if (! temporary.moveFileTo (options.output))
    {
        temporary.deleteFile();
        return fail ("cannot move the result into place at " + options.output.getFullPathName());
    }

    out << "in: " << inputLevels.describe() << " | out: " << outputLevels.describe()
        << " | latency " << juce::String (1000.0 * latency / sampleRate, 1) << " ms"
        << " | " << juce::String (seconds > 0.0 ? ((double) length / sampleRate) / seconds : 0.0, 1) << "x real time" << std::endl;
    return 0;
}
