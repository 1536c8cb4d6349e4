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

    // Keeps the last `history` samples of a branch at its front for the next block.
    void keepHistory (std::vector<float>& branch, size_t history, size_t added) noexcept
    {
        std::copy_n (branch.begin() + (std::ptrdiff_t) added, history, branch.begin());
    }
}

HalfBandStage::HalfBandStage (int stageFromLowRate, size_t maxInputs)
    : HalfBandStage (designEvenTaps (stageFromLowRate), maxInputs)
{
}

HalfBandStage::HalfBandStage (std::vector<float> evenTaps, size_t maxInputs)
    : taps (std::move (evenTaps)),
      centreDelay (taps.size() / 2 - 1),
      tapped (taps.size() - 1 + maxInputs, 0.0f),
      centre (centreDelay + maxInputs, 0.0f),
      sums (maxInputs, 0.0f)
{
}

size_t HalfBandStage::decimate (const float* input, size_t numInputs, float* output) noexcept
{
    // Sort the inputs into the branches first: output may be input.
    const size_t tappedHistory = taps.size() - 1;
    float* second = tapped.data() + tappedHistory;
    float* first = centre.data() + centreDelay;
    size_t pairs = 0, i = 0;
    if (pairStarted && numInputs > 0)
    {
        first[pairs] = pairStart;
        second[pairs++] = input[i++];
        pairStarted = false;
    }
    for (; i + 1 < numInputs; i += 2, ++pairs)
    {
        first[pairs] = input[i];
        second[pairs] = input[i + 1];
    }
    if (i < numInputs)
    {
        pairStart = input[i];
        pairStarted = true;
    }

    const float* centreTap = first - centreDelay;
    for (size_t j = 0; j < pairs; ++j)
        output[j] = 0.5f * centreTap[j];
    for (size_t m = 0; m < taps.size(); ++m)
    {
        const float tap = taps[m];
        const float* samples = second - m;
        for (size_t j = 0; j < pairs; ++j)
            output[j] += tap * samples[j];
    }

    keepHistory (tapped, tappedHistory, pairs);
    keepHistory (centre, centreDelay, pairs);
    return pairs;
}

void HalfBandStage::interpolate (const float* input, size_t numInputs, float* output) noexcept
{
    const size_t history = taps.size() - 1;
    float* samples = tapped.data() + history;
    std::copy_n (input, numInputs, samples);

    std::fill_n (sums.begin(), numInputs, 0.0f);
    for (size_t m = 0; m < taps.size(); ++m)
    {
        const float tap = taps[m];
        const float* delayed = samples - m;
        for (size_t j = 0; j < numInputs; ++j)
            sums[j] += tap * delayed[j];
    }
    const float* centreTap = samples - centreDelay;
    for (size_t j = 0; j < numInputs; ++j)
    {
        output[2 * j] = 2.0f * sums[j];
        output[2 * j + 1] = centreTap[j];
    }

    keepHistory (tapped, history, numInputs);
}

void HalfBandStage::reset() noexcept
{
    std::fill (tapped.begin(), tapped.end(), 0.0f);
    std::fill (centre.begin(), centre.end(), 0.0f);
    pairStarted = false;
}

//==============================================================================
void HalfBandDecimator::prepare (int factor, size_t maxInputs)
{
    stages.clear();
    const int numStages = numStagesFor (factor);
    for (int stage = numStages; --stage >= 0;)
        stages.emplace_back (stage, (maxInputs >> (numStages - 1 - stage)) + 1);
    scratch.assign (maxInputs / 2 + 1, 0.0f);
}

// The stages before the last work in the scratch buffer: output only has
// room for the last stage's samples.
size_t HalfBandDecimator::process (const float* input, size_t numInputs, float* output) noexcept
{
    for (size_t stage = 0; stage < stages.size(); ++stage)
    {
        float* destination = stage + 1 < stages.size() ? scratch.data() : output;
        numInputs = stages[stage].decimate (input, numInputs, destination);
        input = destination;
    }
    return numInputs;
}

void HalfBandDecimator::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
}

//==============================================================================
void HalfBandInterpolator::prepare (int factor, size_t maxInputs)
{
    stages.clear();
    for (int stage = 0; stage < numStagesFor (factor); ++stage)
        stages.emplace_back (stage, maxInputs << stage);
}

size_t HalfBandInterpolator::process (const float* input, size_t numInputs, float* output) noexcept
{
    for (auto& stage : stages)
    {
        stage.interpolate (input, numInputs, output);
        input = output;
        numInputs *= 2;
    }
    return numInputs;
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
        delay += HalfBandStage (stage, 0).roundTripDelay() << (numStages - 1 - stage);
    return delay;
}
