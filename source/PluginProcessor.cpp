/*
 * Runs the plug-in's effect. The input is guarded and gained, then a high-passed, oversampled,
 * full-wave rectified copy is added to it, and two pitch-shifted voices at ratios 0.5 and 0.25 are
 * added to that. The sum is mixed with a delayed dry copy, soft-clipped, limited, DC-blocked and
 * clipped to ±1. prepareToPlay builds every stage for one block size and channel count, and
 * process cuts each host block into slices of that size. Parameters are read once per block; a
 * change of freq only raises a flag, which the audio thread turns into new high-pass coefficients.
 * State is saved after makeStoredValuesLegal and restored through StateBlobReader.
 */
#include "PluginProcessor.h"

#include "FilterDesign.h"
#include "FiniteFloatParameter.h"
#include "FiniteNumber.h"
#include "PluginEditor.h"
#include "SoftClipCurve.h"
#include "StateBlobReader.h"
#include "StateValues.h"

#include <algorithm>

namespace
{
    constexpr float rectifierBoostDb = 6.0f;
    constexpr float driveFloorDb = -36.0f;
    constexpr float octave1LevelDb = -6.0f;
    constexpr float octave2LevelDb = -12.0f;
    constexpr float limiterThresholdDb = -0.1f;
    // Room in each delay line beyond the alignment delay, so every setDelay stays within the
    // line's maximum.
    constexpr int delayHeadroom = 128;
    // The block size used when the host reports none.
    constexpr int fallbackBlockSize = 512;

    // Input beyond +36 dBFS is clipped there: louder values break the
    // stretchers' analysis.
    constexpr float inputLimit = 64.0f;

    float dbToGain (float decibels) noexcept { return juce::Decibels::decibelsToGain (decibels); }

    // A mono input is processed once and sent to every output, so a mono track
    // on a stereo bus plays from both speakers; otherwise each output channel
    // up to two is processed from its own input.
    int processedChannelCount (int numInputs, int numOutputs) noexcept
    {
        // Examples: 1 in and 2 out gives 1; 2 in and 2 out gives 2; 2 in and 1 out gives 1; no
        // outputs gives 0.
        return numInputs == 1 ? std::min (numOutputs, 1) : std::min (numOutputs, 2);
    }

    void replaceNonFiniteWithSilence (juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = isFiniteNumber (samples[i]) ? samples[i] : 0.0f;
        }
    }

    template <typename DelayType>
    void runThroughDelay (DelayType& line,
                          float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // Each line is prepared with one channel, so it is always used on its channel 0 and
            // each audio channel has its own line.
            line.pushSample (0, samples[i]);
            samples[i] = line.popSample (0);
        }
    }

    template <typename FilterType>
    void filterChannel (FilterType& filter, juce::AudioBuffer<float>& buffer, int channel) noexcept
    {
        // A single-channel view lets each channel run through its own filter instance and state.
        juce::dsp::AudioBlock<float> block (buffer);
        auto channelBlock = block.getSingleChannelBlock ((size_t) channel);
        filter.process (juce::dsp::ProcessContextReplacing<float> (channelBlock));
    }
}

// Both oversamplers are sized for the input channel count at construction, with a factor argument
// of 2 (four times the rate), maximum quality and no rounding to an integer latency.
QMQuillfenAudioProcessor::QMQuillfenAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout()),
      gainValue (*apvts.getRawParameterValue (ParamIDs::gain)),
      freqValue (*apvts.getRawParameterValue (ParamIDs::freq)),
      octaveValue (*apvts.getRawParameterValue (ParamIDs::octave)),
      outputValue (*apvts.getRawParameterValue (ParamIDs::output)),
      inputValue (*apvts.getRawParameterValue (ParamIDs::input)),
      mixValue (*apvts.getRawParameterValue (ParamIDs::mix)),
      clipperOversampling ((size_t) getTotalNumInputChannels(), 2,
                           juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false),
      rectifierOversampling ((size_t) getTotalNumInputChannels(), 2,
                             juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false)
{
    // freq is the only parameter listened to; the destructor removes the listener.
    apvts.addParameterListener (ParamIDs::freq, this);
}

QMQuillfenAudioProcessor::~QMQuillfenAudioProcessor()
{
    apvts.removeParameterListener (ParamIDs::freq, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout QMQuillfenAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;

    auto makeFloat = [] (const juce::String& id, const juce::String& name, Range range, float defaultValue,
                         const juce::String& label)
    {
        // Every float parameter is version 1 of its ID and carries a unit label.
        return std::make_unique<FiniteFloatParameter> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                       juce::AudioParameterFloatAttributes().withLabel (label));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloat (ParamIDs::gain, "Drive", Range (0.0f, 100.0f, 0.1f, 1.0f), 0.0f, "%"));
    // A skew of 0.5 gives the low frequencies more of the knob's travel.
    layout.add (makeFloat (ParamIDs::freq, "HP Freq", Range (20.0f, 300.0f, 0.1f, 0.5f), 80.0f, "Hz"));
    // The choice index (0, 1 or 2) is turned into the two voices' levels by readBlockSettings.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamIDs::octave, 1 }, "Octaves",
                                                              juce::StringArray { "None", "-1", "-1 & -2" }, 0));
    layout.add (makeFloat (ParamIDs::output, "Output", Range (-24.0f, 12.0f, 0.1f, 1.0f), 0.0f, "dB"));
    layout.add (makeFloat (ParamIDs::input, "Input", Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, "dB"));
    layout.add (makeFloat (ParamIDs::mix, "Mix", Range (0.0f, 100.0f, 0.1f, 1.0f), 100.0f, "%"));
    return layout;
}

const juce::String QMQuillfenAudioProcessor::getName() const { return "QM Quillfen"; }

//==============================================================================
void QMQuillfenAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A zero, negative or non-finite rate, NaN included, leaves the processor unprepared, and
    // process then returns at once.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
    {
        preparedBlockSize = 0;
        return;
    }

    const int maximumBlockSize = samplesPerBlock > 0 ? samplesPerBlock : fallbackBlockSize;
    // Filters are prepared for the larger channel count; voices, buffers and bypass use only the
    // processed channels, at least one.
    const int channels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    const int voiceChannels = std::max (1, processedChannelCount (getTotalNumInputChannels(), getTotalNumOutputChannels()));

    lastSampleRate = sampleRate;
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) channels };

    clipperOversampling.initProcessing ((size_t) maximumBlockSize);
    rectifierOversampling.initProcessing ((size_t) maximumBlockSize);

    for (auto* filters : { &highPassFilters, &rectifierDcBlockers, &octave1LowPass, &octave2LowPass, &outputDcBlockers })
        for (auto& filter : *filters)
            filter.prepare (spec);

    // The flag is cleared before the direct update, because that update already reads the current
    // freq.
    filterUpdatePending = false;
    updateFilterCoeffs();
    // DC blockers depend only on the rate, so their coefficients are set here alone.
    for (auto* filters : { &rectifierDcBlockers, &outputDcBlockers })
        for (auto& filter : *filters)
            copyCoefficientsInto (designDcBlocker ((float) sampleRate), *filter.state);

    // A rate the shifter cannot serve leaves the effect running without voices.
    try
    {
        // The voices' stretchers take turns for their frame work: one-octave
        // left, two-octave left, one-octave right, two-octave right.
        const auto numSlots = 2 * (size_t) voiceChannels;
        // Each shifter is built as a local and moved in afterwards. The catch resets both, so they
        // are present or absent together, which is what computeAlignment and addOctaveVoices test.
        auto newOctave1 = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, (size_t) voiceChannels, 0.5f,
                                                                        StretcherFrameSchedule { 0, 2, numSlots });
        octave1Shifter = std::move (newOctave1);
        auto newOctave2 = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, (size_t) voiceChannels, 0.25f,
                                                                        StretcherFrameSchedule { 1, 2, numSlots });
        octave2Shifter = std::move (newOctave2);
    }
    catch (...)
    {
        octave1Shifter.reset();
        octave2Shifter.reset();
    }

    const auto alignment = computeAlignment();
    // Octave delays are differences from the longest latency, so they never exceed the main delay
    // that sizes the lines.
    const int maxDelay = alignment.mainDelay + delayHeadroom;
    for (auto* delays : { &mainDelays, &octave1Delays, &octave2Delays, &dryDelays })
        for (auto& line : *delays)
        {
            line.prepare ({ sampleRate, (juce::uint32) maximumBlockSize, 1 });
            line.setMaximumDelayInSamples (maxDelay);
        }
    // Delays are set once per preparation; nothing during playback changes them.
    applyAlignment (alignment);

    for (auto* buffer : { &octave1Buffer, &octave2Buffer, &rectifierBuffer, &dryBuffer })
        buffer->setSize (voiceChannels, maximumBlockSize);

    outputLimiter.prepare (spec);
    outputLimiter.reset();
    outputLimiter.setThreshold (limiterThresholdDb);

    // The reported latency is the main delay plus the clipper oversampler's latency; bypass gets
    // the same figure.
    const int latency = computeLatency (alignment);
    bypass.prepare (voiceChannels, latency, maximumBlockSize, sampleRate);

    // process uses these two to cut slices and to cap the channel count.
    preparedBlockSize = maximumBlockSize;
    preparedChannels = voiceChannels;

    setLatencySamples (latency);
}

void QMQuillfenAudioProcessor::releaseResources()
{
    for (auto* buffer : { &octave1Buffer, &octave2Buffer, &rectifierBuffer, &dryBuffer })
        buffer->setSize (0, 0);
    bypass.release();

    // process returns early from now on, until it is prepared again.
    preparedBlockSize = 0;
}

void QMQuillfenAudioProcessor::updateFilterCoeffs()
{
    const auto sampleRate = (float) lastSampleRate;
    // The high-pass follows freq, while the voices' low-pass depends only on the rate.
    const auto highPass = designHighPass (freqValue.read(), sampleRate);
    const auto lowPass = designVoiceLowPass (sampleRate);

    for (auto& filter : highPassFilters)
        copyCoefficientsInto (highPass, *filter.state);

    for (auto* filters : { &octave1LowPass, &octave2LowPass })
        for (auto& filter : *filters)
            copyCoefficientsInto (lowPass, *filter.state);
}

QMQuillfenAudioProcessor::Alignment QMQuillfenAudioProcessor::computeAlignment() const noexcept
{
    if (octave1Shifter == nullptr || octave2Shifter == nullptr)
        return {};

    // Example: latencies of 2048 and 3072 give a main delay of 3072, 1024 for the one-octave voice
    // and 0 for the other.
    const auto latency1 = (int) octave1Shifter->getLatencyInSamples();
    const auto latency2 = (int) octave2Shifter->getLatencyInSamples();
    const int longest = std::max (latency1, latency2);
    return { longest, longest - latency1, longest - latency2 };
}

void QMQuillfenAudioProcessor::applyAlignment (const Alignment& alignment) noexcept
{
    for (auto* delays : { &mainDelays, &dryDelays })
        for (auto& line : *delays)
            line.setDelay ((float) alignment.mainDelay);

    for (auto& line : octave1Delays)
        line.setDelay ((float) alignment.octave1Delay);

    for (auto& line : octave2Delays)
        line.setDelay ((float) alignment.octave2Delay);
}

int QMQuillfenAudioProcessor::computeLatency (const Alignment& alignment) const noexcept
{
    return alignment.mainDelay + (int) clipperOversampling.getLatencyInSamples();
}

// Only "freq" is listened to. The alignment delays and the latency depend on
// the shifters alone, so preparation sets them once and "octave" (whose change
// may come from any thread, even while preparing) never touches them.
void QMQuillfenAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // The flag is atomic because parameter changes may come from any thread; process swaps it back
    // to false.
    if (parameterID == ParamIDs::freq)
        filterUpdatePending = true;
}

//==============================================================================
QMQuillfenAudioProcessor::BlockSettings QMQuillfenAudioProcessor::readBlockSettings() noexcept
{
    // Drive and mix are clamped to 0–100, and the octave choice is rounded to the nearest index:
    // 1.4 gives 1, 1.6 gives 2.
    const auto drivePercent = juce::jlimit (0.0f, 100.0f, gainValue.read());
    const auto octaveChoice = (int) (octaveValue.read() + 0.5f);
    const auto mixPercent = juce::jlimit (0.0f, 100.0f, mixValue.read());

    // Drive maps linearly onto the rectifier level in dB: 0 % gives −36 dB, 50 % gives −18 dB and
    // 100 % gives 0 dB (gain 1). Octave levels fall to 0 when not selected.
    return { dbToGain (inputValue.read()),
             dbToGain ((drivePercent * -0.01f + 1.0f) * driveFloorDb),
             octaveChoice >= 1 ? dbToGain (octave1LevelDb) : 0.0f,
             octaveChoice >= 2 ? dbToGain (octave2LevelDb) : 0.0f,
             mixPercent * 0.01f,
             dbToGain (outputValue.read()) };
}

void QMQuillfenAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void QMQuillfenAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void QMQuillfenAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const int numInputs = getTotalNumInputChannels();
    // Capping by the buffer's channel count keeps every loop within the channels the buffer really
    // has.
    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    // Outputs without an input are cleared before any early return, so they never carry leftover
    // data.
    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // An empty block or an unprepared processor leaves the inputs as they came in.
    if (numSamples == 0 || preparedBlockSize == 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    // exchange reads and clears the flag in one step, so a freq change during the update sets it
    // again for the next block.
    if (filterUpdatePending.exchange (false))
        updateFilterCoeffs();

    // Channels beyond what was prepared (a host that changed the layout
    // without preparing again) have no DSP state of their own: they are silenced.
    const bool monoToAll = numInputs == 1;
    const int numChannels = std::min (processedChannelCount (numInputs, numOutputs), preparedChannels);
    // Example: stereo in and out but prepared for one channel, so channel 1 is silenced here.
    for (int channel = numChannels; channel < std::min (numInputs, numOutputs); ++channel) // the rest is clear already
        buffer.clear (channel, 0, numSamples);

    // Settings are read once per host block and held for all of its slices.
    const auto settings = readBlockSettings();

    // Blocks longer than prepared run in slices of the prepared size. The
    // effect runs while bypassed too, so that it is current when heard again.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        // The slice points into the host buffer at offset start, so processing writes in place:
        // 1200 samples with 512 prepared run as 512, 512 and 176.
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), numChannels, start,
                                        std::min (preparedBlockSize, numSamples - start));
        // bypass is given the input before processSlice overwrites it.
        bypass.pushInput (slice);
        processSlice (slice, settings);
        bypass.mixInto (slice, bypassed);
    }

    // For mono input, channel 0's result is copied to every other output.
    if (monoToAll)
        for (int channel = 1; channel < numOutputs; ++channel)
            buffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);
}

void QMQuillfenAudioProcessor::guardInput (juce::AudioBuffer<float>& block, float inputGain) noexcept
{
    // A non-finite sample would stay in every filter, delay and limiter state
    // for good; it is taken as silence instead.
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* samples = block.getWritePointer (channel);
        for (int i = 0; i < block.getNumSamples(); ++i)
            samples[i] = isFiniteNumber (samples[i]) ? juce::jlimit (-inputLimit, inputLimit, samples[i]) * inputGain : 0.0f;
    }
}

void QMQuillfenAudioProcessor::recoverIfPoisoned (juce::AudioBuffer<float>& block) noexcept
{
    // Every sample is checked; a single non-finite one triggers the reset.
    bool allFinite = true;
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);
        for (int i = 0; i < block.getNumSamples(); ++i)
            allFinite &= isFiniteNumber (samples[i]);
    }

    if (allFinite)
        return;

    // Some stage's state went non-finite despite the input guard: every stage
    // starts afresh rather than keep the output stuck. The voices are only
    // ever fed finite samples, so they stream on: a stretcher's reset would
    // build its resampler again on the audio thread.
    block.clear();
    for (auto* filters : { &highPassFilters, &rectifierDcBlockers, &octave1LowPass, &octave2LowPass, &outputDcBlockers })
        for (auto& filter : *filters)
            filter.reset();
    for (auto* delays : { &mainDelays, &octave1Delays, &octave2Delays, &dryDelays })
        for (auto& line : *delays)
            line.reset();
    rectifierOversampling.reset();
    clipperOversampling.reset();
    outputLimiter.reset();
}

void QMQuillfenAudioProcessor::processSlice (juce::AudioBuffer<float>& block, const BlockSettings& settings) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();

    guardInput (block, settings.inputGain);

    // The dry copy is taken after the guard and input gain, so dry and wet share the input level.
    dryBuffer.makeCopyOf (block, true);
    // The rectified copy is added first, so the voices are fed input plus rectified signal, and
    // the main delay delays both together.
    addRectifierPath (block, settings);
    addOctaveVoices (block, settings);

    // The dry copy is delayed like the main signal so that dry and wet line up
    // at every mix setting, at the latency reported to the host.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        runThroughDelay (dryDelays[(size_t) channel], dryBuffer.getWritePointer (channel), numSamples);
        // A linear crossfade: 75 % mix gives wet 0.75 and dry 0.25.
        block.applyGain (channel, 0, numSamples, settings.wetAmount);
        block.addFrom (channel, 0, dryBuffer, channel, 0, numSamples, 1.0f - settings.wetAmount);
    }

    block.applyGain (settings.outputGain);
    softClip (block);

    // Checked before the limiter, whose final clip would turn a NaN into a
    // full-scale sample and hide it.
    recoverIfPoisoned (block);

    juce::dsp::AudioBlock<float> audioBlock (block);
    outputLimiter.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));

    // The clipper and the limiter both shape asymmetric waveforms into a DC
    // offset; removing it may push a limited peak a hair past full scale.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        filterChannel (outputDcBlockers[(size_t) channel], block, channel);
        juce::FloatVectorOperations::clip (block.getWritePointer (channel), block.getReadPointer (channel), -1.0f, 1.0f, numSamples);
    }
}

void QMQuillfenAudioProcessor::addRectifierPath (juce::AudioBuffer<float>& block, const BlockSettings& settings) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();

    rectifierBuffer.makeCopyOf (block, true);
    // +6 dB is about twice the level.
    rectifierBuffer.applyGain (dbToGain (rectifierBoostDb));

    for (int channel = 0; channel < numChannels; ++channel)
        filterChannel (highPassFilters[(size_t) channel], rectifierBuffer, channel);

    juce::dsp::AudioBlock<float> rectifierBlock (rectifierBuffer);
    // abs runs at the higher rate, so the harmonics it creates are filtered on the way down
    // instead of folding back.
    auto oversampled = rectifierOversampling.processSamplesUp (rectifierBlock);
    for (size_t channel = 0; channel < oversampled.getNumChannels(); ++channel)
        juce::FloatVectorOperations::abs (oversampled.getChannelPointer (channel), oversampled.getChannelPointer (channel),
                                          (int) oversampled.getNumSamples());
    rectifierOversampling.processSamplesDown (rectifierBlock);

    for (int channel = 0; channel < numChannels; ++channel)
        filterChannel (rectifierDcBlockers[(size_t) channel], rectifierBuffer, channel);

    rectifierBuffer.applyGain (settings.driveGain);

    for (int channel = 0; channel < numChannels; ++channel)
        block.addFrom (channel, 0, rectifierBuffer, channel, 0, numSamples);
}

void QMQuillfenAudioProcessor::addOctaveVoices (juce::AudioBuffer<float>& block, const BlockSettings& settings) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();
    const bool hasVoices = octave1Shifter != nullptr && octave2Shifter != nullptr;

    if (hasVoices)
    {
        octave1Buffer.makeCopyOf (block, true);
        // The stretchers are fed only finite samples, which recoverIfPoisoned relies on when it
        // leaves them running.
        replaceNonFiniteWithSilence (octave1Buffer);
        // The copy comes from the cleaned buffer, so both voices start from the same input.
        octave2Buffer.makeCopyOf (octave1Buffer, true);

        octave1Shifter->process (octave1Buffer.getArrayOfReadPointers(), octave1Buffer.getArrayOfWritePointers(), numSamples);
        octave2Shifter->process (octave2Buffer.getArrayOfReadPointers(), octave2Buffer.getArrayOfWritePointers(), numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            filterChannel (octave1LowPass[(size_t) channel], octave1Buffer, channel);
            filterChannel (octave2LowPass[(size_t) channel], octave2Buffer, channel);
        }

        // Only the faster voice is delayed to meet the slower one (in practice the one-octave voice).
        for (int channel = 0; channel < numChannels; ++channel)
        {
            // A voice with no delay skips the line entirely.
            if (octave1Delays[(size_t) channel].getDelay() > 0.0f)
                runThroughDelay (octave1Delays[(size_t) channel], octave1Buffer.getWritePointer (channel), numSamples);
            if (octave2Delays[(size_t) channel].getDelay() > 0.0f)
                runThroughDelay (octave2Delays[(size_t) channel], octave2Buffer.getWritePointer (channel), numSamples);
        }
    }

    // The main delay runs with or without voices; it lines the main signal up with the voices.
    for (int channel = 0; channel < numChannels; ++channel)
        runThroughDelay (mainDelays[(size_t) channel], block.getWritePointer (channel), numSamples);

    if (! hasVoices)
        return;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Unselected voices still run, added at gain 0, so they stay current for when they are
        // chosen.
        block.addFrom (channel, 0, octave1Buffer, channel, 0, numSamples, settings.octave1Gain);
        block.addFrom (channel, 0, octave2Buffer, channel, 0, numSamples, settings.octave2Gain);
    }
}

void QMQuillfenAudioProcessor::softClip (juce::AudioBuffer<float>& block) noexcept
{
    juce::dsp::AudioBlock<float> audioBlock (block);
    auto oversampled = clipperOversampling.processSamplesUp (audioBlock);

    for (size_t channel = 0; channel < oversampled.getNumChannels(); ++channel)
    {
        auto* samples = oversampled.getChannelPointer (channel);
        for (size_t i = 0; i < oversampled.getNumSamples(); ++i)
            samples[i] = softClipCurve (samples[i]);
    }

    // Downsampling writes back through audioBlock, which wraps the caller's buffer.
    clipperOversampling.processSamplesDown (audioBlock);
}

//==============================================================================
double QMQuillfenAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QMQuillfenAudioProcessor::acceptsMidi() const { return false; }
bool QMQuillfenAudioProcessor::producesMidi() const { return false; }
bool QMQuillfenAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QMQuillfenAudioProcessor::createEditor()
{
    return new QMQuillfenAudioProcessorEditor (*this, apvts);
}

bool QMQuillfenAudioProcessor::hasEditor() const { return true; }

int QMQuillfenAudioProcessor::getNumPrograms() { return 1; }
int QMQuillfenAudioProcessor::getCurrentProgram() { return 0; }
void QMQuillfenAudioProcessor::setCurrentProgram (int) {}

// The VST3 validator refuses a program without a name.
const juce::String QMQuillfenAudioProcessor::getProgramName (int) { return "Default"; }
void QMQuillfenAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void QMQuillfenAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    // The saved copy is made legal while apvts.state itself stays as it is, because copyState
    // returns a separate tree.
    makeStoredValuesLegal (state, apvts, MissingValues::fillWithCurrent);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QMQuillfenAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes); // a host has no use for the outcome
}

bool QMQuillfenAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // The host's bytes may be damaged or hostile; a blob that is refused changes nothing.
    // The root's letter case never mattered: JUCE's tag check ignored it.
    auto state = StateBlobReader::read (data, sizeInBytes);
    // A blob that cannot be read or has a different root type is refused before anything is
    // replaced.
    if (! state.isValid() || ! state.getType().toString().equalsIgnoreCase (apvts.state.getType().toString()))
        return false;

    makeStoredValuesLegal (state, apvts, MissingValues::leave);
    apvts.replaceState (state);
    return true;
}

bool QMQuillfenAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    // Only the output set is checked; with mono input, process copies the result to every output.
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QMQuillfenAudioProcessor();
}
