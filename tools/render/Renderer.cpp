#include "Renderer.h"

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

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

    bool writeState (QMQuillfenAudioProcessor& processor, const juce::File& file, juce::String& error)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".partial");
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
    auto fail = [&err] (const juce::String& message) { err << "quillfen-render: " << message << std::endl; return 1; };

    if (! options.input.existsAsFile())
        return fail ("no input file " + options.input.getFullPathName());
    if (options.output == options.input)
        return fail ("the output would overwrite the input");
    if (options.output.exists() && ! options.overwrite)
        return fail (options.output.getFullPathName() + " exists (pass --overwrite to replace it)");
    if (options.output.isDirectory())
        return fail (options.output.getFullPathName() + " is a folder");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        return fail ("cannot read " + options.input.getFullPathName() + " (WAV, AIFF or FLAC expected)");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return fail ("only mono and stereo files are supported, " + options.input.getFileName() + " has "
                     + juce::String (reader->numChannels) + " channels");
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2 || reader->sampleRate <= 0.0)
        return fail ("cannot process " + options.input.getFileName() + ": unsupported length or sample rate");

    const int channels = (int) reader->numChannels;
    const int length = (int) reader->lengthInSamples;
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

    // The input followed by enough silence to flush the latency out.
    juce::AudioBuffer<float> audio (channels, length + trimmed);
    audio.clear();
    reader->read (&audio, 0, length, 0, true, true);
    reader.reset();

    Levels inputLevels, outputLevels;
    inputLevels.add (audio, 0, length);

    const auto started = std::chrono::steady_clock::now();
    const bool progress = showProgress && length > (int) (sampleRate * 5.0);
    juce::MidiBuffer midi;
    for (int position = 0; position < audio.getNumSamples(); position += options.blockSize)
    {
        const int count = std::min (options.blockSize, audio.getNumSamples() - position);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, position, count);
        processor.processBlock (block, midi);
        if (progress && (position / options.blockSize) % 64 == 0)
            drawProgress (out, (double) position / audio.getNumSamples());
    }
    if (progress)
    {
        drawProgress (out, 1.0);
        out << "\n";
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    processor.releaseResources();

    outputLevels.add (audio, trimmed, length);

    // Write beside OUT, then move into place, so OUT is never half-written.
    const auto temporary = options.output.getSiblingFile ("." + options.output.getFileName() + ".partial");
    {
        temporary.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (! stream->openedOk())
            return fail ("cannot write to " + options.output.getParentDirectory().getFullPathName());

        // JUCE's WAV writer stores 32-bit samples as float.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, options.floatOutput ? 32 : 24, {}, 0));
        if (writer != nullptr)
            stream.release(); // now owned by the writer

        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, trimmed, length))
        {
            writer.reset();
            temporary.deleteFile();
            return fail ("cannot write " + options.output.getFullPathName());
        }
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
        << " | " << juce::String (seconds > 0.0 ? (length / sampleRate) / seconds : 0.0, 1) << "x real time" << std::endl;
    return 0;
}
