#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace
{
    std::atomic<int> received { 0 };
    static_assert (std::atomic<int>::is_always_lock_free, "set from a signal handler");

    extern "C" void noteStopSignal (int signal) { received.store (signal, std::memory_order_relaxed); }
}

namespace Interruption
{
    void catchStopSignals()
    {
        struct sigaction action
        {
        };
        action.sa_handler = noteStopSignal;
        sigemptyset (&action.sa_mask);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaction (signal, &action, nullptr);
    }

    int stopSignal() noexcept { return received.load (std::memory_order_relaxed); }
}
