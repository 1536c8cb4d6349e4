/*
 * Writes output through libsndfile to a caller's descriptor, and can test-encode a format in
 * memory through a growable virtual file before any real file is made. Both paths build the same
 * SF_INFO with infoFor and apply configure. The writer interleaves each block and appends it,
 * refusing any block that would take the total past the format's mostFrames. close finishes the
 * file and sets file to null, so the destructor does not close it a second time.
 */
#include "SoundFileWriter.h"

#include "LibraryMessage.h"

#include <sndfile.h>

#include <cstring>

namespace
{
    // A growing file in memory, as the library's virtual file, for trial encodes.
    struct MemorySink
    {
        // Holds the whole trial file; position may lie past its end.
        std::vector<char> bytes;
        sf_count_t position = 0;

        static sf_count_t length (void* self) { return (sf_count_t) static_cast<MemorySink*> (self)->bytes.size(); }
        static sf_count_t tell (void* self) { return static_cast<MemorySink*> (self)->position; }

        static sf_count_t seek (sf_count_t offset, int whence, void* self)
        {
            auto& sink = *static_cast<MemorySink*> (self);
            const auto base = whence == SEEK_CUR ? sink.position : whence == SEEK_END ? (sf_count_t) sink.bytes.size()
                                                                                      : 0;
            // Refuses a target before the start. A target past the end is allowed, and a later
            // write fills the gap.
            if (base + offset < 0)
                return -1;
            sink.position = base + offset;
            return sink.position;
        }

        static sf_count_t read (void* destination, sf_count_t count, void* self)
        {
            auto& sink = *static_cast<MemorySink*> (self);
            const auto available = std::max<sf_count_t> (0, (sf_count_t) sink.bytes.size() - sink.position);
            const auto copied = std::max<sf_count_t> (0, std::min (count, available));
            if (copied > 0)
                std::memcpy (destination, sink.bytes.data() + sink.position, (size_t) copied);
            sink.position += copied;
            return copied;
        }

        static sf_count_t write (const void* source, sf_count_t count, void* self)
        {
            auto& sink = *static_cast<MemorySink*> (self);
            if (count <= 0)
                return 0;
            // Grows to cover the write, zero-filling any gap: size 100, position 120, count 10
            // resizes to 130, with bytes 100 to 119 set to zero.
            if ((size_t) (sink.position + count) > sink.bytes.size())
                sink.bytes.resize ((size_t) (sink.position + count));
            std::memcpy (sink.bytes.data() + sink.position, source, (size_t) count);
            sink.position += count;
            return count;
        }
    };

    SF_INFO infoFor (const OutputFormat& format, bool floatSamples, int sampleRate, int channels)
    {
        // Zeroed first, so the frames and other fields the library reads in write mode start at 0.
        SF_INFO info {};
        info.samplerate = sampleRate;
        info.channels = channels;
        info.format = format.libraryFormat (floatSamples);
        return info;
    }

    void configure (SNDFILE* file, const SF_INFO& info)
    {
        // Lets the library write a plain WAV header instead when the file stays small enough for
        // one.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
            sf_command (file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        // The limiter keeps the output within full scale; clipping guards the
        // integer formats against wrapping round should a sample still stray.
        sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

SoundFileWriter::Opened SoundFileWriter::create (int descriptor, const OutputFormat& format, bool floatSamples, int sampleRate,
                                                 int channels)
{
    auto info = infoFor (format, floatSamples, sampleRate, channels);
    // SF_FALSE keeps the descriptor open after sf_close, leaving it the caller's.
    auto* file = sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
        return { nullptr, libraryMessage (sf_strerror (nullptr)) };
    configure (file, info);
    return { std::unique_ptr<SoundFileWriter> (new SoundFileWriter (file, channels, format.mostFrames (floatSamples, channels), format.name)), {} };
}

juce::String SoundFileWriter::checkCanWrite (const OutputFormat& format, bool floatSamples, int sampleRate, int channels)
{
    MemorySink sink;
    SF_VIRTUAL_IO io { MemorySink::length, MemorySink::seek, MemorySink::read, MemorySink::write, MemorySink::tell };
    auto info = infoFor (format, floatSamples, sampleRate, channels);
    // sink lives on the stack and stays valid, because sf_close runs before the function returns.
    auto* file = sf_open_virtual (&io, SFM_WRITE, &info, &sink);
    if (file == nullptr)
        return libraryMessage (sf_strerror (nullptr));
    configure (file, info);

    // Enough for a codec to encode its first frames.
    constexpr int trialFrames = 4096;
    // Value-initialised, so the trial writes zeros.
    const std::vector<float> silence ((size_t) trialFrames * (size_t) channels);
    juce::String reason;
    if (sf_writef_float (file, silence.data(), trialFrames) != trialFrames)
        reason = libraryMessage (sf_strerror (file));
    // Closing flushes the encoder's last frames, so a failure may appear only here; it is reported
    // only when the write gave no reason already.
    if (const auto closed = sf_close (file); closed != SF_ERR_NO_ERROR && reason.isEmpty())
        reason = libraryMessage (sf_error_number (closed));
    return reason;
}

SoundFileWriter::SoundFileWriter (SNDFILE* openedFile, int channelCount, std::optional<juce::int64> most, const char* name)
    : file (openedFile),
      channels (channelCount),
      mostFrames (most),
      formatName (name)
{
}

SoundFileWriter::~SoundFileWriter()
{
    if (file != nullptr)
        sf_close (file);
}

bool SoundFileWriter::write (const juce::AudioBuffer<float>& source, int start, int count)
{
    jassert (source.getNumChannels() == channels && file != nullptr);
    // Checked before anything is written: with mostFrames 1000, 900 written and count 200, 1100 >
    // 1000 refuses the whole block, and framesWritten stays 900.
    if (mostFrames && framesWritten + count > *mostFrames)
    {
        error = juce::String (formatName) + " holds at most " + juce::String (*mostFrames) + " frames of this kind";
        return false;
    }
    interleaved.resize ((size_t) count * (size_t) channels);
    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = source.getReadPointer (channel, start);
        for (int i = 0; i < count; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) channel] = samples[i];
    }
    // Only a fully written block counts toward framesWritten.
    if (sf_writef_float (file, interleaved.data(), count) == count)
    {
        framesWritten += count;
        return true;
    }
    error = libraryMessage (sf_strerror (file));
    return false;
}

bool SoundFileWriter::close()
{
    const auto result = sf_close (file);
    // Cleared whatever the result, so the destructor never closes the file again.
    file = nullptr;
    if (result == SF_ERR_NO_ERROR)
        return true;
    error = libraryMessage (sf_error_number (result));
    return false;
}
