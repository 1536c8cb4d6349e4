#include "SoundFileReader.h"

#include "LibraryMessage.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <limits>

// The input bytes of openMemory, as the library's virtual file.
struct SoundFileReader::MemorySource
{
    const unsigned char* bytes;
    sf_count_t size, position = 0;

    static sf_count_t length (void* self) { return static_cast<MemorySource*> (self)->size; }
    static sf_count_t tell (void* self) { return static_cast<MemorySource*> (self)->position; }
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t seek (sf_count_t offset, int whence, void* self)
    {
        auto& source = *static_cast<MemorySource*> (self);
        const auto base = whence == SEEK_CUR ? source.position : whence == SEEK_END ? source.size
                                                                                    : 0;
        if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base)
            return -1;
        source.position = base + offset;
        return source.position;
    }

    static sf_count_t read (void* destination, sf_count_t count, void* self)
    {
        auto& source = *static_cast<MemorySource*> (self);
        const auto available = std::max<sf_count_t> (0, source.size - source.position);
        const auto copied = std::max<sf_count_t> (0, std::min (count, available));
        if (copied > 0)
            std::memcpy (destination, source.bytes + source.position, (size_t) copied);
        source.position += copied;
        return copied;
    }
};

namespace
{
    // The lines of the library's account of the file that match.
    template <typename Predicate>
    juce::StringArray libraryNotes (SNDFILE* file, Predicate matches)
    {
        char log[8192] = {};
        sf_command (file, SFC_GET_LOG_INFO, log, (int) sizeof (log) - 1);
        // The log quotes bytes of the file (chunk names): only printable ASCII
        // goes on to the terminal.
        for (auto& c : log)
            if (c != '\n' && c != '\0' && (c < 0x20 || c > 0x7e))
                c = '?';
        juce::StringArray notes;
        for (const auto& line : juce::StringArray::fromLines (log))
        {
            if (! matches (line.toLowerCase()))
                continue;
            auto words = juce::StringArray::fromTokens (line, " ", {});
            words.removeEmptyStrings();
            notes.add (words.joinIntoString (" ")); // the library aligns its columns with spaces
        }
        return notes;
    }

    // A frame size that disagrees with the sample size: the library guessed
    // which is right, and a wrong guess reads as noise.
    bool contradictsTheLayout (const juce::String& line) { return line.contains ("block align") && line.contains ("should be"); }

    // Audio the library skipped in the middle of the stream.
    bool marksAGap (const juce::String& line) { return line.contains ("corrupt") || line.contains (" hole"); }

    // Header fields that disagree with what the file holds, or a stream that
    // stops before it says it ends.
    bool marksAMismatch (const juce::String& line)
    {
        return line.contains ("should be") || line.contains ("truncated") || line.contains ("unexpectedly");
    }
}

SoundFileReader::Opened SoundFileReader::open (const juce::File& source)
{
    SF_INFO info {};
    auto* file = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    return check (file, info, source.getFullPathName(), nullptr);
}

SoundFileReader::Opened SoundFileReader::openMemory (const void* bytes, size_t size, const juce::String& name)
{
    auto memory = std::make_unique<MemorySource> (MemorySource { static_cast<const unsigned char*> (bytes), (sf_count_t) size });
    SF_VIRTUAL_IO io { MemorySource::length, MemorySource::seek, MemorySource::read, MemorySource::write, MemorySource::tell };
    SF_INFO info {};
    auto* file = sf_open_virtual (&io, SFM_READ, &info, memory.get());
    return check (file, info, name, std::move (memory));
}

SoundFileReader::Opened SoundFileReader::check (SNDFILE* file, const SF_INFO& info, const juce::String& name,
                                                std::unique_ptr<MemorySource> memory)
{
    const auto refuse = [&name] (const juce::String& fault)
    { return Opened { nullptr, name + " is damaged or unsupported: " + fault }; };

    if (file == nullptr)
        return refuse (libraryMessage (sf_error_number (sf_error (nullptr))));

    std::unique_ptr<SoundFileReader> reader (new SoundFileReader (file, info, name, std::move (memory)));
    if (info.channels < 1 || info.channels > mostInputChannels)
        return refuse (juce::String (info.channels) + " channels (only mono and stereo are supported)");
    if (info.samplerate < lowestInputRate)
        return refuse ("sample rate " + juce::String (info.samplerate) + " Hz (the lowest accepted is " + juce::String ((int) lowestInputRate) + " Hz)");
    if (info.samplerate > highestInputRate)
        return refuse ("sample rate " + juce::String (info.samplerate) + " Hz (the highest accepted is " + juce::String ((int) highestInputRate) + " Hz)");
    if (const auto notes = libraryNotes (file, contradictsTheLayout); ! notes.isEmpty())
        return refuse ("its header contradicts itself about the sample layout (" + notes[0] + ")");
    if (const auto notes = libraryNotes (file, marksAGap); ! notes.isEmpty())
        return refuse ("part of its audio cannot be decoded (" + notes[0] + ")");
    return { std::move (reader), {} };
}

SoundFileReader::SoundFileReader (SNDFILE* openedFile, const SF_INFO& info, const juce::String& fileName,
                                  std::unique_ptr<MemorySource> memorySource)
    : file (openedFile),
      memory (std::move (memorySource)),
      name (fileName),
      channels (info.channels),
      sampleRate (info.samplerate)
{
    // The library marks a stream whose end it could not find with the largest count.
    if (info.frames >= 0 && info.frames < SF_COUNT_MAX)
        announcedFrames = info.frames;
}

SoundFileReader::~SoundFileReader() { sf_close (file); }

int SoundFileReader::read (juce::AudioBuffer<float>& destination, int count)
{
    jassert (destination.getNumChannels() == channels && destination.getNumSamples() >= count);
    if (error.isNotEmpty())
        return -1;

    interleaved.resize ((size_t) count * (size_t) channels);
    int got = 0;
    while (got < count)
    {
        const auto frames = sf_readf_float (file, interleaved.data() + (size_t) got * (size_t) channels, count - got);
        if (frames <= 0)
            break;
        got += (int) frames;
    }

    if (got < count)
    {
        // Decoders report damage once they stop; a gap can show up in the
        // library's notes only now.
        if (sf_error (file) != SF_ERR_NO_ERROR)
            error = name + " is damaged: " + libraryMessage (sf_strerror (file));
        else if (const auto notes = libraryNotes (file, marksAGap); ! notes.isEmpty())
            error = name + " is damaged: part of its audio cannot be decoded (" + notes[0] + ")";
        if (error.isNotEmpty())
        {
            error << " (after " << (framesRead + got) << (announcedFrames ? " of " + juce::String (*announcedFrames) : juce::String())
                  << " frames)";
            return -1;
        }
    }

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* samples = destination.getWritePointer (channel);
        for (int i = 0; i < got; ++i)
            samples[i] = interleaved[(size_t) i * (size_t) channels + (size_t) channel];
    }
    framesRead += got;
    return got;
}

juce::String SoundFileReader::getWarning() const
{
    auto reasons = libraryNotes (file, marksAMismatch);
    reasons.removeRange (2, reasons.size()); // the first two say enough
    if (announcedFrames && *announcedFrames != framesRead)
        reasons.add ("it announces " + juce::String (*announcedFrames) + " frames");
    if (reasons.isEmpty())
        return {};
    return name + " does not match its header (" + reasons.joinIntoString ("; ") + "); rendered the " + juce::String (framesRead)
           + " frames it holds";
}
