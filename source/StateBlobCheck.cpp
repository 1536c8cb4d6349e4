/*
 * Decides, before a saved state blob reaches JUCE's binary XML reader, whether its text stays
 * inside a narrow form of XML. isSafeToParse checks the header and trims the text the way the
 * reader does. isSafeXmlText then applies a size limit and a strict UTF-8 and control-character
 * pass. Last comes a Scanner walk that tracks nesting depth, attribute names, entities and the
 * leading declaration. Each stage returns false at the first thing it does not accept, and the
 * Scanner only runs on text the UTF-8 pass has already accepted.
 */
#include "StateBlobCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace StateBlobCheck
{
    namespace
    {
        // The header that juce::AudioProcessor::copyXmlToBinary writes: a magic
        // number, then the text length, both little-endian 32-bit.
        constexpr uint32_t binaryXmlMagic = 0x21324356;
        constexpr size_t headerBytes = 8;

        uint32_t readLittleEndian32 (const unsigned char* bytes) noexcept
        {
            // Builds the value byte by byte, so the result does not depend on the machine's own
            // byte order.
            return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
        }

        bool isInRange (unsigned char c, unsigned char low, unsigned char high) noexcept { return c >= low && c <= high; }

        // Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF),
        // and no control characters other than tab, line feed and carriage return:
        // a zero byte would cut the text short of what the checks below have seen.
        bool isCleanUtf8 (const unsigned char* text, size_t numBytes) noexcept
        {
            // One character per pass. An ASCII byte stands alone; any other lead byte sets how
            // many continuation bytes follow and the allowed range for the first of them.
            for (size_t i = 0; i < numBytes;)
            {
                const auto lead = text[i];

                if (lead < 0x80)
                {
                    // Only the control range below space is refused among ASCII bytes, and that
                    // range includes the zero byte.
                    if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
                        return false;
                    ++i;
                    continue;
                }

                size_t continuationBytes = 0;
                // The default range 0x80 to 0xbf admits any continuation byte; the branches below
                // narrow it for the lead bytes that need it.
                unsigned char secondLow = 0x80, secondHigh = 0xbf;

                if (isInRange (lead, 0xc2, 0xdf))
                {
                    continuationBytes = 1;
                }
                else if (lead == 0xe0)
                {
                    continuationBytes = 2;
                    // E0 followed by 80 to 9F would encode a code point below U+0800, an overlong
                    // form.
                    secondLow = 0xa0;
                }
                else if (lead == 0xed)
                {
                    continuationBytes = 2;
                    // ED followed by A0 to BF would encode the surrogates U+D800 to U+DFFF.
                    secondHigh = 0x9f;
                }
                else if (isInRange (lead, 0xe1, 0xef))
                {
                    continuationBytes = 2;
                }
                else if (lead == 0xf0)
                {
                    continuationBytes = 3;
                    // F0 followed by 80 to 8F would be an overlong form of a code point below
                    // U+10000.
                    secondLow = 0x90;
                }
                else if (lead == 0xf4)
                {
                    continuationBytes = 3;
                    // F4 followed by 90 or above would encode a value past U+10FFFF.
                    secondHigh = 0x8f;
                }
                else if (isInRange (lead, 0xf1, 0xf3))
                {
                    continuationBytes = 3;
                }
                else
                {
                    // Bytes that land here are stray continuation bytes 80 to BF, the overlong
                    // leads C0 and C1, and F5 to FF.
                    return false;
                }

                // The first test refuses a sequence cut off by the end. With 11 bytes, i at 9 and
                // 2 continuation bytes, 11 - 9 = 2 is not more than 2, because the last byte would
                // sit at index 11.
                if (numBytes - i <= continuationBytes || ! isInRange (text[i + 1], secondLow, secondHigh))
                    return false;

                // Bytes after the second only need to be ordinary continuation bytes.
                for (size_t k = 2; k <= continuationBytes; ++k)
                    if (! isInRange (text[i + k], 0x80, 0xbf))
                        return false;

                i += continuationBytes + 1;
            }

            return true;
        }

        bool isXmlSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        // A subset of the characters JUCE's parser takes in names, so that a name
        // ends where the parser thinks it ends.
        bool isNameChar (char c) noexcept
        {
            return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                   || c == '_' || c == '-' || c == ':' || c == '.';
        }

        int hexDigitValue (char c) noexcept
        {
            if (isDigit (c))
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        // Walks XML text with a grammar narrower than the parser's, so that where
        // this reader accepts, the parser reads the same tags and the same depth.
        class Scanner
        {
        public:
            Scanner (const char* textToScan, size_t numBytes) noexcept : text (textToScan),
                                                                         end (numBytes) {}

            bool run() noexcept
            {
                skipSpace();
                // Only a declaration at the start, after white space, is skipped. One found later
                // reaches skipOpeningTag, where '?' is not a name character, so it fails.
                if (startsWith ("<?xml") && ! skipDeclaration())
                    return false;

                // Outside tags, text advances a byte at a time except for entities, which get the
                // same check as in attribute values. Comments, CDATA sections and processing
                // instructions open with '<' and a character that is not a name character, so they
                // are refused.
                while (position < end)
                {
                    const char c = text[position];

                    if (c == '&')
                    {
                        if (! skipEntity())
                            return false;
                    }
                    else if (c == '<')
                    {
                        if (! (peek (1) == '/' ? skipClosingTag() : skipOpeningTag()))
                            return false;
                    }
                    else
                    {
                        ++position;
                    }
                }

                // Depth back at zero means every opened element was closed.
                return depth == 0;
            }

        private:
            const char* text;
            size_t end;
            size_t position = 0;
            int depth = 0;

            // Past the end this yields '\0'. The UTF-8 pass keeps that byte out of the text, so it
            // never matches a real character.
            char peek (size_t offset) const noexcept { return position + offset < end ? text[position + offset] : '\0'; }

            bool startsWith (const char* prefix) const noexcept
            {
                const auto length = std::strlen (prefix);
                // The length check comes first, so memcmp never reads past end.
                return end - position >= length && std::memcmp (text + position, prefix, length) == 0;
            }

            void skipSpace() noexcept
            {
                while (position < end && isXmlSpace (text[position]))
                    ++position;
            }

            // The leading "<?xml ... ?>" that JUCE writes; the parser skips it whole.
            bool skipDeclaration() noexcept
            {
                // Starts after the five bytes of "<?xml" and needs room for the two-byte "?>". A
                // '<' met before the "?>" is refused.
                for (position += 5; position + 1 < end; ++position)
                {
                    if (text[position] == '<')
                        return false;
                    if (text[position] == '?' && text[position + 1] == '>')
                    {
                        position += 2;
                        return true;
                    }
                }
                return false;
            }

            bool skipName() noexcept
            {
                const auto start = position;
                while (position < end && isNameChar (text[position]))
                    ++position;
                return position > start;
            }

            // &amp; &quot; &apos; &lt; &gt; or a numeric reference to a Unicode
            // scalar value other than zero. Anything else would reach the parser's
            // DTD entity lookup or its unchecked numeric reader.
            bool skipEntity() noexcept
            {
                // Steps over the '&'. The five named entities are matched by their text, including
                // the semicolon.
                ++position;
                for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
                {
                    if (startsWith (name))
                    {
                        position += std::strlen (name);
                        return true;
                    }
                }

                if (peek (0) != '#')
                    return false;
                ++position;

                // Only a lower-case x marks a hexadecimal reference.
                const bool hex = peek (0) == 'x';
                if (hex)
                    ++position;

                uint32_t value = 0;
                int digits = 0;
                for (; position < end && text[position] != ';'; ++position)
                {
                    const int digit = hex ? hexDigitValue (text[position]) : (isDigit (text[position]) ? text[position] - '0' : -1);
                    // At most 6 hex or 7 decimal digits keeps value well under 2^32, so the
                    // arithmetic cannot wrap. For example, "&#x41;" reads the digits 4 and 1 and
                    // gives 65.
                    if (digit < 0 || ++digits > (hex ? 6 : 7))
                        return false;
                    value = value * (hex ? 16u : 10u) + (uint32_t) digit;
                }

                // Refuses a reference with no semicolon before the end, no digits, a value of
                // zero, a value past U+10FFFF, or a value in the surrogate range.
                if (position == end || digits == 0 || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                    return false;
                ++position;
                return true;
            }

            bool skipQuotedValue() noexcept
            {
                // The caller has checked that this byte is ' or ". The value ends at the same kind
                // of quote, so the other kind may appear inside it.
                const char quote = text[position++];
                while (position < end)
                {
                    const char c = text[position];
                    if (c == quote)
                    {
                        ++position;
                        return true;
                    }
                    // A raw '<' inside a value is refused.
                    if (c == '<')
                        return false;
                    if (c == '&')
                    {
                        if (! skipEntity())
                            return false;
                    }
                    else
                    {
                        ++position;
                    }
                }
                return false;
            }

            // <name (attribute="value")* > or the same ending in />, each attribute
            // named once: JUCE's element and value tree would disagree on which
            // of two values a repeated name holds.
            bool skipOpeningTag() noexcept
            {
                // Depth is counted before the tag is read. A self-closing tag takes it back down,
                // and any failure ends the whole scan, so a half-counted tag never matters.
                if (++depth > maxNestingDepth)
                    return false;

                ++position;
                if (! skipName())
                    return false;

                struct Name
                {
                    size_t start, length;
                };
                // Names are kept as offsets into the text in a fixed array; one attribute beyond
                // maxAttributesPerElement fails the tag.
                Name attributeNames[maxAttributesPerElement];
                int numAttributes = 0;

                for (;;)
                {
                    skipSpace();
                    const char c = peek (0);

                    if (c == '>')
                    {
                        ++position;
                        return true;
                    }
                    if (c == '/' && peek (1) == '>')
                    {
                        position += 2;
                        --depth;
                        return true;
                    }
                    const auto nameStart = position;
                    if (! skipName() || numAttributes == maxAttributesPerElement)
                        return false;

                    const Name name { nameStart, position - nameStart };
                    // Each new name is compared with every earlier one, by length first and then
                    // by bytes. In <a x="1" x="2"> the second x fails the tag.
                    for (int i = 0; i < numAttributes; ++i)
                        if (attributeNames[i].length == name.length
                            && std::memcmp (text + attributeNames[i].start, text + name.start, name.length) == 0)
                            return false;
                    attributeNames[numAttributes++] = name;

                    skipSpace();
                    // Spaces are allowed around '=', and the value must be in quotes.
                    if (peek (0) != '=')
                        return false;
                    ++position;
                    skipSpace();
                    if (peek (0) != '"' && peek (0) != '\'')
                        return false;
                    if (! skipQuotedValue())
                        return false;
                }
            }

            // </name> as the parser reads it: everything up to the next '>'.
            bool skipClosingTag() noexcept
            {
                // A closing tag with no element open fails here. Its name is not compared with the
                // opening tag's; only the count of open elements is kept.
                if (--depth < 0)
                    return false;

                // Starts after "</". The caller saw '/' at peek (1), so position + 2 is at most
                // end.
                for (position += 2; position < end; ++position)
                {
                    if (text[position] == '<')
                        return false;
                    if (text[position] == '>')
                    {
                        ++position;
                        return true;
                    }
                }
                return false;
            }
        };
    }

    bool isSafeXmlText (const char* text, size_t numBytes) noexcept
    {
        // Null, empty or over-limit text is refused before any byte is read.
        if (text == nullptr || numBytes == 0 || numBytes > (size_t) maxTextBytes)
            return false;

        // The UTF-8 pass runs first, so the Scanner only ever sees text free of zero bytes and the
        // other refused control characters.
        return isCleanUtf8 (reinterpret_cast<const unsigned char*> (text), numBytes)
               && Scanner (text, numBytes).run();
    }

    bool isSafeToParse (const void* data, int sizeInBytes) noexcept
    {
        // Requires at least one byte after the header.
        if (data == nullptr || sizeInBytes <= (int) headerBytes)
            return false;

        const auto* bytes = static_cast<const unsigned char*> (data);
        if (readLittleEndian32 (bytes) != binaryXmlMagic)
            return false;

        // The parser gets the stored length, cut to the bytes present (a signed
        // length of zero or less gives it nothing).
        const auto storedLength = (int32_t) readLittleEndian32 (bytes + 4);
        // Read as int32_t, any stored length with its top bit set becomes negative and is refused
        // here.
        if (storedLength <= 0)
            return false;

        // The parser stops at a zero byte, as at the end of the text JUCE writes.
        const auto* text = reinterpret_cast<const char*> (bytes + headerBytes);
        // For example, a stored length of 100 in a 60-byte blob leaves 52 text bytes to check.
        auto textBytes = std::min ((size_t) storedLength, (size_t) sizeInBytes - headerBytes);
        // Only the part before the first zero byte is checked. A zero at the first text byte
        // leaves no text, which isSafeXmlText refuses.
        if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, textBytes)))
            textBytes = (size_t) (zero - text);

        return isSafeXmlText (text, textBytes);
    }
}
