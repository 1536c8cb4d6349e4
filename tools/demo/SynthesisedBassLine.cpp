// Plucked notes in the bass register, made with the Karplus-Strong string
// algorithm: the demo's dry line on machines without a sound font.
#include "DemoSteps.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

bool demo::writeSynthesisedBassLine (const juce::File& wav)
{
    constexpr double sampleRate = demoSampleRate;
    constexpr double noteSeconds = 0.42;
    const double notes[] = { 41.20, 41.20, 49.00, 55.00, 41.20, 36.71, 41.20, 55.00, 49.00, 41.20 }; // E1 G1 A1 D1

    const int noteLength = (int) (noteSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (1, noteLength * (int) std::size (notes) + (int) sampleRate);
    buffer.clear();

    std::mt19937 random (42);
    std::uniform_real_distribution<float> excitation (-1.0f, 1.0f);
    for (size_t note = 0; note < std::size (notes); ++note)
    {
        std::vector<float> string ((size_t) (sampleRate / notes[note]));
        for (auto& s : string)
            s = excitation (random);

        // A plucked string: the delay line's content, averaged as it circulates.
        auto* out = buffer.getWritePointer (0, (int) note * noteLength);
        const int length = note + 1 == std::size (notes) ? noteLength + (int) sampleRate : noteLength;
        for (int i = 0; i < length; ++i)
        {
            const size_t index = (size_t) i % string.size();
            const float next = string[(index + 1) % string.size()];
            const float sample = string[index];
            string[index] = 0.996f * 0.5f * (sample + next);
            out[i] += 0.5f * sample;
        }
    }

    if (! wav.deleteFile())
        return false;
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream> (wav);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
