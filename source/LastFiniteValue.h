#pragma once

#include "FiniteNumber.h"

#include <atomic>

// Reads a parameter's value for the signal chain. A value that is not a finite
// number leaves the last finite one in force (the value at construction, the
// parameter's default, before any), so the chain never computes with it.
class LastFiniteValue
{
public:
    explicit LastFiniteValue (const std::atomic<float>& valueToRead) noexcept
        : source (valueToRead),
          lastFinite (valueToRead.load())
    {
    }

    float read() noexcept
    {
        const auto value = source.load (std::memory_order_relaxed);
        if (isFiniteNumber (value))
            lastFinite = value;
        return lastFinite;
    }

private:
    const std::atomic<float>& source;
    float lastFinite;
};
