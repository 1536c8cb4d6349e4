#pragma once

#include <cstddef>

// The largest piece fed to or retrieved from a stretcher in one call.
constexpr size_t stretcherMaxPieceSize = 2048;

// A voice's stretcher runs this much silence beyond its own reported latency
// through a fresh stream before its first block, and drops that output: the
// stretcher finishes sizing its buffers there, off the audio thread.
constexpr size_t stretcherWarmUpMargin = 512;

// How a real-time stretcher configuration times its output, measured by
// running one: how far its output can fall behind the count of input fed (so
// a FIFO primed with that much silence never runs short), and the delay of its
// output stream, where its envelope best lines up with the input's.
struct StretcherTiming
{
    size_t maxShortfall = 0;
    size_t streamDelay = 0;
};

// The stretcher options used at a sample rate (an options word of the library).
int stretcherOptionsFor (int sampleRate);

// The silence a voice's stretcher is primed with before its first block.
size_t stretcherPrimingFor (int sampleRate);

// Extra priming silence for the two-octave voice: it moves that stretcher's
// frames about half a frame period away from the one-octave voice's, so the two
// do their heavy frame work in different small blocks. Above 48023 Hz both
// voices have the same frame period and stay apart for good; from 32000 to
// 48023 Hz their periods differ slightly (227 and 448 samples) and their frames
// drift past each other whatever the priming. 0 below 32000 Hz.
size_t stretcherStaggerFor (int sampleRate);

// The timing of a one-channel stretcher with the options for `sampleRate`,
// this ratio, the warm-up and `primingCount` samples of priming silence: taken from the
// table of measured figures when it covers the configuration, measured (once
// per process) otherwise. Throws what the stretcher throws when measuring.
StretcherTiming stretcherTimingFor (int sampleRate, float pitchRatio, size_t primingCount);

// Runs the stretcher and measures its timing; this is where the table's
// figures come from. Takes a noticeable fraction of a second.
StretcherTiming measureStretcherTiming (int sampleRate, float pitchRatio, size_t primingCount);
