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

// How a voice's stretchers are spread in time (voice 0 is one octave down,
// voice 1 two octaves): `priming` is extra priming silence, `channelLag` how
// far each further channel's stretcher runs behind the first one's. From
// 32000 Hz up every channel of a voice has a stretcher of its own, and these
// put the four stretchers' frames a quarter of the one-octave voice's frame
// period apart (one-octave left, two-octave left, one-octave right, two-octave
// right), so that they do their heavy frame work in different small blocks.
// Above 48023 Hz both voices have the same frame period and stay apart for
// good; from 32000 to 48023 Hz the two-octave voice's period differs slightly
// and its frames drift past the others'. Zero below 32000 Hz, where one
// stretcher serves all channels of a voice.
struct StretcherStagger
{
    size_t priming = 0;
    size_t channelLag = 0;
};

StretcherStagger stretcherStaggerFor (int sampleRate, int voice);

// The timing of a one-channel stretcher with the options for `sampleRate`,
// this ratio, the warm-up and `primingCount` samples of priming silence: taken from the
// table of measured figures when it covers the configuration, measured (once
// per process) otherwise. Throws what the stretcher throws when measuring.
StretcherTiming stretcherTimingFor (int sampleRate, float pitchRatio, size_t primingCount);

// Runs the stretcher and measures its timing; this is where the table's
// figures come from. Takes a noticeable fraction of a second.
StretcherTiming measureStretcherTiming (int sampleRate, float pitchRatio, size_t primingCount);
