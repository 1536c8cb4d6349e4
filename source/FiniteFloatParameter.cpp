#include "FiniteFloatParameter.h"

#include "FiniteNumber.h"

// valueChanged may run on the audio thread, which takes no lock.
static_assert (std::atomic<std::thread::id>::is_always_lock_free);

void FiniteFloatParameter::valueChanged (float newValue)
{
    if (! isFiniteNumber (newValue))
        putBackLastFiniteValue();
    else if (restoringThread.load() != std::this_thread::get_id())
        lastFiniteValue.store (newValue);
}

void FiniteFloatParameter::putBackLastFiniteValue()
{
    // Fails when this thread is putting a value back already (a NaN stored by
    // another thread reached its own valueChanged call) or another thread is.
    auto owner = std::thread::id();
    const bool claimed = restoringThread.compare_exchange_strong (owner, std::this_thread::get_id());

    // setValue is private to the base class but public in its own base: this
    // stores the value without telling the listeners a second time. A finite
    // value that another thread recorded between our reading the last one and
    // storing it was overwritten by ours: the compare-exchange finds it, and
    // it is put back instead.
    auto restored = lastFiniteValue.load();
    do
    {
        static_cast<juce::AudioProcessorParameter&> (*this).setValue (convertTo0to1 (restored));
    } while (! lastFiniteValue.compare_exchange_strong (restored, restored));

    if (claimed)
        restoringThread.store ({});
}
