#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>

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

    class PluginInHost : public testing::TestWithParam<Format> {};
}

TEST_P (PluginInHost, ReportsItsIdentityParametersAndLayout)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load " << GetParam().bundle;

    EXPECT_EQ (plugin->getName(), "Quillfen");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    const auto& parameters = plugin->getParameters();
    juce::StringArray names;
    for (auto* parameter : parameters)
        if (! parameter->getName (100).containsIgnoreCase ("bypass"))
            names.add (parameter->getName (100));
    EXPECT_EQ (names, (juce::StringArray { "Drive", "HP Freq", "Octaves", "Output", "Input", "Mix" }));

    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
}

TEST_P (PluginInHost, StateSurvivesARoundTripThroughTheFormat)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    auto* drive = plugin->getParameters()[0];
    drive->setValueNotifyingHost (0.375f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto restored = loadPlugin (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (restored->getParameters()[0]->getValue(), 0.375f, 1.0e-3f);
}

TEST_P (PluginInHost, ProcessesABlock)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    plugin->prepareToPlay (48000.0, 512);
    EXPECT_GT (plugin->getLatencySamples(), 0);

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
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginInHost,
                          testing::Values (Format { "VST3", QUILLFEN_VST3_BUNDLE }),
                          [] (const testing::TestParamInfo<Format>& param) { return std::string (param.param.name); });

// Through JUCE's LV2 host the bundle loads and runs; its parameter list, state
// and latency reporting there are still being checked (see the foundation issue).
TEST (PluginInLv2Host, LoadsAndProcessesFiniteAudio)
{
    auto plugin = loadPlugin ({ "LV2", QUILLFEN_LV2_BUNDLE });
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Quillfen");

    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 10; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, 0.5f * (float) std::sin (0.05 * (block * 512 + i)));
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
    plugin->releaseResources();
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
