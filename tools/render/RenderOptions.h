#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

// What the command line asks for. Parameter values are in the plug-in's own
// units and only those given are set.
struct RenderOptions
{
    juce::File input, output;
    int blockSize = 512;
    bool floatOutput = false;
    bool keepLatency = false;
    bool overwrite = false;
    bool showHelp = false;
    bool showVersion = false;
    std::optional<juce::File> stateToLoad, stateToSave;
    std::map<juce::String, float> parameters; // parameter ID -> value
};

struct ParsedOptions
{
    RenderOptions options;
    juce::String error; // empty when the command line is good
};

ParsedOptions parseRenderOptions (const juce::StringArray& arguments, const juce::File& workingDirectory);

juce::String renderHelpText();
