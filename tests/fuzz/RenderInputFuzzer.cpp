// Feeds each input to the renderer's file reading as the bytes of an input
// file: opened through the audio library, its container's structure checked
// (declared sizes, a WAV's layout, every Ogg page), checked against the
// renderer's limits and read block by block to its end, where it is judged
// whole or cut short.

#include "SoundFileReader.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void fail (const juce::String& message)
    {
        std::fprintf (stderr, "quillfen_render_input_fuzzer: %s\n", message.toRawUTF8());
        std::abort();
    }

    // Enough to pass several blocks and a codec's frames; a tiny file of a
    // compressed format can decode to hours, which would only slow the search.
    constexpr juce::int64 mostFramesRead = 1 << 18;
    constexpr int blockSize = 4096;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto opened = SoundFileReader::openMemory (data, size, "input");
    if (opened.reader == nullptr)
    {
        if (! opened.error.startsWith ("input "))
            fail ("a refusal that does not name the file: " + opened.error);
        return 0;
    }

    auto& reader = *opened.reader;
    const auto channels = reader.getNumChannels();
    if (channels < 1 || channels > mostInputChannels || reader.getSampleRate() < lowestInputRate || reader.getSampleRate() > highestInputRate)
        fail ("a file outside the limits was let through");

    juce::AudioBuffer<float> block (channels, blockSize);
    while (reader.getFramesRead() < mostFramesRead)
    {
        const auto got = reader.read (block, blockSize);
        if (got < 0 && ! reader.getError().startsWith ("input "))
            fail ("damage reported without a message that names the file: " + reader.getError());
        if (got < blockSize)
            break;
    }
    if (const auto warning = reader.getWarning(); warning.isNotEmpty() && ! warning.startsWith ("input "))
        fail ("a warning that does not name the file: " + warning);
    return 0;
}
