#pragma once

#include "OutputFormats.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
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

    // Writes into the open file `descriptor`, which stays the caller's.
    static Opened create (int descriptor, const OutputFormat& format, bool floatSamples, int sampleRate, int channels);

    // Empty when the library can write `format` at this rate and channel
    // count, else its reason. A short trial encode in memory, since some
    // codecs take a rate when the file opens and refuse it at the first write.
    static juce::String checkCanWrite (const OutputFormat& format, bool floatSamples, int sampleRate, int channels);

    ~SoundFileWriter();
    SoundFileWriter (const SoundFileWriter&) = delete;
    SoundFileWriter& operator= (const SoundFileWriter&) = delete;

    // Appends `count` frames of `source` from `start`; false (with the
    // library's reason in getError()) when they could not all be written,
    // or would take the file past what its format can hold.
    bool write (const juce::AudioBuffer<float>& source, int start, int count);

    // Completes the file (headers, the encoder's last frames); false on failure.
    bool close();

    const juce::String& getError() const { return error; }

private:
    SoundFileWriter (sf_private_tag* file, int channels, std::optional<juce::int64> mostFrames, const char* formatName);

    sf_private_tag* file;
    int channels;
    std::optional<juce::int64> mostFrames;
    const char* formatName;
    juce::int64 framesWritten = 0;
    std::vector<float> interleaved;
    juce::String error;
};
