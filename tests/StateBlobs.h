#pragma once

#include "NumberText.h"
#include "ProcessorHarness.h"

#include <string>
#include <vector>

// State blobs and parameter values, for the tests and the fuzzer that restore states.
namespace states
{
    inline const juce::String allIds[] = { ParamIDs::gain, ParamIDs::freq, ParamIDs::octave,
                                           ParamIDs::output, ParamIDs::input, ParamIDs::mix };

    inline std::vector<float> valuesOf (QMQuillfenAudioProcessor& processor)
    {
        std::vector<float> values;
        for (const auto& id : allIds)
            values.push_back (processor.apvts.getRawParameterValue (id)->load());
        return values;
    }

    // A recognisable non-default value on every parameter.
    inline void setDistinctValues (QMQuillfenAudioProcessor& processor)
    {
        harness::setParameter (processor, ParamIDs::gain, 37.5f);
        harness::setParameter (processor, ParamIDs::freq, 151.3f);
        harness::setParameter (processor, ParamIDs::octave, 2.0f);
        harness::setParameter (processor, ParamIDs::output, -6.2f);
        harness::setParameter (processor, ParamIDs::input, 3.4f);
        harness::setParameter (processor, ParamIDs::mix, 42.1f);
    }

    // The binary XML wrapper around raw text, with the text's own length
    // unless another is given.
    inline std::string blobWithText (const std::string& text, int64_t storedLength = -1)
    {
        const auto length = (uint32_t) (storedLength < 0 ? (int64_t) text.size() : storedLength);
        std::string bytes = "\x56\x43\x32\x21";
        for (int i = 0; i < 4; ++i)
            bytes += (char) ((length >> (8 * i)) & 0xff);
        return bytes + text + '\0';
    }

    inline void restore (QMQuillfenAudioProcessor& processor, const std::string& blob)
    {
        processor.setStateInformation (blob.data(), (int) blob.size());
    }

    // What is wrong with the state the processor saves, empty when nothing is:
    // it must hold every value as a number that our own reader takes, inside
    // its range, and load back to the same values.
    inline juce::String savedStateFault (QMQuillfenAudioProcessor& processor)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        if (xml == nullptr)
            return "the saved state does not parse";

        for (const auto& id : allIds)
        {
            const auto* child = xml->getChildByAttribute ("id", id);
            if (child == nullptr)
                return "the saved state lacks " + id;

            const auto text = child->getStringAttribute ("value");
            const auto value = NumberText::parseFinite (text.toStdString());
            const auto range = processor.apvts.getParameterRange (id);
            if (! value || *value < range.start || *value > range.end)
                return "the saved state holds " + id + "=\"" + text + "\"";
        }

        const auto before = valuesOf (processor);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        if (valuesOf (processor) != before)
            return "the saved state does not load back to the same values";
        return {};
    }
}
