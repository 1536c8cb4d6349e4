/*
 * Counts the calling thread's allocator calls and reports process-wide heap use, choosing one of
 * two ways at compile time. Under AddressSanitizer or ThreadSanitizer, which own malloc, callbacks
 * are registered with the sanitizer during static initialisation. Otherwise the C allocator's
 * entry points are defined here, each counting before forwarding to the C library's `__libc_`
 * version. The counters are thread_local, so ScopedAllocationCounter snapshots them at
 * construction and its getters subtract that snapshot, seeing only the current thread's calls.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <malloc.h>

namespace
{
    // These only ever grow, so the difference between two readings on one thread is the number of
    // calls made between them.
    thread_local size_t allocationsOnThisThread = 0;
    thread_local size_t freesOnThisThread = 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set when either GCC's predefined macros or Clang's __has_feature reports one of the two
// sanitizers.
#define QUILLFEN_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLFEN_SANITIZER_OWNS_MALLOC 1
#endif
#endif

#if QUILLFEN_SANITIZER_OWNS_MALLOC
// The sanitizers replace the allocator themselves; they report every
// allocation and deallocation to these hooks instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));

namespace
{
    void onMalloc (const volatile void*, size_t) { ++allocationsOnThisThread; }
    void onFree (const volatile void* memory)
    {
        // Freeing a null pointer does nothing, so it is not counted, matching the replacement free
        // below.
        if (memory != nullptr)
            ++freesOnThisThread;
    }

    // Registering happens while this namespace-scope constant is initialised, before main runs, so
    // counting is active for every test.
    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
}

extern "C" size_t __sanitizer_get_current_allocated_bytes();

size_t heapBytesInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
// Replaces the C allocator's entry points in this executable (they take
// precedence over the C library's for every shared library too) and forwards
// to the C library's own implementation.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        ++allocationsOnThisThread;
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        ++allocationsOnThisThread;
        return __libc_calloc (count, size);
    }

    void* realloc (void* memory, size_t size) noexcept
    {
        // Counted as one allocation whatever the arguments, including a null pointer or a zero
        // size.
        ++allocationsOnThisThread;
        return __libc_realloc (memory, size);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        ++allocationsOnThisThread;
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        ++allocationsOnThisThread;
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        // The call is counted before validation, so a rejected alignment still adds one.
        ++allocationsOnThisThread;
        // For example, 16 passes both checks on a 64-bit target, while 4 is a power of two but not
        // a multiple of sizeof(void*) (8), so it returns EINVAL.
        const bool powerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;
        if (! powerOfTwo || alignment % sizeof (void*) != 0)
            return EINVAL;

        void* memory = __libc_memalign (alignment, size);
        if (memory == nullptr)
            return ENOMEM;

        *result = memory;
        return 0;
    }

    void free (void* memory) noexcept
    {
        if (memory != nullptr)
            ++freesOnThisThread;
        __libc_free (memory);
    }
}

size_t heapBytesInUse()
{
    const auto info = mallinfo2();
    // In mallinfo2, uordblks is the space in chunks in use and hblkhd the space in separately
    // mmapped blocks; together they give the bytes handed out.
    return info.uordblks + info.hblkhd;
}
#endif

ScopedAllocationCounter::ScopedAllocationCounter()
    : startAllocations (allocationsOnThisThread),
      startFrees (freesOnThisThread)
{
}

ScopedAllocationCounter::~ScopedAllocationCounter() = default;

// Must be called on the thread that constructed the counter, since the snapshot belongs to that
// thread's counters.
size_t ScopedAllocationCounter::getAllocations() const noexcept { return allocationsOnThisThread - startAllocations; }
size_t ScopedAllocationCounter::getFrees() const noexcept { return freesOnThisThread - startFrees; }
