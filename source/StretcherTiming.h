#pragma once

#include <cstddef>

// The largest piece fed to or retrieved from a stretcher in one call.
constexpr size_t stretcherMaxPieceSize = 2048;

// How a real-time stretcher configuration times its output, measured by
// running one: how far its output can fall behind the count of input fed (so
// a FIFO primed with that much silence never runs short), and the delay of its
// output stream, where its envelope best lines up with the input's.
struct StretcherTiming
{
    size_t maxShortfall = 0;
    size_t streamDelay = 0;
};

// Builds a one-channel stretcher with these options and ratio, primes it with
// `primingCount` samples of silence, and measures it; each configuration is
// measured once per process and remembered. Throws what the stretcher throws.
StretcherTiming measureStretcherTiming (int sampleRate, int options, float pitchRatio, size_t primingCount);
