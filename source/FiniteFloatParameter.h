#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

// JUCE's float parameter, except that a value that is not a finite number (a
// host may send a NaN) leaves the last finite value in force, so that neither
// the chain nor the host reading the parameter back ever sees it.
//
// JUCE stores the new value before calling valueChanged and tells the
// parameter's listeners after it; the listener that feeds the signal chain
// reads the value back from the parameter, so putting the last finite value
// back here keeps the NaN from it. JUCE's setValue is private to its class and
// cannot be wrapped, hence this hook. (JUCE's choice parameter needs none: it
// rounds a NaN to its first choice itself.)
//
// Any thread may set the value: a host's automation, the editor, a state
// restore. Putting a value back never undoes a finite value that another
// thread stored meanwhile.
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    using AudioParameterFloat::AudioParameterFloat;

protected:
    void valueChanged (float newValue) override;

private:
    void putBackLastFiniteValue();

    std::atomic<float> lastFiniteValue { get() };

    // The thread putting a value back, whose own valueChanged call for that
    // value records nothing: recording it could undo another thread's value.
    std::atomic<std::thread::id> restoringThread {};
};
