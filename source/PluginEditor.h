#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Draws a rotary knob as a black disc with a white rim and a white value dot.
// The two styles differ only in the arc inset and the dot size.
class RotaryKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RotaryKnobLookAndFeel (float arcInsetFactor, float thumbSizeFactor);
    ~RotaryKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

private:
    const float arcInset; // arcRadius = radius - arcInset * lineWidth
    const float thumbSize; // thumb diameter = lineWidth * thumbSize
};

class LargeKnobLookAndFeel : public RotaryKnobLookAndFeel
{
public:
    LargeKnobLookAndFeel() : RotaryKnobLookAndFeel (0.5f, 2.2f) {}
};

class SmallKnobLookAndFeel : public RotaryKnobLookAndFeel
{
public:
    SmallKnobLookAndFeel() : RotaryKnobLookAndFeel (0.3f, 1.4f) {}
};

class QMQuillfenAudioProcessorEditor : public juce::AudioProcessorEditor,
                                       public juce::Slider::Listener
{
public:
    QMQuillfenAudioProcessorEditor (QMQuillfenAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~QMQuillfenAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged (juce::Slider*) override;

    // Refreshes the text of every read-out that is shown or whose knob is under
    // the pointer or being dragged.
    void updateLabelText();

    class HoverableLabel;

    // The knob: shows its read-out while hovered or dragged, and never takes
    // a value that is not a finite number.
    class HoverableSlider : public juce::Slider
    {
    public:
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void valueChanged() override;
        double getValueFromText (const juce::String&) override;

        QMQuillfenAudioProcessorEditor* ownerEditor = nullptr;
        HoverableLabel* readoutLabel = nullptr;
        juce::RangedAudioParameter* parameter = nullptr; // the one its attachment binds it to
    };

    // The read-out: hides itself when the pointer leaves (unless being typed
    // into) and turns typed text into its knob's value.
    class HoverableLabel : public juce::Label
    {
    public:
        HoverableLabel (QMQuillfenAudioProcessorEditor* owner, juce::Slider* knob);

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void textWasEdited() override;
        void editorShown (juce::TextEditor*) override;
        void editorAboutToBeHidden (juce::TextEditor*) override;

        // The value typed text asks for, by the unit words it contains or, when
        // the knob's parameter has choices, by their names in any letter case.
        // Nothing when the text asks for a value that is not a finite number.
        static std::optional<double> parseTypedValue (const juce::String& text,
                                                      const juce::StringArray& choiceNames = {});

        QMQuillfenAudioProcessorEditor* ownerEditor = nullptr;
        juce::Slider* knobSlider = nullptr;
        juce::StringArray choiceNames; // the host's names of the knob's choices, if it has any
    };

    // An invisible area over a hidden read-out, so the pointer can reveal it.
    class LabelHoverArea : public juce::Component
    {
    public:
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

        QMQuillfenAudioProcessorEditor* ownerEditor = nullptr;
        HoverableLabel* readoutLabel = nullptr;
    };

    static constexpr int editorWidth = 700;
    static constexpr int editorHeight = 500;

private:
    enum class ReadoutFormat
    {
        percent,
        decibels,
        frequency,
        octaves
    };

    struct Knob
    {
        HoverableSlider& slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment;
        HoverableLabel& label;
        LabelHoverArea& hoverArea;
        const juce::String& parameterID;
        bool large;
        juce::Rectangle<int> knobBounds, readoutBounds;
        const char* suffix;
        ReadoutFormat format;
        const char* initialText;
    };

    std::array<Knob, 6> knobs();
    static juce::String formatReadout (ReadoutFormat, double value);
    void showCurrentValue (HoverableLabel&);

    HoverableSlider gainSlider, freqSlider, octaveSlider, outputSlider, inputSlider, mixSlider;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
        gainAttachment, freqAttachment, octaveAttachment, outputAttachment, inputAttachment, mixAttachment;

    HoverableLabel gainLabel, freqLabel, octaveLabel, outputLabel, inputLabel, mixLabel;

    LabelHoverArea gainHoverArea, freqHoverArea, octaveHoverArea, outputHoverArea, inputHoverArea, mixHoverArea;

    LargeKnobLookAndFeel largeKnobLookAndFeel;
    SmallKnobLookAndFeel smallKnobLookAndFeel;

    juce::AudioProcessorValueTreeState& apvts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QMQuillfenAudioProcessorEditor)
};
