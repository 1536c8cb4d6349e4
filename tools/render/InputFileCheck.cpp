/*
 * Checks a WAV, RF64, AIFF/AIFC or FLAC file by reading its bytes directly, before the audio
 * library opens it. checkInputFile reads the first 12 bytes and picks a reader from the container
 * and form tags. Each reader walks the chunks (for FLAC, the STREAMINFO block and then a full
 * decode) to fill a Format and to name the first fault it meets. checkFormat holds the channel,
 * rate and depth limits that the readers share. checkInputFile turns a reader's error into a
 * refusal, and a shortfall of frames into a warning that also carries the count to render.
 */
#include "InputFileCheck.h"

#include <FLAC/stream_decoder.h>

#include <cmath>

namespace
{
    // Filled by one reader; checkInputFile compares the two frame counts at the end. For FLAC, a
    // declaredFrames of 0 means the header gives no total.
    struct Format
    {
        juce::int64 channels = 0;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool isFloat = false;
        juce::int64 declaredFrames = 0; // as the header says
        juce::int64 presentFrames = 0; // as the file holds
    };

    // Random access to the file's bytes, reading nothing past its end.
    class Bytes
    {
    public:
        // The size is taken once, here; every later read is bounded by it.
        explicit Bytes (const juce::File& file) : stream (file),
                                                  size (file.getSize()) {}

        bool opened() const { return stream.openedOk(); }
        juce::int64 fileSize() const { return size; }

        bool read (juce::int64 position, void* destination, int count)
        {
            // Rejects a read that would run past the end, rather than returning part of it; on
            // failure the destination is left as it was.
            return position >= 0 && position + count <= size && stream.setPosition (position)
                   && stream.read (destination, count) == count;
        }

    private:
        juce::FileInputStream stream;
        juce::int64 size;
    };

    // Walks from the last byte down, so b[count - 1] lands in the highest bits: the bytes 0x10
    // 0x27 give 0x2710, which is 10000.
    uint32_t littleEndian (const unsigned char* b, int count)
    {
        uint32_t value = 0;
        for (int i = count; --i >= 0;)
            value = (value << 8) | b[i];
        return value;
    }

    // The first byte lands highest: the bytes 0x00 0xAC 0x44 give 0xAC44, which is 44100.
    uint32_t bigEndian (const unsigned char* b, int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | b[i];
        return value;
    }

    // Unprintable bytes become "?", so a chunk ID can be compared with a string and shown in a
    // message.
    juce::String chunkName (const unsigned char* id)
    {
        juce::String name;
        for (int i = 0; i < 4; ++i)
            name << (id[i] >= 0x20 && id[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) id[i]) : juce::String ("?"));
        return name;
    }

    // The 80-bit extended float in which AIFF stores its rate.
    double extendedToDouble (const unsigned char* b)
    {
        // A sign bit and a 15-bit exponent, then a 64-bit mantissa with an explicit integer bit.
        // For 44100 the exponent is 16398 and the mantissa is 0xAC44 << 48, so ldexp scales 0xAC44
        // · 2^48 by 2^(16398 − 16383 − 63), that is 2^-48, giving 44100.
        const int exponent = (int) (((b[0] & 0x7f) << 8) | b[1]);
        const auto mantissa = ((uint64_t) bigEndian (b + 2, 4) << 32) | bigEndian (b + 6, 4);
        // An all-ones exponent is infinity or NaN; returning NaN makes checkFormat reject the
        // rate.
        if (exponent == 0x7fff)
            return std::numeric_limits<double>::quiet_NaN();
        const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        return (b[0] & 0x80) != 0 ? -value : value;
    }

    juce::String describeRate (double rate)
    {
        // Whole rates print without decimals, others with two.
        return std::isfinite (rate) ? juce::String (rate, rate == std::floor (rate) ? 0 : 2) : juce::String ("not a number");
    }

    // The faults that any container can have in its format fields.
    juce::String checkFormat (const Format& format, bool (*bitDepthIsKnown) (const Format&))
    {
        if (format.channels < 1 || format.channels > 2)
            return juce::String (format.channels) + " channels (only mono and stereo are supported)";
        // Written as a negation, so that a NaN rate also fails.
        if (! (format.sampleRate >= lowestInputRate))
            return "sample rate " + describeRate (format.sampleRate) + " Hz (the lowest accepted is "
                   + juce::String ((int) lowestInputRate) + " Hz)";
        if (format.sampleRate > highestInputRate)
            return "sample rate " + describeRate (format.sampleRate) + " Hz (the highest accepted is "
                   + juce::String ((int) highestInputRate) + " Hz)";
        // The predicate comes from the caller, because WAV/AIFF and FLAC accept different depths.
        if (! bitDepthIsKnown (format))
            return "bit depth " + juce::String (format.bitsPerSample) + (format.isFloat ? " (floating point)" : "")
                   + ", which is not a valid sample format";
        return {};
    }

    // Used only after checkFormat has accepted a depth of at least 8 bits, so it is never 0.
    // Stereo at 24 bits gives 6 bytes.
    juce::int64 frameBytes (const Format& format) { return format.channels * (format.bitsPerSample / 8); }

    bool pcmOrFloatDepth (const Format& f)
    {
        return f.isFloat ? (f.bitsPerSample == 32 || f.bitsPerSample == 64)
                         : (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32);
    }

    // The widths that FLAC's 5-bit depth field can carry, from 4 bits up.
    bool flacDepth (const Format& f) { return f.bitsPerSample >= 4 && f.bitsPerSample <= 32; }

    // An empty error means that format holds usable values.
    struct ChunkResult
    {
        juce::String error;
        Format format;
    };

    // Walks the chunks that follow the 12-byte RIFF header: it remembers ds64, validates fmt, and
    // stops at data.
    ChunkResult readWav (Bytes& bytes, bool isRf64)
    {
        ChunkResult result;
        auto& format = result.format;
        bool haveFormat = false;
        // Stays -1 unless a ds64 chunk of at least 16 bytes is seen.
        juce::int64 rf64DataSize = -1;

        // The loop condition keeps the 8-byte header inside the file, so the unchecked read below
        // succeeds.
        for (juce::int64 position = 12; position + 8 <= bytes.fileSize();)
        {
            unsigned char header[8];
            bytes.read (position, header, 8);
            const juce::int64 declaredSize = littleEndian (header + 4, 4);
            const auto body = position + 8;
            // The declared size, clipped to the bytes the file actually has after the header.
            const auto present = std::min (declaredSize, bytes.fileSize() - body);
            const auto name = chunkName (header);

            if (name == "ds64" && present >= 16)
            {
                unsigned char ds64[16];
                bytes.read (body, ds64, 16);
                // The 64-bit data size at offset 8 of ds64, with its low half first.
                rf64DataSize = (juce::int64) (((uint64_t) littleEndian (ds64 + 12, 4) << 32) | littleEndian (ds64 + 8, 4));
            }
            else if (name == "fmt ")
            {
                if (present < 16)
                {
                    result.error = "its fmt chunk holds " + juce::String (present) + " bytes (16 expected)";
                    return result;
                }
                // Zeroed, so that a 16-byte fmt chunk leaves the extensible fields at 0.
                unsigned char fmt[26] = {};
                bytes.read (body, fmt, (int) std::min<juce::int64> (present, 26));
                auto tag = littleEndian (fmt, 2);
                // With fewer than 26 bytes, the tag stays 0xfffe and is rejected below.
                if (tag == 0xfffe && present >= 26)
                    tag = littleEndian (fmt + 24, 2); // the extensible format's sub-format
                if (tag != 1 && tag != 3)
                {
                    result.error = "its sample format (tag " + juce::String (tag) + ") is neither integer PCM nor float";
                    return result;
                }
                format.channels = littleEndian (fmt + 2, 2);
                format.sampleRate = littleEndian (fmt + 4, 4);
                format.bitsPerSample = (int) littleEndian (fmt + 14, 2);
                format.isFloat = tag == 3;
                if (auto error = checkFormat (format, pcmOrFloatDepth); error.isNotEmpty())
                {
                    result.error = error;
                    return result;
                }
                haveFormat = true;
            }
            else if (name == "data")
            {
                if (! haveFormat)
                {
                    result.error = "its data chunk comes before its fmt chunk";
                    return result;
                }
                // RF64 marks its data chunk's size as all ones and keeps the real size in ds64.
                const auto dataSize = isRf64 && declaredSize == 0xffffffff && rf64DataSize >= 0 ? rf64DataSize : declaredSize;
                // Integer division drops a trailing partial frame: 1,000,003 bytes of stereo
                // 16-bit audio give 250,000 frames.
                format.declaredFrames = dataSize / frameBytes (format);
                format.presentFrames = std::min (dataSize, bytes.fileSize() - body) / frameBytes (format);
                return result;
            }

            // Chunks are padded to an even length: a 13-byte chunk puts the next one 14 bytes
            // after body.
            position = body + declaredSize + (declaredSize & 1);
        }

        // The walk reached the end of the file without finding a data chunk.
        result.error = haveFormat ? "it has no data chunk" : "it has no fmt chunk";
        return result;
    }

    // The same chunk walk as readWav, with big-endian sizes: COMM gives the format and the frame
    // count, and SSND ends the walk.
    ChunkResult readAiff (Bytes& bytes, bool isAifc)
    {
        ChunkResult result;
        auto& format = result.format;
        bool haveFormat = false;

        for (juce::int64 position = 12; position + 8 <= bytes.fileSize();)
        {
            unsigned char header[8];
            bytes.read (position, header, 8);
            const juce::int64 declaredSize = bigEndian (header + 4, 4);
            const auto body = position + 8;
            const auto present = std::min (declaredSize, bytes.fileSize() - body);
            const auto name = chunkName (header);

            if (name == "COMM")
            {
                // Channels (2 bytes), frames (4), bits (2) and the 10-byte rate make 18; AIFC adds
                // a 4-byte compression type.
                const int needed = isAifc ? 22 : 18;
                if (present < needed)
                {
                    result.error = "its COMM chunk holds " + juce::String (present) + " bytes (" + juce::String (needed) + " expected)";
                    return result;
                }
                unsigned char comm[22];
                bytes.read (body, comm, needed);
                format.channels = bigEndian (comm, 2);
                format.declaredFrames = bigEndian (comm + 2, 4);
                format.bitsPerSample = (int) bigEndian (comm + 6, 2);
                format.sampleRate = extendedToDouble (comm + 8);
                const auto compression = isAifc ? chunkName (comm + 18) : juce::String ("NONE");
                // Only the float types are matched ignoring case; NONE and sowt must match
                // exactly.
                format.isFloat = compression.equalsIgnoreCase ("fl32") || compression.equalsIgnoreCase ("fl64");
                if (compression != "NONE" && compression != "sowt" && ! format.isFloat)
                {
                    result.error = "its compression " + compression + " is not supported";
                    return result;
                }
                if (auto error = checkFormat (format, pcmOrFloatDepth); error.isNotEmpty())
                {
                    result.error = error;
                    return result;
                }
                haveFormat = true;
            }
            else if (name == "SSND")
            {
                if (! haveFormat)
                {
                    result.error = "its SSND chunk comes before its COMM chunk";
                    return result;
                }
                unsigned char offset[4] = {};
                if (present < 8 || ! bytes.read (body, offset, 4))
                {
                    result.error = "its SSND chunk holds " + juce::String (present) + " bytes";
                    return result;
                }
                // The SSND body starts with a 4-byte offset and a 4-byte block size; the audio
                // begins that offset after them.
                const auto dataStart = body + 8 + bigEndian (offset, 4);
                // The audio ends at the chunk's end or at the file's end, whichever comes first,
                // and the result is clamped to 0 when the offset points past that end.
                const auto dataPresent = std::max<juce::int64> (0, std::min (body + declaredSize, bytes.fileSize()) - dataStart);
                // Capped by the header's count, so extra bytes never raise presentFrames above
                // declaredFrames.
                format.presentFrames = std::min (format.declaredFrames, dataPresent / frameBytes (format));
                return result;
            }

            position = body + declaredSize + (declaredSize & 1);
        }

        result.error = haveFormat ? "it has no SSND chunk" : "it has no COMM chunk";
        return result;
    }

    // Decodes the whole stream once; libFLAC reports damaged frames and a
    // checksum that does not match, which JUCE's reader passes over in silence.
    struct FlacScan
    {
        // The sum of each decoded frame's block size, which is samples per channel.
        juce::int64 decodedFrames = 0;
        int errors = 0;
        bool md5Matches = true;

        // self is the FlacScan passed as client data to the decoder's init.
        static FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* self)
        {
            static_cast<FlacScan*> (self)->decodedFrames += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
        {
            ++static_cast<FlacScan*> (self)->errors;
        }

        // A metadata callback is passed to the decoder's init; the STREAMINFO values are parsed by
        // hand instead.
        static void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
    };

    ChunkResult readFlac (Bytes& bytes, const juce::File& file)
    {
        ChunkResult result;
        auto& format = result.format;

        unsigned char block[4 + 34];
        // The block after "fLaC" must have type 0 (STREAMINFO) in the low 7 bits of its first
        // byte, and a 24-bit length of at least 34.
        if (! bytes.read (4, block, (int) sizeof (block)) || (block[0] & 0x7f) != 0 || bigEndian (block + 1, 3) < 34)
        {
            result.error = "its STREAMINFO block is missing or short";
            return result;
        }
        const auto* info = block + 4;
        // The rate is the top 20 bits of bytes 10 to 12, so the 24 bits read are shifted down by
        // 4.
        format.sampleRate = (double) ((bigEndian (info + 10, 3) >> 4) & 0xfffff);
        format.channels = ((info[12] >> 1) & 0x07) + 1;
        // Bits per sample minus one spans the low bit of byte 12 and the high nibble of byte 13.
        // For 16-bit audio that is 15: a 0 followed by 1111.
        format.bitsPerSample = (int) ((((unsigned) info[12] & 0x01) << 4) | (info[13] >> 4)) + 1;
        format.declaredFrames = (juce::int64) (((uint64_t) (info[13] & 0x0f) << 32) | bigEndian (info + 14, 4));
        if (auto error = checkFormat (format, flacDepth); error.isNotEmpty())
        {
            result.error = error;
            return result;
        }

        FlacScan scan;
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
        {
            result.error = "no FLAC decoder could be made";
            return result;
        }
        // Set before init, as libFLAC requires, so that finish reports a checksum mismatch.
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        const bool started = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), FlacScan::onWrite,
                                                             FlacScan::onMetadata, FlacScan::onError, &scan)
                             == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        const bool decoded = started && FLAC__stream_decoder_process_until_end_of_stream (decoder);
        // Returns false when the MD5 checksum does not match; it is called before the delete.
        scan.md5Matches = FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);

        // The faults are ranked: decoding errors, then surplus audio, then the checksum. The
        // checksum counts only when the full length was decoded; a short stream is reported as cut
        // short instead.
        if (! decoded || scan.errors > 0)
            result.error = "its FLAC stream is damaged (" + juce::String (scan.errors) + " decoding errors)";
        else if (format.declaredFrames > 0 && scan.decodedFrames > format.declaredFrames)
            result.error = "it holds more audio than its header says";
        else if (! scan.md5Matches && scan.decodedFrames == format.declaredFrames)
            result.error = "its audio does not match the checksum in its header";

        // When the header gives no total, presentFrames stays 0 and no shortfall is reported. With
        // 100000 frames declared and 80000 decoded, the warning renders 80000.
        format.presentFrames = format.declaredFrames > 0 ? scan.decodedFrames : format.declaredFrames;
        return result;
    }
}

InputFileReport checkInputFile (const juce::File& file)
{
    InputFileReport report;
    Bytes bytes (file);
    unsigned char magic[12] = {};
    if (! bytes.opened() || ! bytes.read (0, magic, 12))
        return report; // JUCE's readers refuse it with the general message

    // The first four bytes name the container, and bytes 8 to 11 name the form inside it.
    const auto container = chunkName (magic), kind = chunkName (magic + 8);
    ChunkResult result;
    if ((container == "RIFF" || container == "RF64") && kind == "WAVE")
        result = readWav (bytes, container == "RF64");
    else if (container == "FORM" && (kind == "AIFF" || kind == "AIFC"))
        result = readAiff (bytes, kind == "AIFC");
    else if (container == "fLaC")
        result = readFlac (bytes, file);
    else
        return report;

    if (result.error.isNotEmpty())
    {
        report.error = file.getFullPathName() + " is damaged or unsupported: " + result.error;
        return report;
    }

    const auto& format = result.format;
    // framesPresent is set only here, so the renderer stops at the frames the file really holds.
    if (format.presentFrames < format.declaredFrames)
    {
        report.framesPresent = format.presentFrames;
        report.warning = file.getFullPathName() + " is cut short: its header announces " + juce::String (format.declaredFrames)
                         + " frames, it holds " + juce::String (format.presentFrames) + "; rendering those";
    }
    return report;
}
