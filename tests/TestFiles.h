#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <vector>

// Files for the tests that write and read them.

// A new, empty folder of its own under the system's temporary folder, removed
// with everything in it at the end of the scope. mkdtemp picks a name no other
// test, nor another run of this binary, has.
struct TempFolder
{
    juce::File folder;

    TempFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quillfen-test-XXXXXX").getFullPathName().toStdString();
        if (mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }
    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;
};

// A WAV file's channels as the tests measure them; empty when it cannot be read.
// Read by JUCE's reader, apart from the audio library the renderer writes with.
struct WavAudio
{
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
};

inline WavAudio readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    WavAudio audio { {}, reader->sampleRate };
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return audio;
}
