/*
 * Makes FFTW's double-precision planner thread-safe, once per process, only in system-library
 * builds.
 */
#include "FftPlanning.h"

#if QUILLFEN_SYSTEM_RUBBERBAND
#include <fftw3.h>

#include <mutex>
#endif

void FftPlanning::makeThreadSafe()
{
#if QUILLFEN_SYSTEM_RUBBERBAND
    static std::once_flag once;
    // Concurrent first callers wait here until the single call finishes.
    std::call_once (once, fftw_make_planner_thread_safe);
#endif
}
