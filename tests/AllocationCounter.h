#pragma once

#include <cstddef>

// Counts the calling thread's calls into the C allocator (malloc, calloc,
// realloc, posix_memalign, aligned_alloc, memalign, and free of a non-null
// pointer) while a scope is open. Libraries allocate through these without
// going through operator new, so this is the level that proves real-time safety.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    size_t getAllocations() const noexcept;
    size_t getFrees() const noexcept;
    size_t getCount() const noexcept { return getAllocations() + getFrees(); }

private:
    size_t startAllocations, startFrees;
};

// Bytes the allocator has handed out and not yet taken back, for the whole process.
size_t heapBytesInUse();
