#pragma once

#include <juce_core/juce_core.h>

// The audio library's error text, ready to follow a colon in our messages:
// without its "Error : " prefix and its closing full stop.
inline juce::String libraryMessage (const char* text)
{
    auto message = juce::String::fromUTF8 (text).trim();
    if (message.startsWithIgnoreCase ("error"))
        message = message.fromFirstOccurrenceOf (":", false, false).trim();
    return message.trimCharactersAtEnd (".");
}
