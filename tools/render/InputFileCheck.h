#pragma once

#include "FastRubberBandPitchShifter.h"

#include <juce_core/juce_core.h>

#include <optional>

// Reads the header of an audio file for itself before JUCE's readers do, since
// those accept damaged files without a word: a short file comes back padded
// with silence, a damaged FLAC frame is dropped, an impossible bit depth reads
// as silence and a cut-down AIFF header as noise. The check names the file and
// the fault, so that the renderer can refuse it.
struct InputFileReport
{
    juce::String error; // empty when the file can be rendered
    juce::String warning; // a short tail: the file holds fewer frames than its header says
    std::optional<juce::int64> framesPresent; // when the file holds fewer frames than its header says
};

// Rates outside the shifter's would render without octave voices.
inline constexpr double lowestInputRate = FastRubberBandPitchShifter::minSampleRate;
inline constexpr double highestInputRate = FastRubberBandPitchShifter::maxSampleRate;

// Checks WAV (RIFF and RF64), AIFF/AIFC and FLAC files; other files are left
// to JUCE's readers to refuse. FLAC files are decoded once to find damaged frames.
InputFileReport checkInputFile (const juce::File& file);
