#pragma once

#include "FastRubberBandPitchShifter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

struct SF_INFO;
struct sf_private_tag;

// Rates outside the shifter's would render without octave voices.
inline constexpr double lowestInputRate = FastRubberBandPitchShifter::minSampleRate;
inline constexpr double highestInputRate = FastRubberBandPitchShifter::maxSampleRate;
inline constexpr int mostInputChannels = 2;

// An input file read through the audio library, block by block, so memory
// stays the same whatever its length. Opening checks the renderer's limits
// (mono or stereo, a rate the shifters take) and what the file's container
// says about it; reading judges damage by facts: the library's error state,
// and the frames decoded against those the file announces. Messages name
// the file and the fault.
class SoundFileReader
{
public:
    struct Opened
    {
        std::unique_ptr<SoundFileReader> reader;
        juce::String error; // set when reader is null
    };

    static Opened open (const juce::File& file);

    // `bytes` stay the caller's and must outlive the reader; `name` stands
    // for the file in messages.
    static Opened openMemory (const void* bytes, size_t size, const juce::String& name);

    ~SoundFileReader();
    SoundFileReader (const SoundFileReader&) = delete;
    SoundFileReader& operator= (const SoundFileReader&) = delete;

    int getNumChannels() const { return channels; }
    int getSampleRate() const { return sampleRate; }

    // The length the file announces, when it announces one.
    std::optional<juce::int64> getAnnouncedFrames() const { return announcedFrames; }

    // Reads the next `count` frames into `destination` from its sample 0 and
    // returns how many came: fewer than `count` only at the end, -1 when the
    // file turns out damaged (getError() says how): the library reports an
    // error, or a format whose decoder drops what it cannot decode (FLAC, Ogg)
    // ends before the frames it announces.
    int read (juce::AudioBuffer<float>& destination, int count);

    const juce::String& getError() const { return error; }
    juce::int64 getFramesRead() const { return framesRead; }

    // After the end: why the file holds less than it says, when it does: its
    // container says its end is missing, or it decodes to fewer frames than
    // it announces. The render keeps what it holds. Empty when it is whole.
    juce::String getWarning() const;

private:
    struct MemorySource;

    SoundFileReader (sf_private_tag* file, const SF_INFO& info, const juce::String& name, std::unique_ptr<MemorySource> memory);
    static Opened check (sf_private_tag* file, const SF_INFO& info, const juce::String& name, std::unique_ptr<MemorySource> memory,
                         juce::InputStream& bytes);

    sf_private_tag* file;
    std::unique_ptr<MemorySource> memory;
    juce::String name;
    int channels, sampleRate;
    std::optional<juce::int64> announcedFrames;
    bool decoderDropsDamage;
    juce::String cutShort;
    juce::int64 framesRead = 0;
    std::vector<float> interleaved;
    juce::String error;
};
