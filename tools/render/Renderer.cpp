#include "Renderer.h"

#include "Interruption.h"
#include "PluginProcessor.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"
#include "TemporaryFile.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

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

    // Anything at all under that name, a symbolic link to nothing included.
    bool nameIsTaken (const juce::File& file)
    {
        struct stat info;
        return lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    // A file to be replaced that is a symbolic link is written through: the
    // file it points to is replaced (from a temporary file beside it, in one
    // step) and the link stays, as an editor saving through a link does,
    // rather than the link being swapped for a plain file. A link to nothing
    // is refused, so that no file is created wherever a link may point.
    juce::String followLinkToReplace (juce::File& file)
    {
        struct stat info;
        if (lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return {};
        char* resolved = realpath (file.getFullPathName().toRawUTF8(), nullptr);
        if (resolved == nullptr)
            return file.getFullPathName() + " is a symbolic link to a file that cannot be reached (" + juce::String::fromUTF8 (std::strerror (errno))
                   + "); give the file itself";
        file = juce::File (juce::String::fromUTF8 (resolved));
        std::free (resolved);
        return {};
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

    // The folder a file is to be written in must exist and take new files, so
    // that nothing is rendered for a result that could not be kept.
    juce::String checkWritableFolder (const juce::File& file)
    {
        const auto folder = file.getParentDirectory();
        if (kindOf (folder) != FileKind::directory)
            return "cannot write " + file.getFullPathName() + ": no folder " + folder.getFullPathName();
        if (access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
            return "cannot write " + file.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (errno));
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
        if (! options.overwrite && nameIsTaken (options.output))
            return options.output.getFullPathName() + " exists (pass --overwrite to replace it)";

        if (auto error = checkWritableFolder (options.output); error.isNotEmpty())
            return error;

        if (const auto& state = options.stateToLoad)
        {
            if (kindOf (*state) != FileKind::regular)
                return "--state: " + state->getFullPathName() + (kindOf (*state) == FileKind::missing ? " does not exist" : " is not a regular file");
        }
        if (const auto& state = options.stateToSave)
        {
            if (isSameFile (*state, input))
                return "--save-state would overwrite the input";
            if (isSameFile (*state, options.output))
                return "--save-state would overwrite the output";
            if (auto error = checkReplaceable (*state); error.isNotEmpty())
                return "--save-state: " + error;
            if (auto error = checkWritableFolder (*state); error.isNotEmpty())
                return "--save-state: " + error;
        }
        return {};
    }

    // A state is a few hundred bytes; anything near this size is no state of ours.
    constexpr juce::int64 largestStateFile = 1 << 20;

    // The state file's bytes, read with a size cap, or why they cannot be.
    juce::String readStateFile (const juce::File& file, juce::MemoryBlock& bytes)
    {
        juce::FileInputStream stream (file);
        if (stream.failedToOpen())
            return "cannot read the state file " + file.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
        if (stream.readIntoMemoryBlock (bytes, largestStateFile + 1) > (size_t) largestStateFile)
            return file.getFullPathName() + " is not a state file: larger than " + juce::String (largestStateFile / 1024) + " KB";
        return {};
    }

    juce::String saveState (QMQuillfenAudioProcessor& processor, const juce::File& file)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto temporary = TemporaryFile::createBeside (file);
        juce::String reason = temporary.error;
        if (temporary.file != nullptr)
        {
            if (write (temporary.file->getDescriptor(), state.getData(), state.getSize()) != (ssize_t) state.getSize())
                reason = juce::String::fromUTF8 (std::strerror (errno));
            else
                temporary.file->commit (true, reason);
        }
        return reason;
    }
}

int runRender (const RenderOptions& given, std::ostream& out, std::ostream& err, bool showProgress)
{
    auto fail = [&err] (const juce::String& message)
    { err << "quillfen-render: " << message << std::endl; return 1; };

    auto options = given;
    if (options.overwrite)
        if (auto error = followLinkToReplace (options.output); error.isNotEmpty())
            return fail (error);
    if (options.stateToSave)
        if (auto error = followLinkToReplace (*options.stateToSave); error.isNotEmpty())
            return fail ("--save-state: " + error);

    // Every file named is checked before any audio is processed.
    if (auto error = checkPaths (options); error.isNotEmpty())
        return fail (error);

    const auto* format = findOutputFormat (options.output);
    if (format == nullptr)
        return fail ("cannot tell which format to write " + options.output.getFileName() + " in: give OUT the extension "
                     + acceptedOutputExtensions());
    if (options.floatOutput && format->samples == OutputFormat::Samples::integerOnly)
        return fail (juce::String ("--float: ") + format->name + " holds integer samples only (leave --float out for 24-bit)");

    juce::MemoryBlock stateToLoad;
    if (options.stateToLoad)
        if (auto error = readStateFile (*options.stateToLoad, stateToLoad); error.isNotEmpty())
            return fail (error);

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

    // The plug-in's own restore, as for a host's blob: what it refuses is an error here.
    if (options.stateToLoad && ! processor.restoreState (stateToLoad.getData(), (int) stateToLoad.getSize()))
        return fail (options.stateToLoad->getFullPathName() + " is not a Quillfen state (damaged, or saved by something else)");
    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    processor.prepareToPlay (sampleRate, options.blockSize);
    const int latency = processor.getLatencySamples();
    const int skipped = options.keepLatency ? 0 : latency;

    const auto cannotWrite = "cannot write " + options.output.getFullPathName() + " as " + format->name + ": ";
    const auto expectedFrames = reader.getAnnouncedFrames().value_or (0);
    const auto outputFrames = expectedFrames + latency - skipped;
    if (const auto most = format->mostFrames (options.floatOutput, channels); most && outputFrames > *most)
    {
        const auto gibibytes = (double) outputFrames * channels * (options.floatOutput ? 4 : 3) / (double) (juce::int64 (1) << 30);
        return fail (cannotWrite + juce::String (outputFrames) + " frames make " + juce::String (gibibytes, 1) + " GiB, more than its "
                     + juce::String (format->largestFileBytes >> 30) + " GiB limit; " + formatsThatHold (outputFrames, options.floatOutput, channels)
                     + " can hold it");
    }
    if (auto reason = SoundFileWriter::checkCanWrite (*format, options.floatOutput, sampleRate, channels); reason.isNotEmpty())
        return fail (cannotWrite + reason);

    // Written beside OUT and moved over it only when whole, so OUT is never half-written.
    auto temporary = TemporaryFile::createBeside (options.output);
    if (temporary.file == nullptr)
        return fail (cannotWrite + temporary.error);
    auto created = SoundFileWriter::create (temporary.file->getDescriptor(), *format, options.floatOutput, sampleRate, channels);
    if (created.writer == nullptr)
        return fail (cannotWrite + created.error);
    auto& writer = *created.writer;

    // Block by block, so memory stays the same whatever the length: the input
    // until the file ends, then enough silence to bring out the effect of its
    // last sample, of which the first `skipped` output samples are dropped.
    // The length is what the file decodes to, which for some formats differs
    // from what its header announces.
    Levels inputLevels, outputLevels;
    const auto started = std::chrono::steady_clock::now();
    const bool progress = showProgress && (double) expectedFrames > sampleRate * 5.0;
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    juce::int64 inputFrames = 0, processed = 0;
    bool inputEnded = false;

    for (juce::int64 blockNumber = 0;; ++blockNumber)
    {
        if (const auto signal = Interruption::stopSignal(); signal != 0)
        {
            if (progress)
                out << std::endl;
            fail ("stopped (" + juce::String::fromUTF8 (strsignal (signal)) + "); nothing written");
            return 128 + signal; // as a shell reports a process the signal ended (the program then ends by it)
        }

        block.setSize (channels, options.blockSize, false, false, true);
        int fromFile = 0;
        if (! inputEnded)
        {
            fromFile = reader.read (block, options.blockSize);
            if (fromFile < 0)
                return fail (reader.getError());
            inputEnded = fromFile < options.blockSize;
            inputFrames += fromFile;
        }
        const auto remaining = inputEnded ? inputFrames + latency - processed : (juce::int64) options.blockSize;
        if (remaining <= 0)
            break;

        const int count = (int) std::min<juce::int64> (options.blockSize, remaining);
        block.setSize (channels, count, true, false, true);
        for (int channel = 0; channel < channels; ++channel)
            block.clear (channel, fromFile, count - fromFile);
        inputLevels.add (block, 0, fromFile);

        processor.processBlock (block, midi);

        const auto keepFrom = std::max<juce::int64> (processed, skipped);
        const auto keepTo = std::min<juce::int64> (processed + count, inputFrames + latency);
        if (keepTo > keepFrom)
        {
            const int start = (int) (keepFrom - processed), kept = (int) (keepTo - keepFrom);
            outputLevels.add (block, start, kept);
            if (! writer.write (block, start, kept))
                return fail ("cannot write " + options.output.getFullPathName() + ": " + writer.getError());
        }
        processed += count;

        if (progress && blockNumber % 64 == 0)
            drawProgress (out, std::min (1.0, (double) processed / (double) (expectedFrames + latency)));
    }
    if (progress)
    {
        drawProgress (out, 1.0);
        out << "\n";
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    processor.releaseResources();

    if (! writer.close())
        return fail ("cannot complete " + options.output.getFullPathName() + ": " + writer.getError());
    if (juce::String reason; ! temporary.file->commit (options.overwrite, reason))
        return fail ("cannot put the result in place at " + options.output.getFullPathName() + ": " + reason);
    if (const auto warning = reader.getWarning(); warning.isNotEmpty())
        err << "quillfen-render: warning: " << warning << std::endl;

    out << "in: " << inputLevels.describe() << " | out: " << outputLevels.describe()
        << " | latency " << juce::String (1000.0 * latency / sampleRate, 1) << " ms"
        << " | " << juce::String (seconds > 0.0 ? ((double) inputFrames / sampleRate) / seconds : 0.0, 1) << "x real time" << std::endl;

    // OUT is kept whatever happens to the state file: it is finished.
    if (options.stateToSave)
        if (auto reason = saveState (processor, *options.stateToSave); reason.isNotEmpty())
            return fail ("rendered " + options.output.getFullPathName() + ", but cannot write the state file "
                         + options.stateToSave->getFullPathName() + ": " + reason);
    return 0;
}
