#include "StateValues.h"

#include <cstdint>
#include <cstring>

namespace
{
    // Bit test rather than std::isfinite, which fast-math builds may fold away.
    bool isFiniteNumber (double x) noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
    }

    bool isWithin (const juce::NormalisableRange<float>& range, double value) noexcept
    {
        return isFiniteNumber (value) && value >= (double) range.start && value <= (double) range.end;
    }

    float fallbackValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
                         const juce::NormalisableRange<float>& range)
    {
        const auto current = (double) parameters.getRawParameterValue (id)->load();
        if (isWithin (range, current))
            return (float) current;
        return range.convertFrom0to1 (parameters.getParameter (id)->getDefaultValue());
    }
}

void makeStoredValuesLegal (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                            MissingValues missingValues)
{
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

    for (auto child : state)
    {
        const auto id = child.getProperty (idProperty).toString();
        if (parameters.getParameter (id) == nullptr)
            continue;

        const auto range = parameters.getParameterRange (id);
        if (! child.hasProperty (valueProperty))
        {
            if (missingValues == MissingValues::fillWithCurrent)
                child.setProperty (valueProperty, fallbackValue (parameters, id, range), nullptr);
            continue;
        }

        const auto stored = (double) child.getProperty (valueProperty);
        if (! isFiniteNumber (stored))
            child.setProperty (valueProperty, fallbackValue (parameters, id, range), nullptr);
        else if (! isWithin (range, stored))
            child.setProperty (valueProperty, (float) juce::jlimit ((double) range.start, (double) range.end, stored), nullptr);
    }
}
