/*
 * makeStoredValuesLegal walks the children of the tree and skips any whose id names no parameter.
 * numberIn turns each stored value into a double, and isWithin and fallbackValue pick a
 * replacement when that fails.
 */
#include "StateValues.h"

#include "FiniteNumber.h"
#include "NumberText.h"

#include <optional>

namespace
{
    bool isWithin (const juce::NormalisableRange<float>& range, double value) noexcept
    {
        // Finiteness is tested first, so NaN and infinities are refused; both bounds are
        // inclusive.
        return isFiniteNumber (value) && value >= (double) range.start && value <= (double) range.end;
    }

    float fallbackValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
                         const juce::NormalisableRange<float>& range)
    {
        const auto current = (double) parameters.getRawParameterValue (id)->load();
        if (isWithin (range, current))
            return (float) current;
        // The default is held normalised, so it is mapped back into the range: a default of 0.5 on
        // a linear range from 0 to 10 gives 5.
        return range.convertFrom0to1 (parameters.getParameter (id)->getDefaultValue());
    }

    // A restored value is text, read strictly; one the state tree holds already is a number.
    std::optional<double> numberIn (const juce::var& stored)
    {
        if (stored.isString())
            return NumberText::parseFinite (stored.toString().toStdString());
        // A bool reads as 1.0 or 0.0.
        if (stored.isDouble() || stored.isInt() || stored.isInt64() || stored.isBool())
            return (double) stored;
        return std::nullopt;
    }
}

void makeStoredValuesLegal (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                            MissingValues missingValues)
{
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

    // Each child is a handle onto the tree's own node, so setProperty changes state itself.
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

        // Every value is written back as a number, so that JUCE never reads the text itself.
        const auto stored = numberIn (child.getProperty (valueProperty));
        // A stored 12.5 on a range from 0 to 10 becomes 10.
        const auto legal = stored && isFiniteNumber (*stored)
                               ? (float) juce::jlimit ((double) range.start, (double) range.end, *stored)
                               : fallbackValue (parameters, id, range);
        child.setProperty (valueProperty, legal, nullptr);
    }
}
