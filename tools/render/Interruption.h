#pragma once

// Ctrl-C, a closing terminal or a polite kill (SIGINT, SIGHUP, SIGTERM) asks
// the render to stop: the handler only notes the signal, and the render
// stops at its next block, removes its temporary file and says so. The
// process then ends by that signal, as if it had not been caught, so that a
// shell running renders in a loop stops the loop too.
namespace Interruption
{
    void catchStopSignals();

    // The signal that asked to stop, 0 when none has.
    int stopSignal() noexcept;

    // When a signal asked to stop: ends the process by it, with its default
    // action, once everything to clean up has been cleaned up. Returns only
    // when no signal asked to stop.
    void endByStopSignal();
}
