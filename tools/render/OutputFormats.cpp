#include "OutputFormats.h"

#include <sndfile.h>

int OutputFormat::libraryFormat (bool floatSamples) const
{
    switch (samples)
    {
        case Samples::integerOrFloat:
            return container | (floatSamples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
        case Samples::integerOnly:
            return container | SF_FORMAT_PCM_24;
        case Samples::lossy:
            break;
    }
    return container | lossyCodec;
}

const std::vector<OutputFormat>& writableOutputFormats()
{
    static const auto formats = []
    {
        using Samples = OutputFormat::Samples;
        // WAV is written as RF64 that turns itself into plain WAV when it ends
        // below 4 GiB, so long renders do not overflow the header.
        const OutputFormat candidates[] = {
            { "WAV", { "wav" }, SF_FORMAT_RF64, 0, Samples::integerOrFloat },
            { "Wave64", { "w64" }, SF_FORMAT_W64, 0, Samples::integerOrFloat },
            { "CAF", { "caf" }, SF_FORMAT_CAF, 0, Samples::integerOrFloat },
            { "AIFF", { "aiff", "aif" }, SF_FORMAT_AIFF, 0, Samples::integerOrFloat },
            { "FLAC", { "flac" }, SF_FORMAT_FLAC, 0, Samples::integerOnly },
            { "Ogg Vorbis", { "ogg", "oga" }, SF_FORMAT_OGG, SF_FORMAT_VORBIS, Samples::lossy },
            { "Opus", { "opus" }, SF_FORMAT_OGG, SF_FORMAT_OPUS, Samples::lossy },
            { "MP3", { "mp3" }, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, Samples::lossy },
        };

        std::vector<OutputFormat> writable;
        for (const auto& format : candidates)
        {
            SF_INFO info {};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = format.libraryFormat (false);
            if (sf_format_check (&info) == SF_TRUE)
                writable.push_back (format);
        }
        return writable;
    }();
    return formats;
}

const OutputFormat* findOutputFormat (const juce::File& file)
{
    const auto extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    for (const auto& format : writableOutputFormats())
        if (format.extensions.contains (extension))
            return &format;
    return nullptr;
}

juce::String acceptedOutputExtensions()
{
    juce::StringArray all;
    for (const auto& format : writableOutputFormats())
        for (const auto& extension : format.extensions)
            all.add ("." + extension);
    const auto last = all[all.size() - 1];
    all.remove (all.size() - 1);
    return all.joinIntoString (", ") + " or " + last;
}
