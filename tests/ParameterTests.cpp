/*
 * Checks the processor's parameter set as a host sees it: six parameters in a fixed order with
 * fixed IDs, names, ranges, skews, defaults and labels, the octave choice texts, the processor's
 * identity, and what NaN or infinite values do to each parameter and to the running output. Each
 * test builds its own processor, so no state carries from one test to the next. The floatCases
 * table drives the range test. setAwayFromDefaults moves every continuous parameter off its
 * default before the NaN tests, so that a reset to the default would show up as a change.
 */
#include "AllocationCounter.h"
#include "ProcessorHarness.h"
#include "ToneRun.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    // One expected float parameter, with its position in getParameters(), its ID, its display
    // name, its NormalisableRange fields, its plain default and its unit label.
    struct FloatParameterCase
    {
        int index;
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue;
        const char* label;
    };

    // Index 2 is missing because the octave parameter is a choice, not a float, and
    // OctaveChoiceTextsAndIndex checks it on its own.
    const FloatParameterCase floatCases[] = {
        { 0, "gain", "Drive", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%" },
        { 1, "freq", "HP Freq", 20.0f, 300.0f, 0.1f, 0.5f, 80.0f, "Hz" },
        { 3, "output", "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB" },
        { 4, "input", "Input", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB" },
        { 5, "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%" },
    };
}

TEST (Parameters, SixInKnobOrderWithVersionHintOne)
{
    QMQuillfenAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 6);

    const char* expectedIds[] = { "gain", "freq", "octave", "output", "input", "mix" };
    for (int i = 0; i < 6; ++i)
    {
        // A null result would mean the entry is not a ranged parameter, so ASSERT stops the test
        // before the pointer is used.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), expectedIds[i]);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
    }
}

TEST (Parameters, FloatRangesDefaultsAndLabels)
{
    QMQuillfenAudioProcessor processor;

    for (const auto& expected : floatCases)
    {
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.getParameters()[expected.index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        // The length of 100 is long enough that the full name comes back untruncated.
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), expected.label);
        EXPECT_FLOAT_EQ (parameter->range.start, expected.start);
        EXPECT_FLOAT_EQ (parameter->range.end, expected.end);
        EXPECT_FLOAT_EQ (parameter->range.interval, expected.interval);
        EXPECT_FLOAT_EQ (parameter->range.skew, expected.skew);
        EXPECT_FALSE (parameter->range.symmetricSkew);
        EXPECT_FLOAT_EQ (parameter->get(), expected.defaultValue);
        // The normalised default is read through the base-class pointer and converted back, so it
        // must land on the same plain default as get().
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue()), expected.defaultValue);
    }
}

TEST (Parameters, FreqIsSkewedSoThatHalfWayIsNinetyHertz)
{
    QMQuillfenAudioProcessor processor;
    auto* freq = processor.apvts.getParameter (ParamIDs::freq);
    // JUCE maps a proportion p to start + (end - start) * p^(1/skew). With skew 0.5 that is 20 +
    // 280 * 0.5^2 = 90 Hz.
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 90.0f, 1.0e-3f);
    // The same formula at p = 0.25 gives 20 + 280 * 0.0625 = 37.5 Hz.
    EXPECT_NEAR (freq->convertFrom0to1 (0.25f), 20.0f + 280.0f * 0.0625f, 0.06f);
    EXPECT_NEAR (freq->convertTo0to1 (300.0f), 1.0f, 1.0e-6f);
}

TEST (Parameters, OctaveChoiceTextsAndIndex)
{
    QMQuillfenAudioProcessor processor;
    auto* octave = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameters()[2]);
    ASSERT_NE (octave, nullptr);
    EXPECT_EQ (octave->getName (100), "Octaves");
    EXPECT_EQ (octave->choices, (juce::StringArray { "None", "-1", "-1 & -2" }));
    EXPECT_EQ (octave->getIndex(), 0);
    EXPECT_EQ (octave->getLabel(), "");

    for (int index = 0; index < 3; ++index)
    {
        const auto text = octave->choices[index];
        auto* asParameter = static_cast<juce::AudioProcessorParameter*> (octave);
        // Each index is turned into a normalised value, shown as text, then parsed back. Both
        // directions must meet the same choice.
        EXPECT_EQ (asParameter->getText (octave->convertTo0to1 ((float) index), 100), text);
        EXPECT_FLOAT_EQ (octave->convertFrom0to1 (asParameter->getValueForText (text)), (float) index);
    }
}

TEST (Parameters, RawValuesAreUnnormalised)
{
    QMQuillfenAudioProcessor processor;
    // The raw values hold plain units, so freq reads 80 and not its normalised position.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ParamIDs::freq)->load(), 80.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ParamIDs::mix)->load(), 100.0f);
}

TEST (ProcessorIdentity, NameMidiProgramsAndTail)
{
    QMQuillfenAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "QM Quillfen");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.getProgramName (0).isEmpty());
    // A processor that has only been constructed, with no prepareToPlay, reports no tail and no
    // latency.
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

namespace
{
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    // Every parameter except octave, which is a choice and takes a NaN differently.
    const char* const continuousIds[] = { "gain", "freq", "output", "input", "mix" };

    // Values away from the defaults, each one setting the level audibly.
    void setAwayFromDefaults (QMQuillfenAudioProcessor& processor)
    {
        harness::setParameter (processor, ParamIDs::gain, 70.0f);
        harness::setParameter (processor, ParamIDs::freq, 250.0f);
        harness::setParameter (processor, ParamIDs::output, -9.0f);
        harness::setParameter (processor, ParamIDs::input, -12.0f);
        harness::setParameter (processor, ParamIDs::mix, 40.0f);
    }
}

// A host may send a NaN as a normalised value, as the plug-in wrappers pass it
// on. A float parameter keeps its last value; JUCE's choice parameter rounds a
// NaN to its first choice. Infinities are limited to the range's ends as JUCE
// has always done.
TEST (Parameters, NaNFromTheHostLeavesAFiniteValueForTheChainAndTheHost)
{
    QMQuillfenAudioProcessor processor;
    setAwayFromDefaults (processor);
    // Octave is also moved off its first choice, so that the test can see a NaN send it back to
    // "None".
    harness::setParameter (processor, ParamIDs::octave, 1.0f);

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->getParameterID());
        auto* raw = processor.apvts.getRawParameterValue (ranged->getParameterID());
        const bool isChoice = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
        // A choice parameter is expected to fall to index 0, "None", after a NaN. Every other
        // parameter must keep the value, raw value and text it had before.
        const auto value = isChoice ? 0.0f : parameter->getValue();
        const auto rawValue = isChoice ? 0.0f : raw->load();
        const auto text = isChoice ? juce::String ("None") : parameter->getCurrentValueAsText();

        // Both signs of NaN are sent, since a host can deliver either one.
        for (const auto sent : { notANumber, -notANumber })
        {
            parameter->setValueNotifyingHost (sent);
            EXPECT_EQ (parameter->getValue(), value);
            EXPECT_EQ (raw->load(), rawValue);
            EXPECT_EQ (parameter->getCurrentValueAsText(), text);
        }

        // Infinities are clamped to the plain ends of the range. For the choice parameter those
        // ends are 0 and 2.
        parameter->setValueNotifyingHost (infinity);
        EXPECT_EQ (raw->load(), ranged->getNormalisableRange().end);
        parameter->setValueNotifyingHost (-infinity);
        EXPECT_EQ (raw->load(), ranged->getNormalisableRange().start);
    }
}

// The output keeps its level when a continuous parameter becomes NaN while
// audio runs, whether the NaN comes through the parameter object as the
// wrappers send it, or reaches the value the chain reads past the parameter
// (two threads setting the same parameter at once can leave it there).
TEST (Parameters, NaNWhileAudioRunsKeepsTheOutputLevel)
{
    enum class Route
    {
        parameterObject,
        rawValue
    };

    for (const auto route : { Route::parameterObject, Route::rawValue })
    {
        for (const auto* id : continuousIds)
        {
            SCOPED_TRACE (juce::String (id) + (route == Route::rawValue ? " raw" : " through the parameter"));
            QMQuillfenAudioProcessor processor;
            setAwayFromDefaults (processor);
            // The callback wraps every processBlock call that ToneRun makes in an allocation
            // counter and adds the counts up.
            size_t allocations = 0;
            ToneRun tone (processor, [&] (auto& block, auto& midi)
                          {
                              ScopedAllocationCounter counter;
                              processor.processBlock (block, midi);
                              allocations += counter.getAllocations(); });
            // An empty result is treated as a non-finite sample, and the level has to be clearly
            // above silence for the later comparison to mean anything.
            const auto before = tone.levelAfter (1.0);
            ASSERT_TRUE (before.has_value());
            ASSERT_GT (*before, 0.01);
            // The count is reset here so that only the blocks after the NaN are checked for
            // allocations.
            allocations = 0;

            if (route == Route::parameterObject)
            {
                processor.apvts.getParameter (id)->setValueNotifyingHost (notANumber);
            }
            else
            {
                // The NaN is written straight into the atomic that the chain reads, and the
                // processor's listener callback is then called by hand to stand in for the
                // notification.
                processor.apvts.getRawParameterValue (id)->store (notANumber);
                processor.parameterChanged (id, notANumber);
            }

            const auto after = tone.levelAfter (1.0);
            ASSERT_TRUE (after.has_value()) << "a sample is not finite";
            // A tolerance of 0.2 dB allows only a tiny level change, so the chain must have kept a
            // finite value for the parameter.
            EXPECT_NEAR (audio::toDecibels (*after), audio::toDecibels (*before), 0.2);
            EXPECT_EQ (allocations, 0u);
        }
    }
}
