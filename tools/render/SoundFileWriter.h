#pragma once

#include "OutputFormats.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

struct sf_private_tag;

// An output file written through the audio library, block by block.
class SoundFileWriter
{
public:
    struct Opened
    {
        std::unique_ptr<SoundFileWriter> writer;
        juce::String error; // set when writer is null: the library's reason
    };

    static Opened create (const juce::File& file, const OutputFormat& format, bool floatSamples, int sampleRate, int channels);

    ~SoundFileWriter();
    SoundFileWriter (const SoundFileWriter&) = delete;
    SoundFileWriter& operator= (const SoundFileWriter&) = delete;

    // Appends `count` frames of `source` from `start`; false (with the
    // library's reason in getError()) when they could not all be written.
    bool write (const juce::AudioBuffer<float>& source, int start, int count);

    // Completes the file (headers, the encoder's last frames); false on failure.
    bool close();

    const juce::String& getError() const { return error; }

private:
    SoundFileWriter (sf_private_tag* file, int channels);

    sf_private_tag* file;
    int channels;
    std::vector<float> interleaved;
    juce::String error;
};
