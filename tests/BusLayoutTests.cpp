/*
 * Checks the processor's buses: one stereo input named "In" and one stereo output named "Out" by
 * default. A table of input/output pairs is run through checkBusesLayoutSupported. The cases show
 * that any mono or stereo output is accepted whatever the input, while a 5.1, disabled or absent
 * output is refused.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Buses, StereoInAndOutByDefault)
{
    QMQuillfenAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "In");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Out");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Buses, MonoOrStereoMainOutputIsAcceptedWhateverTheInput)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
        const char* what;
    };
    // The input can be wider than the output (5.1 into stereo) and still be accepted, but an
    // output wider than stereo is refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, "stereo to stereo" },
        { Set::mono(), Set::mono(), true, "mono to mono" },
        { Set::mono(), Set::stereo(), true, "mono to stereo" },
        { Set::stereo(), Set::mono(), true, "stereo to mono" },
        { Set::create5point1(), Set::stereo(), true, "5.1 to stereo" },
        { Set::stereo(), Set::create5point1(), false, "stereo to 5.1" },
        { Set::stereo(), Set::disabled(), false, "no output" },
    };

    QMQuillfenAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }

    // A layout with no output bus at all, unlike a disabled output set, has to be refused as well.
    juce::AudioProcessor::BusesLayout noOutputBus;
    noOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutputBus));
}
