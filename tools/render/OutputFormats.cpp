/*
 * Describes which output formats the installed audio library can write and matches file names to
 * them. A fixed table of candidates is probed once with sf_format_check, and the surviving list is
 * shared by every lookup. findOutputFormat picks an entry by extension, and formatsThatHold and
 * acceptedOutputExtensions turn the list into message text. libraryFormat and mostFrames agree on
 * sample width: 4 bytes only for float in an integer-or-float format, 3 bytes otherwise.
 */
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
        // Lossy entries skip the sample width and take their codec subtype from lossyCodec.
        case Samples::lossy:
            break;
    }
    return container | lossyCodec;
}

std::optional<juce::int64> OutputFormat::mostFrames (bool floatSamples, int channels) const
{
    // Lossy files have no fixed bytes per frame, so no limit is worked out for them.
    if (largestFileBytes == 0 || samples == Samples::lossy)
        return std::nullopt;
    // Room for the headers and chunks the library writes besides the audio.
    constexpr juce::int64 headerBytes = 64 * 1024;
    const auto bytesPerFrame = (juce::int64) channels * (floatSamples && samples == Samples::integerOrFloat ? 4 : 3);
    // For AIFF in stereo, (4294967296 - 65536) / 6 = 715816960 frames at 24 bits, or / 8 =
    // 536862720 frames with float.
    return (largestFileBytes - headerBytes) / bytesPerFrame;
}

const std::vector<OutputFormat>& writableOutputFormats()
{
    // Built on the first call and kept for the life of the program, so the pointers
    // findOutputFormat returns into it stay valid.
    static const auto formats = []
    {
        using Samples = OutputFormat::Samples;
        // WAV is written as RF64 that turns itself into plain WAV when it ends
        // below 4 GiB, so long renders do not overflow the header. AIFF's
        // sizes are 32-bit, and the library writes past them without a word.
        constexpr juce::int64 fourGiB = juce::int64 (1) << 32;
        const OutputFormat candidates[] = {
            { "WAV", { "wav" }, SF_FORMAT_RF64, 0, Samples::integerOrFloat, 0 },
            { "Wave64", { "w64" }, SF_FORMAT_W64, 0, Samples::integerOrFloat, 0 },
            { "CAF", { "caf" }, SF_FORMAT_CAF, 0, Samples::integerOrFloat, 0 },
            { "AIFF", { "aiff", "aif" }, SF_FORMAT_AIFF, 0, Samples::integerOrFloat, fourGiB },
            { "FLAC", { "flac" }, SF_FORMAT_FLAC, 0, Samples::integerOnly, 0 },
            { "Ogg Vorbis", { "ogg", "oga" }, SF_FORMAT_OGG, SF_FORMAT_VORBIS, Samples::lossy, 0 },
            { "Opus", { "opus" }, SF_FORMAT_OGG, SF_FORMAT_OPUS, Samples::lossy, 0 },
            { "MP3", { "mp3" }, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, Samples::lossy, 0 },
        };

        std::vector<OutputFormat> writable;
        for (const auto& format : candidates)
        {
            // Each candidate is probed as stereo at 48000 Hz with integer samples. One the library
            // rejects is left out of every list and out of --help.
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
    // "Song.WAV" gives "wav". A name with no extension gives an empty string, which no entry
    // lists, so the result is nullptr.
    const auto extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    for (const auto& format : writableOutputFormats())
        if (format.extensions.contains (extension))
            return &format;
    return nullptr;
}

juce::String formatsThatHold (juce::int64 frames, bool floatSamples, int channels)
{
    juce::StringArray names;
    for (const auto& format : writableOutputFormats())
    {
        const auto most = format.mostFrames (floatSamples, channels);
        // With --float, integer-only formats are left out. Formats without a size limit always
        // pass the frame test.
        const bool takesTheSamples = ! (floatSamples && format.samples == OutputFormat::Samples::integerOnly);
        if (format.samples != OutputFormat::Samples::lossy && takesTheSamples && (! most || frames <= *most))
            names.add (juce::String (format.name) + " (." + format.extensions[0] + ")");
    }
    return names.joinIntoString (", ");
}

juce::String acceptedOutputExtensions()
{
    juce::StringArray all;
    for (const auto& format : writableOutputFormats())
        for (const auto& extension : format.extensions)
            all.add ("." + extension);
    // The last extension is joined with "or", as in ".wav, .w64, … or .mp3".
    const auto last = all[all.size() - 1];
    all.remove (all.size() - 1);
    return all.joinIntoString (", ") + " or " + last;
}
