/*
 * Tests the command-line renderer both through its functions and as a child process. The tests
 * cover option parsing, the output's length, alignment and level, the formats it reads and writes,
 * how it refuses damaged inputs and risky paths, Ogg page checks, and how it commits or drops its
 * output under signals, umasks and filesystems without links. Helpers read and write every file
 * through libsndfile and build WAV and AIFF headers byte by byte. render() calls
 * parseRenderOptions then runRender in-process, while RenderProcess spawns the built tool when a
 * test needs a real process, its exit status or signals.
 */
#include "AudioMeasurements.h"
#include "ContainerCheck.h"
#include "ParamIDs.h"
#include "ProcessorHarness.h"
#include "Renderer.h"
#include "SoundFileReader.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Trims the text, splits it on spaces and keeps double-quoted text together, so an argument
    // with a space in it must be quoted.
    juce::StringArray split (const char* commandLine) { return juce::StringArray::fromTokens (juce::String (commandLine).trim(), " ", "\""); }

    // Every file these tests read or write goes through the audio library the
    // renderer uses, and no other.
    struct LibraryAudio
    {
        // The channels are de-interleaved. sampleRate and format are libsndfile's SF_INFO values,
        // left at zero when the file cannot be opened.
        std::vector<std::vector<float>> channels;
        int sampleRate = 0, format = 0;
    };

    LibraryAudio readWithLibrary (const juce::File& file)
    {
        SF_INFO info {};
        // A failed open returns an empty LibraryAudio, so a caller that indexes channels[0] needs
        // the file to open.
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (handle == nullptr)
            return {};
        std::vector<float> interleaved;
        std::vector<float> chunk (4096 * (size_t) info.channels);
        // Reads 4096 frames at a time. got counts frames, so got * channels floats are kept from
        // each chunk: 8192 floats for a full stereo chunk.
        for (sf_count_t got; (got = sf_readf_float (handle, chunk.data(), 4096)) > 0;)
            interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + got * info.channels);
        sf_close (handle);

        LibraryAudio audio { std::vector<std::vector<float>> ((size_t) info.channels), info.samplerate, info.format };
        // Sample i goes to channel i modulo the channel count; for stereo, even indexes go to
        // channel 0 and odd ones to channel 1.
        for (size_t i = 0; i < interleaved.size(); ++i)
            audio.channels[i % (size_t) info.channels].push_back (interleaved[i]);
        return audio;
    }

    // False when the library cannot write that format here. Tags the format
    // cannot hold are left out.
    bool writeWithLibrary (const juce::File& file, int format, int rate, const std::vector<std::vector<float>>& channels,
                           const std::vector<std::pair<int, std::string>>& tags = {})
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = (int) channels.size();
        info.format = format;
        // A format libsndfile cannot write is turned away here, before sf_open is tried.
        if (sf_format_check (&info) != SF_TRUE)
            return false;
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (handle == nullptr)
            return false;
        // The results of sf_set_string are ignored, which is how tags a format cannot hold are
        // dropped.
        for (const auto& [kind, text] : tags)
            sf_set_string (handle, kind, text.c_str());
        std::vector<float> interleaved;
        // Interleaves frame by frame for channel 0's length, so every channel needs at least that
        // many samples.
        for (size_t i = 0; i < channels[0].size(); ++i)
            for (const auto& channel : channels)
                interleaved.push_back (channel[i]);
        const auto written = sf_writef_float (handle, interleaved.data(), (sf_count_t) channels[0].size());
        // Success needs a clean close as well as every frame written.
        return sf_close (handle) == 0 && written == (sf_count_t) channels[0].size();
    }

    void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, int rate = 48000)
    {
        // ASSERT inside a void helper returns only from the helper on failure, and the calling
        // test carries on.
        ASSERT_TRUE (writeWithLibrary (file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels));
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
        // Standard output is collected but discarded; only the error stream goes back to the
        // caller.
        const int code = runRender (parsed.options, out, err, false);
        if (errors != nullptr)
            *errors = err.str();
        return code;
    }

    // Temporary files end in .partial, so any such file left in the folder shows a render did not
    // clean up.
    juce::Array<juce::File> leftovers (const TempFolder& temp) { return temp.folder.findChildFiles (juce::File::findFiles, false, "*.partial"); }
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
    // Each good case names the parameter ID the option sets and the value it must hold. --octaves
    // maps none, -1 and -1&-2 to choices 0, 1 and 2, and also takes 2. The bad cases cover
    // out-of-range numbers, a non-number, NaN, the overflowing 1e999, hex, a comma decimal, a
    // missing value, a zero or fractional block size, an unknown option and a missing OUT.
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
        { "in.wav out.wav --mix nan", false, "", 0.0f },
        { "in.wav out.wav --mix 1e999", false, "", 0.0f },
        { "in.wav out.wav --drive 0x1A", false, "", 0.0f },
        { "in.wav out.wav --drive 4,5", false, "", 0.0f },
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
            // parameters.at throws when the option stored no such ID, which gtest reports as a
            // failure.
            EXPECT_FLOAT_EQ (parsed.options.parameters.at (c.id), c.value);
        }
    }

    // The message for an out-of-range value must quote the accepted range.
    const auto outOfRange = parseRenderOptions (split ("a.wav b.wav --mix 120"), {});
    EXPECT_TRUE (outOfRange.error.contains ("0 to 100")) << outOfRange.error;
    // The help text must mention --hp-freq and a default of 80.
    EXPECT_TRUE (renderHelpText().contains ("--hp-freq") && renderHelpText().contains ("default 80"));
}

TEST (RenderTool, OutputHasTheInputsLengthAndLinesUpWithIt)
{
    TempFolder temp;
    // 30000 samples of noise bursts, used for both the mono and the stereo input.
    const auto noise = audio::noiseBursts (30000, { 2000, 15000 }, 5000, 4, 0.1f);
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        writeWav (temp.folder.getChildFile ("in.wav"), std::vector<std::vector<float>> ((size_t) channels, noise));
        // --mix 0 keeps the output close enough to the input for the correlation to find their
        // offset.
        ASSERT_EQ (render (temp, "in.wav out.wav --mix 0 --overwrite"), 0);
        const auto output = readWithLibrary (temp.folder.getChildFile ("out.wav")).channels;
        ASSERT_EQ ((int) output.size(), channels);
        EXPECT_EQ (output[0].size(), noise.size());
        // By default the latency is trimmed, so the output is as long as the input and the
        // correlation peaks within one sample of lag 0.
        EXPECT_NEAR ((double) audio::correlationPeakLag (noise, output[0], 50), 0.0, 1.0);
    }

    ASSERT_EQ (render (temp, "in.wav raw.wav --mix 0 --keep-latency"), 0);
    const auto raw = readWithLibrary (temp.folder.getChildFile ("raw.wav")).channels;
    // With --keep-latency, the file is longer by exactly the latency, and the correlation peak
    // sits at that extra length. The search reaches 8000 samples of lag to cover it.
    EXPECT_GT (raw[0].size(), noise.size());
    EXPECT_NEAR ((double) audio::correlationPeakLag (noise, raw[0], 8000), (double) (raw[0].size() - noise.size()), 1.0) << "the latency, kept";
}

TEST (RenderTool, ErrorsLeaveNoOutputAndFail)
{
    TempFolder temp;
    const auto tone = audio::sine (110.0, 48000.0, 4800);
    writeWav (temp.folder.getChildFile ("in.wav"), { tone });
    // Three channels, which the renderer refuses.
    writeWav (temp.folder.getChildFile ("surround.wav"), { tone, tone, tone });
    temp.folder.getChildFile ("text.wav").replaceWithText ("not audio");
    temp.folder.getChildFile ("existing.wav").replaceWithText ("keep me");

    struct Case
    {
        const char* commandLine;
        const char* output;
    };
    // Each command must fail and print a message, and the output it names, if any, must not exist
    // afterwards. Rendering onto the input names no output; in.wav's survival is checked after the
    // loop.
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

    // Without --overwrite, an existing file is refused and its text stays as it was.
    EXPECT_NE (render (temp, "in.wav existing.wav"), 0);
    EXPECT_EQ (temp.folder.getChildFile ("existing.wav").loadFileAsString(), "keep me");
    EXPECT_EQ (readWithLibrary (temp.folder.getChildFile ("in.wav")).channels[0].size(), tone.size());

    // No failed render leaves a .partial file behind.
    EXPECT_TRUE (leftovers (temp).isEmpty());
}

TEST (RenderTool, SavedStateGivesTheSameOutputAsTheOptions)
{
    TempFolder temp;
    writeWav (temp.folder.getChildFile ("in.wav"), { audio::noiseBursts (20000, { 1000 }, 8000, 9, 0.2f) });

    // --save-state writes the settings that made a.wav. Loading them with --state must give
    // exactly the same samples.
    ASSERT_EQ (render (temp, "in.wav a.wav --drive 40 --octaves -1 --mix 70 --hp-freq 120 --save-state s.bin"), 0);
    ASSERT_EQ (render (temp, "in.wav b.wav --state s.bin"), 0);
    EXPECT_EQ (readWithLibrary (temp.folder.getChildFile ("a.wav")).channels, readWithLibrary (temp.folder.getChildFile ("b.wav")).channels);
}

namespace
{
    // Writes the low `bytes` bytes of value, least significant first: littleEndian(48000, 4) gives
    // 0x80 0xBB 0x00 0x00.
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
        // Reverses the little-endian bytes, so bigEndian(48000, 4) gives 0x00 0x00 0xBB 0x80.
        return { text.rbegin(), text.rend() };
    }

    // A 16-bit tone of the given frames, interleaved, in either byte order.
    std::string toneSamples (int channels, int frames, bool bigEndianSamples)
    {
        std::string data;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
            {
                // The cast through int16_t and uint16_t keeps a negative sample's two's-complement
                // bits in the low 16 bits: -1 becomes 0xFFFF.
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
        // blockAlign is bytes per frame from the header's own fields: 2 for one 16-bit channel.
        // With 7 bits it truncates to 0, so seven-bits.wav's header disagrees with its bit depth.
        const auto blockAlign = h.channels * h.bitsPerSample / 8;
        // The samples written are 16-bit whatever bitsPerSample says, for at most two channels. A
        // header claiming zero channels therefore carries no data.
        const auto data = toneSamples ((int) std::min (h.channels, 2u), h.frames, false);
        // declaredDataBytes replaces only the data chunk's size field; the RIFF size still counts
        // the real data. short.wav thus claims 1000000000 bytes but holds 9600.
        const auto declared = h.declaredDataBytes < 0 ? (uint32_t) data.size() : (uint32_t) h.declaredDataBytes;
        // The fmt chunk holds PCM format 1, channels, rate, bytes per second (rate × blockAlign),
        // blockAlign and bits: 16 bytes.
        const auto fmt = littleEndian (1, 2) + littleEndian (h.channels, 2) + littleEndian (h.sampleRate, 4)
                         + littleEndian (h.sampleRate * blockAlign, 4) + littleEndian (blockAlign, 2) + littleEndian (h.bitsPerSample, 2);
        // The RIFF size counts WAVE, the fmt chunk with its 8-byte header and the data chunk with
        // its own. For the defaults that is 4 + 8 + 16 + 8 + 9600 = 9636.
        return "RIFF" + littleEndian ((uint32_t) (4 + 8 + fmt.size() + 8 + data.size()), 4) + "WAVE"
               + "fmt " + littleEndian ((uint32_t) fmt.size(), 4) + fmt + "data" + littleEndian (declared, 4) + data;
    }

    // An AIFF of 16-bit mono at 48 kHz whose COMM chunk may be cut short.
    std::string aiffBytes (uint32_t commBytes, uint32_t channels = 1)
    {
        const int frames = 4800;
        // COMM holds channels, frame count and bit depth, then the rate as AIFF's 80-bit extended
        // number: exponent 16383 + 15 and a mantissa whose top bits are 48000, which reads back as
        // 48000. The chunk is 18 bytes in all.
        std::string comm = bigEndian (channels, 2) + bigEndian ((uint32_t) frames, 4) + bigEndian (16, 2)
                           + bigEndian (16383 + 15, 2) + bigEndian (48000u << 16, 4) + bigEndian (0, 4);
        // Cutting to commBytes shortens the chunk, and its size field says commBytes too;
        // aiffBytes(2) keeps only the channel count.
        comm.resize (commBytes);
        // SSND starts with offset and block size, both 0, then the big-endian samples.
        const auto sound = bigEndian (0, 4) + bigEndian (0, 4) + toneSamples (1, frames, true);
        // Chunks are padded to an even length, so an odd commBytes gets one zero byte that the
        // size field does not count.
        const auto chunks = "COMM" + bigEndian (commBytes, 4) + comm + (commBytes % 2 != 0 ? std::string (1, '\0') : "")
                            + "SSND" + bigEndian ((uint32_t) sound.size(), 4) + sound;
        // FORM's size counts the AIFF type and every chunk after it.
        return "FORM" + bigEndian ((uint32_t) (4 + chunks.size()), 4) + "AIFF" + chunks;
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
    // A FIFO, a hard link and a symbolic link to in.wav, and a link to nothing, give paths that
    // are not plain files.
    ASSERT_EQ (mkfifo (file ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hardlink.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("in.wav", file ("symlink.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("nowhere.wav", file ("dangling.wav").getFullPathName().toRawUTF8()), 0);

    // short.wav's data chunk claims far more than it holds; huge-header.wav claims 0xffffff00
    // bytes, which the messages show as 4294967040.
    writeBytes (file ("short.wav"), wavBytes ({ 1, 48000, 16, 4800, 1000000000 }));
    writeBytes (file ("huge-header.wav"), wavBytes ({ 1, 48000, 16, 4800, 0xffffff00 }));
    file ("garbage.bin").replaceWithText ("VC2! not a state at all, just text a user picked by mistake");
    // 2 << 20 is 2 MiB of zeros, for a state file larger than the renderer reads.
    juce::MemoryBlock big (2 << 20, true);
    file ("big.bin").replaceWithData (big.getData(), big.getSize());
    writeBytes (file ("zero-channels.wav"), wavBytes ({ 0, 48000, 16, 4800, -1 }));
    writeBytes (file ("zero-rate.wav"), wavBytes ({ 1, 0, 16, 4800, -1 }));
    writeBytes (file ("low-rate.wav"), wavBytes ({ 1, 500, 16, 4800, -1 }));
    writeBytes (file ("seven-bits.wav"), wavBytes ({ 1, 48000, 7, 4800, -1 }));
    writeBytes (file ("good.aiff"), aiffBytes (18));
    writeBytes (file ("short-comm.aiff"), aiffBytes (2));
    // 65535 is the largest count the 16-bit channel field holds.
    writeBytes (file ("many-channels.aiff"), aiffBytes (18, 65535));

    ASSERT_TRUE (writeWithLibrary (file ("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000,
                                   { audio::noiseBursts (48000, { 0 }, 48000, 3, 0.3f) }));
    juce::MemoryBlock flacBytes;
    file ("good.flac").loadFileAsData (flacBytes);
    // Flips bits in 64 bytes at the middle of a valid FLAC file.
    for (size_t i = flacBytes.getSize() / 2; i < flacBytes.getSize() / 2 + 64; ++i)
        static_cast<char*> (flacBytes.getData())[i] ^= 0x5a;
    file ("damaged.flac").replaceWithData (flacBytes.getData(), flacBytes.getSize());

    // 250 characters plus .wav make a 254-character name, within the common 255-byte limit for a
    // file name.
    const std::string longName (254 - 4, 'n');
    const auto longOut = longName + ".wav";
    // A 300-digit value and option name check that messages cut quoted text short: 37 and 35
    // characters, then an ellipsis.
    const std::string longValue (300, '7');

    struct Case
    {
        std::string commandLine;
        int exitCode;
        std::string message; // a part of what is printed on the error stream
        const char* untouched; // a file that must keep its kind and content, or nothing
    };
    // Exit code 1 refuses a file or path, 2 is a bad option, and 0 renders, sometimes with a
    // warning. untouched names a file whose kind and size must be the same afterwards. /dev/zero
    // and the folder are refused as state files that are not regular files. The links that lead to
    // in.wav are refused as overwriting the input.
    const Case cases[] = {
        { "in.wav out.wav --save-state in.wav", 1, "--save-state would overwrite the input", "in.wav" },
        { "in.wav out.wav --save-state out.wav", 1, "--save-state would overwrite the output", "" },
        { "in.wav out.wav --save-state folder", 1, "is a directory", "" },
        { "in.wav out.wav --save-state no-such-folder/s.bin", 1, "--save-state: cannot write", "" },
        { "in.wav out.wav --state garbage.bin", 1, "garbage.bin is not a Quillfen state", "garbage.bin" },
        { "in.wav out.wav --state /dev/zero", 1, "--state: /dev/zero is not a regular file", "" },
        { "in.wav out.wav --state big.bin", 1, "big.bin is not a state file: larger than", "big.bin" },
        { "in.wav out.wav --state missing.bin", 1, "missing.bin does not exist", "" },
        { "in.wav out.wav --state folder", 1, "folder is not a regular file", "" },
        { "in.wav hardlink.wav --overwrite", 1, "would overwrite the input", "in.wav" },
        { "in.wav symlink.wav --overwrite", 1, "would overwrite the input", "in.wav" },
        { "in.wav dangling.wav --overwrite", 1, "dangling.wav is a symbolic link to a file that cannot be reached", "" },
        { "in.wav dangling.wav", 1, "dangling.wav exists (pass --overwrite to replace it)", "" },
        { "in.wav fifo --overwrite", 1, "not a regular file", "fifo" },
        { "in.wav outdir --overwrite", 1, "is a directory", "outdir" },
        { "folder out.wav", 1, "is a directory", "" },
        { "fifo out.wav", 1, "not a regular file", "fifo" },
        { "zero-channels.wav out.wav", 1, "zero-channels.wav is damaged or unsupported: Channel count is zero", "" },
        { "zero-rate.wav out.wav", 1, "zero-rate.wav is damaged or unsupported", "" },
        { "low-rate.wav out.wav", 1, "sample rate 500 Hz", "" },
        { "seven-bits.wav out.wav", 1, "seven-bits.wav is damaged: its header contradicts itself about the sample layout", "" },
        { "short-comm.aiff out.wav", 1, "short-comm.aiff is damaged or unsupported", "" },
        { "many-channels.aiff out.wav", 1, "many-channels.aiff is damaged or unsupported", "" },
        { "damaged.flac out.wav", 1, "damaged.flac is damaged", "" },
        { "in.wav out.wav --mix " + longValue, 2, "not \"" + std::string (37, '7') + "...\"", "" },
        { "in.wav out.wav --" + longValue, 2, "unknown option \"--" + std::string (35, '7') + "...\"", "" },
        { "short.wav out.wav", 0, "warning: ", "" },
        { "huge-header.wav out.aiff --overwrite", 0, "huge-header.wav is cut short (its audio chunk announces 4294967040 bytes", "" },
        { "good.aiff out.wav --overwrite", 0, "", "" },
        { "in.wav " + longOut, 0, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        std::string errors;
        // out.wav is deleted first, so one left by an earlier case cannot make the no-output check
        // pass or fail by mistake.
        file ("out.wav").deleteFile();
        // Kind is d, f or -. The FIFO counts as f here, so after the loop stat checks that it is
        // still a FIFO.
        const auto untouched = *c.untouched != 0 ? file (c.untouched) : juce::File();
        const auto kindBefore = untouched.isDirectory() ? 'd' : untouched.existsAsFile() ? 'f'
                                                                                         : '-';
        const auto bytesBefore = untouched.getSize();

        EXPECT_EQ (render (temp, c.commandLine.c_str(), &errors), c.exitCode);
        // An empty message is found in any error text, so for the clean cases this check always
        // passes.
        EXPECT_NE (errors.find (c.message), std::string::npos) << errors;
        // Messages must stay under 400 bytes, even for the long names and values.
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
    EXPECT_EQ (readWithLibrary (file ("in.wav")).channels[0].size(), 4800u);
    EXPECT_EQ (readWithLibrary (temp.folder.getChildFile (juce::String (longOut))).channels[0].size(), 4800u);

    // short.wav renders the 4800 frames it holds, not the 500000000 frames its header announces.
    ASSERT_EQ (render (temp, "short.wav out.wav --overwrite"), 0);
    EXPECT_EQ (readWithLibrary (file ("out.wav")).channels[0].size(), 4800u); // what is there, not the header's length
    ASSERT_EQ (render (temp, "good.flac out.wav --overwrite"), 0);
    // good.flac, the undamaged copy, renders all 48000 frames.
    EXPECT_EQ (readWithLibrary (file ("out.wav")).channels[0].size(), 48000u);

    EXPECT_TRUE (leftovers (temp).isEmpty());
}

namespace
{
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
        // Measures over the middle half: from a quarter of the way in, for half the length;
        // samples 3000 to 9000 of a 12000-sample channel, for example.
        const auto quarter = channel.size() / 4;
        const auto amplitude = audio::amplitudeAt (channel.data() + quarter, 2 * quarter, toneHz, rate);
        // 0 dB means the level equals the written amplitude times the limiter's make-up gain.
        return audio::toDecibels (amplitude / (toneAmplitude * harness::limiterMakeUp));
    }

    std::string formatName (int format)
    {
        // Splits the format into its container (TYPEMASK) and sample format (SUBMASK) and asks
        // libsndfile for each name, writing ? for a name it does not give.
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
    // A quarter of a second: 12000 samples at 48 kHz.
    const auto tone = audio::sine (toneHz, toneRate, toneRate / 4, toneAmplitude);

    // Each container with the first sample format it takes, then the codecs
    // that share a container with another.
    const int sampleFormats[] = { SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III,
                                  SF_FORMAT_ALAW, SF_FORMAT_ULAW, SF_FORMAT_DPCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8 };
    // Opus and ALAC in CAF are added by hand. The search below keeps only the first sample format
    // a container accepts, and Ogg and CAF each accept an earlier one.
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
            // SF_INFO's fields in order: frames, samplerate, channels, format, sections, seekable.
            SF_INFO info { 0, toneRate, 1, major.format | sampleFormat, 0, 0 };
            if (sf_format_check (&info) == SF_TRUE)
            {
                // break keeps only the first accepted sample format for each container, in the
                // order of sampleFormats.
                formats.emplace_back (info.format, major.extension);
                break;
            }
        }
    }
    // Fewer than 20 formats fails here, so a libsndfile with few formats is noticed rather than
    // tested lightly.
    ASSERT_GE (formats.size(), 20u) << "WAV, AIFF, FLAC, Ogg, MP3 and the rest";

    for (size_t i = 0; i < formats.size(); ++i)
    {
        const auto& [format, extension] = formats[i];
        SCOPED_TRACE (formatName (format));
        const auto name = "in-" + std::to_string (i) + "." + extension;
        ASSERT_TRUE (writeWithLibrary (temp.folder.getChildFile (name), format, toneRate, { tone }));
        // The output must match the decoded file's rate and length, and its length must also equal
        // the tone's 12000 samples.
        const auto decoded = readWithLibrary (temp.folder.getChildFile (name));
        ASSERT_EQ (decoded.channels.size(), 1u);

        std::string errors;
        ASSERT_EQ (render (temp, (name + " out.wav --mix 0 --overwrite").c_str(), &errors), 0) << errors;
        const auto output = readWithLibrary (temp.folder.getChildFile ("out.wav"));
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
    // A 44.1 kHz input for the Opus refusal and a 384 kHz input for the Ogg Vorbis one below.
    const auto sine44k = audio::sine (toneHz, 44100.0, 22050, toneAmplitude);
    writeWav (temp.folder.getChildFile ("in44k.wav"), { sine44k }, 44100);
    writeWav (temp.folder.getChildFile ("in384k.wav"), { audio::sine (toneHz, 384000.0, 38400, toneAmplitude) }, 384000);

    struct Case
    {
        const char* output;
        const char* options;
        std::vector<int> containers; // any of these
        int samples;
    };
    // Integer formats get 24-bit samples by default, and --float asks for floats. Lossy formats
    // keep their codec under --float, as out.oga and out.mp3 show. OUT.AIF shows the extension is
    // matched whatever its case.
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
        // A WAV output passes as plain WAV or WAVEX.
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
        // Each output is deleted so the next case does not meet an existing OUT.
        temp.folder.getChildFile (c.output).deleteFile();
    }

    struct Refusal
    {
        const char* commandLine;
        const char* output;
        std::vector<std::string> messageParts;
    };
    // Each refusal exits with 1, names what cannot be done, and leaves no output file.
    const Refusal refusals[] = {
        { "in.wav out.xyz", "out.xyz", { "out.xyz", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".mp3" } },
        { "in.wav out", "out", { "give OUT the extension", ".wav" } },
        { "in.wav out.flac --float", "out.flac", { "--float: FLAC holds integer samples only" } },
        { "in44k.wav out.opus", "out.opus", { "as Opus", "48000" } },
        { "in384k.wav out.ogg", "out.ogg", { "as Ogg Vorbis" } }, // the encoder refuses the rate only when it writes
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

    EXPECT_TRUE (leftovers (temp).isEmpty());
}

// Every container a musician is likely to hand over, with and without tags,
// whole, with bytes overwritten in the middle and cut short. Tags are text
// of any words and length: they never decide. A file whose end is missing
// renders what it holds with a warning; one whose decoder would skip audio in
// the middle, moving the rest earlier, is refused; damage inside plain
// samples (or that an MP3 decoder conceals) cannot be told from audio.
TEST (RenderTool, ContainersTagsAndDamageTable)
{
    TempFolder temp;
    // Two seconds, 96000 samples, of tone plus noise.
    const auto length = (size_t) toneRate * 2;
    const auto noise = audio::noiseBursts (length, { 0 }, length, 5, 0.2f);
    const auto tone = audio::sine (toneHz, toneRate, length, toneAmplitude);
    std::vector<float> signal (length);
    for (size_t i = 0; i < length; ++i)
        signal[i] = tone[i] + noise[i];

    enum class Outcome
    {
        clean,
        warning,
        cleanOrWarning, // as the overwritten bytes fall: its decoder skips a frame, or conceals the damage
        refused
    };
    struct Container
    {
        const char* extension;
        int format;
        Outcome hole, cut;
    };
    // hole and cut give each container's expected outcome for 64 bytes flipped in the middle and
    // for the last fifth removed; a whole file must render cleanly.
    const Container containers[] = {
        { "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Outcome::clean, Outcome::warning },
        { "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, Outcome::clean, Outcome::warning },
        { "w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, Outcome::clean, Outcome::warning },
        { "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, Outcome::clean, Outcome::refused }, // the library cannot open it
        { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Outcome::refused, Outcome::refused }, // its decoder cannot tell the two apart
        { "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Outcome::refused, Outcome::warning },
        { "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, Outcome::refused, Outcome::warning },
        { "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Outcome::cleanOrWarning, Outcome::warning },
    };

    // Repeats one sentence to at least 6000 characters, for a comment tag several kilobytes long.
    std::string severalKilobytes;
    while (severalKilobytes.size() < 6000)
        severalKilobytes += "Recorded live; the bass should be louder, the hole in the mix is corrupt. ";
    const std::pair<const char*, std::vector<std::pair<int, std::string>>> tagSets[] = {
        { "no tags", {} },
        { "a title", { { SF_STR_TITLE, "Hole in the Corrupt Tape (should be truncated)" }, { SF_STR_ARTIST, "The Holes" } } },
        { "long comments", { { SF_STR_TITLE, "Take 3" }, { SF_STR_COMMENT, severalKilobytes } } },
    };

    enum class Condition
    {
        whole,
        hole,
        cut
    };
    const std::pair<Condition, const char*> conditions[] = { { Condition::whole, "whole" }, { Condition::hole, "hole" }, { Condition::cut, "cut" } };

    const auto out = temp.folder.getChildFile ("out.wav");
    for (const auto& container : containers)
        for (size_t tagSet = 0; tagSet < std::size (tagSets); ++tagSet)
            for (const auto& [condition, conditionName] : conditions)
            {
                const auto& [tagName, tags] = tagSets[tagSet];
                // Names such as hole-2.mp3 give every combination its own file: 8 containers × 3
                // tag sets × 3 conditions make 72 renders.
                const auto name = std::string (conditionName) + "-" + std::to_string (tagSet) + "." + container.extension;
                SCOPED_TRACE (name + ", " + tagName);
                const auto file = temp.folder.getChildFile (name);
                ASSERT_TRUE (writeWithLibrary (file, container.format, toneRate, { signal }, tags));
                juce::MemoryBlock bytes;
                ASSERT_TRUE (file.loadFileAsData (bytes));
                // Keeps the first 80% of the bytes: 100000 bytes become 80000.
                if (condition == Condition::cut)
                    bytes.setSize (bytes.getSize() * 8 / 10);
                // Flips bits in the 64 bytes from the middle on, keeping the length.
                if (condition == Condition::hole)
                    for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
                        static_cast<char*> (bytes.getData())[i] ^= 0x5a;
                ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

                // Clean for a whole file, otherwise the container's entry for a hole or a cut.
                const auto expected = condition == Condition::whole ? Outcome::clean : condition == Condition::hole ? container.hole
                                                                                                                    : container.cut;
                std::string errors;
                out.deleteFile();
                const int code = render (temp, (name + " out.wav").c_str(), &errors);
                // The input must keep the size the test gave it, damaged or cut.
                EXPECT_EQ (file.getSize(), (juce::int64) bytes.getSize()) << "the input is left as it was";
                if (expected == Outcome::refused)
                {
                    EXPECT_EQ (code, 1);
                    EXPECT_NE (errors.find (name), std::string::npos) << errors;
                    EXPECT_FALSE (out.exists());
                    // A refusal leaves no output to measure, so the remaining checks are skipped.
                    continue;
                }

                ASSERT_EQ (code, 0) << errors;
                // A warning must open the error stream and name the input by its full path,
                // followed by a space.
                const auto warning = "quillfen-render: warning: " + file.getFullPathName().toStdString() + " ";
                if (expected == Outcome::clean)
                {
                    EXPECT_EQ (errors, "");
                }
                else if (expected == Outcome::warning)
                {
                    // rfind(warning, 0) == 0 tests that the error text starts with the warning.
                    EXPECT_EQ (errors.rfind (warning, 0), 0u) << errors;
                }
                else
                {
                    // Either no message at all or the warning at the start.
                    EXPECT_TRUE (errors.empty() || errors.rfind (warning, 0) == 0) << errors;
                }

                // As long as what the library decodes from the file: for a cut
                // one, shorter than the whole and the start of it.
                const auto held = readWithLibrary (file).channels;
                const auto output = readWithLibrary (out).channels;
                ASSERT_EQ (output.size(), 1u);
                EXPECT_EQ (output[0].size(), held[0].size());
                if (condition == Condition::cut)
                {
                    EXPECT_LT (output[0].size(), signal.size());
                    EXPECT_GT (output[0].size(), 0u);
                }
            }

    EXPECT_TRUE (leftovers (temp).isEmpty());
}

// An Ogg input's pages, changed one way at a time: what its structure says
// names the first fault and where it is, and bytes after a stream that ended
// (a tag, say) are no fault.
TEST (RenderTool, OggPageFaultsAreNamedWhereTheyAre)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("tone.ogg");
    const auto length = (size_t) toneRate * 3;
    // Three seconds of noise, so the Vorbis stream spans enough pages for one in the middle to be
    // changed.
    ASSERT_TRUE (writeWithLibrary (file, SF_FORMAT_OGG | SF_FORMAT_VORBIS, toneRate, { audio::noiseBursts (length, { 0 }, length, 5, 0.2f) }));
    juce::MemoryBlock whole;
    ASSERT_TRUE (file.loadFileAsData (whole));

    // The pages as libogg finds them.
    std::vector<std::string> pages;
    {
        ogg_sync_state sync;
        ogg_sync_init (&sync);
        // The whole file goes to libogg at once. ogg_sync_pageseek then returns a positive length
        // for each page it finds and stops at the end of the data.
        auto* buffer = ogg_sync_buffer (&sync, (long) whole.getSize());
        std::memcpy (buffer, whole.getData(), whole.getSize());
        ogg_sync_wrote (&sync, (long) whole.getSize());
        ogg_page page;
        while (ogg_sync_pageseek (&sync, &page) > 0)
            pages.push_back (std::string ((const char*) page.header, (size_t) page.header_len) + std::string ((const char*) page.body, (size_t) page.body_len));
        ogg_sync_clear (&sync);
    }
    ASSERT_GE (pages.size(), 6u);
    const auto joined = [] (const std::vector<std::string>& parts)
    {
        std::string bytes;
        for (const auto& part : parts)
            bytes += part;
        return bytes;
    };
    ASSERT_EQ (joined (pages), std::string ((const char*) whole.getData(), whole.getSize()));
    const size_t middle = pages.size() / 2;
    // middleAt is the byte where the middle page starts, the total length of the pages before it;
    // each message must name that offset.
    const auto middleAt = std::to_string (joined ({ pages.begin(), pages.begin() + (std::ptrdiff_t) middle }).size());

    struct Case
    {
        const char* change;
        std::function<void (std::vector<std::string>&)> apply;
        std::string damage, cutShort; // a part of each; empty when none is expected
    };
    // damage is a fault inside the stream and cutShort a fault at its end; each case expects one,
    // or neither. Changing the middle page's last byte breaks its checksum. TAG followed by 125
    // bytes is 128 bytes, an ID3v1-sized tag, after the stream has ended.
    const Case cases[] = {
        { "none", [] (auto&) {}, "", "" },
        { "a middle page removed", [middle] (auto& p)
          { p.erase (p.begin() + (std::ptrdiff_t) middle); },
          "Ogg pages are missing before byte " + middleAt, "" },
        { "a byte of a middle page changed", [middle] (auto& p)
          { p[middle].back() ^= 0x5a; },
          "the Ogg page at byte " + middleAt + " fails its checksum", "" },
        { "bytes between two pages", [middle] (auto& p)
          { p.insert (p.begin() + (std::ptrdiff_t) middle, "not a page at all"); },
          "bytes at byte " + middleAt + " are not part of its Ogg stream", "" },
        { "the last page removed", [] (auto& p)
          { p.pop_back(); },
          "", "its Ogg stream ends without its last page" },
        { "the last page cut in half", [] (auto& p)
          { p.back().resize (p.back().size() / 2); },
          "", "its last Ogg page is cut off" },
        { "the last page's first 20 bytes only", [] (auto& p)
          { p.back().resize (20); },
          "", "its last Ogg page is cut off" },
        { "a tag after the last page", [] (auto& p)
          { p.push_back ("TAG" + std::string (125, 'x')); },
          "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        auto changed = pages;
        c.apply (changed);
        const auto bytes = joined (changed);
        // The stream reads the bytes in place without copying (false), so bytes must outlive the
        // check.
        juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
        const auto report = checkContainer (stream);
        EXPECT_EQ (report.damage.isEmpty(), c.damage.empty()) << report.damage;
        // contains("") is always true, so an empty expectation is checked only by the isEmpty
        // comparison above it.
        EXPECT_TRUE (report.damage.contains (c.damage)) << report.damage;
        EXPECT_EQ (report.cutShort.isEmpty(), c.cutShort.empty()) << report.cutShort;
        EXPECT_TRUE (report.cutShort.contains (c.cutShort)) << report.cutShort;
    }
}

// --keep-latency keeps everything: the latency at the start and the effect
// of the last input sample at the end. A burst in the input's last 50 ms
// comes out whole, at its level, in either mode.
TEST (RenderTool, KeepLatencyKeepsTheEndOfTheInput)
{
    TempFolder temp;
    // A 20 ms burst (960 samples) starts 40 ms (1920 samples) before the end of a one-second
    // input, so it ends 960 samples before the end.
    const size_t length = toneRate, burstStart = length - (size_t) toneRate / 25, burstLength = (size_t) toneRate / 50;
    const auto tone = audio::sine (toneHz, toneRate, burstLength, toneAmplitude);
    std::vector<float> input (length);
    std::copy (tone.begin(), tone.end(), input.begin() + (std::ptrdiff_t) burstStart);
    writeWav (temp.folder.getChildFile ("in.wav"), { input });

    // A mono processor prepared at the tone's rate supplies the latency to expect. That latency
    // must exceed 1920 samples, so the burst comes out only if the render carries on past the
    // input's end.
    QMQuillfenAudioProcessor processor;
    processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
    processor.prepareToPlay (toneRate, 512);
    const auto latency = (size_t) processor.getLatencySamples();
    ASSERT_GT (latency, (size_t) toneRate / 25) << "longer than the burst's distance from the end";

    ASSERT_EQ (render (temp, "in.wav kept.wav --mix 0 --keep-latency"), 0);
    ASSERT_EQ (render (temp, "in.wav trimmed.wav --mix 0"), 0);
    const auto kept = readWithLibrary (temp.folder.getChildFile ("kept.wav")).channels[0];
    const auto trimmed = readWithLibrary (temp.folder.getChildFile ("trimmed.wav")).channels[0];
    // kept holds every sample, 48000 plus the latency. trimmed drops the latency at the start but
    // still ends with the effect of the last input sample.
    ASSERT_EQ (kept.size(), length + latency);
    ASSERT_EQ (trimmed.size(), length);

    // The middle of the burst, clear of its edges.
    const auto quarter = burstLength / 4;
    // In the kept file the burst is later by the latency; in the trimmed one it sits where it was
    // in the input.
    for (const auto& [output, start] : { std::pair { &kept, burstStart + latency }, std::pair { &trimmed, burstStart } })
    {
        const auto level = audio::amplitudeAt (output->data() + start + quarter, 2 * quarter, toneHz, toneRate);
        EXPECT_NEAR (audio::toDecibels (level / (toneAmplitude * harness::limiterMakeUp)), 0.0, 1.0);
    }
}

// A render that would pass its container's size limit is refused before any
// audio is processed, from the frames the input really holds, with the
// formats that can hold it named. The input is a sparse file: 4 GiB of
// 8-bit silence that takes no room on the disk.
TEST (RenderTool, OversizedAiffIsRefusedBeforeProcessing)
{
    TempFolder temp;
    const uint32_t dataBytes = 0xffffff00u;
    // A 44-byte WAV header for 8-bit mono at 8000 Hz. Its data chunk claims 0xffffff00 bytes, one
    // byte per frame.
    const auto header = "RIFF" + littleEndian (36 + dataBytes, 4) + "WAVEfmt " + littleEndian (16, 4) + littleEndian (1, 2) + littleEndian (1, 2)
                        + littleEndian (8000, 4) + littleEndian (8000, 4) + littleEndian (1, 2) + littleEndian (8, 2) + "data" + littleEndian (dataBytes, 4);
    const auto input = temp.folder.getChildFile ("long.wav");
    writeBytes (input, header);
    // truncate extends the file to its declared size without writing data. On a filesystem with
    // sparse files, the 4 GiB of zeros takes no disk space.
    ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), (off_t) (header.size() + dataBytes)), 0);

    std::string errors;
    EXPECT_EQ (render (temp, "long.wav out.aiff", &errors), 1);
    // At 3 bytes a frame for 24-bit AIFF, 4294967040 frames make 12884901120 bytes, about 12.0
    // GiB, over AIFF's limit. The message offers WAV, Wave64 and CAF instead.
    for (const auto* part : { "as AIFF", "4294967040 frames make 12.0 GiB, more than its 4 GiB limit", "WAV (.wav)", "Wave64 (.w64)", "CAF (.caf)" })
        EXPECT_NE (errors.find (part), std::string::npos) << errors;
    EXPECT_FALSE (temp.folder.getChildFile ("out.aiff").exists());
    EXPECT_TRUE (leftovers (temp).isEmpty());
}

// The temporary file has a name of its own, made when it is created, so an
// input named like one (the fixed name older versions used, or the pattern
// of today's) is only read.
TEST (RenderTool, InputNamedLikeTheTemporaryFileIsUntouched)
{
    TempFolder temp;
    const auto tone = audio::sine (toneHz, toneRate, 4800, toneAmplitude);
    // One name ends in .partial after a fixed prefix, and the other carries a literal XXXXXX. The
    // render must read either and leave it unchanged, byte for byte.
    for (const char* name : { ".out.wav.partial", "out.wav-XXXXXX.partial" })
    {
        SCOPED_TRACE (name);
        const auto input = temp.folder.getChildFile (name);
        writeWav (input, { tone });
        juce::MemoryBlock before;
        ASSERT_TRUE (input.loadFileAsData (before));

        temp.folder.getChildFile ("out.wav").deleteFile();
        std::string errors;
        ASSERT_EQ (render (temp, (juce::String (name) + " out.wav").toRawUTF8(), &errors), 0) << errors;
        juce::MemoryBlock after;
        ASSERT_TRUE (input.loadFileAsData (after));
        EXPECT_EQ (after, before);
        EXPECT_EQ (readWithLibrary (temp.folder.getChildFile ("out.wav")).channels[0].size(), tone.size());
        // The input itself ends in .partial, so exactly one such file may remain and the render
        // may leave none of its own.
        EXPECT_EQ (leftovers (temp).size(), 1) << "the input only";
        input.deleteFile();
    }
}

namespace
{
    // A program run as a child in the temporary folder, with its messages in
    // a file: the built quillfen-render (the arguments are its own) or, given
    // a whole command line, another program, in a process group of its own
    // when `ownGroup`, as a terminal runs a command line.
    struct RenderProcess
    {
        pid_t pid = -1;
        juce::File errors;

        // Runs the built tool with the given arguments in the temporary folder, in the test's own
        // process group.
        RenderProcess (const TempFolder& temp, const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
            : RenderProcess (temp, withTool (arguments), environment, false)
        {
        }

        RenderProcess (const TempFolder& temp, std::vector<std::string> words, const std::vector<std::string>& environment, bool ownGroup)
        {
            errors = temp.folder.getChildFile ("errors.txt");
            std::vector<char*> argv, envp;
            // argv points into words, which lives until posix_spawnp has started the child.
            for (auto& word : words)
                argv.push_back (word.data());
            argv.push_back (nullptr);
            // Extra variables are listed before the inherited environment. envp points into
            // variables, which must outlive the spawn.
            std::vector<std::string> variables (environment);
            for (char** variable = environ; *variable != nullptr; ++variable)
                variables.emplace_back (*variable);
            for (auto& variable : variables)
                envp.push_back (variable.data());
            envp.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // Standard output is thrown away. The error stream goes to errors.txt, which is
            // truncated on each spawn so it holds only this run's messages.
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The child starts in the temporary folder, so relative paths in its arguments resolve
            // there.
            posix_spawn_file_actions_addchdir_np (&actions, temp.folder.getFullPathName().toRawUTF8());
            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            if (ownGroup)
            {
                // Process group 0 makes a new group whose ID is the child's pid, so kill(-pid,
                // ...) reaches the child and every process it starts.
                posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
                posix_spawnattr_setpgroup (&attributes, 0);
            }
            // posix_spawnp looks argv[0] up in PATH. On failure pid is -1, which the tests catch
            // with ASSERT_GT.
            if (posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
                pid = -1;
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
        }

        static std::vector<std::string> withTool (const std::vector<std::string>& arguments)
        {
            std::vector<std::string> words { QUILLFEN_RENDER_TOOL };
            words.insert (words.end(), arguments.begin(), arguments.end());
            return words;
        }

        // The exit status once it ends, waiting at most `seconds` before
        // killing it; nothing when it had to be killed.
        std::optional<int> wait (int seconds)
        {
            int status = 0;
            // Polls without blocking every 10 ms, seconds × 100 times, and returns the raw wait
            // status for the W macros.
            for (int tick = 0; tick < seconds * 100; ++tick)
            {
                if (waitpid (pid, &status, WNOHANG) == pid)
                    return status;
                juce::Thread::sleep (10);
            }
            // When the time runs out, the child is killed and reaped so no zombie remains, and
            // nullopt tells the caller it had to be killed.
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            return std::nullopt;
        }
    };

    // Waits until the render has written audio to its temporary file.
    bool waitForPartialOutput (const TempFolder& temp)
    {
        // 6000 ticks of 10 ms allow up to a minute. A .partial file over 64 KiB shows the render
        // is well into writing audio.
        for (int tick = 0; tick < 6000; ++tick)
        {
            const auto partial = leftovers (temp);
            if (! partial.isEmpty() && partial[0].getSize() > 64 * 1024)
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    // Ten minutes at the lowest rate, rendered one sample per block: minutes of work.
    void writeLongInput (const TempFolder& temp)
    {
        // 8000 × 600 = 4800000 samples; with --block 1 that is 4.8 million blocks.
        const auto tone = audio::sine (toneHz, 8000, 8000 * 600, toneAmplitude);
        ASSERT_TRUE (writeWithLibrary (temp.folder.getChildFile ("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, { tone }));
    }
}

// Ctrl-C, a closing terminal or a kill stops the render at its next block:
// no file is left behind, the process ends by the signal and one line says why.
TEST (RenderTool, StopSignalsLeaveNothingBehind)
{
    TempFolder temp;
    writeLongInput (temp);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (strsignal (signal));
        RenderProcess render (temp, { "long.wav", "out.wav", "--block", "1" });
        ASSERT_GT (render.pid, 0);
        // The signal is sent only once partial output exists, so it arrives mid-render with a
        // temporary file to remove.
        ASSERT_TRUE (waitForPartialOutput (temp));
        kill (render.pid, signal);
        const auto status = render.wait (60);
        ASSERT_TRUE (status.has_value()) << "still running";
        // Ended by the signal itself, so that whoever started it (a shell
        // above all) sees it stopped by the signal rather than by choice.
        ASSERT_TRUE (WIFSIGNALED (*status)) << "exited with " << WEXITSTATUS (*status);
        EXPECT_EQ (WTERMSIG (*status), signal);
        const auto message = render.errors.loadFileAsString();
        EXPECT_TRUE (message.startsWith ("quillfen-render: stopped")) << message;
        // After trimming, no newline may remain inside, so the message is a single line.
        EXPECT_EQ (message.trim().indexOfChar ('\n'), -1) << message;
        EXPECT_FALSE (temp.folder.getChildFile ("out.wav").exists());
        EXPECT_TRUE (leftovers (temp).isEmpty());
    }
}

// Ctrl-C in a terminal goes to every process of the command line: a shell
// loop of renders stops with the render it interrupts, and starts no other.
TEST (RenderTool, CtrlCStopsAShellLoopOfRenders)
{
    TempFolder temp;
    writeLongInput (temp);
    // bash receives the tool's path as $0 and runs two renders in turn. ownGroup makes bash lead a
    // group of its own, as a terminal's foreground job.
    RenderProcess loop (temp, { "bash", "-c", "for take in one two; do \"$0\" long.wav out-$take.wav --block 1; done", QUILLFEN_RENDER_TOOL }, {}, true);
    ASSERT_GT (loop.pid, 0);
    ASSERT_TRUE (waitForPartialOutput (temp));
    // A negative pid sends SIGINT to the whole group, bash and the render it is running, as Ctrl-C
    // in a terminal does.
    kill (-loop.pid, SIGINT);
    const auto status = loop.wait (30);
    // Kills the group again in case a second render started, so nothing outlives the test.
    kill (-loop.pid, SIGKILL); // a render the loop went on to, if any
    ASSERT_TRUE (status.has_value()) << "the loop went on";
    EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGINT);
    // No out-* file may exist, whether from the interrupted render or from a second one.
    EXPECT_TRUE (temp.folder.findChildFiles (juce::File::findFiles, false, "out-*").isEmpty());
}

// The output and its temporary file are created with the permissions any
// new file gets under the user's umask; the renderer never changes the umask.
TEST (RenderTool, OutputHasTheModeTheUmaskGives)
{
    TempFolder temp;
    writeWav (temp.folder.getChildFile ("in.wav"), { audio::sine (toneHz, toneRate, 4800, toneAmplitude) });
    for (const mode_t mask : { 022, 077, 002, 027 })
    {
        char maskText[8];
        std::snprintf (maskText, sizeof maskText, "%03o", (unsigned) mask);
        SCOPED_TRACE (std::string ("umask ") + maskText);
        for (const bool overwrite : { false, true })
        {
            // bash sets the umask, then execs the tool with the words after the script as "$@";
            // the word right after the script becomes $0.
            std::vector<std::string> words { "bash", "-c", std::string ("umask ") + maskText + " && exec \"$@\"", "bash", QUILLFEN_RENDER_TOOL, "in.wav", "out.wav" };
            if (overwrite)
                words.emplace_back ("--overwrite");
            RenderProcess render (temp, words, {}, false);
            ASSERT_GT (render.pid, 0);
            const auto status = render.wait (60);
            ASSERT_TRUE (status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << render.errors.loadFileAsString();
            struct stat info;
            ASSERT_EQ (stat (temp.folder.getChildFile ("out.wav").getFullPathName().toRawUTF8(), &info), 0);
            // A new file's mode is 0666 with the umask's bits removed: 0644 under 022 and 0600
            // under 077.
            EXPECT_EQ (info.st_mode & 0777, 0666 & ~mask) << (overwrite ? "replacing OUT" : "a new OUT");
        }
        // out.wav is removed after each mask, so the next mask's first run creates OUT anew.
        temp.folder.getChildFile ("out.wav").deleteFile();
    }
}

// Where the filesystem has no renameat2 flags and no hard links (vfat, exFAT,
// many SMB and FUSE mounts), a new OUT is still put in place whole, never over
// a file another program put there meanwhile; whatever fails, the finished
// render is kept, and the message says where.
TEST (RenderTool, CommitsWhereTheFilesystemHasNoLinksAndNeverLosesTheRender)
{
    TempFolder temp;
    const auto tone = audio::sine (toneHz, toneRate, 4800, toneAmplitude);
    writeWav (temp.folder.getChildFile ("in.wav"), { tone });
    const auto out = temp.folder.getChildFile ("out.wav");

    struct Case
    {
        const char* refused; // calls the filesystem refuses
        bool takenMeanwhile; // another program creates OUT just before the render is put in place
        bool putInPlace;
        const char* message;
    };
    // The tool runs with the linkless shim preloaded, given the list of calls to refuse and, when
    // taken meanwhile, OUT's path. With renameat2, link and rename all refused, nothing can be put
    // in place: exit 1 with an I/O error.
    const Case cases[] = {
        { "", false, true, "" },
        { "renameat2", false, true, "" },
        { "renameat2,link", false, true, "" },
        { "", true, false, "exists (pass --overwrite to replace it)" },
        { "renameat2", true, false, "exists (pass --overwrite to replace it)" },
        { "renameat2,link", true, false, "exists (pass --overwrite to replace it)" },
        { "renameat2,link,rename", false, false, "Input/output error" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("refused: \"") + c.refused + "\"" + (c.takenMeanwhile ? ", taken meanwhile" : ""));
        // The environment strings are passed ahead of the inherited ones, so these settings reach
        // the shim in the child.
        std::vector<std::string> environment { "LD_PRELOAD=" QUILLFEN_LINKLESS_FILESYSTEM_SHIM, std::string ("QUILLFEN_SHIM_REFUSE=") + c.refused };
        if (c.takenMeanwhile)
            environment.push_back ("QUILLFEN_SHIM_TAKE=" + out.getFullPathName().toStdString());
        RenderProcess render (temp, { "in.wav", "out.wav" }, environment);
        ASSERT_GT (render.pid, 0);
        const auto status = render.wait (60);
        ASSERT_TRUE (status.has_value() && WIFEXITED (*status));
        const auto message = render.errors.loadFileAsString();

        const auto partial = leftovers (temp);
        if (c.putInPlace)
        {
            EXPECT_EQ (WEXITSTATUS (*status), 0) << message;
            EXPECT_EQ (message, "");
            EXPECT_EQ (readWithLibrary (out).channels[0].size(), tone.size());
            EXPECT_TRUE (partial.isEmpty());
        }
        else
        {
            EXPECT_EQ (WEXITSTATUS (*status), 1);
            EXPECT_TRUE (message.contains (c.message)) << message;
            // When OUT was taken meanwhile, it must still hold the other program's file; otherwise
            // it must not exist.
            if (c.takenMeanwhile)
                EXPECT_EQ (out.loadFileAsString(), "another program's file\n");
            else
                EXPECT_FALSE (out.exists());
            // Exactly one .partial remains, named in the message and holding the whole render; it
            // is deleted so the next case starts clean.
            ASSERT_EQ (partial.size(), 1);
            EXPECT_TRUE (message.contains ("the finished file is kept as " + partial[0].getFullPathName())) << message;
            EXPECT_EQ (readWithLibrary (partial[0]).channels[0].size(), tone.size());
            partial[0].deleteFile();
        }
        out.deleteFile();
    }
}

// --overwrite on a symbolic link replaces the file it points to, whole, and
// keeps the link; a link to nothing is refused (see the paths table).
TEST (RenderTool, OverwriteWritesThroughASymbolicLink)
{
    TempFolder temp;
    const auto tone = audio::sine (toneHz, toneRate, 4800, toneAmplitude);
    writeWav (temp.folder.getChildFile ("in.wav"), { tone });
    const auto folder = temp.folder.getChildFile ("library");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("take.wav");
    writeWav (target, { audio::sine (toneHz, toneRate, 100, toneAmplitude) });
    const auto link = temp.folder.getChildFile ("out.wav");
    // A relative link target, resolved from the link's folder to library/take.wav.
    ASSERT_EQ (symlink ("library/take.wav", link.getFullPathName().toRawUTF8()), 0);

    std::string errors;
    ASSERT_EQ (render (temp, "in.wav out.wav --overwrite", &errors), 0) << errors;
    // The link must survive with its text unchanged, the target must hold the new audio, and no
    // temporary file may be left beside the target.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getNativeLinkedTarget(), "library/take.wav");
    EXPECT_EQ (readWithLibrary (target).channels[0].size(), tone.size());
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.partial").isEmpty());
}

// Replacing an existing OUT: until the new file is whole, OUT is the old
// file, whole, even when the render is killed outright midway.
TEST (RenderTool, KilledRenderLeavesTheOldOutputWhole)
{
    TempFolder temp;
    writeLongInput (temp);
    const auto out = temp.folder.getChildFile ("out.wav");
    writeWav (out, { audio::sine (toneHz, toneRate, 4800, toneAmplitude) });
    juce::MemoryBlock before;
    ASSERT_TRUE (out.loadFileAsData (before));

    RenderProcess render (temp, { "long.wav", "out.wav", "--overwrite", "--block", "1" });
    ASSERT_GT (render.pid, 0);
    ASSERT_TRUE (waitForPartialOutput (temp));
    // SIGKILL cannot be caught, so the render gets no chance to clean up; OUT must still hold its
    // old bytes exactly.
    kill (render.pid, SIGKILL);
    // The result is ignored; the call only reaps the killed child.
    render.wait (60);

    juce::MemoryBlock after;
    ASSERT_TRUE (out.loadFileAsData (after));
    EXPECT_EQ (after, before);
    EXPECT_EQ (readWithLibrary (out).channels[0].size(), 4800u);
}

// The input fuzzer's seeds are whole files of every kind: each reads to its
// end without a fault or a warning.
TEST (RenderTool, FuzzSeedsReadWhole)
{
    // Every file in the seed folder is tried, and there must be at least ten.
    const auto seeds = juce::File (QUILLFEN_RENDER_CORPUS).findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (seeds.size(), 10);
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        auto opened = SoundFileReader::open (seed);
        ASSERT_NE (opened.reader, nullptr) << opened.error;
        juce::AudioBuffer<float> block (opened.reader->getNumChannels(), 4096);
        // Reads 4096-frame blocks until one comes back short, at the end of the file.
        while (opened.reader->read (block, 4096) == 4096)
            ;
        // Once the file is read, no error or warning may be set, and some frames must have been
        // read.
        EXPECT_EQ (opened.reader->getError(), "");
        EXPECT_EQ (opened.reader->getWarning(), "");
        EXPECT_GT (opened.reader->getFramesRead(), 0);
    }
}
