/*
 * Reads finite numbers from text by checking the text's shape by hand before std::from_chars
 * converts it. unsignedNumberLength measures how far a number of digits, point and exponent
 * reaches. parseFinite requires that number to cover the whole text after an optional minus.
 * parseLeadingFinite skips blanks and a sign, refuses the words nan and inf, and converts only the
 * measured prefix. Both end in convert, which turns a conversion error, leftover characters or a
 * non-finite result into nothing.
 */
#include "NumberText.h"

#include "FiniteNumber.h"

#include <charconv>

namespace NumberText
{
    namespace
    {
        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        bool isBlank (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

        char toLower (char c) noexcept { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

        // Only the text's character is lowered, so the prefix must already be lower case; text
        // shorter than the prefix never matches.
        bool startsWithIgnoringCase (std::string_view text, std::string_view lowerCasePrefix) noexcept
        {
            if (text.size() < lowerCasePrefix.size())
                return false;
            for (size_t i = 0; i < lowerCasePrefix.size(); ++i)
                if (toLower (text[i]) != lowerCasePrefix[i])
                    return false;
            return true;
        }

        size_t skipDigits (std::string_view text, size_t position) noexcept
        {
            while (position < text.size() && isDigit (text[position]))
                ++position;
            return position;
        }

        // The length of the unsigned number at the start of text (digits, an
        // optional point and digits, an optional exponent with digits), 0 when
        // there is none.
        size_t unsignedNumberLength (std::string_view text) noexcept
        {
            auto position = skipDigits (text, 0);
            // Digits on both sides of the point are counted, so a lone point has no mantissa:
            // ".e5" gives 0, not 1.
            auto mantissaDigits = position;

            if (position < text.size() && text[position] == '.')
            {
                const auto fractionEnd = skipDigits (text, position + 1);
                mantissaDigits += fractionEnd - position - 1;
                position = fractionEnd;
            }

            if (mantissaDigits == 0)
                return 0;

            if (position < text.size() && (text[position] == 'e' || text[position] == 'E'))
            {
                auto exponentStart = position + 1;
                if (exponentStart < text.size() && (text[exponentStart] == '+' || text[exponentStart] == '-'))
                    ++exponentStart;
                const auto exponentEnd = skipDigits (text, exponentStart);
                // An exponent letter with no digits after it is not taken: for "12e+" the length
                // stays 2, so parseFinite refuses the text and parseLeadingFinite reads 12.
                if (exponentEnd > exponentStart)
                    position = exponentEnd;
            }

            return position;
        }

        // from_chars on exactly these characters; out of range or not finite is nothing.
        std::optional<double> convert (const char* first, const char* last) noexcept
        {
            double value = 0.0;
            const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);
            // An out-of-range text such as "1e999" fails with an error code; end != last catches a
            // conversion that stopped short of the measured characters.
            if (error != std::errc() || end != last || ! isFiniteNumber (value))
                return std::nullopt;
            return value;
        }
    }

    std::optional<double> parseFinite (std::string_view text) noexcept
    {
        // Only a minus is stripped for measuring; the whole text, minus included, is converted,
        // since from_chars accepts a leading minus but not a plus.
        const auto unsignedPart = ! text.empty() && text.front() == '-' ? text.substr (1) : text;
        if (unsignedPart.empty() || unsignedNumberLength (unsignedPart) != unsignedPart.size())
            return std::nullopt;
        return convert (text.data(), text.data() + text.size());
    }

    std::optional<double> parseLeadingFinite (std::string_view text) noexcept
    {
        size_t start = 0;
        while (start < text.size() && isBlank (text[start]))
            ++start;

        const bool negative = start < text.size() && text[start] == '-';
        const bool hasSign = negative || (start < text.size() && text[start] == '+');
        const auto unsignedPart = text.substr (start + (hasSign ? 1 : 0));

        if (startsWithIgnoringCase (unsignedPart, "nan") || startsWithIgnoringCase (unsignedPart, "inf"))
            return std::nullopt;

        const auto length = unsignedNumberLength (unsignedPart);
        // No digits after the blanks and sign reads as 0: "abc", "-" and "" all give 0.0.
        if (length == 0)
            return 0.0;

        // The magnitude is converted without its sign, because from_chars refuses a plus; a minus
        // is put back afterwards.
        const auto magnitude = convert (unsignedPart.data(), unsignedPart.data() + length);
        if (! magnitude)
            return std::nullopt;
        return negative ? -*magnitude : *magnitude;
    }
}
