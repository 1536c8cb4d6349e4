// Feeds each input to the processor's state restore as a host (or the
// renderer's --state) would, then checks that a refused blob changed nothing
// and that what the processor saves is a state of finite, in-range values
// that loads back to the same values.

#include "StateBlobs.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: libFuzzer leaves through exit(), when JUCE's own
    // statics may already be gone.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new QMQuillfenAudioProcessor();
    juce::ignoreUnused (juceRuntime);

    if (size > (size_t) INT_MAX)
        return 0;

    const auto before = states::valuesOf (*processor);
    const bool accepted = processor->restoreState (data, (int) size);
    auto fault = accepted ? juce::String() : states::valuesOf (*processor) != before ? "a refused blob changed a value"
                                                                                     : "";
    if (fault.isEmpty())
        fault = states::savedStateFault (*processor);
    if (fault.isNotEmpty())
    {
        std::fprintf (stderr, "quillfen_state_fuzzer: %s\n", fault.toRawUTF8());
        std::abort();
    }
    return 0;
}
