#pragma once

// Ctrl-C, a closing terminal or a polite kill (SIGINT, SIGHUP, SIGTERM) asks
// the render to stop: the handler only notes the signal, and the render
// stops at its next block, removes its temporary file and says so.
namespace Interruption
{
    void catchStopSignals();

    // The signal that asked to stop, 0 when none has.
    int stopSignal() noexcept;
}
