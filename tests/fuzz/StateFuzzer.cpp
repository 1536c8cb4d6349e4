// Feeds each input to setStateInformation as a host would, then checks that
// what the processor saves is a state of finite, in-range values that loads
// back to the same values.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    const juce::String allIds[] = { ParamIDs::gain, ParamIDs::freq, ParamIDs::octave,
                                    ParamIDs::output, ParamIDs::input, ParamIDs::mix };

    [[noreturn]] void fail (const juce::String& message)
    {
        std::fprintf (stderr, "quillfen_state_fuzzer: %s\n", message.toRawUTF8());
        std::abort();
    }

    void checkSavedState (QMQuillfenAudioProcessor& processor)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        if (xml == nullptr)
            fail ("the saved state does not parse");

        for (const auto& id : allIds)
        {
            const auto* child = xml->getChildByAttribute ("id", id);
            if (child == nullptr)
                fail ("the saved state lacks " + id);

            const auto text = child->getStringAttribute ("value");
            const auto value = text.getDoubleValue();
            const auto range = processor.apvts.getParameterRange (id);
            if (! std::isfinite (value) || value < range.start || value > range.end)
                fail ("the saved state holds " + id + "=\"" + text + "\"");
        }

        std::vector<float> before;
        for (const auto& id : allIds)
            before.push_back (processor.apvts.getRawParameterValue (id)->load());

        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        for (size_t i = 0; i < before.size(); ++i)
            if (processor.apvts.getRawParameterValue (allIds[i])->load() != before[i])
                fail ("the saved state does not load back to the same " + allIds[i]);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: libFuzzer leaves through exit(), when JUCE's own
    // statics may already be gone.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new QMQuillfenAudioProcessor();
    juce::ignoreUnused (juceRuntime);

    if (size > (size_t) INT_MAX)
        return 0;

    processor->setStateInformation (data, (int) size);
    checkSavedState (*processor);
    return 0;
}
