#include "AudioMeasurements.h"
#include "ParamIDs.h"
#include "ProcessorHarness.h"
#include "Renderer.h"
#include "TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::StringArray split (const char* commandLine) { return juce::StringArray::fromTokens (juce::String (commandLine).trim(), " ", "\""); }

    void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate = 48000.0)
    {
        juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
        file.deleteFile(); // a FileOutputStream appends to an existing file
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels.size(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    int render (const TempFolder& temp, const char* commandLine, std::string* errors = nullptr)
    {
        const auto parsed = parseRenderOptions (split (commandLine), temp.folder);
        if (parsed.error.isNotEmpty())
        {
            if (errors != nullptr)
                *errors = parsed.error.toStdString();
            return 2;
        }
        std::ostringstream out, err;
        const int code = runRender (parsed.options, out, err, false);
        if (errors != nullptr)
            *errors = err.str();
        return code;
    }
}

TEST (RenderOptionsParsing, GoodAndBadValues)
{
    struct Case
    {
        const char* commandLine;
        bool good;
        const char* id;
        float value;
    };
    const Case cases[] = {
        { "in.wav out.wav --drive 40", true, "gain", 40.0f },
        { "in.wav out.wav --hp-freq 120", true, "freq", 120.0f },
        { "in.wav out.wav --octaves none", true, "octave", 0.0f },
        { "in.wav out.wav --octaves -1", true, "octave", 1.0f },
        { "in.wav out.wav --octaves -1&-2", true, "octave", 2.0f },
        { "in.wav out.wav --octaves 2", true, "octave", 2.0f },
        { "in.wav out.wav --output -3", true, "output", -3.0f },
        { "in.wav out.wav --input 6", true, "input", 6.0f },
        { "in.wav out.wav --mix 80", true, "mix", 80.0f },
        { "in.wav out.wav --mix 0", true, "mix", 0.0f },
        { "in.wav out.wav --drive 101", false, "", 0.0f },
        { "in.wav out.wav --hp-freq 10", false, "", 0.0f },
        { "in.wav out.wav --output 13", false, "", 0.0f },
        { "in.wav out.wav --input abc", false, "", 0.0f },
        { "in.wav out.wav --mix", false, "", 0.0f },
        { "in.wav out.wav --octaves -3", false, "", 0.0f },
        { "in.wav out.wav --block 0", false, "", 0.0f },
        { "in.wav out.wav --block 12.5", false, "", 0.0f },
        { "in.wav out.wav --bogus", false, "", 0.0f },
        { "in.wav", false, "", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        const auto parsed = parseRenderOptions (split (c.commandLine), juce::File::getCurrentWorkingDirectory());
        EXPECT_EQ (parsed.error.isEmpty(), c.good) << parsed.error;
        if (c.good)
        {
            EXPECT_FLOAT_EQ (parsed.options.parameters.at (c.id), c.value);
        }
    }

    const auto outOfRange = parseRenderOptions (split ("a.wav b.wav --mix 120"), {});
    EXPECT_TRUE (outOfRange.error.contains ("0 to 100")) << outOfRange.error;
    EXPECT_TRUE (renderHelpText().contains ("--hp-freq") && renderHelpText().contains ("default 80"));
}

TEST (RenderTool, OutputHasTheInputsLengthAndLinesUpWithIt)
{
    TempFolder temp;
    const auto noise = audio::noiseBursts (30000, { 2000, 15000 }, 5000, 4, 0.1f);
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        writeWav (temp.folder.getChildFile ("in.wav"), std::vector<std::vector<float>> ((size_t) channels, noise));
        ASSERT_EQ (render (temp, "in.wav out.wav --mix 0 --overwrite"), 0);
        const auto output = readWav (temp.folder.getChildFile ("out.wav")).channels;
        ASSERT_EQ ((int) output.size(), channels);
        EXPECT_EQ (output[0].size(), noise.size());
        EXPECT_NEAR ((double) audio::correlationPeakLag (noise, output[0], 50), 0.0, 1.0);
    }

    ASSERT_EQ (render (temp, "in.wav raw.wav --mix 0 --keep-latency"), 0);
    const auto raw = readWav (temp.folder.getChildFile ("raw.wav")).channels;
    EXPECT_EQ (raw[0].size(), noise.size());
    EXPECT_GT (audio::correlationPeakLag (noise, raw[0], 8000), 1000u);
}

TEST (RenderTool, ErrorsLeaveNoOutputAndFail)
{
    TempFolder temp;
    const auto tone = audio::sine (110.0, 48000.0, 4800);
    writeWav (temp.folder.getChildFile ("in.wav"), { tone });
    writeWav (temp.folder.getChildFile ("surround.wav"), { tone, tone, tone });
    temp.folder.getChildFile ("text.wav").replaceWithText ("not audio");
    temp.folder.getChildFile ("existing.wav").replaceWithText ("keep me");

    struct Case
    {
        const char* commandLine;
        const char* output;
    };
    const Case cases[] = {
        { "missing.wav out.wav", "out.wav" },
        { "text.wav out.wav", "out.wav" },
        { "surround.wav out.wav", "out.wav" },
        { "in.wav in.wav --overwrite", "" },
        { "in.wav nofolder/out.wav", "nofolder/out.wav" },
        { "in.wav out.wav --mix 200", "out.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        std::string errors;
        EXPECT_NE (render (temp, c.commandLine, &errors), 0);
        EXPECT_FALSE (errors.empty());
        if (*c.output != 0)
        {
            EXPECT_FALSE (temp.folder.getChildFile (c.output).exists());
        }
    }

    EXPECT_NE (render (temp, "in.wav existing.wav"), 0);
    EXPECT_EQ (temp.folder.getChildFile ("existing.wav").loadFileAsString(), "keep me");
    EXPECT_EQ (readWav (temp.folder.getChildFile ("in.wav")).channels[0].size(), tone.size());

    juce::Array<juce::File> leftovers;
    temp.folder.findChildFiles (leftovers, juce::File::findFiles, false, "*.partial");
    EXPECT_TRUE (leftovers.isEmpty());
}

TEST (RenderTool, SavedStateGivesTheSameOutputAsTheOptions)
{
    TempFolder temp;
    writeWav (temp.folder.getChildFile ("in.wav"), { audio::noiseBursts (20000, { 1000 }, 8000, 9, 0.2f) });

    ASSERT_EQ (render (temp, "in.wav a.wav --drive 40 --octaves -1 --mix 70 --hp-freq 120 --save-state s.bin"), 0);
    ASSERT_EQ (render (temp, "in.wav b.wav --state s.bin"), 0);
    EXPECT_EQ (readWav (temp.folder.getChildFile ("a.wav")).channels, readWav (temp.folder.getChildFile ("b.wav")).channels);
}

namespace
{
    std::string littleEndian (uint32_t value, int bytes)
    {
        std::string text;
        for (int i = 0; i < bytes; ++i)
            text += (char) ((value >> (8 * i)) & 0xff);
        return text;
    }

    std::string bigEndian (uint32_t value, int bytes)
    {
        auto text = littleEndian (value, bytes);
        return { text.rbegin(), text.rend() };
    }

    // A 16-bit tone of the given frames, interleaved, in either byte order.
    std::string toneSamples (int channels, int frames, bool bigEndianSamples)
    {
        std::string data;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const auto sample = (uint32_t) (uint16_t) (int16_t) (8000.0 * std::sin (0.05 * i));
                data += bigEndianSamples ? bigEndian (sample, 2) : littleEndian (sample, 2);
            }
        return data;
    }

    struct WavHeader
    {
        uint32_t channels = 1, sampleRate = 48000, bitsPerSample = 16;
        int frames = 4800;
        int64_t declaredDataBytes = -1; // the real size unless given
    };

    std::string wavBytes (const WavHeader& h)
    {
        const auto blockAlign = h.channels * h.bitsPerSample / 8;
        const auto data = toneSamples ((int) std::min (h.channels, 2u), h.frames, false);
        const auto declared = h.declaredDataBytes < 0 ? (uint32_t) data.size() : (uint32_t) h.declaredDataBytes;
        const auto fmt = littleEndian (1, 2) + littleEndian (h.channels, 2) + littleEndian (h.sampleRate, 4)
                         + littleEndian (h.sampleRate * blockAlign, 4) + littleEndian (blockAlign, 2) + littleEndian (h.bitsPerSample, 2);
        return "RIFF" + littleEndian ((uint32_t) (4 + 8 + fmt.size() + 8 + data.size()), 4) + "WAVE"
               + "fmt " + littleEndian ((uint32_t) fmt.size(), 4) + fmt + "data" + littleEndian (declared, 4) + data;
    }

    // An AIFF of 16-bit mono at 48 kHz whose COMM chunk may be cut short.
    std::string aiffBytes (uint32_t commBytes, uint32_t channels = 1)
    {
        const int frames = 4800;
        std::string comm = bigEndian (channels, 2) + bigEndian ((uint32_t) frames, 4) + bigEndian (16, 2)
                           + bigEndian (16383 + 15, 2) + bigEndian (48000u << 16, 4) + bigEndian (0, 4);
        comm.resize (commBytes);
        const auto sound = bigEndian (0, 4) + bigEndian (0, 4) + toneSamples (1, frames, true);
        const auto chunks = "COMM" + bigEndian (commBytes, 4) + comm + (commBytes % 2 != 0 ? std::string (1, '\0') : "")
                            + "SSND" + bigEndian ((uint32_t) sound.size(), 4) + sound;
        return "FORM" + bigEndian ((uint32_t) (4 + chunks.size()), 4) + "AIFF" + chunks;
    }

    // A 16-bit FLAC file of noise, written by libsndfile.
    void writeFlac (const juce::File& file, int frames)
    {
        const auto noise = audio::noiseBursts ((size_t) frames, { 0 }, (size_t) frames, 3, 0.3f);
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (sound, nullptr);
        EXPECT_EQ (sf_writef_float (sound, noise.data(), frames), frames);
        EXPECT_EQ (sf_close (sound), 0);
    }

    void writeBytes (const juce::File& file, const std::string& bytes) { file.replaceWithData (bytes.data(), bytes.size()); }
}

// Hostile and damaged files and paths: each is refused with a message naming
// the fault and leaves the files it names as they were, or renders what is
// there with a warning when only the tail of the input is missing.
TEST (RenderTool, DamagedFilesAndDangerousPathsTable)
{
    TempFolder temp;
    auto file = [&temp] (const char* name)
    { return temp.folder.getChildFile (name); };

    writeWav (file ("in.wav"), { audio::sine (110.0, 48000.0, 4800) });
    const auto inputBytes = file ("in.wav").getSize();
    file ("folder").createDirectory();
    file ("outdir").createDirectory();
    ASSERT_EQ (mkfifo (file ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hardlink.wav").getFullPathName().toRawUTF8()), 0);

    writeBytes (file ("short.wav"), wavBytes ({ 1, 48000, 16, 4800, 1000000000 }));
    writeBytes (file ("zero-channels.wav"), wavBytes ({ 0, 48000, 16, 4800, -1 }));
    writeBytes (file ("zero-rate.wav"), wavBytes ({ 1, 0, 16, 4800, -1 }));
    writeBytes (file ("low-rate.wav"), wavBytes ({ 1, 500, 16, 4800, -1 }));
    writeBytes (file ("seven-bits.wav"), wavBytes ({ 1, 48000, 7, 4800, -1 }));
    writeBytes (file ("good.aiff"), aiffBytes (18));
    writeBytes (file ("short-comm.aiff"), aiffBytes (2));
    writeBytes (file ("many-channels.aiff"), aiffBytes (18, 65535));

    writeFlac (file ("good.flac"), 48000);
    juce::MemoryBlock flacBytes;
    file ("good.flac").loadFileAsData (flacBytes);
    for (size_t i = flacBytes.getSize() / 2; i < flacBytes.getSize() / 2 + 64; ++i)
        static_cast<char*> (flacBytes.getData())[i] ^= 0x5a;
    file ("damaged.flac").replaceWithData (flacBytes.getData(), flacBytes.getSize());

    const std::string longName (254 - 4, 'n');
    const auto longOut = longName + ".wav";
    const std::string longValue (300, '7');

    struct Case
    {
        std::string commandLine;
        int exitCode;
        std::string message; // a part of what is printed on the error stream
        const char* untouched; // a file that must keep its kind and content, or nothing
    };
    const Case cases[] = {
        { "in.wav out.wav --save-state in.wav", 1, "--save-state would overwrite the input", "in.wav" },
        { "in.wav out.wav --save-state out.wav", 1, "--save-state would overwrite the output", "" },
        { "in.wav out.wav --save-state folder", 1, "is a directory", "" },
        { "in.wav hardlink.wav --overwrite", 1, "would overwrite the input", "in.wav" },
        { "in.wav fifo --overwrite", 1, "not a regular file", "fifo" },
        { "in.wav outdir --overwrite", 1, "is a directory", "outdir" },
        { "folder out.wav", 1, "is a directory", "" },
        { "fifo out.wav", 1, "not a regular file", "fifo" },
        { "zero-channels.wav out.wav", 1, "zero-channels.wav is damaged or unsupported: Channel count is zero", "" },
        { "zero-rate.wav out.wav", 1, "zero-rate.wav is damaged or unsupported", "" },
        { "low-rate.wav out.wav", 1, "sample rate 500 Hz", "" },
        { "seven-bits.wav out.wav", 1, "contradicts itself about the sample layout (Block Align : 0 (should be 1))", "" },
        { "short-comm.aiff out.wav", 1, "short-comm.aiff is damaged or unsupported", "" },
        { "many-channels.aiff out.wav", 1, "many-channels.aiff is damaged or unsupported", "" },
        { "damaged.flac out.wav", 1, "damaged.flac is damaged", "" },
        { "in.wav out.wav --mix " + longValue, 2, "not \"" + std::string (37, '7') + "...\"", "" },
        { "in.wav out.wav --" + longValue, 2, "unknown option \"--" + std::string (35, '7') + "...\"", "" },
        { "short.wav out.wav", 0, "warning: ", "" },
        { "good.aiff out.wav --overwrite", 0, "", "" },
        { "in.wav " + longOut, 0, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        std::string errors;
        file ("out.wav").deleteFile();
        const auto untouched = *c.untouched != 0 ? file (c.untouched) : juce::File();
        const auto kindBefore = untouched.isDirectory() ? 'd' : untouched.existsAsFile() ? 'f'
                                                                                         : '-';
        const auto bytesBefore = untouched.getSize();

        EXPECT_EQ (render (temp, c.commandLine.c_str(), &errors), c.exitCode);
        EXPECT_NE (errors.find (c.message), std::string::npos) << errors;
        EXPECT_LT (errors.size(), 400u) << errors;
        if (c.exitCode != 0)
        {
            EXPECT_FALSE (file ("out.wav").exists());
        }
        if (untouched != juce::File())
        {
            EXPECT_EQ (untouched.isDirectory() ? 'd' : untouched.existsAsFile() ? 'f'
                                                                                : '-',
                       kindBefore);
            EXPECT_EQ (untouched.getSize(), bytesBefore);
        }
    }

    struct stat fifoInfo;
    ASSERT_EQ (stat (file ("fifo").getFullPathName().toRawUTF8(), &fifoInfo), 0);
    EXPECT_TRUE (S_ISFIFO (fifoInfo.st_mode));
    EXPECT_EQ (file ("in.wav").getSize(), inputBytes);
    EXPECT_EQ (readWav (file ("in.wav")).channels[0].size(), 4800u);
    EXPECT_EQ (readWav (temp.folder.getChildFile (juce::String (longOut))).channels[0].size(), 4800u);

    ASSERT_EQ (render (temp, "short.wav out.wav --overwrite"), 0);
    EXPECT_EQ (readWav (file ("out.wav")).channels[0].size(), 4800u); // what is there, not the header's length
    ASSERT_EQ (render (temp, "good.flac out.wav --overwrite"), 0);
    EXPECT_EQ (readWav (file ("out.wav")).channels[0].size(), 48000u);

    juce::Array<juce::File> leftovers;
    temp.folder.findChildFiles (leftovers, juce::File::findFiles, false, "*.partial");
    EXPECT_TRUE (leftovers.isEmpty());
}

namespace
{
    // Audio as the audio library reads it, with the file's format code.
    struct LibraryAudio
    {
        std::vector<std::vector<float>> channels;
        int sampleRate = 0, format = 0;
    };

    LibraryAudio readWithLibrary (const juce::File& file)
    {
        SF_INFO info {};
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (handle == nullptr)
            return {};
        std::vector<float> interleaved;
        std::vector<float> chunk (4096 * (size_t) info.channels);
        for (sf_count_t got; (got = sf_readf_float (handle, chunk.data(), 4096)) > 0;)
            interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + got * info.channels);
        sf_close (handle);

        LibraryAudio audio { std::vector<std::vector<float>> ((size_t) info.channels), info.samplerate, info.format };
        for (size_t i = 0; i < interleaved.size(); ++i)
            audio.channels[i % (size_t) info.channels].push_back (interleaved[i]);
        return audio;
    }

    // False when the library cannot write that format here.
    bool writeWithLibrary (const juce::File& file, int format, int rate, const std::vector<std::vector<float>>& channels)
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = (int) channels.size();
        info.format = format;
        if (sf_format_check (&info) != SF_TRUE)
            return false;
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (handle == nullptr)
            return false;
        std::vector<float> interleaved;
        for (size_t i = 0; i < channels[0].size(); ++i)
            for (const auto& channel : channels)
                interleaved.push_back (channel[i]);
        const auto written = sf_writef_float (handle, interleaved.data(), (sf_count_t) channels[0].size());
        return sf_close (handle) == 0 && written == (sf_count_t) channels[0].size();
    }

    constexpr int toneRate = 48000;
    constexpr double toneHz = 400.0;
    constexpr float toneAmplitude = 0.25f;

    // How far the test tone's level in the middle half of a rendered channel
    // (where a lossy codec's start and end do not count) lies from what the
    // plug-in makes of it at its default settings or with --mix 0: the tone
    // as written, below the clipper's and the limiter's thresholds, raised by
    // the limiter's make-up gain.
    double toneLevelError (const std::vector<float>& channel, int rate)
    {
        const auto quarter = channel.size() / 4;
        const auto amplitude = audio::amplitudeAt (channel.data() + quarter, 2 * quarter, toneHz, rate);
        return audio::toDecibels (amplitude / (toneAmplitude * harness::limiterMakeUp));
    }

    std::string formatName (int format)
    {
        SF_FORMAT_INFO major { format & SF_FORMAT_TYPEMASK, nullptr, nullptr }, subtype { format & SF_FORMAT_SUBMASK, nullptr, nullptr };
        sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, (int) sizeof (major));
        sf_command (nullptr, SFC_GET_FORMAT_INFO, &subtype, (int) sizeof (subtype));
        return std::string (major.name != nullptr ? major.name : "?") + ", " + (subtype.name != nullptr ? subtype.name : "?");
    }
}

// One short file per format the installed library reads and writes, made by
// the library: each renders to a WAV as long as the file, with the tone at
// its expected level.
TEST (RenderTool, EveryFormatTheLibraryReadsRendersAtItsLengthAndLevel)
{
    TempFolder temp;
    const auto tone = audio::sine (toneHz, toneRate, toneRate / 4, toneAmplitude);

    // Each container with the first sample format it takes, then the codecs
    // that share a container with another.
    const int sampleFormats[] = { SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III,
                                  SF_FORMAT_ALAW, SF_FORMAT_ULAW, SF_FORMAT_DPCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8 };
    std::vector<std::pair<int, std::string>> formats { { SF_FORMAT_OGG | SF_FORMAT_OPUS, "opus" }, { SF_FORMAT_CAF | SF_FORMAT_ALAC_24, "caf" } };
    int majorCount = 0;
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majorCount, (int) sizeof (majorCount));
    for (int i = 0; i < majorCount; ++i)
    {
        SF_FORMAT_INFO major { i, nullptr, nullptr };
        sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &major, (int) sizeof (major));
        if (major.format == SF_FORMAT_RAW)
            continue; // headerless: nothing in the file says how to read it
        for (const auto sampleFormat : sampleFormats)
        {
            SF_INFO info { 0, toneRate, 1, major.format | sampleFormat, 0, 0 };
            if (sf_format_check (&info) == SF_TRUE)
            {
                formats.emplace_back (info.format, major.extension);
                break;
            }
        }
    }
    ASSERT_GE (formats.size(), 20u) << "WAV, AIFF, FLAC, Ogg, MP3 and the rest";

    for (size_t i = 0; i < formats.size(); ++i)
    {
        const auto& [format, extension] = formats[i];
        SCOPED_TRACE (formatName (format));
        const auto name = "in-" + std::to_string (i) + "." + extension;
        ASSERT_TRUE (writeWithLibrary (temp.folder.getChildFile (name), format, toneRate, { tone }));
        const auto decoded = readWithLibrary (temp.folder.getChildFile (name));
        ASSERT_EQ (decoded.channels.size(), 1u);

        std::string errors;
        ASSERT_EQ (render (temp, (name + " out.wav --mix 0 --overwrite").c_str(), &errors), 0) << errors;
        const auto output = readWav (temp.folder.getChildFile ("out.wav"));
        ASSERT_EQ (output.channels.size(), 1u);
        EXPECT_EQ (output.sampleRate, decoded.sampleRate) << "some formats store only a few rates";
        EXPECT_EQ (output.channels[0].size(), decoded.channels[0].size());
        EXPECT_EQ (output.channels[0].size(), tone.size());
        EXPECT_NEAR (toneLevelError (output.channels[0], toneRate), 0.0, 0.5) << "measured at the rate the tone was made at";
    }
}

// OUT's extension names its format; the bit depth options apply where the
// format has a choice. What cannot be written is refused before anything is.
TEST (RenderTool, OutputFormatFollowsTheExtension)
{
    TempFolder temp;
    const auto tone = audio::sine (toneHz, toneRate, toneRate / 2, toneAmplitude);
    writeWav (temp.folder.getChildFile ("in.wav"), { tone, tone });
    const auto sine44k = audio::sine (toneHz, 44100.0, 22050, toneAmplitude);
    writeWav (temp.folder.getChildFile ("in44k.wav"), { sine44k }, 44100.0);

    struct Case
    {
        const char* output;
        const char* options;
        std::vector<int> containers; // any of these
        int samples;
    };
    const Case cases[] = {
        { "out.wav", "", { SF_FORMAT_WAV, SF_FORMAT_WAVEX }, SF_FORMAT_PCM_24 },
        { "out.wav", "--float", { SF_FORMAT_WAV, SF_FORMAT_WAVEX }, SF_FORMAT_FLOAT },
        { "out.w64", "", { SF_FORMAT_W64 }, SF_FORMAT_PCM_24 },
        { "out.caf", "--float", { SF_FORMAT_CAF }, SF_FORMAT_FLOAT },
        { "out.aiff", "", { SF_FORMAT_AIFF }, SF_FORMAT_PCM_24 },
        { "OUT.AIF", "--float", { SF_FORMAT_AIFF }, SF_FORMAT_FLOAT },
        { "out.flac", "", { SF_FORMAT_FLAC }, SF_FORMAT_PCM_24 },
        { "out.ogg", "", { SF_FORMAT_OGG }, SF_FORMAT_VORBIS },
        { "out.oga", "--float", { SF_FORMAT_OGG }, SF_FORMAT_VORBIS },
        { "out.opus", "", { SF_FORMAT_OGG }, SF_FORMAT_OPUS },
        { "out.mp3", "--float", { SF_FORMAT_MPEG }, SF_FORMAT_MPEG_LAYER_III },
    };
    for (const auto& c : cases)
    {
        const auto commandLine = std::string ("in.wav ") + c.output + " " + c.options;
        SCOPED_TRACE (commandLine);
        std::string errors;
        ASSERT_EQ (render (temp, commandLine.c_str(), &errors), 0) << errors;
        const auto output = readWithLibrary (temp.folder.getChildFile (c.output));
        EXPECT_NE (std::find (c.containers.begin(), c.containers.end(), output.format & SF_FORMAT_TYPEMASK), c.containers.end())
            << formatName (output.format);
        EXPECT_EQ (output.format & SF_FORMAT_SUBMASK, c.samples) << formatName (output.format);
        EXPECT_EQ (output.sampleRate, toneRate);
        ASSERT_EQ (output.channels.size(), 2u);
        for (const auto& channel : output.channels)
        {
            EXPECT_EQ (channel.size(), tone.size());
            EXPECT_NEAR (toneLevelError (channel, toneRate), 0.0, 0.5);
        }
        temp.folder.getChildFile (c.output).deleteFile();
    }

    struct Refusal
    {
        const char* commandLine;
        const char* output;
        std::vector<std::string> messageParts;
    };
    const Refusal refusals[] = {
        { "in.wav out.xyz", "out.xyz", { "out.xyz", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".mp3" } },
        { "in.wav out", "out", { "give OUT the extension", ".wav" } },
        { "in.wav out.flac --float", "out.flac", { "--float: FLAC holds integer samples only" } },
        { "in44k.wav out.opus", "out.opus", { "as Opus", "48000" } },
    };
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.commandLine);
        std::string errors;
        EXPECT_EQ (render (temp, refusal.commandLine, &errors), 1);
        for (const auto& part : refusal.messageParts)
            EXPECT_NE (errors.find (part), std::string::npos) << errors;
        EXPECT_FALSE (temp.folder.getChildFile (refusal.output).exists());
    }

    juce::Array<juce::File> leftovers;
    temp.folder.findChildFiles (leftovers, juce::File::findFiles, false, "*.partial");
    EXPECT_TRUE (leftovers.isEmpty());
}

// One damaged file per container family, damaged as files are: cut short by
// an interrupted copy, or with bytes overwritten in the middle. A file whose
// tail is missing renders what it holds, with a warning; one whose decoder
// stops or skips audio in the middle is refused, since the rest would be lost.
TEST (RenderTool, DamagedFileOfEachContainerFamily)
{
    TempFolder temp;
    const auto noise = audio::noiseBursts (toneRate, { 0 }, toneRate, 5, 0.2f);
    const auto tone = audio::sine (toneHz, toneRate, toneRate, toneAmplitude);
    std::vector<float> signal (tone.size());
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = tone[i] + noise[i];

    enum class Damage
    {
        cutAt60Percent,
        overwrittenInTheMiddle
    };
    struct Case
    {
        const char* name;
        int format;
        Damage damage;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        { "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::cutAt60Percent, 0, "does not match its header" },
        { "cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, Damage::cutAt60Percent, 0, "does not match its header" },
        { "cut.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, Damage::cutAt60Percent, 0, "does not match its header" },
        { "cut.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, Damage::cutAt60Percent, 1, "cut.caf is damaged or unsupported" },
        { "damaged.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Damage::overwrittenInTheMiddle, 1, "damaged.flac is damaged" },
        { "cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Damage::cutAt60Percent, 1, "cut.flac is damaged" },
        { "damaged.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Damage::overwrittenInTheMiddle, 1, "part of its audio cannot be decoded" },
        { "cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Damage::cutAt60Percent, 0, "does not match its header" },
        { "damaged.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, Damage::overwrittenInTheMiddle, 1, "damaged.opus is damaged" },
        { "cut.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Damage::cutAt60Percent, 0, "does not match its header" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (writeWithLibrary (file, c.format, toneRate, { signal, signal }));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        if (c.damage == Damage::cutAt60Percent)
            bytes.setSize (bytes.getSize() * 6 / 10);
        else
            for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
                static_cast<char*> (bytes.getData())[i] ^= 0x5a;
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        std::string errors;
        const auto out = temp.folder.getChildFile ("out.wav");
        out.deleteFile();
        EXPECT_EQ (render (temp, (std::string (c.name) + " out.wav").c_str(), &errors), c.exitCode);
        EXPECT_NE (errors.find (c.message), std::string::npos) << errors;
        EXPECT_EQ (file.getSize(), (juce::int64) bytes.getSize()) << "the input is left as it was";
        if (c.exitCode != 0)
        {
            EXPECT_FALSE (out.exists());
            continue;
        }

        // As long as what the library decodes from what is left, which is
        // shorter than the whole and the start of it.
        const auto held = readWithLibrary (file).channels;
        const auto output = readWav (out).channels;
        ASSERT_EQ (output.size(), 2u);
        EXPECT_EQ (output[0].size(), held[0].size());
        EXPECT_LT (output[0].size(), signal.size());
        EXPECT_GT (output[0].size(), signal.size() / 3);
    }

    juce::Array<juce::File> leftovers;
    temp.folder.findChildFiles (leftovers, juce::File::findFiles, false, "*.partial");
    EXPECT_TRUE (leftovers.isEmpty());
}
