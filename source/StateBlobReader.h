#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// Reads a state blob that a host hands us into a value tree. The bytes come
// from a project file and may be damaged or hostile, so the XML text is parsed
// by libexpat under limits of our own, and the tree is built from its
// callbacks: JUCE's XML parser never sees a host's bytes. Our own state is
// small and flat, with ASCII names and no DTD, comment, processing instruction
// or CDATA, so a text holding any of those, or breaking a limit, is refused whole.
namespace StateBlobReader
{
    // Larger than any state we write by two orders of magnitude.
    inline constexpr size_t maxTextBytes = 64 * 1024;

    // Our tree is two levels deep (PARAMS, then one PARAM per parameter).
    inline constexpr int maxNestingDepth = 16;

    // Each of our elements has two attributes.
    inline constexpr int maxAttributesPerElement = 16;

    // We write one element per parameter under the root.
    inline constexpr int maxElements = 1024;

    // The tree held by a blob in JUCE's binary XML wrapper (a magic number,
    // the text length, the UTF-8 text), read as JUCE reads the wrapper; an
    // invalid tree when the blob is refused.
    juce::ValueTree read (const void* data, int sizeInBytes);

    // The tree held by bare XML text; an invalid tree when the text is refused.
    juce::ValueTree readXmlText (const char* text, size_t numBytes);
}
