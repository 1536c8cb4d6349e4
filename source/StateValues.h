#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Keeps the parameter values stored in a state tree usable: a value that is
// not a finite number becomes the parameter's current value (its default when
// that is not finite either), and a finite value outside the parameter's range
// is limited to it. Without this, a restored "nan" reaches the signal chain
// and a restored "inf" is saved back as it came.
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
