#include "ContainerCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace
{
    using Bytes = std::vector<unsigned char>;

    Bytes readAt (juce::InputStream& stream, juce::int64 position, size_t count)
    {
        Bytes bytes (count);
        if (! stream.setPosition (position))
            return {};
        const auto got = stream.read (bytes.data(), (int) count);
        bytes.resize ((size_t) std::max (0, got));
        return bytes;
    }

    uint64_t littleEndian (const unsigned char* bytes, int count)
    {
        uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | bytes[i];
        return value;
    }

    uint64_t bigEndian (const unsigned char* bytes, int count)
    {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }

    bool startsWith (const Bytes& bytes, const char* tag, size_t offset = 0)
    {
        const auto length = std::strlen (tag);
        return bytes.size() >= offset + length && std::memcmp (bytes.data() + offset, tag, length) == 0;
    }

    juce::String announcedMore (uint64_t announced, juce::int64 held)
    {
        return "its header announces " + juce::String ((juce::int64) announced) + " bytes, the file holds " + juce::String (held);
    }

    // Writers that stream set the size to 0 or to all ones and never come back
    // to fix it, so those say nothing; a missing pad byte after an odd-sized
    // last chunk is common and harmless.
    juce::String checkAnnouncedSize (uint64_t announced, juce::int64 held)
    {
        const uint64_t unknown[] = { 8, 0xffffffffull + 8 }; // a 32-bit size of 0 or all ones, with its chunk header
        if (std::find (std::begin (unknown), std::end (unknown), announced) != std::end (unknown) || announced <= (uint64_t) held + 1)
            return {};
        return announcedMore (announced, held);
    }

    // A WAV's chunks up to its audio: the frame size must match the sample
    // size (when they disagree, the library guesses which is right, and a
    // wrong guess reads as noise), and the audio must be as long as its chunk
    // says (the library reads what is there without a word).
    void checkWavChunks (juce::InputStream& stream, bool bigEndianFields, ContainerReport& report)
    {
        const auto field = [bigEndianFields] (const unsigned char* bytes, int count)
        { return bigEndianFields ? bigEndian (bytes, count) : littleEndian (bytes, count); };

        const auto held = stream.getTotalLength();
        juce::int64 position = 12;
        for (int chunk = 0; chunk < 64 && position + 8 <= held; ++chunk)
        {
            const auto header = readAt (stream, position, 8);
            if (header.size() < 8)
                return;
            const auto size = (juce::int64) field (header.data() + 4, 4);
            if (startsWith (header, "data"))
            {
                // RF64 keeps the real size elsewhere and all ones here.
                if (size != 0xffffffff && report.cutShort.isEmpty() && position + 8 + size > held)
                    report.cutShort = "its audio chunk announces " + juce::String (size) + " bytes, the file holds "
                                      + juce::String (held - position - 8);
                return;
            }
            if (startsWith (header, "fmt "))
            {
                const auto fmt = readAt (stream, position + 8, 16);
                if (fmt.size() < 16)
                    return;
                const auto tag = field (fmt.data(), 2);
                const auto channels = field (fmt.data() + 2, 2);
                const auto blockAlign = field (fmt.data() + 12, 2);
                const auto bits = field (fmt.data() + 14, 2);
                const bool plainSamples = tag == 1 || tag == 3 || tag == 0xfffe; // integer, float, extensible
                const auto expected = channels * ((bits + 7) / 8);
                if (plainSamples && channels > 0 && bits > 0 && blockAlign != expected)
                    report.damage = "its header contradicts itself about the sample layout (frames of " + juce::String ((int) blockAlign)
                                    + " bytes, but " + juce::String ((int) channels) + " channel(s) of " + juce::String ((int) bits)
                                    + "-bit samples take " + juce::String ((int) expected) + ")";
            }
            position += 8 + size + (size & 1);
        }
    }

    // Ogg's page checksum: CRC-32 with the polynomial 0x04c11db7, not reflected.
    uint32_t oggChecksum (const Bytes& page)
    {
        static const auto table = []
        {
            std::array<uint32_t, 256> entries {};
            for (uint32_t i = 0; i < 256; ++i)
            {
                auto remainder = i << 24;
                for (int bit = 0; bit < 8; ++bit)
                    remainder = (remainder & 0x80000000u) != 0 ? (remainder << 1) ^ 0x04c11db7u : remainder << 1;
                entries[i] = remainder;
            }
            return entries;
        }();
        uint32_t crc = 0;
        for (size_t i = 0; i < page.size(); ++i)
        {
            const auto byte = i >= 22 && i < 26 ? 0 : page[i]; // the checksum's own field counts as zero
            crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
        }
        return crc;
    }

    // Walks the pages from the first to the last: a page that fails its
    // checksum, a page missing from a stream's sequence or bytes that are no
    // page are damage; a last page cut off or a stream without its end page
    // is a missing end.
    ContainerReport checkOgg (juce::InputStream& stream)
    {
        struct LogicalStream
        {
            uint32_t nextPage = 0;
            bool ended = false;
        };
        std::map<uint32_t, LogicalStream> streams;
        const auto total = stream.getTotalLength();
        const auto allEnded = [&streams]
        {
            return std::all_of (streams.begin(), streams.end(), [] (const auto& entry)
                                { return entry.second.ended; });
        };

        juce::int64 position = 0;
        while (position < total)
        {
            const auto at = " at byte " + juce::String (position);
            auto page = readAt (stream, position, 27);
            if (page.empty())
                return { "it cannot be read" + at, {} };
            if (page.size() < 27 && std::memcmp (page.data(), "OggS", std::min<size_t> (4, page.size())) == 0)
                return { {}, "its last Ogg page is cut off" + at };
            if (! startsWith (page, "OggS"))
            {
                if (allEnded() && ! streams.empty())
                    break; // something after the audio, such as a tag
                return { "bytes" + at + " are not part of its Ogg stream", {} };
            }
            const int segments = page[26];
            const auto lacing = readAt (stream, position + 27, (size_t) segments);
            if ((int) lacing.size() < segments)
                return { {}, "its last Ogg page is cut off" + at };
            size_t bodyBytes = 0;
            for (const auto length : lacing)
                bodyBytes += length;
            const auto body = readAt (stream, position + 27 + segments, bodyBytes);
            if (body.size() < bodyBytes)
                return { {}, "its last Ogg page is cut off" + at };

            page.insert (page.end(), lacing.begin(), lacing.end());
            page.insert (page.end(), body.begin(), body.end());
            if (page[4] != 0 || oggChecksum (page) != (uint32_t) littleEndian (page.data() + 22, 4))
                return { "the Ogg page" + at + " fails its checksum", {} };

            const auto flags = page[5];
            const auto serial = (uint32_t) littleEndian (page.data() + 14, 4);
            const auto sequence = (uint32_t) littleEndian (page.data() + 18, 4);
            auto found = streams.find (serial);
            if ((flags & 0x02) != 0 && found == streams.end())
                found = streams.emplace (serial, LogicalStream { sequence, false }).first;
            if (found == streams.end() || found->second.ended || sequence != found->second.nextPage)
                return { "Ogg pages are missing before byte " + juce::String (position), {} };
            found->second.nextPage = sequence + 1;
            found->second.ended = (flags & 0x04) != 0;
            position += (juce::int64) page.size();
        }
        if (streams.empty())
            return {};
        if (! allEnded())
            return { {}, "its Ogg stream ends without its last page" };
        return {};
    }
}

ContainerReport checkContainer (juce::InputStream& stream)
{
    const auto held = stream.getTotalLength();
    const auto start = readAt (stream, 0, 40);

    if (startsWith (start, "OggS"))
        return checkOgg (stream);

    ContainerReport report;
    if (start.size() < 12)
        return report;
    const bool wave = startsWith (start, "WAVE", 8);
    if (startsWith (start, "RIFF") && wave)
    {
        report.cutShort = checkAnnouncedSize (littleEndian (start.data() + 4, 4) + 8, held);
        checkWavChunks (stream, false, report);
    }
    else if (startsWith (start, "RIFX") && wave)
    {
        report.cutShort = checkAnnouncedSize (bigEndian (start.data() + 4, 4) + 8, held);
        checkWavChunks (stream, true, report);
    }
    else if (startsWith (start, "RF64") && wave && startsWith (start, "ds64", 12) && start.size() >= 28)
    {
        report.cutShort = checkAnnouncedSize (littleEndian (start.data() + 20, 8) + 8, held);
        checkWavChunks (stream, false, report);
    }
    else if (startsWith (start, "FORM") && (startsWith (start, "AIFF", 8) || startsWith (start, "AIFC", 8)))
        report.cutShort = checkAnnouncedSize (bigEndian (start.data() + 4, 4) + 8, held);
    else if (startsWith (start, "riff") && start.size() >= 24)
        report.cutShort = checkAnnouncedSize (littleEndian (start.data() + 16, 8), held);
    return report;
}
