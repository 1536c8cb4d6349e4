#pragma once

#include <juce_core/juce_core.h>

// What an input file's own structure says about it, read from its bytes
// apart from the audio library: whether its end is missing and whether part
// of it is damaged. The library's decoders skip some damage without a word,
// and its account of a file is text meant for people, so the renderer judges
// the file by these facts and the counts it decodes.
struct ContainerReport
{
    juce::String damage; // why audio in the middle is lost or misread; empty when nothing is
    juce::String cutShort; // why the file's end is missing; empty when it is whole
};

// Checks the containers whose structure tells: RIFF/RIFX/RF64 WAV, Wave64 and
// AIFF (the size the header announces against the file's, a WAV's sample
// layout) and Ogg (every page's checksum and sequence, and each stream's end
// page). Other files get an empty report.
ContainerReport checkContainer (juce::InputStream& stream);
