#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A file type quillfen-render writes, chosen by OUT's extension.
struct OutputFormat
{
    enum class Samples
    {
        integerOrFloat, // 24-bit integer, or 32-bit float with --float
        integerOnly, // 24-bit integer; --float is refused
        lossy // the codec's own; the bit depth options do not apply
    };

    const char* name; // for messages and --help
    juce::StringArray extensions; // lower case, without the dot; the first is the usual one
    int container; // the audio library's major format
    int lossyCodec; // the library's subtype for lossy formats, 0 otherwise
    Samples samples;
    juce::int64 largestFileBytes; // what its 32-bit size fields can count, 0 when they are wider

    // The library's format code for the file, with 32-bit float samples when asked and possible.
    int libraryFormat (bool floatSamples) const;

    // The most frames a file of this format can hold, or nothing when no
    // render reaches its limit.
    std::optional<juce::int64> mostFrames (bool floatSamples, int channels) const;
};

// The formats the installed audio library can write, in the order --help lists them.
const std::vector<OutputFormat>& writableOutputFormats();

// The format that `file`'s extension names (in any letter case), or nullptr.
const OutputFormat* findOutputFormat (const juce::File& file);

// "WAV (.wav), Wave64 (.w64) …": the lossless formats that can hold a render
// of `frames` frames.
juce::String formatsThatHold (juce::int64 frames, bool floatSamples, int channels);

// ".wav, .w64, … or .mp3": what findOutputFormat accepts.
juce::String acceptedOutputExtensions();
