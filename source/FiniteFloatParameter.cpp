#include "FiniteFloatParameter.h"

#include "FiniteNumber.h"

void FiniteFloatParameter::valueChanged (float newValue)
{
    if (isFiniteNumber (newValue))
    {
        lastFiniteValue = newValue;
        return;
    }

    // setValue is private to the base class but public in its own base: this
    // stores the value without telling the listeners a second time.
    static_cast<juce::AudioProcessorParameter&> (*this).setValue (convertTo0to1 (lastFiniteValue));
}
