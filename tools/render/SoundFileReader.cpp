/*
 * Opens an input through libsndfile, either by path or from caller-owned bytes served as a virtual
 * file, and passes both to check. check refuses files outside the channel and rate limits, or
 * files whose container reports damage, and otherwise returns a reader. The reader reads blocks of
 * interleaved floats into a per-channel buffer and counts frames, so a short read can be judged
 * against the announced length and the library's error state. Once error is set it is never
 * cleared, so every later read returns -1.
 */
#include "SoundFileReader.h"

#include "ContainerCheck.h"
#include "LibraryMessage.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <limits>

// The input bytes of openMemory, as the library's virtual file.
struct SoundFileReader::MemorySource
{
    const unsigned char* bytes;
    // seek may set position past size; read then copies nothing, since available is clamped to 0.
    sf_count_t size, position = 0;

    static sf_count_t length (void* self) { return static_cast<MemorySource*> (self)->size; }
    static sf_count_t tell (void* self) { return static_cast<MemorySource*> (self)->position; }
    // Always reports nothing written: the source is only opened with SFM_READ.
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t seek (sf_count_t offset, int whence, void* self)
    {
        auto& source = *static_cast<MemorySource*> (self);
        // An unrecognised whence counts as SEEK_SET, with base 0.
        const auto base = whence == SEEK_CUR ? source.position : whence == SEEK_END ? source.size
                                                                                    : 0;
        // Refuses a target before the start or beyond the sf_count_t range and leaves position
        // unchanged; e.g. position 10, SEEK_CUR, offset -11 gives -11 < -10, so it returns -1.
        if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base)
            return -1;
        source.position = base + offset;
        return source.position;
    }

    static sf_count_t read (void* destination, sf_count_t count, void* self)
    {
        auto& source = *static_cast<MemorySource*> (self);
        const auto available = std::max<sf_count_t> (0, source.size - source.position);
        // A negative count gives 0, so nothing is copied and position stays.
        const auto copied = std::max<sf_count_t> (0, std::min (count, available));
        if (copied > 0)
            std::memcpy (destination, source.bytes + source.position, (size_t) copied);
        source.position += copied;
        return copied;
    }
};

SoundFileReader::Opened SoundFileReader::open (const juce::File& source)
{
    SF_INFO info {};
    auto* file = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    // A second, separate stream over the same path, used only by checkContainer.
    juce::FileInputStream bytes (source);
    return check (file, info, source.getFullPathName(), nullptr, bytes);
}

SoundFileReader::Opened SoundFileReader::openMemory (const void* bytes, size_t size, const juce::String& name)
{
    // Moved through check into the reader, so the address given to the callbacks stays valid for
    // as long as the file is open.
    auto memory = std::make_unique<MemorySource> (MemorySource { static_cast<const unsigned char*> (bytes), (sf_count_t) size });
    SF_VIRTUAL_IO io { MemorySource::length, MemorySource::seek, MemorySource::read, MemorySource::write, MemorySource::tell };
    SF_INFO info {};
    auto* file = sf_open_virtual (&io, SFM_READ, &info, memory.get());
    // With false the stream reads the caller's bytes in place rather than a copy.
    juce::MemoryInputStream bytesStream (bytes, size, false);
    return check (file, info, name, std::move (memory), bytesStream);
}

SoundFileReader::Opened SoundFileReader::check (SNDFILE* file, const SF_INFO& info, const juce::String& name,
                                                std::unique_ptr<MemorySource> memory, juce::InputStream& bytes)
{
    const auto refuse = [&name] (const juce::String& fault)
    { return Opened { nullptr, name + " is damaged or unsupported: " + fault }; };

    if (file == nullptr)
        return refuse (libraryMessage (sf_strerror (nullptr))); // with the system's reason when there is one

    // The reader is built before the limit checks so that, on every refusal, its destructor closes
    // the library's file along with the memory source.
    std::unique_ptr<SoundFileReader> reader (new SoundFileReader (file, info, name, std::move (memory)));
    if (info.channels < 1 || info.channels > mostInputChannels)
        return refuse (juce::String (info.channels) + " channels (only mono and stereo are supported)");
    if (info.samplerate < lowestInputRate)
        return refuse ("sample rate " + juce::String (info.samplerate) + " Hz (the lowest accepted is " + juce::String ((int) lowestInputRate) + " Hz)");
    if (info.samplerate > highestInputRate)
        return refuse ("sample rate " + juce::String (info.samplerate) + " Hz (the highest accepted is " + juce::String ((int) highestInputRate) + " Hz)");
    // Runs only after the library has accepted the file. Damage found in the container refuses it
    // outright, while cutShort is only kept for read and getWarning.
    const auto report = checkContainer (bytes);
    if (report.damage.isNotEmpty())
        return { nullptr, name + " is damaged: " + report.damage };
    reader->cutShort = report.cutShort;
    return { std::move (reader), {} };
}

SoundFileReader::SoundFileReader (SNDFILE* openedFile, const SF_INFO& info, const juce::String& fileName,
                                  std::unique_ptr<MemorySource> memorySource)
    : file (openedFile),
      memory (std::move (memorySource)),
      name (fileName),
      channels (info.channels),
      sampleRate (info.samplerate),
      // Their decoders skip a frame or page they cannot decode and carry on,
      // so the rest would come early; their announced length is exact.
      decoderDropsDamage ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
{
    // The library marks a stream whose end it could not find with the largest count.
    if (info.frames >= 0 && info.frames < SF_COUNT_MAX)
        announcedFrames = info.frames;
}

// sf_close runs in the body, before the memory member is destroyed, so the callbacks never reach a
// freed source.
SoundFileReader::~SoundFileReader() { sf_close (file); }

int SoundFileReader::read (juce::AudioBuffer<float>& destination, int count)
{
    jassert (destination.getNumChannels() == channels && destination.getNumSamples() >= count);
    if (error.isNotEmpty())
        return -1;

    // One buffer, resized each call to count × channels, holds the library's interleaved frames.
    interleaved.resize ((size_t) count * (size_t) channels);
    int got = 0;
    // A call may yield fewer frames than asked before the end, so this keeps asking until count is
    // reached or a call returns 0 or less.
    while (got < count)
    {
        const auto frames = sf_readf_float (file, interleaved.data() + (size_t) got * (size_t) channels, count - got);
        if (frames <= 0)
            break;
        got += (int) frames;
    }

    // A short read is an error only when the library has one, or when FLAC/Ogg decoded fewer than
    // announced, or when nothing decoded and the container says the file is cut. Otherwise it is
    // the plain end. E.g. a FLAC file announcing 1000 frames, with 900 already read and 50 of 200
    // now, gives 950 < 1000 and a damage error.
    if (got < count)
    {
        const auto decoded = framesRead + got;
        const auto announced = announcedFrames ? " of the " + juce::String (*announcedFrames) + " frames it announces" : juce::String();
        if (sf_error (file) != SF_ERR_NO_ERROR)
            error = name + " is damaged: " + libraryMessage (sf_strerror (file)) + " (after " + juce::String (decoded) + announced + ")";
        else if (decoderDropsDamage && announcedFrames && decoded < *announcedFrames)
            error = name + " is damaged: only " + juce::String (decoded) + announced + " could be decoded";
        else if (decoded == 0 && cutShort.isNotEmpty())
            error = name + " is cut short (" + cutShort + ") and none of its audio can be decoded";
        if (error.isNotEmpty())
            return -1;
    }

    // Deinterleaves: frame i of channel c sits at i × channels + c, so frame 3 of the right stereo
    // channel is index 7.
    for (int channel = 0; channel < channels; ++channel)
    {
        auto* samples = destination.getWritePointer (channel);
        for (int i = 0; i < got; ++i)
            samples[i] = interleaved[(size_t) i * (size_t) channels + (size_t) channel];
    }
    // Counts only frames handed back, which getWarning and the error messages compare with
    // announcedFrames.
    framesRead += got;
    return got;
}

juce::String SoundFileReader::getWarning() const
{
    const auto rendered = "; rendered the " + juce::String (framesRead) + " frames it holds";
    // A cut reported by the container takes precedence over a mismatch with the announced length.
    if (cutShort.isNotEmpty())
        return name + " is cut short (" + cutShort + ")" + rendered;
    // Some decoders (MP3's) skip a frame they cannot decode, so this is
    // damage in the middle as often as a missing end.
    if (announcedFrames && *announcedFrames > framesRead)
        return name + " is damaged or cut short (it announces " + juce::String (*announcedFrames) + " frames)" + rendered;
    return {};
}
