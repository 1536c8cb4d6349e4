#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#include <pthread.h>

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
        {
            // A signal ignored from the start (a command a script runs in the
            // background, or one run under nohup) stays ignored, as for any program.
            struct sigaction inherited
            {
            };
            if (sigaction (signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
                continue;
            sigaction (signal, &action, nullptr);
        }
    }

    int stopSignal() noexcept { return received.load (std::memory_order_relaxed); }

    void endByStopSignal()
    {
        const int signal = stopSignal();
        if (signal == 0)
            return;
        // Exiting with 128 + signal would look, to a shell, like a program
        // that handled the signal and chose to stop: bash then goes on with
        // the next command of a loop. Dying by it tells the shell to stop.
        std::signal (signal, SIG_DFL);
        sigset_t unblocked;
        sigemptyset (&unblocked);
        sigaddset (&unblocked, signal);
        pthread_sigmask (SIG_UNBLOCK, &unblocked, nullptr);
        raise (signal);
    }
}
