#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is open.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    size_t getCount() const noexcept;

private:
    size_t startCount;
};
