#pragma once

#include <optional>
#include <string_view>

// Numbers read from text that a host or a user hands us. JUCE's own reader
// takes "nan" and "inf" as numbers and overflows on long exponents, so every
// number in a state or in typed entry is read here instead.
namespace NumberText
{
    // The whole text as a finite number, in the form a state holds it: an
    // optional minus sign, digits with an optional point, an optional exponent.
    // Anything else (blanks, a plus sign, trailing characters, a value that is
    // not finite or does not fit a double) is not a number.
    std::optional<double> parseFinite (std::string_view text) noexcept;

    // The number at the start of typed text: leading blanks, an optional sign,
    // digits with an optional point, an optional exponent; reading stops at the
    // first character that does not fit. Text that does not start with a number
    // reads as 0, as typed entry has always taken it. Text that starts with a
    // word for a value that is not finite ("nan", "inf" in any letter case),
    // or with a number that does not fit a double, is not a number.
    std::optional<double> parseLeadingFinite (std::string_view text) noexcept;
}
