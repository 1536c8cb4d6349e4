#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <vector>

// Drives a processor the way a host does, for the audio tests.
namespace harness
{
    // JUCE's limiter adds fixed make-up gain: 7.5 dB for its first stage's 4:1
    // above -10 dB, and the inverse of its -0.1 dB threshold.
    inline const double limiterMakeUp = std::pow (10.0, 7.5 / 40.0) * std::pow (10.0, 0.1 / 20.0);

    inline void setParameter (QMQuillfenAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    inline void setLayout (QMQuillfenAudioProcessor& processor, int inputs, int outputs)
    {
        auto toSet = [] (int channels)
        { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (toSet (inputs));
        layout.outputBuses.add (toSet (outputs));
        processor.setBusesLayout (layout);
    }

    // Runs the channels through the processor in blocks of blockSize and returns
    // the output channels.
    inline std::vector<std::vector<float>> run (QMQuillfenAudioProcessor& processor,
                                                const std::vector<std::vector<float>>& input, int blockSize)
    {
        const int bufferChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        const size_t length = input.front().size();
        std::vector<std::vector<float>> output ((size_t) processor.getTotalNumOutputChannels(), std::vector<float> (length));
        juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
        juce::MidiBuffer midi;

        for (size_t position = 0; position < length; position += (size_t) blockSize)
        {
            const int count = (int) std::min ((size_t) blockSize, length - position);
            buffer.setSize (bufferChannels, count, false, false, true);
            buffer.clear();
            for (int channel = 0; channel < processor.getTotalNumInputChannels() && channel < (int) input.size(); ++channel)
                buffer.copyFrom (channel, 0, input[(size_t) channel].data() + position, count);

            processor.processBlock (buffer, midi);

            for (size_t channel = 0; channel < output.size(); ++channel)
                std::copy_n (buffer.getReadPointer ((int) channel), count, output[channel].data() + position);
        }
        return output;
    }
}
