#include "HalfBandFilters.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace
{
    constexpr float stopBandDb = -90.0f;
    constexpr int maxFactor = 16;

    int numStagesFor (int factor)
    {
        int stages = 0;
        while ((1 << stages) < std::clamp (factor, 1, maxFactor))
            ++stages;
        return stages;
    }

    // Each stage passes 0.4 of the lowest rate and stops from its mirror
    // image about the stage's own low Nyquist frequency. The design comes
    // out less flat and less deep than asked with wider transitions, so
    // none is wider than a quarter of the stage's high rate.
    float transitionWidthFor (int stageFromLowRate)
    {
        return std::min (0.5f - 0.4f / (float) (1 << stageFromLowRate), 0.25f);
    }
}

HalfBandStage::History::History (size_t lengthToUse)
    : samples (2 * lengthToUse, 0.0f),
      length (lengthToUse)
{
}

void HalfBandStage::History::push (float sample) noexcept
{
    position = (position == 0 ? length : position) - 1;
    samples[position] = samples[position + length] = sample;
}

void HalfBandStage::History::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    position = 0;
}

namespace
{
    // The framework's design has 4n + 3 taps: the centre (0.5) at 2n + 1,
    // zeros at the other odd positions and 2n + 2 nonzero taps at the even ones.
    std::vector<float> designEvenTaps (int stageFromLowRate)
    {
        const auto design = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidthFor (stageFromLowRate), stopBandDb);
        const auto* coefficients = design->getRawCoefficients();
        std::vector<float> taps;
        for (size_t i = 0; i < design->getFilterOrder() + 1; i += 2)
            taps.push_back (coefficients[i]);
        return taps;
    }
}

HalfBandStage::HalfBandStage (int stageFromLowRate)
    : HalfBandStage (designEvenTaps (stageFromLowRate))
{
}

HalfBandStage::HalfBandStage (std::vector<float> evenTaps)
    : taps (evenTaps.begin(), evenTaps.begin() + (std::ptrdiff_t) (evenTaps.size() / 2)),
      centreDelay (evenTaps.size() / 2 - 1),
      tapped (evenTaps.size()),
      centre (centreDelay + 1)
{
}

float HalfBandStage::weighTaps (const History& history) const noexcept
{
    const size_t last = 2 * taps.size() - 1;
    float sum = 0.0f;
    for (size_t m = 0; m < taps.size(); ++m)
        sum += taps[m] * (history[m] + history[last - m]);
    return sum;
}

bool HalfBandStage::decimate (float input, float& output) noexcept
{
    if (! pairStarted)
    {
        centre.push (input);
        pairStarted = true;
        return false;
    }
    pairStarted = false;
    tapped.push (input);
    output = weighTaps (tapped) + 0.5f * centre[centreDelay];
    return true;
}

void HalfBandStage::interpolate (float input, float* outputs) noexcept
{
    tapped.push (input);
    outputs[0] = 2.0f * weighTaps (tapped);
    outputs[1] = tapped[centreDelay];
}

void HalfBandStage::reset() noexcept
{
    tapped.clear();
    centre.clear();
    pairStarted = false;
}

//==============================================================================
void HalfBandDecimator::prepare (int factor)
{
    stages.clear();
    for (int stage = numStagesFor (factor); --stage >= 0;)
        stages.emplace_back (stage);
}

size_t HalfBandDecimator::process (const float* input, size_t numInputs, float* output) noexcept
{
    size_t written = 0;
    for (size_t i = 0; i < numInputs; ++i)
    {
        float sample = input[i];
        bool complete = true;
        for (auto& stage : stages)
            if (! (complete = stage.decimate (sample, sample)))
                break;
        if (complete)
            output[written++] = sample;
    }
    return written;
}

void HalfBandDecimator::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
}

//==============================================================================
void HalfBandInterpolator::prepare (int factor)
{
    stages.clear();
    for (int stage = 0; stage < numStagesFor (factor); ++stage)
        stages.emplace_back (stage);
}

size_t HalfBandInterpolator::process (const float* input, size_t numInputs, float* output) noexcept
{
    const size_t factor = (size_t) 1 << stages.size();
    for (size_t i = 0; i < numInputs; ++i)
    {
        float samples[2][maxFactor];
        samples[0][0] = input[i];
        size_t count = 1, from = 0;
        for (auto& stage : stages)
        {
            for (size_t s = 0; s < count; ++s)
                stage.interpolate (samples[from][s], samples[1 - from] + 2 * s);
            count *= 2;
            from = 1 - from;
        }
        std::copy_n (samples[from], factor, output + i * factor);
    }
    return numInputs * factor;
}

void HalfBandInterpolator::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
}

size_t HalfBandInterpolator::roundTripDelay (int factor)
{
    // A stage's delay counts twice for every stage above it.
    size_t delay = 0;
    const int numStages = numStagesFor (factor);
    for (int stage = 0; stage < numStages; ++stage)
        delay += HalfBandStage (stage).roundTripDelay() << (numStages - 1 - stage);
    return delay;
}
