#pragma once

#include <cstdint>
#include <cstring>

// Bit tests rather than std::isfinite, which fast-math builds may fold away:
// a number is finite unless its exponent bits are all set (infinity or NaN).
inline bool isFiniteNumber (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) != 0x7f800000u;
}

inline bool isFiniteNumber (double x) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
}
