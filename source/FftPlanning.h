#pragma once

// FFTW's planner keeps process-wide state and is not thread-safe by itself,
// while hosts prepare plug-in instances on several threads at once, and every
// preparation plans the FFTs of the voices' stretchers.
//
// The pinned Rubber Band Library, our default, plans and drops its plans under
// a mutex of its own, with its own copy of FFTW linked into our binary and
// hidden there, so nothing else plans with that copy: nothing more is needed.
//
// The system's shared library (-DQUILLFEN_SYSTEM_RUBBERBAND=ON) plans with the
// process's shared FFTW, which the host and other plug-ins may plan with at the
// same time without that mutex. There the planner is made thread-safe for the
// whole process (libfftw3_threads) before our first plan: the library's FFTW
// back-end uses double precision only, so FFTW's double-precision planner is
// the one to guard.
namespace FftPlanning
{
    // Called before any stretcher is made; cheap after the first call.
    void makeThreadSafe();
}
