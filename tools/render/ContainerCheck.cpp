#include "ContainerCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <ogg/ogg.h>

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

    // The header fields this reads: sizes of 32 and 64 bits and a WAV's 16-bit format fields.
    struct Fields
    {
        bool bigEndian;

        uint64_t size32 (const unsigned char* bytes) const
        {
            return bigEndian ? juce::ByteOrder::bigEndianInt (bytes) : juce::ByteOrder::littleEndianInt (bytes);
        }
        uint64_t size64 (const unsigned char* bytes) const
        {
            return bigEndian ? juce::ByteOrder::bigEndianInt64 (bytes) : juce::ByteOrder::littleEndianInt64 (bytes);
        }
        uint16_t short16 (const unsigned char* bytes) const
        {
            return bigEndian ? juce::ByteOrder::bigEndianShort (bytes) : juce::ByteOrder::littleEndianShort (bytes);
        }
    };
    constexpr Fields littleEndian { false }, bigEndian { true };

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
    void checkWavChunks (juce::InputStream& stream, Fields field, ContainerReport& report)
    {
        const auto held = stream.getTotalLength();
        juce::int64 position = 12;
        for (int chunk = 0; chunk < 64 && position + 8 <= held; ++chunk)
        {
            const auto header = readAt (stream, position, 8);
            if (header.size() < 8)
                return;
            const auto size = (juce::int64) field.size32 (header.data() + 4);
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
                const auto tag = field.short16 (fmt.data());
                const int channels = field.short16 (fmt.data() + 2);
                const int blockAlign = field.short16 (fmt.data() + 12);
                const int bits = field.short16 (fmt.data() + 14);
                const bool plainSamples = tag == 1 || tag == 3 || tag == 0xfffe; // integer, float, extensible
                const auto expected = channels * ((bits + 7) / 8);
                if (plainSamples && channels > 0 && bits > 0 && blockAlign != expected)
                    report.damage = "its header contradicts itself about the sample layout (frames of " + juce::String (blockAlign) + " bytes, but "
                                    + juce::String (channels) + " channel(s) of " + juce::String (bits) + "-bit samples take "
                                    + juce::String (expected) + ")";
            }
            position += 8 + size + (size & 1);
        }
    }

    // Walks the pages from the first to the last through libogg, which hands
    // on only pages whose checksum holds and says how many bytes it skipped
    // otherwise: a page that fails its checksum, a page missing from a
    // stream's sequence or bytes that are no page are damage; a last page cut
    // off or a stream without its end page is a missing end.
    ContainerReport checkOgg (juce::InputStream& stream)
    {
        struct LogicalStream
        {
            long nextPage = 0;
            bool ended = false;
        };
        std::map<int, LogicalStream> streams;
        const auto allEnded = [&streams]
        {
            return ! streams.empty() && std::all_of (streams.begin(), streams.end(), [] (const auto& entry)
                                                     { return entry.second.ended; });
        };

        ogg_sync_state sync;
        ogg_sync_init (&sync);
        const std::unique_ptr<ogg_sync_state, int (*) (ogg_sync_state*)> clearedAtEnd (&sync, ogg_sync_clear);

        if (! stream.setPosition (0))
            return { "it cannot be read at byte 0", {} };
        juce::int64 position = 0; // of the first byte libogg has not handed on or skipped
        for (;;)
        {
            ogg_page page;
            const auto result = ogg_sync_pageseek (&sync, &page);
            if (result == 0)
            {
                // More bytes are needed, for a page or to tell what the next ones are.
                constexpr int chunk = 1 << 16;
                auto* buffer = ogg_sync_buffer (&sync, chunk);
                const int got = buffer == nullptr ? -1 : stream.read (buffer, chunk);
                if (got < 0)
                    return { "it cannot be read at byte " + juce::String (stream.getPosition()), {} };
                if (got > 0)
                {
                    ogg_sync_wrote (&sync, got);
                    continue;
                }
                if (stream.getPosition() == position)
                    break;
            }

            const auto at = " at byte " + juce::String (position);
            if (result <= 0)
            {
                // Skipped (or, at the end, left over) bytes: a page that starts
                // but is cut off or fails its checksum, or no page at all.
                const auto start = readAt (stream, position, 4);
                if (std::memcmp (start.data(), "OggS", start.size()) == 0)
                    return result == 0 ? ContainerReport { {}, "its last Ogg page is cut off" + at }
                                       : ContainerReport { "the Ogg page" + at + " fails its checksum", {} };
                if (allEnded())
                    break; // something after the audio, such as a tag
                return { "bytes" + at + " are not part of its Ogg stream", {} };
            }
            if (ogg_page_version (&page) != 0)
                return { "the Ogg page" + at + " fails its checksum", {} };

            const auto serial = ogg_page_serialno (&page);
            const auto sequence = ogg_page_pageno (&page);
            auto found = streams.find (serial);
            if (ogg_page_bos (&page) != 0 && found == streams.end())
                found = streams.emplace (serial, LogicalStream { sequence, false }).first;
            if (found == streams.end() || found->second.ended || sequence != found->second.nextPage)
                return { "Ogg pages are missing before byte " + juce::String (position), {} };
            found->second.nextPage = sequence + 1;
            found->second.ended = ogg_page_eos (&page) != 0;
            position += result;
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
        report.cutShort = checkAnnouncedSize (littleEndian.size32 (start.data() + 4) + 8, held);
        checkWavChunks (stream, littleEndian, report);
    }
    else if (startsWith (start, "RIFX") && wave)
    {
        report.cutShort = checkAnnouncedSize (bigEndian.size32 (start.data() + 4) + 8, held);
        checkWavChunks (stream, bigEndian, report);
    }
    else if (startsWith (start, "RF64") && wave && startsWith (start, "ds64", 12) && start.size() >= 28)
    {
        report.cutShort = checkAnnouncedSize (littleEndian.size64 (start.data() + 20) + 8, held);
        checkWavChunks (stream, littleEndian, report);
    }
    else if (startsWith (start, "FORM") && (startsWith (start, "AIFF", 8) || startsWith (start, "AIFC", 8)))
        report.cutShort = checkAnnouncedSize (bigEndian.size32 (start.data() + 4) + 8, held);
    else if (startsWith (start, "riff") && start.size() >= 24)
        report.cutShort = checkAnnouncedSize (littleEndian.size64 (start.data() + 16), held);
    return report;
}
