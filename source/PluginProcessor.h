#pragma once

#include "AlignedBypass.h"
#include "FastRubberBandPitchShifter.h"
#include "LastFiniteValue.h"
#include "ParamIDs.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class QMQuillfenAudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener
{
public:
    QMQuillfenAudioProcessor();
    ~QMQuillfenAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    // The host's bypass button (both formats' wrappers call this while it is on).
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // What setStateInformation does, for callers that must know the outcome:
    // false when the blob is refused (damaged, hostile or not a state of ours),
    // in which case every parameter keeps its value.
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Designs the high-pass at "freq" and the voices' low-pass for the last
    // prepared rate. Runs on the audio thread or while no block is processed.
    void updateFilterCoeffs();

    juce::AudioProcessorValueTreeState apvts;

private:
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    // Every delay is a whole number of samples, so no interpolation is needed.
    using Delay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

    // Parameter values read once per host block, so a change lands at a block boundary.
    struct BlockSettings
    {
        float inputGain, driveGain, octave1Gain, octave2Gain, wetAmount, outputGain;
    };

    struct Alignment
    {
        int mainDelay = 0; // main and dry signal, up to the longer voice
        int octave1Delay = 0; // each voice, up to the longer one
        int octave2Delay = 0;
    };

    BlockSettings readBlockSettings() noexcept;
    void process (juce::AudioBuffer<float>&, bool bypassed) noexcept;
    Alignment computeAlignment() const noexcept;
    void applyAlignment (const Alignment&) noexcept;
    int computeLatency (const Alignment&) const noexcept;
    void processSlice (juce::AudioBuffer<float>& block, const BlockSettings&) noexcept;
    void guardInput (juce::AudioBuffer<float>& block, float inputGain) noexcept;
    void recoverIfPoisoned (juce::AudioBuffer<float>& block) noexcept;
    void addRectifierPath (juce::AudioBuffer<float>& block, const BlockSettings&) noexcept;
    void addOctaveVoices (juce::AudioBuffer<float>& block, const BlockSettings&) noexcept;
    void softClip (juce::AudioBuffer<float>& block) noexcept;

    friend struct QuillfenProcessorInspector; // lets tests read the filter and delay state

    // The parameters as the chain reads them: never a value that is not a finite number.
    LastFiniteValue gainValue, freqValue, octaveValue, outputValue, inputValue, mixValue;

    std::array<Filter, 2> highPassFilters;
    std::array<Filter, 2> rectifierDcBlockers; // the full-wave rectifier's output has a DC offset
    std::array<Filter, 2> outputDcBlockers; // so has the clipped and limited output
    std::array<Filter, 2> octave1LowPass;
    std::array<Filter, 2> octave2LowPass;

    std::array<Delay, 2> mainDelays;
    std::array<Delay, 2> octave1Delays;
    std::array<Delay, 2> octave2Delays;
    std::array<Delay, 2> dryDelays;

    std::unique_ptr<FastRubberBandPitchShifter> octave1Shifter;
    std::unique_ptr<FastRubberBandPitchShifter> octave2Shifter;

    juce::dsp::Oversampling<float> clipperOversampling;
    juce::dsp::Oversampling<float> rectifierOversampling;

    juce::AudioBuffer<float> octave1Buffer, octave2Buffer, rectifierBuffer, dryBuffer;

    juce::dsp::Limiter<float> outputLimiter;

    AlignedBypass bypass;

    double lastSampleRate = 44100.0;

    // Set by parameterChanged on any thread, applied by the audio thread at the
    // start of its next block: the filters are only ever written by the thread
    // that runs them.
    std::atomic<bool> filterUpdatePending { false };

    int preparedBlockSize = 0; // 0 while unprepared
    int preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QMQuillfenAudioProcessor)
};
