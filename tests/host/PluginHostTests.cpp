#include "../ToneRun.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    struct Format
    {
        const char* name;
        const char* bundle;
    };

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const Format& format)
    {
        juce::AudioPluginFormatManager manager;
        manager.addDefaultFormats();

        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* candidate : manager.getFormats())
            if (candidate->getName() == format.name)
                candidate->findAllTypesForFile (found, format.bundle);

        if (found.isEmpty())
            return {};

        juce::String error;
        return manager.createPluginInstance (*found[0], 48000.0, 512, error);
    }

    // Hosts add their own bypass parameter and may list parameters in their own
    // order (JUCE's LV2 host sorts them by symbol), so they are found by name.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    }

    class PluginInHost : public testing::TestWithParam<Format>
    {
    };
}

TEST_P (PluginInHost, ReportsItsIdentityParametersAndLayout)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load " << GetParam().bundle;

    EXPECT_EQ (plugin->getName(), "Quillfen");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    juce::StringArray names;
    for (auto* parameter : plugin->getParameters())
        if (! parameter->getName (100).containsIgnoreCase ("bypass"))
            names.add (parameter->getName (100));
    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray { "Drive", "HP Freq", "Input", "Mix", "Octaves", "Output" }));
    ASSERT_NE (findParameter (*plugin, "HP Freq"), nullptr);
    EXPECT_TRUE (findParameter (*plugin, "HP Freq")->getCurrentValueAsText().startsWith ("80"));
    EXPECT_TRUE (findParameter (*plugin, "Mix")->getCurrentValueAsText().startsWith ("100"));

    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
}

TEST_P (PluginInHost, StateSurvivesARoundTripThroughTheFormat)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    auto* drive = findParameter (*plugin, "Drive");
    ASSERT_NE (drive, nullptr);
    drive->setValueNotifyingHost (0.375f);

    // LV2 hands control values to the plug-in while it runs, so one block runs before saving.
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin->processBlock (buffer, midi);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto restored = loadPlugin (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    restored->prepareToPlay (48000.0, 512);
    restored->processBlock (buffer, midi);
    EXPECT_NEAR (findParameter (*restored, "Drive")->getValue(), 0.375f, 1.0e-3f);
}

TEST_P (PluginInHost, ProcessesABlock)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double peak = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, 0.5f * (float) std::sin (0.05 * (block * 512 + i)));
        plugin->processBlock (buffer, midi);
        peak = std::max (peak, (double) buffer.getMagnitude (0, 512));
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }
    EXPECT_GT (peak, 0.1);
    EXPECT_LE (peak, 1.0);
    // LV2 reports latency through an output port, read after a block has run.
    EXPECT_GT (plugin->getLatencySamples(), 0);
    plugin->releaseResources();
}

TEST_P (PluginInHost, MonoInputPlaysFromBothOutputs)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! plugin->setBusesLayout (monoToStereo))
        GTEST_SKIP() << GetParam().name << " offers fixed stereo ports: a mono track reaches them as stereo";

    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, 0.4f * (float) std::sin (0.02 * (block * 512 + i)));
        plugin->processBlock (buffer, midi);
    }

    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.1f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << i;
}

// A host that sends NaN as a parameter's normalised value while audio runs:
// the output keeps the level it had with the last value.
TEST_P (PluginInHost, NaNFromTheHostKeepsTheOutputLevel)
{
    for (const char* name : { "Drive", "HP Freq", "Output", "Input", "Mix" })
    {
        SCOPED_TRACE (name);
        auto plugin = loadPlugin (GetParam());
        ASSERT_NE (plugin, nullptr);
        auto* parameter = findParameter (*plugin, name);
        ASSERT_NE (parameter, nullptr);

        // Away from the default, so that falling back to it would change the level.
        parameter->setValueNotifyingHost (0.3f);
        ToneRun tone (*plugin);
        const auto before = tone.levelAfter (1.0);
        ASSERT_TRUE (before.has_value());
        ASSERT_GT (*before, 0.01);

        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        const auto after = tone.levelAfter (1.0);
        ASSERT_TRUE (after.has_value()) << "a sample is not finite";
        EXPECT_NEAR (audio::toDecibels (*after), audio::toDecibels (*before), 0.2);
        plugin->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginInHost,
                          testing::Values (Format { "VST3", QUILLFEN_VST3_BUNDLE }, Format { "LV2", QUILLFEN_LV2_BUNDLE }),
                          [] (const testing::TestParamInfo<Format>& param)
                          { return std::string (param.param.name); });

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
