/*
 * Reads a whole WAV file into one float vector per channel, with its sample rate, for tests to
 * measure; an unreadable file gives no channels and a rate of zero.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// A WAV file's channels as the tests measure them; empty when it cannot be read.
struct WavAudio
{
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
};

inline WavAudio readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // Passing true lets the format delete the stream if opening fails; otherwise the reader owns
    // it.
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
