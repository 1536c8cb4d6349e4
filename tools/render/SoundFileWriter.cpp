#include "SoundFileWriter.h"

#include "LibraryMessage.h"

#include <sndfile.h>

SoundFileWriter::Opened SoundFileWriter::create (const juce::File& destination, const OutputFormat& format, bool floatSamples,
                                                 int sampleRate, int channels)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.libraryFormat (floatSamples);
    auto* file = sf_open (destination.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (file == nullptr)
        return { nullptr, libraryMessage (sf_error_number (sf_error (nullptr))) };

    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command (file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // The limiter keeps the output within full scale; clipping guards the
    // integer formats against wrapping round should a sample still stray.
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return { std::unique_ptr<SoundFileWriter> (new SoundFileWriter (file, channels)), {} };
}

SoundFileWriter::SoundFileWriter (SNDFILE* openedFile, int channelCount) : file (openedFile),
                                                                           channels (channelCount) {}

SoundFileWriter::~SoundFileWriter()
{
    if (file != nullptr)
        sf_close (file);
}

bool SoundFileWriter::write (const juce::AudioBuffer<float>& source, int start, int count)
{
    jassert (source.getNumChannels() == channels && file != nullptr);
    interleaved.resize ((size_t) count * (size_t) channels);
    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = source.getReadPointer (channel, start);
        for (int i = 0; i < count; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) channel] = samples[i];
    }
    if (sf_writef_float (file, interleaved.data(), count) == count)
        return true;
    error = libraryMessage (sf_strerror (file));
    return false;
}

bool SoundFileWriter::close()
{
    const auto result = sf_close (file);
    file = nullptr;
    if (result == SF_ERR_NO_ERROR)
        return true;
    error = libraryMessage (sf_error_number (result));
    return false;
}
