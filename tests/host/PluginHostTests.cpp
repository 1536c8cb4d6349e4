#include "../BypassScenarios.h"
#include "../ToneRun.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <limits>
#include <vector>

namespace
{
    struct Format
    {
        const char* name;
        const char* bundle;
    };

    // Why the system's loader refuses the bundle's binary (a library it needs
    // that is missing, say), which the hosts do not tell; empty if it loads.
    std::string loaderError (const juce::File& bundle)
    {
        const auto binaries = bundle.findChildFiles (juce::File::findFiles, true, "*.so");
        if (binaries.isEmpty())
            return "no binary in the bundle";
        void* handle = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return dlerror();
        dlclose (handle);
        return {};
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const Format& format)
    {
        juce::AudioPluginFormatManager manager;
        manager.addDefaultFormats();

        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* candidate : manager.getFormats())
            if (candidate->getName() == format.name)
                candidate->findAllTypesForFile (found, format.bundle);

        std::unique_ptr<juce::AudioPluginInstance> plugin;
        juce::String error;
        if (! found.isEmpty())
            plugin = manager.createPluginInstance (*found[0], 48000.0, 512, error);
        if (plugin == nullptr)
            ADD_FAILURE() << "could not load " << format.bundle << ": " << error << " " << loaderError (juce::File (format.bundle));
        return plugin;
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

    // Blocks as a host runs them, with the bypass through the format's own
    // bypass control (the VST3 wrapper's parameter, the LV2 "enabled" port).
    bypass::BlockProcess hostBlocks (juce::AudioPluginInstance& plugin)
    {
        return [&plugin] (juce::AudioBuffer<float>& buffer, bool bypassed)
        {
            juce::MidiBuffer midi;
            plugin.getBypassParameter()->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
            plugin.processBlock (buffer, midi);
        };
    }

    // Loads the plug-in in the given layout, prepares it and runs a block of
    // silence; null when it cannot (a failure is reported unless the format
    // does not offer the layout).
    std::unique_ptr<juce::AudioPluginInstance> loadForBypass (const Format& format, bypass::Layout layout, double sampleRate, int blockSize)
    {
        auto plugin = loadPlugin (format);
        if (plugin == nullptr)
            return nullptr;
        if (plugin->getBypassParameter() == nullptr)
        {
            ADD_FAILURE() << format.name << " shows no bypass parameter";
            return nullptr;
        }

        const auto toSet = [] (int channels)
        { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (toSet (layout.inputs));
        buses.outputBuses.add (toSet (layout.outputs));
        if (! plugin->setBusesLayout (buses))
            return nullptr;

        plugin->prepareToPlay (sampleRate, blockSize);
        // LV2 reports latency through an output port, read after a block has run.
        juce::AudioBuffer<float> silence (std::max (layout.inputs, layout.outputs), blockSize);
        silence.clear();
        hostBlocks (*plugin) (silence, false);
        return plugin;
    }

    // The bundle named by the environment variable, else the one this binary
    // was built beside: the same tests then run on an installed or unpacked copy.
    const char* bundlePath (const char* variable, const char* built)
    {
        const char* given = std::getenv (variable);
        return given != nullptr && *given != '\0' ? given : built;
    }

    const Format vst3 { "VST3", bundlePath ("QUILLFEN_VST3_BUNDLE", QUILLFEN_VST3_BUNDLE) };
    const Format lv2 { "LV2", bundlePath ("QUILLFEN_LV2_BUNDLE", QUILLFEN_LV2_BUNDLE) };
}

TEST_P (PluginInHost, ReportsItsIdentityParametersAndLayout)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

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

// JUCE's LV2 host reads no version from the bundle, so only the VST3's is checked.
TEST (PluginVersion, TheVst3ReportsTheProjectVersion)
{
    auto plugin = loadPlugin (vst3);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getPluginDescription().version, QUILLFEN_VERSION);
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

// Hosts delay the other tracks by the reported latency: the dry signal must
// come out exactly that late, whatever the host's format.
TEST_P (PluginInHost, DrySignalArrivesAtTheReportedLatency)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);
    auto* mix = findParameter (*plugin, "Mix");
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.0f);

    constexpr int blockSize = 512;
    const auto noise = audio::noiseBursts (48 * blockSize, { 2000, 9000 }, 3000, 21, 0.1f);
    std::vector<float> output;
    plugin->prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < noise.size(); start += blockSize)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise.data() + start, blockSize);
        plugin->processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    const auto latency = plugin->getLatencySamples();
    ASSERT_GT (latency, 0);
    // The clipper's oversampler has a fractional delay, reported truncated: one sample is the precision.
    EXPECT_NEAR ((double) audio::correlationPeakLag (noise, output, (size_t) latency + 200), (double) latency, 1.0);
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

// The host's bypass button in each format, in each layout (where the format
// offers it) at the common rates, from the first bypassed block: the dry input at unity gain, exactly at the
// latency the plug-in reports.
TEST_P (PluginInHost, BypassedImpulseArrivesAtTheReportedLatency)
{
    constexpr int blockSize = 512;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const bypass::Layout layout : { bypass::Layout { 2, 2 }, bypass::Layout { 1, 2 }, bypass::Layout { 1, 1 } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << layout.inputs << " in " << layout.outputs << " out");
            auto plugin = loadForBypass (GetParam(), layout, rate, blockSize);
            if (plugin == nullptr)
            {
                // JUCE's LV2 wrapper offers fixed stereo ports: a mono track reaches them as stereo.
                ASSERT_FALSE (HasFailure());
                EXPECT_STREQ (GetParam().name, "LV2");
                continue;
            }

            const auto latency = (size_t) plugin->getLatencySamples();
            ASSERT_GT (latency, 0u);

            const size_t at = (size_t) (0.05 * rate);
            const auto arrivals = bypass::bypassedImpulse (hostBlocks (*plugin), layout, blockSize, at, at + latency + 1000);
            const float heights[] { 0.8f, -0.5f };
            for (size_t channel = 0; channel < arrivals.size(); ++channel)
            {
                SCOPED_TRACE (testing::Message() << "output channel " << channel);
                EXPECT_EQ (arrivals[channel].position, at + latency);
                EXPECT_EQ (arrivals[channel].height, heights[bypass::sourceOf (layout, channel)]);
                EXPECT_LT (arrivals[channel].largestElsewhere, 1.0e-6f);
            }
            plugin->releaseResources();
        }
}

TEST_P (PluginInHost, NothingFromBeforeTheBypassComesBackAfterASilence)
{
    constexpr double rate = 48000.0;
    auto plugin = loadForBypass (GetParam(), { 2, 2 }, rate, 512);
    ASSERT_NE (plugin, nullptr);
    findParameter (*plugin, "Octaves")->setValueNotifyingHost (1.0f);

    // Long enough for the effect's own tail to die away (it takes most of a second).
    const auto silentSeconds = plugin->getLatencySamples() / rate + 1.5;
    const auto largest = bypass::largestAfterReleaseFollowingSilence (hostBlocks (*plugin), { 2, 2 }, rate, 512, silentSeconds);
    EXPECT_LT (audio::toDecibels (largest), -90.0);
    plugin->releaseResources();
}

TEST_P (PluginInHost, SwitchingTheBypassWithAToneNeitherClicksNorDips)
{
    constexpr double rate = 48000.0;
    auto plugin = loadForBypass (GetParam(), { 2, 2 }, rate, 512);
    ASSERT_NE (plugin, nullptr);
    findParameter (*plugin, "Octaves")->setValueNotifyingHost (1.0f);
    findParameter (*plugin, "Drive")->setValueNotifyingHost (0.5f);

    const auto measures = bypass::switchingWithATone (hostBlocks (*plugin), { 2, 2 }, rate, 512);
    EXPECT_LE (measures.largestStepAtSwitches, measures.largestStepElsewhere);
    EXPECT_GE (measures.quietestLevelAtSwitches, 0.9 * measures.quietestLevelElsewhere);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginInHost,
                          testing::Values (vst3, lv2),
                          [] (const testing::TestParamInfo<Format>& param)
                          { return std::string (param.param.name); });

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
