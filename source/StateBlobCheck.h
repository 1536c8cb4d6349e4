#pragma once

#include <cstddef>

// Screens a state blob before JUCE's XML parser sees it. A host hands us the
// bytes of a project file, and the parser loops, overflows its stack or reads
// past the text on some malformed inputs. Our own state is small, flat, valid
// UTF-8 and free of comments, processing instructions and DTDs, so anything
// else is refused. The checks run in one pass, without recursion.
namespace StateBlobCheck
{
    // Larger than any state we write by two orders of magnitude.
    inline constexpr int maxTextBytes = 64 * 1024;

    // Our tree is two levels deep (PARAMS, then one PARAM per parameter).
    inline constexpr int maxNestingDepth = 16;

    // Each of our elements has two attributes.
    inline constexpr int maxAttributesPerElement = 16;

    // True when the XML text of the blob (the part that getXmlFromBinary hands
    // to the parser) passes every check. A blob without the binary XML header
    // is refused as well, since it cannot hold a state.
    bool isSafeToParse (const void* data, int sizeInBytes) noexcept;

    // The same checks on bare XML text.
    bool isSafeXmlText (const char* text, size_t numBytes) noexcept;
}
