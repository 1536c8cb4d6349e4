#include "AudioMeasurements.h"
#include "ParamIDs.h"
#include "Renderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    juce::StringArray split (const char* commandLine) { return juce::StringArray::fromTokens (commandLine, " ", "\""); }

    struct TempFolder
    {
        juce::TemporaryFile holder;
        juce::File folder = holder.getFile();
        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }
    };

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

    std::vector<std::vector<float>> readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        std::vector<std::vector<float>> channels;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
        return channels;
    }

    int render (const TempFolder& temp, const char* commandLine, std::string* errors = nullptr)
    {
        const auto parsed = parseRenderOptions (split (commandLine), temp.folder);
        if (parsed.error.isNotEmpty())
        {
            if (errors != nullptr) *errors = parsed.error.toStdString();
            return 2;
        }
        std::ostringstream out, err;
        const int code = runRender (parsed.options, out, err, false);
        if (errors != nullptr) *errors = err.str();
        return code;
    }
}

TEST (RenderOptionsParsing, GoodAndBadValues)
{
    struct Case { const char* commandLine; bool good; const char* id; float value; };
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
        const auto output = readWav (temp.folder.getChildFile ("out.wav"));
        ASSERT_EQ ((int) output.size(), channels);
        EXPECT_EQ (output[0].size(), noise.size());
        EXPECT_NEAR ((double) audio::correlationPeakLag (noise, output[0], 50), 0.0, 1.0);
    }

    ASSERT_EQ (render (temp, "in.wav raw.wav --mix 0 --keep-latency"), 0);
    const auto raw = readWav (temp.folder.getChildFile ("raw.wav"));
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

    struct Case { const char* commandLine; const char* output; };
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
    EXPECT_EQ (readWav (temp.folder.getChildFile ("in.wav"))[0].size(), tone.size());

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
    EXPECT_EQ (readWav (temp.folder.getChildFile ("a.wav")), readWav (temp.folder.getChildFile ("b.wav")));
}
