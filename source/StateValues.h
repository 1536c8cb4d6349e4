#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Keeps the parameter values stored in a state tree usable: a value that is
// not a finite number (text that is not a number in full, "nan", "inf", an
// exponent too large for a double) becomes the parameter's current value (its
// default when that is not finite either), and a finite value outside the
// parameter's range is limited to it. Every value is left in the tree as a
// number, so JUCE's own lenient text reader never sees a stored value.
//
// An entry without a value means the default to JUCE when a state is restored,
// so a restored tree keeps it; a tree about to be saved gets the current value
// written in, so that every saved state holds every value.
enum class MissingValues
{
    leave,
    fillWithCurrent
};

void makeStoredValuesLegal (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                            MissingValues missingValues);
