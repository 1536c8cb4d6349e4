#pragma once

#include <juce_core/juce_core.h>

// Parameter identifiers shared by the processor and the editor. They are stored in
// hosts' sessions and state blobs, so they never change.
namespace ParamIDs
{
    inline const juce::String gain { "gain" };
    inline const juce::String freq { "freq" };
    inline const juce::String octave { "octave" };
    inline const juce::String output { "output" };
    inline const juce::String input { "input" };
    inline const juce::String mix { "mix" };
}
